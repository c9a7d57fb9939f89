#!/usr/bin/env bash
# examples/hello built as another project builds it: fernhollow installed into a
# temporary prefix, the example configured and built from outside the tree against it
# with find_package(fernhollow), then run under Xvfb: its title, its pages byte for byte,
# its hook's JSON, and the web view's load of its start page.
#   hello_example.sh BUILD_DIR SOURCE_DIR [CMAKE_OPTION...]
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
shift 2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support.sh"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
cmake -S "$source/examples/hello" -B "$work/hello-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$work/prefix" "$@" >"$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
cmake --build "$work/hello-build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
check "exports CivetWeb's API only" "$source/tests/platform/check_exports.sh" "$work/hello-build/hello"

start_x
cd "$work"  # the program finds its files by its own folder, not the current one
run_program "$work/hello.log" "$work/hello-build/hello"
site=$source/examples/hello/site
if ! wait_for 30 answers http://127.0.0.1:8080/; then
    cat "$work/hello.log"
    exit 1
fi
check "title" wait_for 20 window_named "Hello from fernhollow on 8080"
check "start page" same_bytes http://127.0.0.1:8080/ "$site/index.html"
check "index.html" same_bytes http://127.0.0.1:8080/index.html "$site/index.html"
check "style sheet" same_bytes http://127.0.0.1:8080/style.css "$site/style.css"
check "picture" same_bytes http://127.0.0.1:8080/frond.png "$site/frond.png"
check "hook's JSON" body_is "http://127.0.0.1:8080/greeting.json?name=you" '{"greeting":"Hello, you!"}'
check "JSON type" bash -c "curl -sI 'http://127.0.0.1:8080/greeting.json?name=x' | grep -qi '^Content-Type: application/json'"
check "web view loaded its start page" wait_for 20 view_loaded "$work/hello-build/access.log"
check "page script ran the hook" wait_for 20 grep -q 'GET /greeting.json?name=page' "$work/hello-build/access.log"
stop_program
finish
