# The installed CMake package: `cmake --install <build> --prefix <p>`, then
# find_package(fernhollow) in another project gives fernhollow_add_program and the
# targets it links (fernhollow::host and the libraries below it), fernhollow::fernpack,
# and the public headers under <p>/include/fernhollow. Included at the end of the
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
  # The libraries name their include folders in the source tree; installed, the headers
  # are below <prefix>/include/fernhollow, as "server/request_data.h" and the like.
  foreach(_property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
    get_target_property(_dirs ${_target} ${_property})
    if(_dirs)
      set(_wrapped "")
      foreach(_dir IN LISTS _dirs)
        list(APPEND _wrapped "$<BUILD_INTERFACE:${_dir}>")
      endforeach()
      list(APPEND _wrapped "$<INSTALL_INTERFACE:${_include_dir}>")
      set_property(TARGET ${_target} PROPERTY ${_property} "${_wrapped}")
    endif()
  endforeach()
endwhile()
# "fernhollow/program_hooks.h" itself.
target_include_directories(fernhollow_host PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# The public headers are the targets' header sets: HEADERS below include/fernhollow as
# "server/request_data.h" and the like, api as "fernhollow/bridge.h" and
# "fernhollow/program_hooks.h" themselves.
install(TARGETS ${_targets} EXPORT fernhollowTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/fernhollow COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development
  FILE_SET HEADERS DESTINATION ${_include_dir} COMPONENT development
  FILE_SET api DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT fernhollowTargets NAMESPACE fernhollow:: DESTINATION ${_package_dir}
  COMPONENT development)

# CivetWeb's own header, which the server's headers include, is no header set of ours.
install(FILES "${FERNHOLLOW_CIVETWEB_DIR}/include/civetweb.h" DESTINATION ${_include_dir}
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
