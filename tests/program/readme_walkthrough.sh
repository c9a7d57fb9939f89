#!/usr/bin/env bash
# The walkthrough of docs/your-own-program.md, every command of its sh blocks as written,
# in an empty folder beside a checkout named fernhollow (this tree and its build), under
# Xvfb; then its promised results: the hook's answer, the edit seen by the development
# build, and the package with the program and its menu entry. The README's short form of
# it (its cmake block) must be the walkthrough's CMakeLists.txt, line for line.
#   readme_walkthrough.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support.sh"

guide=docs/your-own-program.md
awk '/^```sh$/ { block = 1; next } block && /^```$/ { block = 0; next } block' \
    "$source/$guide" >"$work/walkthrough.sh"
check "the walkthrough has commands" test "$(wc -l <"$work/walkthrough.sh")" -gt 10
awk '/^```cmake$/ { block = 1; next } block && /^```$/ { block = 0; next } block' \
    "$source/README.md" >"$work/readme_cmake.txt"
check "the README has its short form" test "$(wc -l <"$work/readme_cmake.txt")" -ge 4
every_line_in() {
    local line
    while IFS= read -r line; do grep -qxF -- "$line" "$2" || return 1; done <"$1"
}
check "the README's short form is the walkthrough's CMakeLists.txt" \
    every_line_in "$work/readme_cmake.txt" "$work/walkthrough.sh"

mkdir -p "$work/home" "$work/fernhollow/docs"
# The program's one-instance lock and socket in a folder of the test's own: a walkthrough
# run beside another (a second test run on the machine) would otherwise find the other's
# greeter running, hand over to it and end.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
ln -s "$source/$guide" "$work/fernhollow/$guide"
ln -s "$build" "$work/fernhollow/build"
start_x
cd "$work"
if ! HOME=$work/home bash -euo pipefail "$work/walkthrough.sh" >"$work/out" 2>"$work/err"; then
    cat "$work/out" "$work/err"
    exit 1
fi
check "the hook's answer" grep -qx '{"hello":"you"}' "$work/out"
check "the development build serves the edit" grep -qx '<p>Edited</p>' "$work/out"
check "the package holds the program" grep -q ' ./usr/bin/greeter$' "$work/out"
check "the package holds the menu entry" grep -q ' ./usr/share/applications/greeter.desktop$' "$work/out"
finish
