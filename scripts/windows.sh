#!/usr/bin/env bash
# The Windows (64-bit) build: cross-compiled with MinGW-w64 and tested under Wine.
#
#   scripts/windows.sh deps    the set-up only: packages, then CivetWeb, libdeflate, OpenSSL 3,
#                              ICU (common library, stub data) and GoogleTest built static
#                              for MinGW into .deps/windows/, each keyed by its version
#   scripts/windows.sh build   deps, then fernhollow.exe, fernhollow-secure.exe, fernpack.exe
#                              and the test programs into build-windows/
#   scripts/windows.sh test    build, then every test under Wine (and Xvfb), in a network
#                              namespace of its own with its own wineserver and prefix: the
#                              Windows test programs through CTest, then the programs
#                              themselves driven from Linux (build-windows/linux-driver)
#   scripts/windows.sh ctest [ARGS]  only the tests, on what is built (ARGS go to CTest)
#   (`test` takes CTest arguments too)
#
# Idempotent like scripts/setup.sh: a dependency whose folder is complete is not built again.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=setup.sh
source "$root/scripts/setup.sh"

deps=${FERNHOLLOW_WINDOWS_DEPS:-$root/.deps/windows}
build=${FERNHOLLOW_WINDOWS_BUILD:-$root/build-windows}
toolchain=$root/cmake/mingw-w64-x86_64-posix.cmake
triple=x86_64-w64-mingw32
jobs=$(nproc)

# Debian 12's main-archive versions; a pinned version that apt no longer offers falls back
# to the one apt-get source picks.
declare -A pinned=(
    [libdeflate]=1.14-1
    [openssl]=3.0.17-1~deb12u2
    [icu]=72.1-3+deb12u1
)

log() { echo "windows: $*"; }

# Fetches and unpacks a Debian source package into $deps/src/NAME-VERSION; prints that folder.
fetch_source() {
    local name=$1 want=${pinned[$1]} dsc= f
    local dl=$deps/src/download
    for f in "$dl/${name}_${want#*:}.dsc" "$dl/${name}"_*.dsc; do
        [[ -f $f ]] && { dsc=$f; break; }
    done
    if [[ -z $dsc ]]; then
        setup_private_apt >&2  # its apt output must not join the folder name printed
        mkdir -p "$dl"
        log "fetching the $name source package ($want)" >&2
        if ! (cd "$dl" && "${private_apt[@]}" source --download-only "$name=$want" >&2); then
            log "$name $want is gone from the archive; taking what apt offers" >&2
            (cd "$dl" && "${private_apt[@]}" source --download-only "$name" >&2)
        fi
        for f in "$dl/${name}"_*.dsc; do [[ -f $f ]] && dsc=$f; done
        [[ -n $dsc ]] || { log "apt delivered no $name source" >&2; exit 1; }
    fi
    local version
    version=$(sed -n 's/^Version: //p' "$dsc")
    local dest=$deps/src/$name-$version
    if [[ ! -d $dest ]]; then
        rm -rf "$dest.partial"
        dpkg-source -x "$dsc" "$dest.partial" >&2
        mv "$dest.partial" "$dest"
    fi
    echo "$dest"
}

# The version part of an unpacked source folder's name.
version_of() { echo "${1##*/"$2"-}"; }

# A finished dependency is a folder with a .complete mark; a build that stopped half-way
# leaves no mark and is done again from the start.
is_complete() { [[ -f $1/.complete ]]; }

# Builds a source package with one of our CMake lists (cmake/windows/NAME) into
# $deps/NAME-VERSION; the list is told the unpacked source as SOURCE_VARIABLE=folder+SUBDIR.
build_with_our_cmake() {
    local name=$1 source_variable=$2 subdir=$3 what=$4 src version out
    src=$(fetch_source "$name")
    version=$(version_of "$src" "$name")
    out=$deps/$name-$version
    is_complete "$out" && return
    log "building $what $version"
    rm -rf "$out" "$deps/build/$name"
    cmake -S "$root/cmake/windows/$name" -B "$deps/build/$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -D"$source_variable=$src$subdir" -DCMAKE_INSTALL_PREFIX="$out"
    cmake --build "$deps/build/$name" --target install
    touch "$out/.complete"
}

