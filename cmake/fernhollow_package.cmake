# The installable form of one program made by fernhollow_add_program(... PACKAGE): its
# executable, a .desktop entry and its icon (PNG 48, 128 and 256, rendered from the SVG at
# build time with ImageMagick, and the SVG itself), a copyright file and a Debian
# changelog, all in the install component named after the program; and `cpack -G DEB`,
# which packages that component alone with dependencies computed by dpkg-shlibdeps.
#
# Variables read when the build folder's CPack set-up is written (at the end of the
# top-level CMakeLists.txt): FERNHOLLOW_PACKAGE_MAINTAINER ("Name <address>"),
# FERNHOLLOW_PACKAGE_VERSION (default: the top-level project's version, else 0.1.0).

include_guard(GLOBAL)

function(_fernhollow_package_program target title icon)
  get_property(packaged GLOBAL PROPERTY _FERNHOLLOW_PACKAGED_PROGRAM)
  if(packaged)
    message(FATAL_ERROR "fernhollow_add_program(${target}): ${packaged} is packaged already; "
      "a build packages one program")
  endif()
  set_property(GLOBAL PROPERTY _FERNHOLLOW_PACKAGED_PROGRAM ${target})
  find_program(FERNHOLLOW_CONVERT convert)
  if(NOT FERNHOLLOW_CONVERT)
    message(FATAL_ERROR "fernhollow_add_program(${target}): PACKAGE renders the icon with "
      "ImageMagick's convert, which is not installed")
  endif()

  include(GNUInstallDirs)
  if(FERNHOLLOW_PACKAGE_VERSION)
    set(version "${FERNHOLLOW_PACKAGE_VERSION}")
  elseif(CMAKE_PROJECT_VERSION)
    set(version "${CMAKE_PROJECT_VERSION}")
  else()
    set(version "0.1.0")
  endif()
  string(STRIP "${title}" name)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_package")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${target})

  set(FERNHOLLOW_DESKTOP_NAME "${name}")
  set(FERNHOLLOW_DESKTOP_EXEC "${target}")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fernhollow.desktop.in"
    "${out}/${target}.desktop" @ONLY)
  install(FILES "${out}/${target}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT ${target})

  set(icons "")
  foreach(size 48 128 256)
    set(png "${out}/icons/${size}/${target}.png")
    add_custom_command(OUTPUT "${png}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${out}/icons/${size}"
      COMMAND "${FERNHOLLOW_CONVERT}" -background none -density 300 "${icon}"
              -resize ${size}x${size} -strip "PNG32:${png}"
      DEPENDS "${icon}"
      COMMENT "Icon of ${target}, ${size} pixels"
      VERBATIM)
    list(APPEND icons "${png}")
    install(FILES "${png}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      COMPONENT ${target})
  endforeach()
  install(FILES "${icon}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${target}.svg COMPONENT ${target})

  # Debian's documentation files: the copyright and a changelog, compressed without a
  # time stamp so the package's bytes depend on its inputs only.
  set(FERNHOLLOW_PACKAGE_NAME "${target}")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fernhollow_copyright.in" "${out}/copyright" @ONLY)
  add_custom_command(OUTPUT "${out}/changelog.gz"
    COMMAND "${CMAKE_COMMAND}" -DNAME=${target} -DVERSION=${version}
            -DOUT=${out}/changelog -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fernhollow_changelog.cmake"
    COMMAND gzip -9nf "${out}/changelog"
    DEPENDS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fernhollow_changelog.cmake"
    COMMENT "Debian changelog of ${target}"
    VERBATIM)
  add_custom_target(${target}_package_files ALL DEPENDS ${icons} "${out}/changelog.gz")
  install(FILES "${out}/copyright" "${out}/changelog.gz"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${target} COMPONENT ${target})

  # CPack's set-up is written at the end of the top-level folder. A deferred call's
  # arguments are evaluated when it runs, so the values go in as bracket arguments.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL
    _fernhollow_package_cpack [[${target}]] [[${name}]] [[${version}]])")
endfunction()

function(_fernhollow_package_cpack target name version)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ${target})
  set(CPACK_PACKAGE_VERSION ${version})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${name}")
  set(CPACK_PACKAGE_DESCRIPTION
    "A desktop program that shows its own web site, carried inside the executable\n"
    "and served from memory by an embedded web server, in a window of its own.")
  string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${target};/")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION web)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  if(FERNHOLLOW_PACKAGE_MAINTAINER)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FERNHOLLOW_PACKAGE_MAINTAINER}")
  else()
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${target} developers <${target}@example.org>")
  endif()
  include(CPack)
endfunction()

