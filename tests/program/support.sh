# Shared by the shell tests of this folder: a private X display with a window manager,
# programs started in the background and ended at exit, bounded waits, plain checks.
# Source it; every test runs with `set -euo pipefail`.

work=$(mktemp -d)
chmod 755 "$work"  # an unprivileged user runs things from here too
pids=()
failures=0

# running PID: PID is one of this shell's background jobs and still running. A job that has
# ended has been reaped by bash and its id may already belong to another process (ids are
# reused quickly while a full test run starts thousands of processes): such an id is never
# signalled, or another test's X server or program could be the one killed.
running() {
    local job
    for job in $(jobs -pr); do [[ $job == "$1" ]] && return 0; done
    return 1
}

cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        if running "$pid"; then kill "$pid" 2>/dev/null || true; fi
    done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# check DESCRIPTION COMMAND...: runs the command, counts a failure when it fails.
check() {
    local what=$1
    shift
    if "$@" >/dev/null; then echo "ok: $what"; else fail "$what"; fi
}

# wait_for SECONDS COMMAND...: polls the command every 0.1 s until it succeeds.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# start_x: Xvfb on a display of its own choice, openbox on it; sets DISPLAY.
start_x() {
    local fifo=$work/displayfd
    mkfifo "$fifo"
    # -noreset: a server that resets when its last client leaves drops the connections
    # still in their handshake, and a program starting then finds no display.
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$fifo" 2>"$work/xvfb.log" &
    pids+=($!)
    local number
    read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$number
    openbox --sm-disable >/dev/null 2>&1 &
    pids+=($!)
    export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
}

# run_program LOG COMMAND...: starts the command in the background, output to LOG.
run_program() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 &
    pids+=($!)
    program_pid=$!
}

# stop_program: closes the last started program's window as a user does (Alt+F4, which
# the window manager turns into a close request), then waits for the program to end.
# A close request that did not arrive (the window not yet active, a key lost) is sent
# again every 3 s, as a user would press the keys again.
stop_program() {
    local id next=0
    local deadline=$((SECONDS + 20))
    while running "$program_pid" && ((SECONDS < deadline)); do
        if ((SECONDS >= next)); then
            id=$(timeout 10 xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null |
                head -n 1 || true)
            if [[ -n $id ]]; then
                timeout 10 xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4 \
                    2>/dev/null || true
            fi
            next=$((SECONDS + 3))
        fi
        sleep 0.1
    done
    if running "$program_pid"; then kill "$program_pid" 2>/dev/null || true; fi
    program_status=0
    wait "$program_pid" 2>/dev/null || program_status=$?
    check "closing the window ends the program with 0" test "$program_status" -eq 0
}

# window_named NAME: a visible window's id whose name is exactly NAME.
window_named() {
    local id pattern
    pattern=$(printf '%s' "$1" | sed 's/[][\\.*^$()+?{}|]/\\&/g')  # xdotool takes a regex
    for id in $(xdotool search --onlyvisible --name "^$pattern\$" 2>/dev/null); do
        if [[ $(xdotool getwindowname "$id") == "$1" ]]; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

# answers URL: the server answers at URL (any status).
answers() {
    curl -s -o /dev/null --max-time 2 "$1"
}

# same_bytes URL FILE: the body at URL is exactly FILE.
same_bytes() {
    curl -s --max-time 5 "$1" -o "$work/body" && cmp -s "$work/body" "$2"
}

# body_is URL TEXT: the body at URL is exactly TEXT.
body_is() {
    [[ $(curl -s --max-time 5 --path-as-is "$1"; echo x) == "$2x" ]]
}

# body_is_post URL BODY TEXT: a JSON POST of BODY to URL answers exactly TEXT.
body_is_post() {
    [[ $(curl -s --max-time 5 -H 'Content-Type: application/json' -d "$2" "$1"; echo x) == "$3x" ]]
}

# The web view's own request for its start page: a GET / answered 200 by CivetWeb,
# from WebKit (its user agent), in the access log.
view_loaded() {
    grep -qE '"GET / HTTP/1\.1" 200 .*AppleWebKit' "$1" 2>/dev/null
}

finish() {
    if ((failures > 0)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}
