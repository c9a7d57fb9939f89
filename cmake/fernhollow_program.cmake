# fernhollow_add_program: one desktop program around one site folder.
#
#   fernhollow_add_program(<target>
#     SITE <folder>                 site folder; packed at level 9 and linked in
#     [TITLE <text>]                window title (before the port text with PORTS);
#                                   without it the title follows the page's own
#     [PORTS <listening_ports>]     CivetWeb's listening_ports, the title gets the port
#                                   text; without it: 127.0.0.1 only, on a port of the
#                                   program's own that stays the same from run to run
#     [START <address>]             the web view's first address (with PORTS); default:
#                                   the loopback address of the first port
#     [CERTIFICATE <file name>]     TLS certificate and key (PEM), beside the executable
#     [SOURCES <files>...]          the program's own code; one of them defines
#                                   fernhollow::FillProgramHooks (fernhollow/program_hooks.h)
#     [FROM_DISK]                   development build: serves the folder itself from disk
#     [PACKAGE]                     installs the program with a .desktop entry and icons,
#                                   and makes `cpack -G DEB` package it
#     [ICON <svg file>]             the package's icon; default: the fernhollow frond
#     [ALLOW_ORIGINS <origin>...]   other origins (scheme://host[:port]) whose pages may
#                                   read the program's answers and send it changes
#     [ALLOWED_HOSTS <name>...]     host names besides IP literals, localhost and the
#                                   machine's own names that requests may address
#     [EXCLUDE <pattern>...]        files of the folder left out of the pack, by their path
#                                   below it ("*.map", "drafts/*"; '*' spans folders)
#     [FALLBACK <file>]             the site file a browser's navigation to a missing
#                                   path gets (single-page apps); others get 404
#     [SIZE <width>x<height>]       the window's first client size; default 1024x600
#     [FIXED_SIZE]                  always that size: the user's last size and position
#                                   are not restored
#     [EPHEMERAL]                   the page's storage is not kept across runs
#     [MULTIPLE_INSTANCES]          a second launch starts a second copy instead of
#                                   bringing the first to the front
#     [MISSING_PATH_CLOSES]         a missing path gets the connection closed, nothing
#                                   written, instead of 404
#     [FIXED_HEAD]                  every file whole with one fixed head and Connection:
#                                   close (no validators, ranges, kept-alive connections
#                                   or stored gzip answers)
#     [START_FAILURE_MESSAGE <text>]  the start failure box's text instead of the reason
#     [START_FAILURE_EXIT_CODE <n>])  exit code after that box; default 1
#
# The pack's root is the folder's own name and its start page index.html. A pack is
# rebuilt when a file of the folder changes, and every program linking it relinks.
# -DFERNHOLLOW_FROM_DISK=ON makes every program of the build a development build (and
# packages none).
#
# Works inside the fernhollow tree (add_subdirectory of a checkout) and from the installed
# package (find_package(fernhollow)); the targets it uses are the same names either way.

include_guard(GLOBAL)

option(FERNHOLLOW_FROM_DISK "Build every program to serve its site folder from disk" OFF)

include("${CMAKE_CURRENT_LIST_DIR}/fernhollow_package.cmake")

function(_fernhollow_program_error target text)
  message(FATAL_ERROR "fernhollow_add_program(${target}): ${text}")
endfunction()

# A C++ UTF-16 literal of text (raw, so quotes and backslashes need no escaping).
function(_fernhollow_u16_literal out text)
  string(FIND "${text}" ")fh\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "fernhollow_add_program: the text \"${text}\" cannot be embedded")
  endif()
  set(${out} "uR\"fh(${text})fh\"" PARENT_SCOPE)
endfunction()

# A C++ list of narrow string literals, for a braced initialiser.
function(_fernhollow_string_list out)
  set(items "")
  foreach(text IN LISTS ARGN)
    string(FIND "${text}" ")fh\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "fernhollow_add_program: the text \"${text}\" cannot be embedded")
    endif()
    list(APPEND items "R\"fh(${text})fh\"")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# The address of the loopback interface on the first of the listening ports.
