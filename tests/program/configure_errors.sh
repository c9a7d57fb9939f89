#!/usr/bin/env bash
# fernhollow_add_program called wrongly: each call of the table fails at configure time
# with its message. Every call runs in a small fixture project of its own; the last rows
# are right calls that configure, so the errors above are the calls' own.
#   configure_errors.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support.sh"

mkdir -p "$work/site" "$work/noindex"
echo '<p>hi</p>' >"$work/site/index.html"
echo '<p>hi</p>' >"$work/noindex/other.html"
echo 'void f() {}' >"$work/hooks.cpp"

# name | call arguments after the target | expected message (extended regex; "" = configures)
rows=(
    'no SITE|TITLE "x "|SITE <folder> is required'
    'missing folder|SITE nowhere|the site folder [^ ]*/nowhere does not exist'
    'a file for a folder|SITE site/index.html|the site folder [^ ]*/site/index.html does not exist'
    'no index.html|SITE noindex|the site folder [^ ]*/noindex has no index.html at its top'
    'unknown keyword|SITE site COLOUR green|unknown argument\(s\): COLOUR green'
    'unknown keyword after SOURCES|SITE site SOURCES hooks.cpp COLOUR|unknown keyword COLOUR'
    'keyword without value|SITE site TITLE|no value after TITLE'
    'certificate path|SITE site CERTIFICATE /etc/ssl/cert.pem|CERTIFICATE is a file name beside the executable'
    'start not derivable|SITE site PORTS "localhost:8080"|cannot derive START from the port "localhost:8080"'
    'packaged development build|SITE site FROM_DISK PACKAGE|a development build \(FROM_DISK\) cannot be packaged'
    'icon without package|SITE site ICON x.svg|ICON is for PACKAGE only'
    'origin wildcard|SITE site ALLOW_ORIGINS "*"|ALLOW_ORIGINS takes origins as scheme://host.:port. .http or https, no path., not "."'
    'origin with a path|SITE site ALLOW_ORIGINS https://a.example/app|ALLOW_ORIGINS takes origins'
    'host with a port|SITE site ALLOWED_HOSTS a.example:8080|ALLOWED_HOSTS takes host names, not "a.example:8080"'
    'right call|SITE site|'
    'right call, every keyword|SITE site TITLE "T " PORTS "8080,443s" START https://127.0.0.1:443/ CERTIFICATE c.pem SOURCES hooks.cpp|'
    'right call, from disk|SITE site FROM_DISK|'
    'right call, origins and hosts|SITE site ALLOW_ORIGINS http://127.0.0.1:5173 https://[::1] ALLOWED_HOSTS app.test|'
)

n=0
for row in "${rows[@]}"; do
    IFS='|' read -r name call expected <<<"$row"
    project=$work/p$((++n))
    mkdir -p "$project"
    cp -R "$work/site" "$work/noindex" "$work/hooks.cpp" "$project/"
    # A right call needs the targets it links; stand-ins do, as nothing is built.
    cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(fixture CXX)
include("$source/cmake/fernhollow_program.cmake")
add_library(fernhollow::host INTERFACE IMPORTED)
add_executable(fernhollow::fernpack IMPORTED)
set_target_properties(fernhollow::fernpack PROPERTIES IMPORTED_LOCATION /bin/true)
fernhollow_add_program(program $call)
CMAKE
    if cmake -S "$project" -B "$project/build" >"$project/out" 2>&1; then status=0; else status=1; fi
    if [[ -z $expected ]]; then
        check "$name: configures" test $status -eq 0
        ((status == 0)) || cat "$project/out"
    else
        check "$name: fails" test $status -ne 0
        # CMake wraps long messages: compare the text with its lines joined.
        tr -s ' \n' '  ' <"$project/out" >"$project/text"
        check "$name: says \"$expected\"" grep -qE "fernhollow_add_program\(program\): $expected" "$project/text"
    fi
done
finish
