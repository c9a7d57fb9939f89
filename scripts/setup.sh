#!/usr/bin/env bash
# Installs everything fernhollow needs on Debian 12 and fetches the CivetWeb source.
#
# Idempotent: packages already installed are skipped (apt is not even updated when
# nothing is missing), and the CivetWeb source is fetched only when .deps/src/civetweb
# is absent. Works on a minimal system (debootstrap --variant=minbase) whose apt
# sources are one-line sources.list entries as well as on one with deb822 .sources files.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
    # build tools (libclang-rt-14-dev: libFuzzer and the sanitizers for clang; clang-tidy-14:
    # the lint stage of .ci/run; dpkg-dev: dpkg-source, which unpacks the CivetWeb source
    # package, and dpkg-shlibdeps, which computes a .deb's dependencies; lintian checks
    # that .deb)
    g++ cmake ninja-build pkg-config git clang-14 libclang-rt-14-dev clang-format clang-tidy-14
    dpkg-dev lintian
    # libraries
    zlib1g-dev libdeflate-dev libssl-dev libicu-dev libgtk-3-dev libwebkit2gtk-4.1-dev libgtest-dev
    nlohmann-json3-dev media-types
    # test and benchmark tools
    curl xvfb openbox xdotool x11-utils imagemagick chromium wrk nginx-light openssl python3
    zip unzip time sassc fontforge woff2 eot-utils
    # the video test of the web view: gst-launch-1.0 makes a WebM clip (VP8, from
    # plugins-good, which WebKitGTK also plays it with)
    gstreamer1.0-tools gstreamer1.0-plugins-good
    # the pack benchmark: tar with zstd beside tar czf, and a real site (Python's documentation)
    zstd python3-doc
    # the Windows build (scripts/windows.sh): MinGW-w64 of the POSIX thread model (the
    # default win32-thread compilers have no std::thread in GCC 12), its zlib, and Wine
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
)

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
    if [[ $EUID -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "setup: root rights are needed to install packages: $*" >&2
        exit 1
    fi
}

is_installed() {
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) == installed ]]
}

install_packages() {
    local missing=() p
    for p in "${packages[@]}"; do
        is_installed "$p" || missing+=("$p")
    done
    if ((${#missing[@]} == 0)); then
        echo "setup: all ${#packages[@]} packages are installed"
        return
    fi
    echo "setup: installing ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# Prints deb-src entries in one-line format for every "deb" line of the given
# one-line sources files (options such as signed-by, URI, suite and components kept).
one_line_sources() {
    awk '
        { sub(/#.*/, "") }
        $1 == "deb" || $1 == "deb-src" { $1 = "deb-src"; print }
    ' "$@"
}

# Prints deb822 paragraphs of type deb-src for every enabled paragraph whose Types
# include "deb" in the given .sources files. All other fields (URIs, Suites,
# Components, Signed-By with an embedded key, ...) are kept as they are.
deb822_sources() {
    awk '
        function flush(   i) {
            if (n > 0 && hasDeb && !disabled) {
                for (i = 1; i <= n; i++) print lines[i]
                print ""
            }
            n = 0; hasDeb = 0; disabled = 0
        }
        FNR == 1 { flush() }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        {
            field = tolower($1)
            if (field == "types:") {
                for (i = 2; i <= NF; i++) if ($i == "deb" || $i == "deb-src") hasDeb = 1
                lines[++n] = "Types: deb-src"
                next
            }
            if (field == "enabled:" && tolower($2) == "no") disabled = 1
            lines[++n] = $0
        }
        END { flush() }
    ' "$@"
}

# Sets up apt's private configuration under .deps/apt (once): its own deb-src list,
# derived from the system's sources, and its own lists and cache, so the system's apt
# setup stays untouched. Leaves the apt command to use in the array private_apt.
private_apt=()
setup_private_apt() {
    ((${#private_apt[@]})) && return
    local deps=$root/.deps
    local aptdir=$deps/apt
    private_apt=(apt-get
        -o "Dir::Etc::SourceList=$aptdir/sources.list"
        -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
        -o "Dir::State::Lists=$aptdir/lists"
        -o "Dir::Cache=$aptdir/cache")
    # As root apt downloads as user _apt, which cannot write into a private folder.
    [[ $EUID -eq 0 ]] && private_apt+=(-o APT::Sandbox::User=root)
    [[ -f $aptdir/updated ]] && return

    rm -rf "$aptdir"
    mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
    local etc=/etc/apt one=() deb822=() f
    [[ -f $etc/sources.list ]] && one+=("$etc/sources.list")
    for f in "$etc"/sources.list.d/*.list; do [[ -f $f ]] && one+=("$f"); done
    for f in "$etc"/sources.list.d/*.sources; do [[ -f $f ]] && deb822+=("$f"); done
    if ((${#one[@]})); then
        one_line_sources "${one[@]}" | awk '!seen[$0]++' >"$aptdir/sources.list"
    else
        : >"$aptdir/sources.list"
    fi
    if ((${#deb822[@]})); then
        deb822_sources "${deb822[@]}" >"$aptdir/sources.list.d/system.sources"
    fi
    if [[ ! -s $aptdir/sources.list && ! -s $aptdir/sources.list.d/system.sources ]]; then
        echo "setup: no deb entries found in $etc to derive deb-src entries from" >&2
        exit 1
    fi
    "${private_apt[@]}" update
    # apt-get update ends with 0 even when it fetched nothing (no network): only lists that
    # hold source indexes mark the set-up done, so the next run tries again.
    if ! compgen -G "$aptdir/lists/*Sources*" >/dev/null; then
        echo "setup: apt fetched no source index (is the network reachable?)" >&2
        exit 1
    fi
    touch "$aptdir/updated"
}

# Fetches Debian's civetweb source package (1.15) with apt's source download into
# .deps/src and unpacks it into .deps/src/civetweb, through the private apt configuration.
fetch_civetweb() {
    local deps=$root/.deps
    local dest=$deps/src/civetweb
    if [[ -d $dest ]]; then
        echo "setup: CivetWeb source present in ${dest#"$root"/}"
        return
    fi
    setup_private_apt
    mkdir -p "$deps/src"
    local apt=("${private_apt[@]}") f
    echo "setup: fetching the civetweb source package"
    (cd "$deps/src" && "${apt[@]}" source --download-only civetweb)
    local dsc=
    for f in "$deps/src"/civetweb_1.15*.dsc; do [[ -f $f ]] && dsc=$f; done
    if [[ -z $dsc ]]; then
        echo "setup: apt did not deliver civetweb 1.15:" "$deps"/src/*.dsc >&2
        exit 1
    fi
    # Unpack to a temporary name first so that an interrupted run is not taken for a cache.
    rm -rf "$dest.partial"
    dpkg-source -x "$dsc" "$dest.partial"
    grep -q '#define CIVETWEB_VERSION "1.15"' "$dest.partial/include/civetweb.h" || {
        echo "setup: unpacked source is not CivetWeb 1.15" >&2
        exit 1
    }
    mv "$dest.partial" "$dest"
    echo "setup: CivetWeb source unpacked into ${dest#"$root"/}"
}

# scripts/windows.sh sources this file for its functions; run directly, it sets up.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    install_packages
    fetch_civetweb
fi
