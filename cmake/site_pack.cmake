# The site pack: www/ packed by fernpack into <build>/www/site.pack, which the program
# links into its executable. Included from the top-level list once tools/ has defined
# the fernpack target; www/ itself holds only the site's files.
#
# Gives: the target site_pack (part of ALL), and FERNHOLLOW_SITE_PACK, the pack's full
# path, as a variable (also in the cache) and as the target's property of the same name.

if(NOT TARGET fernpack)
  message(WARNING "fernpack is not built here: no site pack")
  return()
endif()

set(_site_dir "${CMAKE_SOURCE_DIR}/www")
set(_site_pack "${CMAKE_BINARY_DIR}/www/site.pack")

# CONFIGURE_DEPENDS re-globs on every build, so an added or removed site file is noticed
# without re-running CMake by hand.
file(GLOB_RECURSE _site_files CONFIGURE_DEPENDS "${_site_dir}/*")
list(SORT _site_files)

# The folder is given as an absolute path, so every entry path keeps the folder's own
# name: \www\index.html, \www\assets\css\main.css, ...
add_custom_command(
  OUTPUT "${_site_pack}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/www"
  COMMAND $<TARGET_FILE:fernpack> create "${_site_pack}" "${_site_dir}" --level 9
  DEPENDS fernpack ${_site_files}
  COMMENT "Packing the site (www/) into ${_site_pack}"
  VERBATIM)

add_custom_target(site_pack ALL DEPENDS "${_site_pack}")
set_target_properties(site_pack PROPERTIES FERNHOLLOW_SITE_PACK "${_site_pack}")

set(FERNHOLLOW_SITE_PACK "${_site_pack}")
set(FERNHOLLOW_SITE_PACK "${_site_pack}" CACHE INTERNAL "Path of the built site pack")
set(FERNHOLLOW_SITE_DIR "${_site_dir}" CACHE INTERNAL "The site folder that site_pack packs")

unset(_site_dir)
unset(_site_pack)
unset(_site_files)
