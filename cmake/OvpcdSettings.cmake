# The compile settings of the project's own targets: the include root (every
# file includes from the top of the tree: "filter/ovpcd.h"), the warnings and
# their -Werror. They travel with a target, not with a folder, so code built
# inside the tree that is not ours (GoogleTest for the Windows tests) keeps
# its own flags. A target takes them with ovpcd_settings(<target>...).
include_guard(GLOBAL)

add_library(ovpcd_settings INTERFACE)
target_include_directories(ovpcd_settings INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(ovpcd_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  $<$<BOOL:${OVPCD_WERROR}>:-Werror>
  # GCC 12 reports overlapping copies in std::string concatenation at -O2 and
  # above that cannot happen (its bug 105651); the warning says nothing there.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_GREATER_EQUAL:$<CXX_COMPILER_VERSION>,12>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)

function(ovpcd_settings)
  foreach(target IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE ovpcd_settings)
  endforeach()
endfunction()

# ovpcd_source_set(NAME SOURCES...): an interface library that hands the
# sources of the calling folder to every target that links it, which then
# compiles them with its own flags (the fuzz targets' instrumentation).
function(ovpcd_source_set name)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE paths)
  add_library(${name} INTERFACE)
  target_sources(${name} INTERFACE ${paths})
endfunction()
