# Converts one pack at every level it holds to PPM with the Linux host and
# with pcdhost.exe under wine, and fails unless both write the same files
# with the same bytes.
#
#   cmake -DLINUX_HOST=<pcdhost> -DWINDOWS_HOST=<pcdhost.exe> -DWINE=<wine>
#         -DPACK=<pack> -DWORK_DIR=<scratch folder> -P compare_hosts.cmake
#
# Without LINUX_HOST the comparison cannot be made: it says SKIPPED and
# stops (the test's skip expression catches that line).
cmake_minimum_required(VERSION 3.25)

if(NOT LINUX_HOST)
  message("SKIPPED: no Linux host given (configure with -DOVPCD_LINUX_HOST=<native build>/host/pcdhost)")
  return()
endif()
foreach(var WINDOWS_HOST WINE PACK WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "compare_hosts: -D${var}= is required")
  endif()
endforeach()
foreach(file ${LINUX_HOST} ${WINDOWS_HOST} ${PACK})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "compare_hosts: ${file} does not exist")
  endif()
endforeach()
find_program(CMP cmp REQUIRED)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/linux ${WORK_DIR}/windows)

execute_process(
  COMMAND ${LINUX_HOST} convert ${PACK} --level all --format ppm --out-dir ${WORK_DIR}/linux
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Linux host failed (${rc}):\n${out}${err}")
endif()
message(STATUS "Linux host:\n${out}")

# Under wine a Unix path names the same file on drive Z:.
execute_process(
  COMMAND ${WINE} ${WINDOWS_HOST} convert Z:${PACK} --level all --format ppm
          --out-dir Z:${WORK_DIR}/windows
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pcdhost.exe failed (${rc}):\n${out}${err}")
endif()
message(STATUS "pcdhost.exe:\n${out}")

file(GLOB linux_files RELATIVE ${WORK_DIR}/linux ${WORK_DIR}/linux/*)
file(GLOB windows_files RELATIVE ${WORK_DIR}/windows ${WORK_DIR}/windows/*)
list(SORT linux_files)
list(SORT windows_files)
if(NOT linux_files)
  message(FATAL_ERROR "the Linux host wrote no picture")
endif()
if(NOT linux_files STREQUAL windows_files)
  message(FATAL_ERROR "the hosts wrote different files:\n  Linux:   ${linux_files}\n"
                      "  Windows: ${windows_files}")
endif()

set(differ "")
foreach(name IN LISTS linux_files)
  execute_process(COMMAND ${CMP} ${WORK_DIR}/linux/${name} ${WORK_DIR}/windows/${name}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(APPEND differ "  ${name}: ${out}${err}")
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "pcdhost.exe and the Linux host differ:\n${differ}")
endif()
list(LENGTH linux_files count)
message(STATUS "${count} pictures identical: ${linux_files}")
