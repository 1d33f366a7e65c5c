# Reads the export and import tables of the three DLLs with objdump and
# fails on any difference from the tables a host and the filter rely on:
#
#   OVPCD.DLL     ordinal base 1, 107 slots, exactly 1, 100, 101, 102, 103,
#                 105 and 107 filled, each also under its plain name; its
#                 imports from PCDLIB32.DLL and OVKERN.DLL by ordinal alone,
#                 and GlobalLock, GlobalUnlock, lstrcpyA from KERNEL32
#   PCDLIB32.DLL  its ten operations at their ordinals
#   OVKERN.DLL    its twelve operations at their ordinals (plus the two leak
#                 counters of the tests, at 900 and 901)
#
#   cmake -DOBJDUMP=<objdump> -DDLL_DIR=<folder of the DLLs> -P check_tables.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP DLL_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_tables: -D${var}= is required")
  endif()
endforeach()

set(faults "")
macro(fault text)
  string(APPEND faults "  ${text}\n")
endmacro()

# The lines of `objdump -p` for one DLL, one list element each.
function(dump_lines dll out)
  execute_process(COMMAND ${OBJDUMP} -p ${DLL_DIR}/${dll}
    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_tables: ${OBJDUMP} -p ${dll} failed (${rc}): ${err}")
  endif()
  # Keep list separators out of the text before splitting it into lines.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Export table of `dll`: <prefix>_BASE, <prefix>_SLOTS (entries of the
# address table), <prefix>_FILLED (sorted ordinals with an address) and
# <prefix>_NAMES ("name=ordinal" for every named export, sorted).
function(read_exports dll prefix)
  dump_lines(${dll} lines)
  set(base "")
  set(slots "")
  set(filled "")
  set(names "")
  set(section "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Ordinal Base[ \t]+([0-9]+)")
      set(base ${CMAKE_MATCH_1})
    elseif(slots STREQUAL "" AND line MATCHES "^[ \t]+Export Address Table[ \t]+([0-9a-fA-F]+)$")
      math(EXPR slots "0x${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Export Address Table -- Ordinal Base")
      set(section address)
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(section names)
    elseif(line STREQUAL "" OR line MATCHES "^[A-Z]")
      set(section "")
    elseif(section STREQUAL "address" AND line MATCHES "\\+base\\[ *([0-9]+)\\] +([0-9a-fA-F]+) ")
      set(ordinal ${CMAKE_MATCH_1})
      math(EXPR address "0x${CMAKE_MATCH_2}")
      if(NOT address EQUAL 0)
        list(APPEND filled ${ordinal})
      endif()
    elseif(section STREQUAL "names" AND line MATCHES "^[ \t]+\\[ *([0-9]+)\\] (.+)$")
      math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
      list(APPEND names "${CMAKE_MATCH_2}=${ordinal}")
    endif()
  endforeach()
  list(SORT filled COMPARE NATURAL)
  list(SORT names)
  set(${prefix}_BASE "${base}" PARENT_SCOPE)
  set(${prefix}_SLOTS "${slots}" PARENT_SCOPE)
  set(${prefix}_FILLED "${filled}" PARENT_SCOPE)
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
endfunction()

# Imports of `dll` from `from` (matched without regard to case):
# <prefix>_ORDINALS (sorted ordinals imported by ordinal) and
# <prefix>_BYNAME (sorted names imported by name). <prefix>_FOUND tells
# whether `dll` imports from `from` at all.
function(read_imports dll from prefix)
  dump_lines(${dll} lines)
  string(TOUPPER "${from}" from)
  set(found FALSE)
  set(inside FALSE)
  set(ordinals "")
  set(byname "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]+DLL Name: (.+)$")
      string(TOUPPER "${CMAKE_MATCH_1}" name)
      if(name STREQUAL from)
        set(found TRUE)
        set(inside TRUE)
      else()
        set(inside FALSE)
      endif()
    elseif(NOT inside OR line MATCHES "vma:")
      continue()
    elseif(line STREQUAL "" OR line MATCHES "^[^ \t]")
      set(inside FALSE)
    elseif(line MATCHES "^[ \t]+8000([0-9a-fA-F]+)[ \t]+([0-9]+)[ \t]+<none>")
      # The thunk's high bit: imported by ordinal, no name in the table.
      list(APPEND ordinals ${CMAKE_MATCH_2})
    elseif(line MATCHES "^[ \t]+[0-9a-fA-F]+[ \t]+[0-9]+[ \t]+([A-Za-z_][A-Za-z0-9_@?$]*)")
      list(APPEND byname ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(SORT ordinals COMPARE NATURAL)
  list(SORT byname)
  set(${prefix}_FOUND ${found} PARENT_SCOPE)
  set(${prefix}_ORDINALS "${ordinals}" PARENT_SCOPE)
  set(${prefix}_BYNAME "${byname}" PARENT_SCOPE)
endfunction()

function(sorted_names out)
  set(list ${ARGN})
  list(SORT list)
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

# ---- OVPCD.DLL exports ---------------------------------------------------
read_exports(OVPCD.DLL filter)
if(NOT filter_BASE STREQUAL "1")
  fault("OVPCD.DLL: ordinal base '${filter_BASE}', not 1")
endif()
if(NOT filter_SLOTS STREQUAL "107")
  fault("OVPCD.DLL: ${filter_SLOTS} slots in the export address table, not 107")
endif()
if(NOT filter_FILLED STREQUAL "1;100;101;102;103;105;107")
  fault("OVPCD.DLL: filled ordinals '${filter_FILLED}', not 1;100;101;102;103;105;107")
endif()
sorted_names(want DllMain=1 fltInfo=100 fltLoad=101 fltSave=102 fltGetRes=103
             fltEnumDimensions=105 fltGetDimension=107)
if(NOT filter_NAMES STREQUAL want)
  fault("OVPCD.DLL: named exports '${filter_NAMES}', not '${want}'")
endif()

# ---- OVPCD.DLL imports ---------------------------------------------------
read_imports(OVPCD.DLL PCDLIB32.DLL pcd)
if(NOT pcd_FOUND)
  fault("OVPCD.DLL imports nothing from PCDLIB32.DLL")
endif()
if(NOT pcd_ORDINALS STREQUAL "2;3;5;6;7;27;28;29;61;79")
  fault("OVPCD.DLL: ordinals from PCDLIB32.DLL '${pcd_ORDINALS}', not 2;3;5;6;7;27;28;29;61;79")
endif()
if(NOT pcd_BYNAME STREQUAL "")
  fault("OVPCD.DLL imports from PCDLIB32.DLL by name: ${pcd_BYNAME}")
endif()

read_imports(OVPCD.DLL OVKERN.DLL kern)
if(NOT kern_FOUND)
  fault("OVPCD.DLL imports nothing from OVKERN.DLL")
endif()
if(NOT kern_ORDINALS STREQUAL "126;188;189;190;191;271;272;273;274;282;283;285")
  fault("OVPCD.DLL: ordinals from OVKERN.DLL '${kern_ORDINALS}', "
        "not 126;188;189;190;191;271;272;273;274;282;283;285")
endif()
if(NOT kern_BYNAME STREQUAL "")
  fault("OVPCD.DLL imports from OVKERN.DLL by name: ${kern_BYNAME}")
endif()

read_imports(OVPCD.DLL KERNEL32.DLL system)
foreach(name GlobalLock GlobalUnlock lstrcpyA)
  if(NOT name IN_LIST system_BYNAME)
    fault("OVPCD.DLL does not import ${name} from KERNEL32.DLL")
  endif()
endforeach()

# ---- The libraries' own export tables ------------------------------------
read_exports(PCDLIB32.DLL pcdlib)
sorted_names(want PcdReadArea=2 PcdReadWhole=3 PcdOpen=5 PcdClose=6 PcdApplyOrientation=7
             PcdQueryLevel=27 PcdSelectLevel=28 PcdQueryFormat=29 PcdFreeWhole=61
             PcdQueryOrientation=79)
if(NOT pcdlib_NAMES STREQUAL want)
  fault("PCDLIB32.DLL: named exports '${pcdlib_NAMES}', not '${want}'")
endif()
if(NOT pcdlib_FILLED STREQUAL "2;3;5;6;7;27;28;29;61;79")
  fault("PCDLIB32.DLL: filled ordinals '${pcdlib_FILLED}', not 2;3;5;6;7;27;28;29;61;79")
endif()

read_exports(OVKERN.DLL kernel)
sorted_names(want KernCopyPalette=126 KernFileClose=188 KernFileOpen=189 KernFileRead=190
             KernFileSeek=191 KernSlotAlloc=271 KernSlotSet=272 KernSlotGet=273
             KernSlotRelease=274 KernBufferAlloc=282 KernBufferFree=283 KernCellAlloc=285
             KernLiveBlocks=900 KernOpenFiles=901)
if(NOT kernel_NAMES STREQUAL want)
  fault("OVKERN.DLL: named exports '${kernel_NAMES}', not '${want}'")
endif()
if(NOT kernel_FILLED STREQUAL "126;188;189;190;191;271;272;273;274;282;283;285;900;901")
  fault("OVKERN.DLL: filled ordinals '${kernel_FILLED}'")
endif()

if(faults)
  message(FATAL_ERROR "export/import tables differ:\n${faults}")
endif()
message(STATUS "export and import tables of OVPCD.DLL, PCDLIB32.DLL and OVKERN.DLL as expected")
