# The libraries a host loads at run time reach their thread-local storage
# only in its static block: a dynamic block is allocated at a thread's first
# touch, and when that fails the dynamic loader ends the process ("cannot
# allocate memory for thread-local data"), so one bad_alloc thrown on a
# thread short of memory would end the host. A dynamic access shows as a
# module-index relocation (or a descriptor one).
#   cmake -DREADELF=readelf "-DLIBRARIES=a.so;b.so" -P check_static_tls.cmake
set(dynamic)
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND ${READELF} -rW ${library}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${library}")
  endif()
  if(listing MATCHES "(R_[A-Z0-9_]*(DTPMOD|TLSDESC|TLS_DTPMOD)[A-Z0-9_]*)")
    list(APPEND dynamic "${library} (${CMAKE_MATCH_1})")
  endif()
endforeach()
if(dynamic)
  string(REPLACE ";" "\n  " dynamic "${dynamic}")
  message(FATAL_ERROR "dynamic thread-local storage in:\n  ${dynamic}")
endif()
message(STATUS "static thread-local storage only: ${LIBRARIES}")
