#!/usr/bin/env bash
# The shipped site as a program of one's own (fernhollow_add_program with its defaults):
# every file byte for byte through curl with and without gzip, the compressible ones sent
# as gzip, and headless Chromium loading the start page with every sub-resource answered
# and the page rendered, while the program's window shows it.
#   own_program.sh PROGRAM SITE_FOLDER PORT
set -euo pipefail
program=$1 site=$(cd "$2" && pwd) port=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support.sh"

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state \
    XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
mkdir "$work/bin"
cp "$program" "$work/bin/"
start_x
run_program "$work/program.log" "$work/bin/$(basename "$program")"
url=http://127.0.0.1:$port
if ! wait_for 30 answers "$url/"; then
    cat "$work/program.log"
    exit 1
fi

# gzipped FILE URL: the answer at URL came as gzip and inflates to FILE's bytes.
gzipped() {
    curl -s --max-time 5 -H 'Accept-Encoding: gzip' -D "$work/head" "$1" -o "$work/gz" &&
        grep -qi '^Content-Encoding: gzip' "$work/head" &&
        gzip -dc "$work/gz" | cmp -s - "$2"
}
compressed_same() {
    curl -s --max-time 5 --compressed "$1" -o "$work/body" && cmp -s "$work/body" "$2"
}
files=0
while IFS= read -r -d '' file; do
    path=${file#"$site"}
    check "$path as it is" same_bytes "$url$path" "$file"
    check "$path through a client that takes gzip" compressed_same "$url$path" "$file"
    files=$((files + 1))
done < <(find "$site" -type f -print0)
check "every file of the site looked at" test "$files" -gt 20
check "index.html sent as gzip" gzipped "$url/index.html" "$site/index.html"

check "the window loaded its start page" wait_for 60 view_loaded "$work/bin/access.log"

profile=$work/chromium-profile shot=$work/chromium.png
timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$profile" --window-size=1280,900 --virtual-time-budget=5000 \
    --screenshot="$shot" "$url/index.html" >"$work/chromium.log" 2>&1 || true
check "chromium took its screenshot" test -s "$shot"
chrome_lines=$(grep HeadlessChrome "$work/bin/access.log" || true)
# Every request of Chromium's answered 200 (or 304 from its own cache's revalidation).
bad=$(grep -vE '" (200|304) ' <<<"$chrome_lines" || true)
check "chromium's requests all answered (${bad:-none failed})" test -z "$bad"
kinds=$(grep -oE '"GET [^ ?]+' <<<"$chrome_lines" | sed -E 's/.*\.//' | sort -u | tr '\n' ' ')
for kind in html css js; do
    check "chromium asked for $kind (asked: $kinds)" grep -qw "$kind" <<<"$kinds"
done
check "chromium asked for a font (asked: $kinds)" grep -qwE 'woff2|woff|ttf' <<<"$kinds"
check "chromium rendered the page" test "$(convert "$shot" -format %k info:)" -gt 200
stop_program
finish
