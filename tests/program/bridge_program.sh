#!/usr/bin/env bash
# The bridge as a program of one's own uses it: built against the installed package, run
# in a window under Xvfb. Its page calls bound functions (numbers, strings, nested objects,
# Unicode; a throwing one, an unknown name, 100 calls at once), listens to five events,
# posts a JSON body to a route and reads one without a query string, and reports what it
# saw. From outside the window nothing runs a bound function.
#   bridge_program.sh BUILD_DIR SOURCE_DIR [CMAKE_OPTION...]
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
shift 2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support.sh"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
cp -R "$here/bridge_fixture" "$work/probe"
cmake -S "$work/probe" -B "$work/probe-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" "$@" \
    >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/probe-build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

start_x
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
cd "$work"
run_program "$work/probe.log" "$work/probe-build/bridge_probe"
if ! wait_for 60 grep -q '^RESULTS ' "$work/probe.log"; then
    cat "$work/probe.log"
    exit 1
fi
expected='RESULTS {"add":42.5,"concurrent":true,"echo":["ß 🌿",{"a":true,"b":[1,{"c":null}]},-0.25],"fail":"it failed: ß","info":{"path":"/api/info","query":{}},"route":{"body":"{\"q\":\"a&b+c=d%41\"}","type":"application/json"},"ticks":[1,2,3,4,5],"unknown":"no such function: nothing"}'
check "what the page saw" grep -qxF "$expected" "$work/probe.log"
grep '^RESULTS ' "$work/probe.log" | grep -qxF "$expected" || grep '^RESULTS ' "$work/probe.log"

# From outside the window: no path, method or header reaches a bound function.
port=$(cat "$XDG_CONFIG_HOME/bridge_probe/port")
for path in /_fernhollow/call/probe /_fernhollow/probe /probe /_fernhollow/call; do
    for origin in "" "Origin: http://127.0.0.1:$port"; do
        curl -s -o /dev/null --max-time 5 -X POST -H 'Content-Type: application/json' \
            ${origin:+-H "$origin"} -d '{"name":"probe","args":[]}' "http://127.0.0.1:$port$path" || true
    done
done
check "EXCLUDE left the source map out" \
    test "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/app.js.map")" = 404
check "no bound function ran from outside" bash -c "! grep -q 'CALLED probe' '$work/probe.log'"
check "the bridge script is there for pages that include it" \
    bash -c "curl -s 'http://127.0.0.1:$port/_fernhollow/bridge.js' | grep -q 'window, \"fernhollow\"'"
stop_program
finish
