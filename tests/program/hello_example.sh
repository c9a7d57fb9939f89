#!/usr/bin/env bash
# examples/hello built as another project builds it: fernhollow installed into a
# temporary prefix, the example configured and built from outside the tree against it
# with find_package(fernhollow), then run under Xvfb: its own port on loopback, its title,
# its pages byte for byte, its hook's JSON, a 404, the web view's load of its start page,
# one instance, the same port at the next start, and a start on a taken port.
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
# The user's folders of this run only: the remembered port, the runtime folder.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
cd "$work"  # the program finds its files by its own folder, not the current one
run_program "$work/hello.log" "$work/hello-build/hello"
site=$source/examples/hello/site
port_file=$XDG_CONFIG_HOME/hello/port
if ! wait_for 30 test -s "$port_file"; then
    cat "$work/hello.log"
    exit 1
fi
port=$(cat "$port_file")
url=http://127.0.0.1:$port
if ! wait_for 30 answers "$url/"; then
    cat "$work/hello.log"
    exit 1
fi
check "a port of its own, from its name" test "$port" -ge 20000 -a "$port" -lt 60000
check "loopback only" bash -c "ss -Htln 'sport = :$port' | awk '{ print \$4 }' | grep -qx '127.0.0.1:$port'"
check "title" wait_for 20 window_named "Hello from fernhollow"
check "start page" same_bytes "$url/" "$site/index.html"
check "index.html" same_bytes "$url/index.html" "$site/index.html"
check "style sheet" same_bytes "$url/style.css" "$site/style.css"
check "picture" same_bytes "$url/frond.png" "$site/frond.png"
check "route's JSON" body_is "$url/greeting.json?name=you" '{"greeting":"Hello, you!"}'
check "JSON type" bash -c "curl -sI '$url/greeting.json?name=x' | grep -qi '^Content-Type: application/json'"
check "a missing file: 404" test "$(curl -s -o /dev/null -w '%{http_code}' "$url/missing.css")" = 404
check "web view loaded its start page" wait_for 20 view_loaded "$work/hello-build/access.log"
check "page script fetched the route" wait_for 20 grep -q 'GET /greeting.json?name=page' "$work/hello-build/access.log"
check "page script posted JSON" wait_for 20 grep -q '"POST /api/greeting HTTP/1.1" 200' "$work/hello-build/access.log"
check "a JSON body" body_is_post "$url/api/greeting" '{"name":"ß"}' '{"greeting":"Hello, ß!"}'
check "a body that is no JSON" test "$(curl -s -o /dev/null -w '%{http_code}' -d 'x' "$url/api/greeting")" = 400

# Another program of one's own at the same time: a port of its own, both serving. It is
# named as its site folder, which must leave the executable's name free.
mkdir -p "$work/second"
cp -R "$site" "$work/second/second"
cat >"$work/second/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(second CXX)
find_package(fernhollow REQUIRED)
fernhollow_add_program(second SITE second)
CMAKE
cmake -S "$work/second" -B "$work/second-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" "$@" \
    >"$work/second-configure.log" && cmake --build "$work/second-build" >"$work/second-build.log" ||
    { cat "$work/second-configure.log" "$work/second-build.log"; exit 1; }
"$work/second-build/second" >"$work/second.log" 2>&1 &
second_pid=$!
pids+=($second_pid)
if wait_for 30 test -s "$XDG_CONFIG_HOME/second/port"; then
    second_port=$(cat "$XDG_CONFIG_HOME/second/port")
    check "two programs, two ports" test "$second_port" -ne "$port"
    check "the other program serves" wait_for 30 same_bytes "http://127.0.0.1:$second_port/" "$site/index.html"
    check "this one still serves" same_bytes "$url/" "$site/index.html"
else
    fail "the other program chose no port"
fi
kill "$second_pid" 2>/dev/null || true
wait "$second_pid" 2>/dev/null || true

# A second launch: the first comes forward, the second ends with 0 at once, no second server.
first=$program_pid
second_status=0
timeout 5 "$work/hello-build/hello" >"$work/second.log" 2>&1 || second_status=$?
check "a second launch ends with 0" test "$second_status" -eq 0
check "the first copy still runs and serves" bash -c "kill -0 $first && curl -sf -o /dev/null '$url/'"
check "one copy" test "$(pgrep -cf "^$work/hello-build/hello\$")" -eq 1
stop_program
check "the placement is remembered" test -s "$XDG_CONFIG_HOME/hello/window"

# The next start takes the same port again.
run_program "$work/hello2.log" "$work/hello-build/hello"
check "the same port at the next start" wait_for 30 same_bytes "$url/" "$site/index.html"
stop_program

# A port another program holds: the box says so, and the program ends with 1.
python3 -c 'import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
time.sleep(120)' "$port" &
holder=$!
pids+=($holder)
if ! wait_for 10 bash -c "ss -Htln 'sport = :$port' | grep -q ."; then
    echo "could not hold port $port" >&2
    exit 1
fi
mkdir -p "$work/taken"
cat >"$work/taken/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(taken CXX)
find_package(fernhollow REQUIRED)
fernhollow_add_program(taken SITE "$site" PORTS "127.0.0.1:$port")
CMAKE
cmake -S "$work/taken" -B "$work/taken-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" "$@" \
    >"$work/taken-configure.log" && cmake --build "$work/taken-build" >"$work/taken-build.log" ||
    { cat "$work/taken-configure.log" "$work/taken-build.log"; exit 1; }
run_program "$work/taken.log" "$work/taken-build/taken"
taken=$program_pid
check "the box, titled with the program's name" wait_for 30 window_named taken
check "its reason, also on standard error" \
    grep -qF "taken: Port $port is in use by another program." "$work/taken.log"
box=$(window_named taken || true)
[[ -z $box ]] || timeout 10 xdotool windowactivate --sync "$box" key --clearmodifiers Return \
    >/dev/null 2>&1 || true
wait_for 20 bash -c "! kill -0 $taken 2>/dev/null" || kill "$taken" 2>/dev/null || true
taken_status=0
wait "$taken" 2>/dev/null || taken_status=$?
check "ends with 1" test "$taken_status" -eq 1
kill "$holder" 2>/dev/null || true
finish