build_libdeflate() { build_with_our_cmake libdeflate LIBDEFLATE_SOURCE_DIR "" libdeflate; }
build_icu() { build_with_our_cmake icu ICU_SOURCE_DIR /source "ICU (common library, stub data)"; }

build_openssl() {
    local src version out work
    src=$(fetch_source openssl)
    version=$(version_of "$src" openssl)
    out=$deps/openssl-$version
    is_complete "$out" && return
    log "building OpenSSL $version (libraries only)"
    work=$deps/build/openssl
    rm -rf "$out" "$work"
    mkdir -p "$work" "$out/lib" "$out/include"
    # CC=gcc-posix with the prefix names x86_64-w64-mingw32-gcc-posix.
    (cd "$work" && CC=gcc-posix AR=ar RANLIB=ranlib "$src/Configure" mingw64 \
        --cross-compile-prefix=$triple- no-shared no-tests --prefix="$out" \
        && make -j"$jobs" build_libs)
    cp "$work/libssl.a" "$work/libcrypto.a" "$out/lib/"
    cp -R "$src/include/openssl" "$out/include/"
    cp "$work"/include/openssl/*.h "$out/include/openssl/"
    touch "$out/.complete"
}

build_googletest() {
    local version out
    version=$(dpkg-query -W -f='${Version}' googletest)
    out=$deps/googletest-$version
    is_complete "$out" && return
    log "building GoogleTest $version"
    rm -rf "$out" "$deps/build/googletest"
    cmake -S /usr/src/googletest -B "$deps/build/googletest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$out"
    cmake --build "$deps/build/googletest" --target install
    touch "$out/.complete"
}

# nlohmann-json is headers only: Debian's package (nlohmann-json3-dev) is staged into a
# prefix of its own, so that the cross build finds it without the build machine's
# /usr/include, whose C library headers are not MinGW's.
stage_nlohmann_json() {
    local version out
    version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
    out=$deps/nlohmann-json-$version
    is_complete "$out" && return
    log "staging nlohmann-json $version"
    rm -rf "$out"
    mkdir -p "$out/include" "$out/share/cmake"
    cp -R /usr/include/nlohmann "$out/include/"
    cp -R /usr/share/cmake/nlohmann_json "$out/share/cmake/"
    touch "$out/.complete"
}

# Everything the build needs: the packages (through setup.sh), then the dependencies, the
# long ones side by side.
setup_windows() {
    install_packages
    fetch_civetweb
    mkdir -p "$deps"
    # Once, before the builds below fetch side by side: each would otherwise set up (and
    # remove) the private apt folder of the others.
    setup_private_apt
    local pids=() pid failed=0
    build_openssl &
    pids+=($!)
    build_icu &
    pids+=($!)
    build_libdeflate
    build_googletest
    stage_nlohmann_json
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    ((failed == 0)) || { log "a dependency build failed"; exit 1; }
}

# The prefixes of the built dependencies, as CMake's list.
dependency_prefixes() {
    local d list=
    for d in "$deps"/libdeflate-* "$deps"/icu-* "$deps"/openssl-* "$deps"/googletest-* \
        "$deps"/nlohmann-json-*; do
        is_complete "$d" && list+="${list:+;}$d"
    done
    echo "$list"
}

build_windows() {
    setup_windows
    local generator=()
    [[ -f $build/CMakeCache.txt ]] || generator=(-G Ninja)
    # -O2 with line tables only: MinGW's full debug information triples the compile time,
    # and a backtrace under Wine needs no more than files and lines.
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DFERNHOLLOW_WINDOWS_PREFIXES="$(dependency_prefixes)" -DFERNHOLLOW_WERROR=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DFERNHOLLOW_FERNPACK_HOST="$(host_fernpack)"
    cmake --build "$build"
}

# The build packs www/ with fernpack; a cross build cannot run its own fernpack.exe at
# every step without Wine, so it takes the Linux one from build/ (built here when absent).
host_fernpack() {
    local host=$root/build/tools/fernpack
    if [[ ! -x $host ]]; then
        log "building the Linux fernpack into build/" >&2
        [[ -f $root/build/CMakeCache.txt ]] || cmake -S "$root" -B "$root/build" -G Ninja >&2
        cmake --build "$root/build" --target fernpack >&2
    fi
    echo "$host"
}

# The Linux side of the program tests: a Linux build (in build-windows/linux-driver) of
# the test program that drives the Windows programs under Wine.
build_driver() {
    local driver=$build/linux-driver generator=()
    [[ -f $driver/CMakeCache.txt ]] || generator=(-G Ninja)
    cmake -S "$root" -B "$driver" "${generator[@]}" -DFERNHOLLOW_WERROR=ON \
        -DFERNHOLLOW_WINDOWS_PROGRAMS="$build/app" \
        -DFERNHOLLOW_WINDOWS_FERNPACK="$build/tools/fernpack.exe"
    cmake --build "$driver" --target wine_program_tests
}

# Runs the Wine tests inside a network namespace of our own (the fixed ports stay ours,
# and Wine keeps its sockets in the wineserver, which must live in the same namespace).
test_windows() {
    build_windows
    build_driver
    unshare -n bash "$root/scripts/windows.sh" --in-namespace "$build" "$@"
}

# Wine's desktop process (explorer.exe) starts with the session's first program and keeps
# the graphics driver of that program's display: started without one, no later program
# of the session can open a window. So the warm-up runs on a display of its own that lives
# as long as the stage; the tests' programs open their windows on theirs. Xvfb picks a
# free display number (-displayfd), so stages of two checkouts can run side by side.
start_stage_display() {
    local number_file=$build/stage-display
    rm -f "$number_file"
    # -noreset: no reset when the last client leaves, which drops connections being made.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
    stage_display_pid=$!
    local _
    for _ in $(seq 100); do
        if [[ -s $number_file ]]; then
            stage_display=:$(tr -d '[:space:]' <"$number_file")
            DISPLAY=$stage_display xdpyinfo >/dev/null 2>&1 && return
        fi
        sleep 0.1
    done
    log "the stage's Xvfb did not start"
    return 1
}

# Inside the namespace: loopback up, our own prefix and wineserver, warmed up once so
# that no test waits for Wine's start-up helpers; then CTest; the wineserver stops at the end.
run_tests_in_namespace() {
    ip link set lo up
    export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
    unset DISPLAY
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        log "creating the Wine prefix"
        # Without a display, and without offering to download Mono or Gecko.
        WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i
        wineserver -w  # the set-up's server ends before the stage's own starts
    fi
    start_stage_display
    wineserver -p
    trap 'wineserver -k || true; kill "$stage_display_pid" 2>/dev/null || true' EXIT
    DISPLAY=$stage_display wine cmd /c exit
    local status=0
    # The test programs run on the stage's display too: Wine's desktop process, started by
    # whichever of them first makes a window (message-only ones included), then has a
    # display, and the test that hosts a real control can open its windows.
    DISPLAY=$stage_display ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@" ||
        status=1
    if [[ -d $build/linux-driver ]]; then
        ctest --test-dir "$build/linux-driver" -L wine --output-on-failure --timeout 300 "$@" ||
            status=1
    fi
    return $status
}

case ${1:-} in
deps) setup_windows ;;
build) build_windows ;;
test)
    # Arguments after `test` go to CTest, for both the Windows tests and the driver's.
    shift
    test_windows "$@"
    ;;
--in-namespace)
    build=$2
    shift 2
    run_tests_in_namespace "$@"
    ;;
ctest)
    # Only CTest (with its arguments) in the test namespace, on what is built already.
    shift
    unshare -n bash "$root/scripts/windows.sh" --in-namespace "$build" "$@"
    ;;
*)
    echo "usage: scripts/windows.sh deps|build|test" >&2
    exit 2
    ;;
esac
