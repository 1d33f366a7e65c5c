# pcdhost.exe under wine and names that are not ASCII. First the host's own
# files: a picture written as -o 写真.ppm and into --out-dir ünï. Then
# packs of such names (写真.PCD, ünï.PCD), which the stand-ins open: both
# are read, their pictures written under the names that follow from theirs
# (one over an older file of that name). No temporary file stays behind. With a Linux host given, the pictures are
# also compared with its own, byte for byte.
#
#   cmake -DWINDOWS_HOST=<pcdhost.exe> -DWINE=<wine> -DPACK=<pack>
#         -DWORK_DIR=<scratch folder> [-DLINUX_HOST=<pcdhost>] -P host_file_names.cmake
#
# wine takes the arguments in the locale's encoding: run it in a UTF-8 one.
cmake_minimum_required(VERSION 3.25)

foreach(var WINDOWS_HOST WINE PACK WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "host_file_names: -D${var}= is required")
  endif()
endforeach()

set(names "写真" "ünï")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/out)
file(COPY_FILE ${PACK} ${WORK_DIR}/PLAIN.PCD)

# Only the host's file calls: the filter is given an ASCII name.
execute_process(
  COMMAND ${WINE} ${WINDOWS_HOST} convert PLAIN.PCD --level base --format ppm -o 写真.ppm
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "convert -o (${rc}):\n${out}${err}")
execute_process(
  COMMAND ${WINE} ${WINDOWS_HOST} convert PLAIN.PCD --level base --format ppm --out-dir ünï
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc2 OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "convert --out-dir (${rc2}):\n${out}${err}")
file(GLOB made RELATIVE ${WORK_DIR} ${WORK_DIR}/* ${WORK_DIR}/.* ${WORK_DIR}/ünï/* ${WORK_DIR}/ünï/.*)
list(SORT made)
set(want "PLAIN.PCD" "out" "ünï" "ünï/PLAIN-L3.ppm" "写真.ppm")
list(SORT want)
if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0 OR NOT made STREQUAL want)
  message(FATAL_ERROR "the host's own files: made ${made}, not ${want} (exit ${rc}, ${rc2})")
endif()
foreach(name IN LISTS names)
  file(COPY_FILE ${PACK} ${WORK_DIR}/${name}.PCD)
endforeach()
file(WRITE ${WORK_DIR}/out/ünï-L3.ppm "an older picture")

# Relative names, so that the names reach the program as they are.
execute_process(
  COMMAND ${WINE} ${WINDOWS_HOST} probe 写真.PCD ünï.PCD
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "probe (${rc}):\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pcdhost.exe probe failed (${rc})")
endif()

# The host reads the pack's header itself, under the same name; and it
# looks at a file too short for the signature itself too.
file(WRITE ${WORK_DIR}/短い.txt "hello\n")
execute_process(
  COMMAND ${WINE} ${WINDOWS_HOST} info --json 写真.PCD 短い.txt
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "info (${rc}):\n${out}${err}")
string(FIND "${out}" "\"header\": {\"version\": \"6.0\", \"medium\": \"synthetic image\"" header_at)
string(FIND "${err}" "短い.txt: not a Photo CD image pack" short_at)
if(NOT rc EQUAL 1 OR header_at LESS 0 OR short_at LESS 0)
  message(FATAL_ERROR "pcdhost.exe info did not read the header or the short file (${rc})")
endif()
file(REMOVE ${WORK_DIR}/短い.txt)

# The older picture is replaced, as asked.
execute_process(
  COMMAND ${WINE} ${WINDOWS_HOST} convert 写真.PCD ünï.PCD --level base --format ppm --overwrite
          --out-dir out
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "convert (${rc}):\n${out}${err}")

file(GLOB written RELATIVE ${WORK_DIR}/out LIST_DIRECTORIES true ${WORK_DIR}/out/* ${WORK_DIR}/out/.*)
list(SORT written)
set(expected "写真-L3.ppm" "ünï-L3.ppm")
list(SORT expected)
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "pcdhost.exe wrote ${written}, not ${expected}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pcdhost.exe convert failed (${rc})")
endif()
foreach(name IN LISTS expected)
  file(READ ${WORK_DIR}/out/${name} header LIMIT 15)
  if(NOT header STREQUAL "P6\n768 512\n255\n")
    message(FATAL_ERROR "out/${name} is not the 768x512 picture: '${header}'")
  endif()
endforeach()

if(LINUX_HOST)
  find_program(CMP cmp REQUIRED)
  execute_process(
    COMMAND ${LINUX_HOST} convert ${PACK} --level base --format ppm -o ${WORK_DIR}/linux.ppm
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Linux host failed (${rc}):\n${out}${err}")
  endif()
  foreach(name IN LISTS expected)
    execute_process(COMMAND ${CMP} ${WORK_DIR}/linux.ppm ${WORK_DIR}/out/${name}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "out/${name} differs from the Linux host's picture: ${out}${err}")
    endif()
  endforeach()
endif()
message(STATUS "both pictures written under their names, no temporary file left")
