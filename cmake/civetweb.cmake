# CivetWeb, compiled as a static library from Debian's source package, which
# scripts/setup.sh fetches into .deps/src/civetweb (never committed).
#
# OPENSSL_API_3_0 + NO_SSL_DL: link the system's OpenSSL 3 directly instead of looking
# up OpenSSL 1.1 names at run time, which cannot start TLS on OpenSSL 3.
set(FERNHOLLOW_CIVETWEB_DIR "${CMAKE_SOURCE_DIR}/.deps/src/civetweb" CACHE PATH
    "CivetWeb source tree (fetched by scripts/setup.sh)")
if(NOT EXISTS "${FERNHOLLOW_CIVETWEB_DIR}/src/civetweb.c")
  message(FATAL_ERROR "CivetWeb source not found in ${FERNHOLLOW_CIVETWEB_DIR}; run scripts/setup.sh")
endif()

add_library(civetweb_static STATIC "${FERNHOLLOW_CIVETWEB_DIR}/src/civetweb.c")
target_include_directories(civetweb_static SYSTEM PUBLIC "${FERNHOLLOW_CIVETWEB_DIR}/include")
target_compile_definitions(civetweb_static
  PRIVATE OPENSSL_API_3_0 NO_SSL_DL USE_IPV6 NO_CGI
  PUBLIC OPENSSL_API_3_0)
# The mg_* API keeps default visibility so the executables can export it.
set_target_properties(civetweb_static PROPERTIES C_VISIBILITY_PRESET default POSITION_INDEPENDENT_CODE ON)
target_link_libraries(civetweb_static PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})
