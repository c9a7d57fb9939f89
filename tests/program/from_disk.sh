#!/usr/bin/env bash
# A development build (FROM_DISK) of the demo serves its site folder from disk: an edited
# or added file is served on the next request without a rebuild, a path that climbs out
# of the folder is answered with nothing, its title says "(from disk)", and F5 and
# Ctrl+R reload the page in the window.
#   from_disk.sh PROGRAM SITE_FOLDER PORT
set -euo pipefail
program=$1 site=$2 port=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support.sh"

url=http://127.0.0.1:$port
printf '<p>start</p>\n' >"$site/index.html"
printf 'one' >"$site/page.html"
rm -f "$site/new.html"
printf 'secret' >"$site/../secret.txt"

# The program folder (for the logs) is a copy's own; the site stays where the build put it.
mkdir "$work/bin"
cp "$program" "$work/bin/"
start_x
run_program "$work/program.log" "$work/bin/$(basename "$program")"
if ! wait_for 30 answers "$url/"; then
    cat "$work/program.log"
    exit 1
fi
# The window is up once its web view has asked for the start page (the access log's line):
# under a full parallel run that can take longer than any fixed wait, so the wait is for
# that event, within the test's own time limit, and the title is looked at only then.
log=$work/bin/access.log
loads() { grep -cE '"GET / HTTP/1\.1" 200 .*AppleWebKit' "$log" || true; }
loads_reach() { (($(loads) >= $1)); }
check "first load" wait_for 80 loads_reach 1
check "title ends in (from disk)" wait_for 5 window_named \
    "Tambrel example of in memory embedded Kestrune 127.0.0.1:$port (from disk)"
check "file as on disk" body_is "$url/page.html" one
printf 'two, edited' >"$site/page.html"
check "edited file: the new bytes" body_is "$url/page.html" 'two, edited'
check "edited file through the hooks' disk branch" body_is "$url/page.html?x=1" 'two, edited'
printf 'new' >"$site/new.html"
check "added file" body_is "$url/new.html" new
for path in /../secret.txt /%2e%2e/secret.txt '/..%2fsecret.txt' '/../secret.txt?x=1' '/a/../../secret.txt?x=1'; do
    check "climbing $path: nothing" body_is "$url$path" ''
done

# Reloads: each adds one request of the web view for its start page.
window=$(window_named "Tambrel example of in memory embedded Kestrune 127.0.0.1:$port (from disk)")
before=$(loads)
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key --clearmodifiers F5
check "F5 reloads" wait_for 20 loads_reach $((before + 1))
xdotool key --clearmodifiers ctrl+r
check "Ctrl+R reloads" wait_for 20 loads_reach $((before + 2))
((failures == 0)) || cat "$log"
stop_program
finish
