# Makes the Windows zip with cpack, checks what it holds, unpacks it into a
# folder of its own and runs the pcdhost.exe in it under wine in a fresh
# prefix (nothing of the build's around it): it converts two copies of a
# pack at two levels, named by a wildcard, and its pictures must equal the
# Linux host's, byte for byte.
#
#   cmake -DCPACK=<cpack> -DBUILD_DIR=<Windows build> -DVERSION=<x.y.z>
#         -DOBJDUMP=<objdump> -DWINE=<wine> -DWINEBOOT=<wineboot>
#         -DWINESERVER=<wineserver> -DLINUX_HOST=<pcdhost> -DPACK=<pack>
#         -DFORMAT=<format both hosts write> -DWORK_DIR=<scratch folder>
#         -P zip_package.cmake
#
# Without LINUX_HOST the comparison cannot be made: it says SKIPPED and
# stops (the test's skip expression catches that line).
cmake_minimum_required(VERSION 3.25)

if(NOT LINUX_HOST)
  message("SKIPPED: no Linux host given (configure with -DOVPCD_LINUX_HOST=<native build>/host/pcdhost)")
  return()
endif()
foreach(var CPACK BUILD_DIR VERSION OBJDUMP WINE WINEBOOT WINESERVER PACK FORMAT WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "zip_package: -D${var}= is required")
  endif()
endforeach()
find_program(CMP cmp REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/same_picture.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# ---- The zip -----------------------------------------------------------
set(stem ovpcd-${VERSION}-win32)
execute_process(
  COMMAND ${CPACK} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/package
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(zip ${WORK_DIR}/package/${stem}.zip)
if(NOT rc EQUAL 0 OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack did not make ${stem}.zip (${rc}):\n${out}${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip}
  RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot list ${zip}: ${err}")
endif()
string(REPLACE "\n" ";" entries "${listing}")
foreach(entry OVPCD.DLL PCDLIB32.DLL OVKERN.DLL pcdhost.exe include/ovpcd/ovpcd.h README.md LICENSE)
  if(NOT "${stem}/${entry}" IN_LIST entries)
    message(FATAL_ERROR "${stem}.zip lacks ${stem}/${entry}; it holds:\n${listing}")
  endif()
endforeach()

file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip}
  WORKING_DIRECTORY ${WORK_DIR}/unpacked RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}: ${err}")
endif()
set(unpacked ${WORK_DIR}/unpacked/${stem})

# Every DLL that the program and the DLLs import is either in the zip or
# one the system has.
set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll shell32.dll ole32.dll)
foreach(image pcdhost.exe OVPCD.DLL PCDLIB32.DLL OVKERN.DLL)
  execute_process(COMMAND ${OBJDUMP} -p ${unpacked}/${image}
    RESULT_VARIABLE rc OUTPUT_VARIABLE dump ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${image}: ${err}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "DLL Name: *" "" dll "${import}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST system_dlls AND NOT EXISTS ${unpacked}/${dll})
      message(FATAL_ERROR "${image} imports ${dll}, which is neither in the zip nor the system's")
    endif()
  endforeach()
endforeach()

# ---- pcdhost.exe from the zip, in a fresh prefix ------------------------
set(packs ${WORK_DIR}/packs)
file(MAKE_DIRECTORY ${packs})
file(COPY_FILE ${PACK} ${packs}/IMG0001.PCD)
file(COPY_FILE ${PACK} ${packs}/IMG0002.PCD)
set(wine_env ${CMAKE_COMMAND} -E env WINEPREFIX=${WORK_DIR}/wineprefix WINEDEBUG=-all
             "WINEDLLOVERRIDES=mscoree,mshtml=")
execute_process(COMMAND ${wine_env} ${WINEBOOT} -i
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wineboot of a fresh prefix failed (${rc}):\n${out}${err}")
endif()

# Under wine a Unix path names the same file on drive Z:; the wildcard is
# given with the system's own separators.
string(REPLACE "/" "\\" windows_packs "Z:${packs}")
set(failure "")
foreach(level 2 4)
  set(linux_out ${WORK_DIR}/linux-L${level})
  set(windows_out ${WORK_DIR}/windows-L${level})
  execute_process(
    COMMAND ${LINUX_HOST} convert ${packs}/IMG0001.PCD ${packs}/IMG0002.PCD --level ${level}
            --format ${FORMAT} --out-dir ${linux_out}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Linux host failed at level ${level} (${rc}):\n${out}${err}")
  endif()
  execute_process(
    COMMAND ${wine_env} ${WINE} ${unpacked}/pcdhost.exe convert "${windows_packs}\\IMG*.PCD"
            --level ${level} --format ${FORMAT} --out-dir Z:${windows_out}
    RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said_err)
  string(APPEND said "${said_err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pcdhost.exe from the zip failed at level ${level} (${rc}):\n${said}")
  endif()
  message(STATUS "pcdhost.exe at level ${level}:\n${said}")
  # Names as the system writes them, whatever separators built them.
  string(REPLACE "/" "\\" shown_out "Z:${windows_out}")
  foreach(name IMG0001 IMG0002)
    set(picture ${name}-L${level}.${FORMAT})
    string(FIND "${said}" "${shown_out}\\${picture}" at)
    if(at EQUAL -1)
      string(APPEND failure "  level ${level}: pcdhost.exe did not name ${shown_out}\\${picture}\n")
    endif()
    if(NOT EXISTS ${windows_out}/${picture})
      string(APPEND failure "  level ${level}: pcdhost.exe wrote no ${picture}\n")
      continue()
    endif()
    same_picture(${linux_out}/${picture} ${windows_out}/${picture} why)
    if(why)
      string(APPEND failure "  ${picture}: ${why}")
    endif()
  endforeach()
  file(GLOB written RELATIVE ${windows_out} ${windows_out}/*)
  list(LENGTH written count)
  if(NOT count EQUAL 2)
    string(APPEND failure "  level ${level}: pcdhost.exe wrote ${written}, not the two pictures\n")
  endif()
endforeach()

# A wildcard that matches nothing reaches the command as typed.
execute_process(
  COMMAND ${wine_env} ${WINE} ${unpacked}/pcdhost.exe probe "${windows_packs}\\NONE*.PCD"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${err}" "NONE*.PCD" at)
if(NOT rc EQUAL 1 OR at EQUAL -1)
  string(APPEND failure "  a wildcard that matches nothing: exit ${rc}, said: ${out}${err}\n")
endif()

execute_process(COMMAND ${wine_env} ${WINESERVER} -k)
if(failure)
  message(FATAL_ERROR "pcdhost.exe from ${stem}.zip:\n${failure}")
endif()
message(STATUS "${stem}.zip: pcdhost.exe wrote the Linux host's ${FORMAT} bytes at levels 2 and 4")
