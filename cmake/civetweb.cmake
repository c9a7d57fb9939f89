# CivetWeb, compiled as a static library from Debian's source package, which
# scripts/setup.sh fetches into .deps/src/civetweb (never committed).
#
# Compile-time choices:
#   OPENSSL_API_3_0, NO_SSL_DL  link the system's OpenSSL 3 directly. Looking OpenSSL
#                               1.1 names up at run time cannot start TLS on OpenSSL 3.
#   NO_CGI                      no CGI: CivetWeb's default cgi_pattern (*.cgi, *.pl, *.php)
#                               would otherwise run scripts found in the document root.
#                               The cgi_* option names stay accepted; they do nothing.
#   USE_TIMERS                  only so that cgi_timeout_ms is an accepted option name.
#   USE_IPV6                    "[::]:port" and "+port" listening ports.
#   ALTERNATIVE_QUEUE           the master thread hands each accepted connection to a
#                               free worker's own slot and wakes that worker alone (an
#                               eventfd on Linux, an event on Windows), the lowest free
#                               slot first. The default, one queue under one mutex and
#                               condition variable, woke a worker that then blocked on the
#                               mutex the master still held: on 2 cores that hand-off was
#                               about 45 % of a small answer's CPU time, this one about 25 %.
#                               With it, connections that find every worker busy wait in
#                               the listening socket's backlog (connection_queue has no
#                               effect). A worker whose wait on its eventfd a signal cuts
#                               short (EINTR) ends, and its slot then swallows the next
#                               connection: StartServer starts CivetWeb's threads with
#                               signals blocked (platform/thread_signals.h).
#   MG_EXTERNAL_FUNCTION_log_access, MG_EXTERNAL_FUNCTION_mg_cry_internal_impl
#                               CivetWeb's two log writers come from cmake/civetweb/:
#                               the same lines, to files kept open and rotated at a size
#                               (CivetWeb opens, stats and closes the file for every line,
#                               and lets it grow without bound). That folder also gives
#                               the server the connection details the API lacks
#                               (civetweb_ext.h).
# Not compiled in: websockets. With USE_WEBSOCKET an upgrade request bypasses the
# request handler registered for "/", and every request must reach that handler; the
# websocket_* option names are therefore rejected by mg_start, as is case_sensitive,
# which CivetWeb only knows on Windows.
set(FERNHOLLOW_CIVETWEB_DIR "${CMAKE_SOURCE_DIR}/.deps/src/civetweb" CACHE PATH
    "CivetWeb source tree (fetched by scripts/setup.sh)")
if(NOT EXISTS "${FERNHOLLOW_CIVETWEB_DIR}/src/civetweb.c")
  message(FATAL_ERROR "CivetWeb source not found in ${FERNHOLLOW_CIVETWEB_DIR}; run scripts/setup.sh")
endif()

set(FERNHOLLOW_CIVETWEB_EXT_DIR "${CMAKE_CURRENT_LIST_DIR}/civetweb")
add_library(civetweb_static STATIC "${FERNHOLLOW_CIVETWEB_DIR}/src/civetweb.c")
# Its API, <civetweb.h>, is its one public header (installed as fernhollow's others are);
# consumers see it as a system header, so our warnings do not apply to it.
target_sources(civetweb_static PUBLIC FILE_SET HEADERS BASE_DIRS "${FERNHOLLOW_CIVETWEB_DIR}/include"
  FILES "${FERNHOLLOW_CIVETWEB_DIR}/include/civetweb.h")
set_target_properties(civetweb_static PROPERTIES SYSTEM ON)
# The log writers' file operations: log_file_io_posix.h or log_file_io_win32.h.
if(WIN32)
  set(FERNHOLLOW_CIVETWEB_EXT_PLATFORM win32)
else()
  set(FERNHOLLOW_CIVETWEB_EXT_PLATFORM posix)
endif()
set(FERNHOLLOW_CIVETWEB_LOG_FILE_IO log_file_io_${FERNHOLLOW_CIVETWEB_EXT_PLATFORM}.h)
# civetweb.c includes the folder's files; civetweb_ext.h (include/), the server's view of
# what the folder adds, is for the server's sources and tests through the target
# civetweb_ext (never installed, and not seen by the server's users).
target_include_directories(civetweb_static PRIVATE "${FERNHOLLOW_CIVETWEB_EXT_DIR}"
  "${FERNHOLLOW_CIVETWEB_EXT_DIR}/include")
