# The reader as a browser program: wirequill.js and wirequill.wasm, loaded by
# the page's front end as the factory createWirequill. Key waits suspend the
# program with Asyncify; there are no threads, so the page needs no special
# headers from its host.
set_target_properties(wirequill PROPERTIES SUFFIX ".js")
target_link_options(wirequill PRIVATE
  -sASYNCIFY
  -sASYNCIFY_STACK_SIZE=65536
  -sMODULARIZE
  -sEXPORT_NAME=createWirequill
  -sENVIRONMENT=web
  -sEXPORTED_RUNTIME_METHODS=FS
  -sINITIAL_MEMORY=16MB
  -sALLOW_MEMORY_GROWTH
)
