# Converts one pack with the Linux host and with pcdhost.exe under wine, to
# PPM at every level it holds, to PAM, and to PNG at two levels and both
# compressions, and fails unless both write the same files with the same
# bytes (but for the EXIF and XMP chunks of the Linux PNG: same_picture.cmake);
# pcdhost.exe's -o - gives its PNG file's bytes, and JPEG and TIFF are usage
# errors on Windows.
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
include(${CMAKE_CURRENT_LIST_DIR}/same_picture.cmake)

# compare(NAME ARGS...): both hosts convert PACK with ARGS into folders of
# their own under WORK_DIR/NAME; the same files with the same bytes, or the
# test fails.
function(compare name)
  set(dir ${WORK_DIR}/${name})
  # Fresh folders: the hosts keep pictures an earlier run left there.
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/linux ${dir}/windows)
  execute_process(
    COMMAND ${LINUX_HOST} convert ${PACK} ${ARGN} --out-dir ${dir}/linux
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Linux host failed (${rc}):\n${out}${err}")
  endif()
  message(STATUS "Linux host:\n${err}")
  # Under wine a Unix path names the same file on drive Z:.
  execute_process(
    COMMAND ${WINE} ${WINDOWS_HOST} convert Z:${PACK} ${ARGN} --out-dir Z:${dir}/windows
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pcdhost.exe failed (${rc}):\n${out}${err}")
  endif()
  message(STATUS "pcdhost.exe:\n${err}")

  file(GLOB linux_files RELATIVE ${dir}/linux ${dir}/linux/*)
  file(GLOB windows_files RELATIVE ${dir}/windows ${dir}/windows/*)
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
  foreach(file IN LISTS linux_files)
    same_picture(${dir}/linux/${file} ${dir}/windows/${file} why)
    if(why)
      string(APPEND differ "  ${file}: ${why}")
    endif()
  endforeach()
  if(differ)
    message(FATAL_ERROR "pcdhost.exe and the Linux host differ:\n${differ}")
  endif()
  list(LENGTH linux_files count)
  message(STATUS "${count} pictures identical: ${linux_files}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
compare(ppm --level all --format ppm)
compare(pam --level 3 --format pam)
# PNG: the host's own writer over zlib on both, so the same bytes; Base and
# 16Base (many bands, each deflated on its own).
compare(png3 --level 3 --format png)
compare(png5 --level 5 --format png)
compare(png5best --level 5 --format png --compression best)

# -o - : standard output in binary mode, so the very bytes of the file.
execute_process(
  COMMAND ${WINE} ${WINDOWS_HOST} convert Z:${PACK} --level 3 -o -
  RESULT_VARIABLE rc OUTPUT_FILE ${WORK_DIR}/stdout.png ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pcdhost.exe -o - failed (${rc}):\n${err}")
endif()
execute_process(COMMAND ${CMP} ${WORK_DIR}/png3/windows/IMG0001-L3.png ${WORK_DIR}/stdout.png
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pcdhost.exe -o - is not the PNG file: ${out}${err}")
endif()

# JPEG and TIFF are written by the Linux build only: a usage error that
# says so, and nothing written.
foreach(name x.jpg x.tif)
  execute_process(
    COMMAND ${WINE} ${WINDOWS_HOST} convert Z:${PACK} -o Z:${WORK_DIR}/${name}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "this build cannot write (JPEG|TIFF) files" OR
     EXISTS ${WORK_DIR}/${name})
    message(FATAL_ERROR "pcdhost.exe -o ${name}: status ${rc}, not a usage error:\n${out}${err}")
  endif()
endforeach()
message(STATUS "standard output and the Linux-only formats as they should be")

# The Windows host writes sRGB alone (no colour-management library, no read
# of the pack's YCC): the other colour choices are usage errors that say
# so, and nothing is written; --colour-space srgb is the default's picture.
foreach(choice "--colour-space;display-p3" "--white;d50" "--exposure;1")
  execute_process(
    COMMAND ${WINE} ${WINDOWS_HOST} convert Z:${PACK} --level 1 ${choice} -o Z:${WORK_DIR}/c.png
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "not available in this build" OR EXISTS ${WORK_DIR}/c.png)
    message(FATAL_ERROR "pcdhost.exe ${choice}: status ${rc}, not a usage error:\n${out}${err}")
  endif()
endforeach()
execute_process(
  COMMAND ${WINE} ${WINDOWS_HOST} convert Z:${PACK} --level 3 --colour-space srgb -o Z:${WORK_DIR}/srgb.png
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
execute_process(COMMAND ${CMP} ${WORK_DIR}/png3/windows/IMG0001-L3.png ${WORK_DIR}/srgb.png
  RESULT_VARIABLE same OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT same EQUAL 0)
  message(FATAL_ERROR "pcdhost.exe --colour-space srgb is not the default picture (${rc}):\n${err}")
endif()
