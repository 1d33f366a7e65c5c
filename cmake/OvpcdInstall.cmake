# What `cmake --install` puts where.
#
# Linux, under the prefix:
#   lib/libovpcd.so.X.Y.Z (+ .so.X, .so)   the filter, soname libovpcd.so.X
#   lib/ovpcd/                             the stand-ins it drives, kept out of
#                                          the linker's way (private), and the
#                                          host's JPEG and TIFF writer modules
#   include/ovpcd/ovpcd.h                  the public header, with the records
#   include/ovpcd/services/records.h       it shares with the outside libraries
#   bin/pcdhost                            the host
#   lib/libovpcdread.so.X.Y.Z (+ .so.X, .so)  the reading library for
#   include/ovpcd/ovpcd_read.h             programs, which finds the filter
#                                          beside itself
#   lib/python3/dist-packages/ovpcd/       the Python package on it
#   lib/pkgconfig/ovpcd.pc, lib/cmake/OVPCD/   for other builds
#   share/man/man1/pcdhost.1, share/bash-completion/completions/pcdhost,
#   share/doc/ovpcd/                       man page, completion, LICENSE, README
#   lib/gimp/2.0/plug-ins/file-ovpcd/      the GIMP plug-in, when built
#   lib/qt5/plugins/imageformats/          the Qt image plug-in, when built
# Every RUNPATH is relative to the file itself ($ORIGIN), and the package
# files compute the prefix from where they lie, so the tree may be moved.
#
# Windows: one flat folder (the loader looks for DLLs beside the program),
# packed by `cpack` into ovpcd-X.Y.Z-win32.zip.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(OVPCD_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

if(OVPCD_WINDOWS)
  # The DLLs and the program only: nothing links against the named import
  # libraries.
  install(FILES $<TARGET_FILE:ovpcd> $<TARGET_FILE:pcdlib32> $<TARGET_FILE:ovkern> DESTINATION .)
  install(PROGRAMS $<TARGET_FILE:pcdhost> DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/filter/ovpcd.h DESTINATION include/ovpcd)
  install(FILES ${PROJECT_SOURCE_DIR}/services/records.h DESTINATION include/ovpcd/services)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME ovpcd)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME ovpcd-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
  set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
  set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
  include(CPack)
  return()
endif()

set(private_libdir ${CMAKE_INSTALL_LIBDIR}/ovpcd)

# $ORIGIN-relative path from the installed folder `from` to `to` (both
# relative to the prefix).
function(ovpcd_origin_path out from to)
  file(RELATIVE_PATH relative /prefix/${from} /prefix/${to})
  if(relative STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${relative}" PARENT_SCOPE)
  endif()
endfunction()

ovpcd_origin_path(filter_to_private ${CMAKE_INSTALL_LIBDIR} ${private_libdir})
ovpcd_origin_path(host_to_private ${CMAKE_INSTALL_BINDIR} ${private_libdir})

set_target_properties(ovpcd PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "${filter_to_private}")
# The stand-ins find each other in their own folder.
set_target_properties(pcdlib32 ovkern ovplatform PROPERTIES INSTALL_RPATH "$ORIGIN")
# The host opens the filter by its path; the search path is for the
# platform library only. Every folder in it is tried, with its hardware
# subfolders, for each system library the host needs before the system's
# cache: one folder, not two.
set_target_properties(pcdhost PROPERTIES INSTALL_RPATH "${host_to_private}")

# The host finds the installed filter by its soname, relative to itself:
# the client's search, which starts in the program's folder.
file(RELATIVE_PATH host_filter /prefix/${CMAKE_INSTALL_BINDIR}
     /prefix/${CMAKE_INSTALL_LIBDIR}/libovpcd.so.${PROJECT_VERSION_MAJOR})
target_compile_definitions(ovpcd_client PRIVATE OVPCD_INSTALLED_FILTER="${host_filter}")
# And its JPEG and TIFF writer modules in the private folder, likewise.
file(RELATIVE_PATH host_writers /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${private_libdir})
target_compile_definitions(pcdhost PRIVATE OVPCD_INSTALLED_WRITERS="${host_writers}")

install(TARGETS ovpcd
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
install(TARGETS pcdlib32 ovkern ovplatform pcdhost_jpeg pcdhost_tiff pcdhost_metadata pcdhost_colour
  LIBRARY DESTINATION ${private_libdir})
install(TARGETS pcdhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The reading library: beside the filter, the platform library in the
# private folder as for the filter.
set_target_properties(ovpcd_read PROPERTIES INSTALL_RPATH "${filter_to_private}")
install(TARGETS ovpcd_read
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/reader/ovpcd_read.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovpcd)
install(FILES ${PROJECT_SOURCE_DIR}/filter/ovpcd.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovpcd)
install(FILES ${PROJECT_SOURCE_DIR}/services/records.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovpcd/services)

# pkg-config: the prefix from the .pc file's own folder.
file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(${OVPCD_PACKAGING_DIR}/ovpcd.pc.in ${CMAKE_BINARY_DIR}/packaging/ovpcd.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/ovpcd.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
configure_file(${OVPCD_PACKAGING_DIR}/ovpcd-read.pc.in ${CMAKE_BINARY_DIR}/packaging/ovpcd-read.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/ovpcd-read.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# find_package(OVPCD): the imported target OVPCD::ovpcd.
include(CMakePackageConfigHelpers)
set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/OVPCD)
set(OVPCD_LIBRARY_FILE libovpcd.so.${PROJECT_VERSION})
set(OVPCD_SONAME libovpcd.so.${PROJECT_VERSION_MAJOR})
set(OVPCD_READ_LIBRARY_FILE libovpcdread.so.${PROJECT_VERSION})
set(OVPCD_READ_SONAME libovpcdread.so.${PROJECT_VERSION_MAJOR})
set(OVPCD_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(OVPCD_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
configure_package_config_file(${OVPCD_PACKAGING_DIR}/OVPCDConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/OVPCDConfig.cmake
  INSTALL_DESTINATION ${config_dir}
  PATH_VARS OVPCD_INSTALL_LIBDIR OVPCD_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/OVPCDConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/OVPCDConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/OVPCDConfigVersion.cmake
        DESTINATION ${config_dir})

configure_file(${OVPCD_PACKAGING_DIR}/pcdhost.1.in ${CMAKE_BINARY_DIR}/packaging/pcdhost.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/pcdhost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${OVPCD_PACKAGING_DIR}/pcdhost.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pcdhost)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The desktop's plug-ins, where their toolkits look below the prefix; each
# finds the filter relative to itself and the stand-ins' folder by its
# search path.
if(TARGET ovpcd_gimp)
  ovpcd_origin_path(gimp_to_private ${OVPCD_GIMP_PLUGIN_DIR} ${private_libdir})
  set_target_properties(ovpcd_gimp PROPERTIES INSTALL_RPATH "${gimp_to_private}")
  install(TARGETS ovpcd_gimp RUNTIME DESTINATION ${OVPCD_GIMP_PLUGIN_DIR})
endif()
if(TARGET ovpcd_qt)
  ovpcd_origin_path(qt_to_private ${OVPCD_QT_PLUGIN_DIR} ${private_libdir})
  set_target_properties(ovpcd_qt PROPERTIES INSTALL_RPATH "${qt_to_private}")
  install(TARGETS ovpcd_qt LIBRARY DESTINATION ${OVPCD_QT_PLUGIN_DIR})
endif()
