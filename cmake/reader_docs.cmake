# Run at build time (cmake -P): lays out the reader's documents in OUT_DIR
# as they are installed. Each is compressed with gzip -9n when it is larger
# than 4 KB, as Debian asks of documents, else left plain; the guide names
# the table of contents by the name it is installed under.
#   CONTENTS  the table of contents (wq_contents' output)
#   GUIDE     the reader's guide, naming the contents as @CONTENTS_FILE@,
#             the installed documents as @DOC_DIR@ and the door as @DOOR_PATH@
#   OUT_DIR   emptied and filled with the documents
#   GZIP      the gzip program
file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR})

function(place_document source name out_name)
  file(SIZE ${source} size)
  if(size GREATER 4096)
    execute_process(COMMAND ${GZIP} -9n -c ${source} OUTPUT_FILE ${OUT_DIR}/${name}.gz
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${source}")
    endif()
    set(${out_name} ${name}.gz PARENT_SCOPE)
  else()
    configure_file(${source} ${OUT_DIR}/${name} COPYONLY)
    set(${out_name} ${name} PARENT_SCOPE)
  endif()
endfunction()

place_document(${CONTENTS} contents.txt CONTENTS_FILE)
get_filename_component(work ${OUT_DIR} DIRECTORY)
configure_file(${GUIDE} ${work}/README.md @ONLY)
place_document(${work}/README.md README.md guide_name)
