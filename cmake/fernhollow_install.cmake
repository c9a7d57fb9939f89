# The installed CMake package: `cmake --install <build> --prefix <p>`, then
# find_package(fernhollow) in another project gives fernhollow_add_program and the
# targets it links (fernhollow::host and the libraries below it), fernhollow::fernpack,
# and the libraries' public headers under <p>/include/fernhollow. Included at the end of the
# top-level CMakeLists.txt, once every target exists.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/fernhollow)
set(_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/fernhollow)

# Target name in the tree -> name in the package (fernhollow::<name>).
set(_exported
  platform platform
  pack pack
  server server
  civetweb_static civetweb
  platform_gtk platform_gtk
  fernhollow_desktop desktop
  fernhollow_host host
  fernpack fernpack)

set(_targets "")
while(_exported)
  list(POP_FRONT _exported _target _name)
  list(APPEND _targets ${_target})
  set_target_properties(${_target} PROPERTIES EXPORT_NAME ${_name})
endwhile()

# The public headers are the targets' header sets (fernhollow_public_headers, and CivetWeb's
# <civetweb.h>): HEADERS below include/fernhollow as "server/request_data.h" and the like,
# api as "fernhollow/bridge.h" and "fernhollow/program_hooks.h" themselves. An installed
# target's include folders are its sets' destinations, as in the tree they are the sets'
# base folders: a project sees the same headers either way.
install(TARGETS ${_targets} EXPORT fernhollowTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/fernhollow COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development
  FILE_SET HEADERS DESTINATION ${_include_dir} COMPONENT development
  FILE_SET api DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT fernhollowTargets NAMESPACE fernhollow:: DESTINATION ${_package_dir}
  COMPONENT development)

configure_package_config_file(cmake/fernhollowConfig.cmake.in
  "${CMAKE_BINARY_DIR}/fernhollowConfig.cmake" INSTALL_DESTINATION ${_package_dir})
write_basic_package_version_file("${CMAKE_BINARY_DIR}/fernhollowConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES
  "${CMAKE_BINARY_DIR}/fernhollowConfig.cmake"
  "${CMAKE_BINARY_DIR}/fernhollowConfigVersion.cmake"
  cmake/fernhollow_program.cmake
  cmake/fernhollow_package.cmake
  cmake/fernhollow_program.cpp.in
  cmake/fernhollow_linked_pack.cpp.in
  cmake/fernhollow.desktop.in
  cmake/fernhollow_copyright.in
  cmake/fernhollow_changelog.cmake
  cmake/fernhollow.svg
  "${FERNHOLLOW_CIVETWEB_EXPORTS}"
  "${FERNHOLLOW_CIVETWEB_VERSION_SCRIPT}"
  DESTINATION ${_package_dir} COMPONENT development)

unset(_package_dir)
unset(_include_dir)
unset(_exported)
unset(_targets)