function(_fernhollow_start_address target ports out)
  string(REPLACE "," ";" items "${ports}")
  list(GET items 0 first)
  string(STRIP "${first}" first)
  if(first MATCHES "^(\\[[^]]*\\]:)?([0-9]+)([sr]?)$" AND CMAKE_MATCH_1)
    set(host "[::1]")
  elseif(first MATCHES "^([0-9.]+:|\\+)?([0-9]+)([sr]?)$")
    set(host "127.0.0.1")
  else()
    _fernhollow_program_error(${target} "cannot derive START from the port \"${first}\"; give START")
  endif()
  set(port "${CMAKE_MATCH_2}")
  if(CMAKE_MATCH_3 STREQUAL "s")
    set(${out} "https://${host}:${port}/" PARENT_SCOPE)
  else()
    set(${out} "http://${host}:${port}/" PARENT_SCOPE)
  endif()
endfunction()

# The pack of one site folder and the library holding it as one read-only block: made once
# per folder, shared by every program of that folder. Sets <out_library> and <out_pack>.
# excluded: EXCLUDE's patterns; programs of one folder with other patterns get packs of their own.
function(_fernhollow_site_pack target site excluded out_library out_pack)
  string(MD5 key "${site}|${excluded}")
  get_property(library GLOBAL PROPERTY _FERNHOLLOW_PACK_LIBRARY_${key})
  get_property(pack GLOBAL PROPERTY _FERNHOLLOW_PACK_FILE_${key})
  if(library)
    set(${out_library} ${library} PARENT_SCOPE)
    set(${out_pack} ${pack} PARENT_SCOPE)
    return()
  endif()

  get_filename_component(name "${site}" NAME)
  # <build>/fernhollow-sites/<name>/site.pack (a folder of its own, so that a program named
  # as its site folder keeps its executable's name free), unless another folder of that
  # name took it first.
  get_property(taken GLOBAL PROPERTY _FERNHOLLOW_PACK_FOLDER_${name})
  if(taken)
    string(SUBSTRING "${key}" 0 8 short)
    set(folder "${CMAKE_BINARY_DIR}/fernhollow-sites/${name}-${short}")
  else()
    set(folder "${CMAKE_BINARY_DIR}/fernhollow-sites/${name}")
    set_property(GLOBAL PROPERTY _FERNHOLLOW_PACK_FOLDER_${name} TRUE)
  endif()
  set(pack "${folder}/site.pack")
  if(pack MATCHES "[\"\\\\]")
    _fernhollow_program_error(${target} "the build folder's path holds a quote or a backslash")
  endif()

  # CONFIGURE_DEPENDS re-globs on every build, so an added or removed file is noticed
  # without running CMake by hand.
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${site}/*")
  list(SORT files)
  # The folder goes to fernpack as an absolute path, so every entry path begins with the
  # folder's own name: \www\index.html, \www\assets\css\main.css, ...
  # A cross build packs with the build machine's fernpack (FERNHOLLOW_FERNPACK_HOST): the
  # pack format is the same on every platform.
  set(fernpack $<TARGET_FILE:fernhollow::fernpack>)
  set(fernpack_dependency fernhollow::fernpack)
  if(FERNHOLLOW_FERNPACK_HOST)
    set(fernpack "${FERNHOLLOW_FERNPACK_HOST}")
    set(fernpack_dependency "${FERNHOLLOW_FERNPACK_HOST}")
  endif()
  set(exclude_option "")
  if(excluded)
    # One argument: the list's ';' would otherwise split it.
    list(JOIN excluded "$<SEMICOLON>" joined)
    set(exclude_option --exclude "${joined}")
  endif()
  add_custom_command(
    OUTPUT "${pack}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    # streams/ keeps each file's compressed stream by its content, so a rebuild compresses
    # only what changed.
    COMMAND ${fernpack} create "${pack}" "${site}" --level 9 --cache "${folder}/streams"
      ${exclude_option}
    DEPENDS ${fernpack_dependency} ${files}
    COMMENT "Packing the site ${site} into ${pack}"
    VERBATIM)
  add_custom_target(${target}_site_pack ALL DEPENDS "${pack}")

  set(library ${target}_linked_pack)
  set(FERNHOLLOW_LINKED_PACK_FILE "${pack}")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${library}.cpp")
  # The block in the target's object format: ELF, or COFF for Windows.
  set(template fernhollow_linked_pack.cpp.in)
  if(WIN32)
    set(template fernhollow_linked_pack_coff.cpp.in)
  endif()
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${template}" "${source}" @ONLY)
  # .incbin is invisible to dependency scanning: name the pack so a new pack relinks.
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${pack}")
  # An object library: its one object goes straight into the link, with no archive to
  # write (a copy of the whole pack) before each relink.
  add_library(${library} OBJECT "${source}")
  target_compile_features(${library} PRIVATE cxx_std_20)
  add_dependencies(${library} ${target}_site_pack)

  set_property(GLOBAL PROPERTY _FERNHOLLOW_PACK_LIBRARY_${key} ${library})
  set_property(GLOBAL PROPERTY _FERNHOLLOW_PACK_FILE_${key} "${pack}")
  set(${out_library} ${library} PARENT_SCOPE)
  set(${out_pack} "${pack}" PARENT_SCOPE)
endfunction()

# The linker a program is linked with. After a change of the site the build step is the
# packing and the link, and GNU ld's default (bfd) links a program in about three times
# the time gold or lld take. auto: gold, then lld (lld first with Clang; gold reads GCC's
# link-time optimised objects, lld does not), whichever the compiler takes; the
# toolchain's own when none does, on Windows, or when the build names one (-fuse-ld in
# the flags, CMAKE_LINKER_TYPE).
set(FERNHOLLOW_PROGRAM_LINKER auto CACHE STRING
  "Linker of fernhollow_add_program's programs: auto, default (the toolchain's), or a -fuse-ld name")

# Sets <out> to the link option choosing the programs' linker, or "" for the toolchain's.
function(_fernhollow_program_linker out)
  set(${out} "" PARENT_SCOPE)
  set(choice "${FERNHOLLOW_PROGRAM_LINKER}")
  if(choice STREQUAL "default" OR WIN32 OR DEFINED CMAKE_LINKER_TYPE
     OR "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fuse-ld=")
    return()
  endif()
  if(choice STREQUAL "auto")
    set(candidates gold lld)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(candidates lld gold)
    endif()
  else()
    set(candidates "${choice}")
  endif()
  include(CheckLinkerFlag)
  foreach(linker IN LISTS candidates)
    string(MAKE_C_IDENTIFIER "${linker}" id)
    check_linker_flag(CXX "-fuse-ld=${linker}" FERNHOLLOW_LINKER_${id}_WORKS)
    if(FERNHOLLOW_LINKER_${id}_WORKS)
      set(${out} "-fuse-ld=${linker}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(NOT choice STREQUAL "auto")
    message(FATAL_ERROR "FERNHOLLOW_PROGRAM_LINKER: the compiler does not link with -fuse-ld=${choice}")
  endif()
endfunction()

function(fernhollow_add_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg
    "FROM_DISK;PACKAGE;FIXED_SIZE;EPHEMERAL;MULTIPLE_INSTANCES;MISSING_PATH_CLOSES;FIXED_HEAD"
    "SITE;TITLE;PORTS;START;CERTIFICATE;ICON;SIZE;FALLBACK;START_FAILURE_MESSAGE;START_FAILURE_EXIT_CODE"
    "SOURCES;ALLOW_ORIGINS;ALLOWED_HOSTS;EXCLUDE")
  if(arg_UNPARSED_ARGUMENTS)
    list(JOIN arg_UNPARSED_ARGUMENTS " " unknown)
    _fernhollow_program_error(${target} "unknown argument(s): ${unknown}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    list(JOIN arg_KEYWORDS_MISSING_VALUES ", " missing)
    _fernhollow_program_error(${target} "no value after ${missing}")
  endif()
  # An unknown keyword after SOURCES lands in the source list.
  foreach(source IN LISTS arg_SOURCES)
    if(source MATCHES "^[A-Z][A-Z_]*$" AND NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
      _fernhollow_program_error(${target} "unknown keyword ${source}")
    endif()
  endforeach()
  if(TARGET ${target})
    _fernhollow_program_error(${target} "a target of that name exists already")
  endif()

  if(NOT DEFINED arg_SITE)
    _fernhollow_program_error(${target} "SITE <folder> is required")
  endif()
  get_filename_component(site "${arg_SITE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${site}")
    _fernhollow_program_error(${target} "the site folder ${site} does not exist (or is no folder)")
  endif()
  if(NOT EXISTS "${site}/index.html")
    _fernhollow_program_error(${target} "the site folder ${site} has no index.html at its top")
  endif()
  get_filename_component(site_root "${site}" NAME)

  # Without TITLE the window shows the program's name until the page names itself.
  set(title_follows_page false)
  if(NOT DEFINED arg_TITLE)
    set(arg_TITLE "${target}")
    set(title_follows_page true)
  endif()
  # Without PORTS a port of its own on loopback, chosen at run time, and the start address
  # on it; START needs PORTS.
  set(port_of_its_own false)
  if(NOT DEFINED arg_PORTS)
    if(DEFINED arg_START)
      _fernhollow_program_error(${target} "START needs PORTS: without PORTS the program picks its port when it starts")
    endif()
    set(port_of_its_own true)
    set(arg_PORTS "")
    set(arg_START "")
  elseif(NOT DEFINED arg_START)
    _fernhollow_start_address(${target} "${arg_PORTS}" arg_START)
  endif()
  set(width 1024)
  set(height 600)
  if(DEFINED arg_SIZE)
    if(NOT arg_SIZE MATCHES "^([1-9][0-9]*)x([1-9][0-9]*)$")
      _fernhollow_program_error(${target} "SIZE is <width>x<height> in pixels, not \"${arg_SIZE}\"")
    endif()
    set(width ${CMAKE_MATCH_1})
    set(height ${CMAKE_MATCH_2})
  endif()
  if(DEFINED arg_FALLBACK)
    if(arg_MISSING_PATH_CLOSES)
      _fernhollow_program_error(${target} "FALLBACK answers missing paths, which MISSING_PATH_CLOSES closes")
    endif()
    string(REGEX REPLACE "^/+" "" arg_FALLBACK "${arg_FALLBACK}")
    if(NOT EXISTS "${site}/${arg_FALLBACK}" OR IS_DIRECTORY "${site}/${arg_FALLBACK}")
      _fernhollow_program_error(${target} "the FALLBACK file ${site}/${arg_FALLBACK} does not exist")
    endif()
  endif()
  if(NOT DEFINED arg_START_FAILURE_MESSAGE)
    set(arg_START_FAILURE_MESSAGE "")
  endif()
  if(NOT DEFINED arg_START_FAILURE_EXIT_CODE)
    set(arg_START_FAILURE_EXIT_CODE 1)
  elseif(NOT arg_START_FAILURE_EXIT_CODE MATCHES "^[0-9]+$" OR arg_START_FAILURE_EXIT_CODE GREATER 255)
    _fernhollow_program_error(${target} "START_FAILURE_EXIT_CODE is a number from 0 to 255")
  endif()
  foreach(flag FIXED_SIZE EPHEMERAL MULTIPLE_INSTANCES MISSING_PATH_CLOSES FIXED_HEAD)
    if(arg_${flag})
      set(${flag} true)
    else()
      set(${flag} false)
    endif()
  endforeach()
  set(FERNHOLLOW_SETTINGS
    "SetServingKeywords(settings, ${FIXED_HEAD}, ${MISSING_PATH_CLOSES});
    settings.fallbackPage = R\"fh(${arg_FALLBACK})fh\";
    settings.portOfItsOwn = ${port_of_its_own};
    settings.singleInstance = !${MULTIPLE_INSTANCES};
    settings.startFailureMessage = uR\"fh(${arg_START_FAILURE_MESSAGE})fh\";
    settings.startFailureExitCode = ${arg_START_FAILURE_EXIT_CODE};
    settings.windowWidth = ${width};
    settings.windowHeight = ${height};
    settings.rememberWindow = !${FIXED_SIZE};
    settings.titleFollowsPage = ${title_follows_page};
    settings.persistentStorage = !${EPHEMERAL};")
  if(arg_CERTIFICATE MATCHES "[/\\\\]")
    _fernhollow_program_error(${target} "CERTIFICATE is a file name beside the executable, not a path")
  endif()

  # An origin is named whole, never as "*": the program's hooks answer with what the
  # page's own origin may read.
  foreach(origin IN LISTS arg_ALLOW_ORIGINS)
    if(NOT origin MATCHES "^https?://([^/?#@:]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
      _fernhollow_program_error(${target}
        "ALLOW_ORIGINS takes origins as scheme://host[:port] (http or https, no path), not \"${origin}\"")
    endif()
  endforeach()
  foreach(host IN LISTS arg_ALLOWED_HOSTS)
    if(NOT host MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9.])?$")
      _fernhollow_program_error(${target} "ALLOWED_HOSTS takes host names, not \"${host}\"")
    endif()
  endforeach()

  set(from_disk OFF)
  if(arg_FROM_DISK OR FERNHOLLOW_FROM_DISK)
    set(from_disk ON)
  endif()
  if(arg_FROM_DISK AND arg_PACKAGE)
    _fernhollow_program_error(${target} "a development build (FROM_DISK) cannot be packaged")
  endif()
  # The build-wide switch makes development builds of packaged programs too; they are
  # never packaged.
  if(from_disk AND arg_PACKAGE)
    message(STATUS "${target}: a development build (FERNHOLLOW_FROM_DISK), not packaged")
    set(arg_PACKAGE OFF)
    unset(arg_ICON)
  endif()
  if(DEFINED arg_ICON AND NOT arg_PACKAGE)
    _fernhollow_program_error(${target} "ICON is for PACKAGE only")
  endif()

  # The start-up constants of this program, in a source of its own.
  _fernhollow_u16_literal(FERNHOLLOW_TITLE "${arg_TITLE}")
  _fernhollow_u16_literal(FERNHOLLOW_PORTS "${arg_PORTS}")
  _fernhollow_u16_literal(FERNHOLLOW_CERTIFICATE "${arg_CERTIFICATE}")
  _fernhollow_u16_literal(FERNHOLLOW_START "${arg_START}")
  _fernhollow_u16_literal(FERNHOLLOW_SITE_ROOT "${site_root}")
  _fernhollow_string_list(FERNHOLLOW_ALLOW_ORIGINS ${arg_ALLOW_ORIGINS})
  _fernhollow_string_list(FERNHOLLOW_ALLOWED_HOSTS ${arg_ALLOWED_HOSTS})
  set(FERNHOLLOW_TARGET "${target}")
  if(from_disk)
    _fernhollow_u16_literal(FERNHOLLOW_TITLE_END " (from disk)")
    _fernhollow_u16_literal(FERNHOLLOW_SITE_FOLDER "${site}")
    set(FERNHOLLOW_PACK_INCLUDE "")
    set(FERNHOLLOW_PACK_DATA "nullptr")
    set(FERNHOLLOW_PACK_SIZE "0")
  else()
    _fernhollow_u16_literal(FERNHOLLOW_TITLE_END "")
    _fernhollow_u16_literal(FERNHOLLOW_SITE_FOLDER "")
    set(FERNHOLLOW_PACK_INCLUDE "#include \"app/linked_pack.h\"")
    set(FERNHOLLOW_PACK_DATA "LinkedPackData()")
    set(FERNHOLLOW_PACK_SIZE "LinkedPackSize()")
  endif()
  if(arg_SOURCES)
    set(FERNHOLLOW_NO_HOOKS "")
  else()
    set(FERNHOLLOW_NO_HOOKS "void FillProgramHooks(ProgramHooks&) {}  // no SOURCES: no hooks")
  endif()
  set(constants "${CMAKE_CURRENT_BINARY_DIR}/${target}_program.cpp")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fernhollow_program.cpp.in" "${constants}" @ONLY)

  add_executable(${target} "${constants}" ${arg_SOURCES})
  # On Windows a windowed program (no console of its own); no effect elsewhere. Its own
  # code is hidden, as fernhollow's is: the executable exports CivetWeb's API alone, also
  # when a library it loads uses a template the program's code instantiates.
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE fernhollow::host)
  _fernhollow_program_linker(linker_option)
  if(linker_option)
    target_link_options(${target} PRIVATE "${linker_option}")
  endif()
  if(NOT from_disk)
    _fernhollow_site_pack(${target} "${site}" "${arg_EXCLUDE}" pack_library pack_file)
    target_link_libraries(${target} PRIVATE ${pack_library})
    set_target_properties(${target} PROPERTIES FERNHOLLOW_SITE_PACK "${pack_file}")
  endif()
  set_target_properties(${target} PROPERTIES FERNHOLLOW_SITE "${site}")
  # The executable exports CivetWeb's C API and nothing of its own: in this tree through
  # the CivetWeb build's helper, from the installed package through the host target.
  if(COMMAND fernhollow_export_civetweb_api)
    fernhollow_export_civetweb_api(${target})
  endif()

  if(arg_PACKAGE)
    if(NOT DEFINED arg_ICON)
      set(arg_ICON "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fernhollow.svg")
    endif()
    get_filename_component(icon "${arg_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${icon}")
      _fernhollow_program_error(${target} "the icon ${icon} does not exist")
    endif()
    _fernhollow_package_program(${target} "${arg_TITLE}" "${icon}")
  endif()
endfunction()
