# Installation: the quarn command (bin), the host library and its headers
# (lib, include/quarn), the plug-ins (lib/quarn/plugins), the plot script
# (share/quarn), the Gmsh mesh reader (lib/quarn) and a CMake package, so
# that an outside project can
#
#   find_package(quarn REQUIRED)
#   quarn_add_plugin(MyPlugin myplugin.cpp)
#
# Run-time paths are relative to each installed binary ($ORIGIN), so the
# installed tree can be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUARN_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/quarn/plugins)
set(QUARN_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quarn)
set(QUARN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarn)
set(QUARN_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/quarn)

# System libraries outside the linker's default folders (PETSc's) keep their
# absolute paths; our own are found relative to the binary.
set_target_properties(quarn_host PROPERTIES
  EXPORT_NAME host
  INSTALL_RPATH "$ORIGIN"
  INSTALL_RPATH_USE_LINK_PATH ON)
install(TARGETS quarn_host EXPORT quarnTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${QUARN_INSTALL_INCLUDEDIR})
foreach(layer ${QUARN_HOST_LAYERS})
  file(GLOB layer_headers ${CMAKE_SOURCE_DIR}/host/${layer}/*.h)
  install(FILES ${layer_headers} DESTINATION ${QUARN_INSTALL_INCLUDEDIR})
endforeach()

if(TARGET quarn)
  file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(quarn PROPERTIES
    INSTALL_RPATH "$ORIGIN/${bin_to_lib}"
    INSTALL_RPATH_USE_LINK_PATH ON)
  install(TARGETS quarn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

file(RELATIVE_PATH plugin_to_lib /${QUARN_INSTALL_PLUGINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(Varnholt Skarvel PROPERTIES
  INSTALL_RPATH "$ORIGIN/${plugin_to_lib}"
  INSTALL_RPATH_USE_LINK_PATH ON)
install(TARGETS Varnholt Skarvel LIBRARY DESTINATION ${QUARN_INSTALL_PLUGINDIR})

# The Gmsh reader of binary and partitioned meshes, which the host library
# finds in LIBDIR/quarn beside itself.
if(TARGET quarn-gmshread)
  install(TARGETS quarn-gmshread RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/quarn)
endif()

install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/quarn_plot.py DESTINATION ${QUARN_INSTALL_DATADIR})

install(EXPORT quarnTargets NAMESPACE quarn:: DESTINATION ${QUARN_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/quarnConfig.cmake.in
  ${CMAKE_BINARY_DIR}/quarnConfig.cmake
  INSTALL_DESTINATION ${QUARN_INSTALL_CMAKEDIR}
  PATH_VARS QUARN_INSTALL_PLUGINDIR)
if(PROJECT_VERSION)
  set(QUARN_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(QUARN_PACKAGE_VERSION 0.0.0)
endif()
write_basic_package_version_file(${CMAKE_BINARY_DIR}/quarnConfigVersion.cmake
  VERSION ${QUARN_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/quarnConfig.cmake ${CMAKE_BINARY_DIR}/quarnConfigVersion.cmake
  DESTINATION ${QUARN_INSTALL_CMAKEDIR})
