# Install rules and the Debian package. The reader, its manual page and its
# documents form the default component; the authoring tools install only
# with --component authoring and never go into the package. Everything the
# default install holds is built by the default target (scripts/run-reader
# builds that), so what is added to it must not be EXCLUDE_FROM_ALL.
include(GNUInstallDirs)

find_program(GZIP_PROGRAM gzip REQUIRED)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)

# Manual pages and the Debian changelog carry the project's version and are
# compressed the way Debian expects: gzip -9n, so no name or time stamp.
set(WIREQUILL_DEB_RELEASE 1)
# Every path the installed files name follows this install's own prefix and
# CMAKE_INSTALL_DOCDIR (share/doc/wirequill unless given).
set(WIREQUILL_DOC_DIR ${CMAKE_INSTALL_FULL_DOCDIR})
set(WIREQUILL_DOOR_PATH ${CMAKE_INSTALL_FULL_BINDIR}/wirequill-door)
set(compressed_docs)
foreach(page wirequill wirequill-door wirequill-lint wirequill-view wirequill-snapshot)
  configure_file(${CMAKE_SOURCE_DIR}/man/${page}.1.in ${packaging_out}/${page}.1 @ONLY)
  list(APPEND compressed_docs ${page}.1)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${packaging_out}/changelog.Debian @ONLY)
list(APPEND compressed_docs changelog.Debian)

set(compressed_outputs)
foreach(doc IN LISTS compressed_docs)
  add_custom_command(
    OUTPUT ${packaging_out}/${doc}.gz
    COMMAND ${GZIP_PROGRAM} -9nf -k ${doc}
    DEPENDS ${packaging_out}/${doc}
    WORKING_DIRECTORY ${packaging_out}
    COMMENT "Compressing ${doc}"
    VERBATIM)
  list(APPEND compressed_outputs ${packaging_out}/${doc}.gz)
endforeach()
add_custom_target(wq_compressed_docs ALL DEPENDS ${compressed_outputs})

# The reader's documents: the reader's guide and the table of contents
# made from the issue itself, laid out in reader-docs/ as installed.
set(reader_docs ${packaging_out}/reader-docs)
add_custom_command(
  OUTPUT ${packaging_out}/contents.txt
  COMMAND wq_contents ${packaging_out}/contents.txt
  DEPENDS wq_contents
  COMMENT "Writing the table of contents"
  VERBATIM)
add_custom_command(
  OUTPUT ${packaging_out}/reader-docs.stamp
  COMMAND ${CMAKE_COMMAND} -DCONTENTS=${packaging_out}/contents.txt
          -DGUIDE=${CMAKE_SOURCE_DIR}/docs/reader-guide.md -DOUT_DIR=${reader_docs}
          -DDOC_DIR=${WIREQUILL_DOC_DIR} -DDOOR_PATH=${WIREQUILL_DOOR_PATH}
          -DGZIP=${GZIP_PROGRAM} -P ${CMAKE_SOURCE_DIR}/cmake/reader_docs.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${packaging_out}/reader-docs.stamp
  DEPENDS ${packaging_out}/contents.txt ${CMAKE_SOURCE_DIR}/docs/reader-guide.md
          ${CMAKE_SOURCE_DIR}/cmake/reader_docs.cmake
  COMMENT "Laying out the reader's documents"
  VERBATIM)
add_custom_target(wq_reader_docs ALL DEPENDS ${packaging_out}/reader-docs.stamp)

set(doc_dir ${CMAKE_INSTALL_DOCDIR})

# The door's examples name the door and the documents as the package lays
# them out (/usr/bin, /usr/share/doc); an install elsewhere gets copies that
# name its own paths. The tests run the examples as they stand in the source.
set(examples_out ${packaging_out}/examples)
set(example_files)
foreach(example wirequill-door.socket wirequill-door@.service inetd.conf wirequill-door.nft
                sshd_config)
  set(source ${CMAKE_SOURCE_DIR}/packaging/examples/${example})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE "/usr/bin/wirequill-door" "${WIREQUILL_DOOR_PATH}" text "${text}")
  string(REPLACE "/usr/share/doc/wirequill" "${WIREQUILL_DOC_DIR}" text "${text}")
  file(WRITE ${examples_out}/${example}.new "${text}")
  configure_file(${examples_out}/${example}.new ${examples_out}/${example} COPYONLY)
  list(APPEND example_files ${examples_out}/${example})
