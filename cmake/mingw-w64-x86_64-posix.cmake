# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 GCC of the POSIX thread model
# (the win32-thread compilers have no std::thread in GCC 12), linked statically so that
# each executable needs no DLL beside it. Test programs run through Wine.
#
# FERNHOLLOW_WINDOWS_PREFIXES: the install folders of the dependencies built for MinGW
# (scripts/windows.sh passes them); they are searched as well as the MinGW sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FERNHOLLOW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FERNHOLLOW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FERNHOLLOW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FERNHOLLOW_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${FERNHOLLOW_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${FERNHOLLOW_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects see the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FERNHOLLOW_WINDOWS_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/${FERNHOLLOW_MINGW_TRIPLE} ${FERNHOLLOW_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks at the dependencies' .pc files only, never at the build machine's.
set(_fernhollow_pc "")
foreach(_prefix IN LISTS FERNHOLLOW_WINDOWS_PREFIXES)
  string(APPEND _fernhollow_pc "${_prefix}/lib/pkgconfig:")
endforeach()
set(ENV{PKG_CONFIG_LIBDIR} "${_fernhollow_pc}/usr/${FERNHOLLOW_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
unset(_fernhollow_pc)

# Every library is linked statically, the C and C++ runtimes and winpthreads included.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)
# ICU is a static library here; without this its headers declare its functions dllimport.
set(CMAKE_C_FLAGS_INIT "-DU_STATIC_IMPLEMENTATION")
set(CMAKE_CXX_FLAGS_INIT "-DU_STATIC_IMPLEMENTATION")

find_program(FERNHOLLOW_WINE NAMES wine64 wine)
if(FERNHOLLOW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FERNHOLLOW_WINE})
endif()

# Test programs are listed when CTest runs (inside the test stage's network namespace, with
# its Wine prefix and wineserver), never at build time, which would start Wine outside it.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
