# What an installation holds: the library (the platform libraries are in it), wrenfold-probe, and
# the plug-in SDK (its headers, the plug-in runtime and a CMake package configuration, so that a
# plug-in builds out of the tree with find_package(Wrenfold)). Plug-ins installed into
# WRENFOLD_PLUGIN_INSTALL_DIR are found without any setting (see Kiln::DirectoryRegistry).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(WRENFOLD_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/wrenfold/plugins)

# Installed, the libraries find each other beside them and the program finds them from bin/.
set_target_properties(wrenfold wf_pluginrt PROPERTIES INSTALL_RPATH "$ORIGIN")
file(RELATIVE_PATH _libdir_from_bin /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(wrenfold-probe PROPERTIES INSTALL_RPATH "$ORIGIN/${_libdir_from_bin}")

install(TARGETS wrenfold wf_pluginrt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS wrenfold-probe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/wrenfold/plugin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wrenfold
  FILES_MATCHING PATTERN "*.h")
install(DIRECTORY DESTINATION ${WRENFOLD_PLUGIN_INSTALL_DIR})

set(_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Wrenfold)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/WrenfoldConfig.cmake.in
  ${CMAKE_BINARY_DIR}/WrenfoldConfig.cmake INSTALL_DESTINATION ${_config_dir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR WRENFOLD_PLUGIN_INSTALL_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/WrenfoldConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/WrenfoldConfig.cmake ${CMAKE_BINARY_DIR}/WrenfoldConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/WrenfoldPlugin.cmake DESTINATION ${_config_dir})
