# Windows DLLs with a fixed export table, and import libraries that reach
# them by ordinal only.
#
#   ovpcd_windows_dll(<target> NAME <FILE-STEM> DEF <file.def>)
#
# makes the shared library <target> into <FILE-STEM>.DLL whose export table
# is the .def file's (names and ordinals), and adds <target>_import: an
# interface library that links against an import library in which every
# entry is NONAME, so whatever links through it imports by ordinal alone.
#
# The .def file lists one export per line as
#     Name = Name@N @ORDINAL
# (stdcall names decorated inside, undecorated outside).
include_guard(GLOBAL)

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${OVPCD_MINGW_TRIPLE}-dlltool dlltool REQUIRED)
endif()

function(ovpcd_windows_dll target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;DEF" "")
  if(NOT arg_NAME OR NOT arg_DEF)
    message(FATAL_ERROR "ovpcd_windows_dll(${target}): NAME and DEF are required")
  endif()
  get_filename_component(def ${arg_DEF} ABSOLUTE)

  target_sources(${target} PRIVATE ${def})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${arg_NAME}
    PREFIX ""
    SUFFIX ".DLL"
    # The import library that CMake would make carries names; nothing of
    # ours links against it.
    IMPORT_PREFIX ""
    IMPORT_SUFFIX ".named.a")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def})

  # The ordinal-only definition: the decorated name (which the importing
  # code's symbol is) with its ordinal, marked NONAME.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  file(STRINGS ${def} lines)
  set(noname "LIBRARY ${arg_NAME}.DLL\nEXPORTS\n")
  set(count 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_@]*)[ \t]+@([0-9]+)")
      string(APPEND noname "    ${CMAKE_MATCH_2} @${CMAKE_MATCH_3} NONAME\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${def}: no export of the form 'Name = Name@N @ORDINAL'")
  endif()
  set(noname_def ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.ordinal.def)
  file(CONFIGURE OUTPUT ${noname_def} CONTENT "${noname}" @ONLY)

  set(implib ${CMAKE_CURRENT_BINARY_DIR}/lib${arg_NAME}.ordinal.a)
  add_custom_command(
    OUTPUT ${implib}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${noname_def} --dllname ${arg_NAME}.DLL
            --output-lib ${implib}
    DEPENDS ${noname_def}
    COMMENT "Ordinal import library for ${arg_NAME}.DLL"
    VERBATIM)
  add_custom_target(${target}_implib DEPENDS ${implib})

  add_library(${target}_import INTERFACE)
  target_link_libraries(${target}_import INTERFACE ${implib})
  # Whatever imports the DLL needs it built beside it to run.
  add_dependencies(${target}_import ${target}_implib ${target})
endfunction()