endforeach()
install(TARGETS wirequill wirequill-door RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT reader)

# A stripped install (the package's, or --strip) also drops the compiler's
# notes, which a program does not need at run time, as Debian's own
# packaging does: the .comment and .note sections.
find_program(OBJCOPY_PROGRAM NAMES ${CMAKE_OBJCOPY} objcopy)
function(strip_notes_on_install program)
  if(OBJCOPY_PROGRAM)
    install(CODE "
      set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${OBJCOPY_PROGRAM}\" --remove-section=.comment
                        --remove-section=.note \"\${installed}\" RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR \"objcopy failed on \${installed}\")
        endif()
      endif()" COMPONENT reader)
  endif()
endfunction()
strip_notes_on_install(wirequill)
strip_notes_on_install(wirequill-door)
install(FILES ${packaging_out}/wirequill.1.gz ${packaging_out}/wirequill-door.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT reader)
# The door served by the system's own servers, each as an unprivileged user.
install(FILES ${example_files} DESTINATION ${doc_dir}/examples COMPONENT reader)
install(DIRECTORY ${reader_docs}/ DESTINATION ${doc_dir} COMPONENT reader)
install(FILES packaging/copyright DESTINATION ${doc_dir} COMPONENT reader)
# The upstream NEWS, small enough to stay uncompressed.
install(FILES NEWS DESTINATION ${doc_dir} COMPONENT reader)

# Files only a Debian package has, in a component of their own that only the
# package installs. The package is built outside Debian's archive, so its
# first changelog entry has no bug of Debian's to close; the override says
# so to lintian.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME wirequill COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${packaging_out}/changelog.Debian.gz DESTINATION ${doc_dir}
        COMPONENT debian EXCLUDE_FROM_ALL)

install(TARGETS wirequill-lint wirequill-view wirequill-snapshot
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT authoring EXCLUDE_FROM_ALL)
install(FILES ${packaging_out}/wirequill-lint.1.gz ${packaging_out}/wirequill-view.1.gz
        ${packaging_out}/wirequill-snapshot.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT authoring EXCLUDE_FROM_ALL)

# One .deb, wirequill, holding the reader component and the Debian files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wirequill)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Wirequill Project <wirequill@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reader for a 1993 bulletin-board e-magazine issue")
# CPack puts the summary first and indents each of these lines by one space.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Wirequill brings one issue of a DOS-era monthly e-magazine, the Wirequill
Magazine of November 1993, back to life in a terminal. The whole issue is
built in: title screens, a front page, nine section menus, 27 articles,
ANSI advertisements of bulletin-board systems, recipes and closing screens.
.
It runs on its own emulation of an 80x25 code page 437 colour text
console with a PC keyboard: the issue is paged through with single keys,
F1 opens help and F2 saves an article as a DOS text file.
.
The package also holds wirequill-door, which serves the issue to the
callers of a bulletin board as a door, or over telnet and SSH through the
system's own servers.")
# F2 in the door sends the article by Zmodem with sz.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS lrzsz)
# The door's ways in: an inetd for telnet callers, an SSH server for others.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openbsd-inetd | inet-superserver, openssh-server")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${WIREQUILL_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL reader debian)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};wirequill;reader;/;${CMAKE_BINARY_DIR};wirequill;debian;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

# The install on a plain machine and the package built twice, each from
# clean copies of the source tree in a scratch folder (not under the
# sanitizers, whose build it would only repeat).
if(WIREQUILL_TESTS AND NOT WIREQUILL_SANITIZE)
  enable_testing()
  add_test(NAME install_and_package
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check_install.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(install_and_package PROPERTIES TIMEOUT 900 LABELS full)
endif()
