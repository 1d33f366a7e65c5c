# Cross build for 32-bit Windows with Debian's i686-w64-mingw32 toolchain.
#
#   cmake -S . -B out/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# The win32 thread model: with the posix one, the statically linked
# winpthread in each DLL takes a TLS index at every load and never gives it
# back, so a host that loads and unloads the filter a few hundred times
# runs out of indexes and the load is refused. GCC 12 has no std::thread in
# this model; our Windows code uses the system's threads. The runtime
# (libgcc, libstdc++) is linked in statically, so every DLL and program
# needs only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(OVPCD_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${OVPCD_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${OVPCD_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${OVPCD_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${OVPCD_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OVPCD_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${OVPCD_MINGW_TRIPLE}-dlltool CACHE FILEPATH "")
set(OVPCD_OBJDUMP ${OVPCD_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump for Windows images")

set(CMAKE_FIND_ROOT_PATH /usr/${OVPCD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static makes ld take libgcc, libstdc++ and libwinpthread from their
# archives; the Windows import libraries stay what they are.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The loader finds a program's DLLs in the program's own folder: every
# program and DLL of the build goes into one.
if(NOT DEFINED CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# ctest runs the Windows programs under wine.
find_program(OVPCD_WINE wine)
if(OVPCD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OVPCD_WINE})
endif()
