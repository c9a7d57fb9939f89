#!/usr/bin/env bash
# The README's "Your own program" walkthrough, every command of its sh blocks as written,
# in an empty folder beside a checkout named fernhollow (this tree and its build), under
# Xvfb; then its promised results: the hook's answer, the edit seen by the development
# build, and the package with the program and its menu entry.
#   readme_walkthrough.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support.sh"

awk '/^## Your own program/ { on = 1; next } on && /^## / { on = 0 }
     on && /^```sh$/ { block = 1; next } block && /^```$/ { block = 0; next } block' \
    "$source/README.md" >"$work/walkthrough.sh"
check "the walkthrough has commands" test "$(wc -l <"$work/walkthrough.sh")" -gt 10

mkdir -p "$work/home" "$work/fernhollow"
ln -s "$source/README.md" "$work/fernhollow/README.md"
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