add_library(civetweb_ext INTERFACE)
target_include_directories(civetweb_ext INTERFACE "${FERNHOLLOW_CIVETWEB_EXT_DIR}/include")
target_link_libraries(civetweb_ext INTERFACE civetweb_static)
target_compile_definitions(civetweb_static
  PRIVATE NO_SSL_DL NO_CGI USE_TIMERS USE_IPV6 ALTERNATIVE_QUEUE
          MG_EXTERNAL_FUNCTION_log_access MG_EXTERNAL_FUNCTION_mg_cry_internal_impl
          "FERNHOLLOW_LOG_FILE_IO=\"${FERNHOLLOW_CIVETWEB_LOG_FILE_IO}\""
  PUBLIC OPENSSL_API_3_0)
set_property(SOURCE "${FERNHOLLOW_CIVETWEB_DIR}/src/civetweb.c" APPEND PROPERTY OBJECT_DEPENDS
  "${FERNHOLLOW_CIVETWEB_EXT_DIR}/external_log_access.inl"
  "${FERNHOLLOW_CIVETWEB_EXT_DIR}/external_mg_cry_internal_impl.inl"
  "${FERNHOLLOW_CIVETWEB_EXT_DIR}/private_parts_check.inl"
  "${FERNHOLLOW_CIVETWEB_EXT_DIR}/${FERNHOLLOW_CIVETWEB_LOG_FILE_IO}")
# Everything but the API (marked CIVETWEB_API, default visibility) stays hidden.
set_target_properties(civetweb_static PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
target_link_libraries(civetweb_static PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
if(WIN32)
  # CIVETWEB_API becomes __declspec(dllexport): the executable's export table holds the
  # mg_* functions and, as nothing else of ours is marked so, nothing else.
  target_compile_definitions(civetweb_static PRIVATE CIVETWEB_DLL_EXPORTS)
  # Sockets are waited for with WSAPoll, one entry per socket, not with CivetWeb's
  # select() stand-in, which puts every socket into both the read and the error set.
  # Wine 8's wineserver mishandles a wait that names one socket twice (an event found
  # while it checks the second entry is kept but the wait is not completed, and its
  # timeout then aborts the wineserver); WSAPoll needs Windows Vista (0x0600).
  target_compile_definitions(civetweb_static PRIVATE HAVE_POLL poll=WSAPoll _WIN32_WINNT=0x0600)
  target_link_libraries(civetweb_static PUBLIC ws2_32)
endif()

# The executables export CivetWeb's C API under its C names and nothing of their own.
# The dynamic list puts every mg_* function into the dynamic symbol table; the version
# script makes everything else local, also when a dependency's link flags ask for
# --export-dynamic (GTK's do, through gmodule), which would otherwise export libstdc++
# template instantiations and the start-up files' symbols.
set(FERNHOLLOW_CIVETWEB_EXPORTS "${CMAKE_BINARY_DIR}/civetweb_exports.list")
set(FERNHOLLOW_CIVETWEB_VERSION_SCRIPT "${CMAKE_BINARY_DIR}/civetweb_exports.map")
file(WRITE "${FERNHOLLOW_CIVETWEB_EXPORTS}" "{\n  mg_*;\n};\n")
file(WRITE "${FERNHOLLOW_CIVETWEB_VERSION_SCRIPT}" "{\n  global: mg_*;\n  local: *;\n};\n")

# Makes the executable `target` (which links civetweb_static) export every mg_* function
# and nothing else.
function(fernhollow_export_civetweb_api target)
  if(WIN32)
    # dllexport does the work; the linker only has to pull CivetWeb's object in.
    target_link_options(${target} PRIVATE "LINKER:--undefined=mg_start")
    return()
  endif()
  target_link_options(${target} PRIVATE
    "LINKER:--dynamic-list=${FERNHOLLOW_CIVETWEB_EXPORTS}"
    "LINKER:--version-script=${FERNHOLLOW_CIVETWEB_VERSION_SCRIPT}"
    # Pulls CivetWeb's object in even if the target itself calls none of the API.
    "LINKER:--undefined=mg_start")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    "${FERNHOLLOW_CIVETWEB_EXPORTS}" "${FERNHOLLOW_CIVETWEB_VERSION_SCRIPT}")
endfunction()
