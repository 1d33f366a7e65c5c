# The Linux filter's dynamic symbol table: exactly the seven operations of
# the export table, by name; everything else stays hidden.
#   cmake -DNM=nm -DLIBRARY=libovpcd.so -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(exported)
foreach(line IN LISTS lines)
  # "ADDRESS TYPE NAME"; only code and data count (not the versioning's A entries).
  if(line MATCHES "^[0-9a-fA-F]+ [TtDdBbRrWwVv] ([^ ]+)$")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT exported)
set(expected DllMain fltEnumDimensions fltGetDimension fltGetRes fltInfo fltLoad fltSave)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${exported}\nexpected:\n  ${expected}")
endif()
message(STATUS "exports: ${exported}")
