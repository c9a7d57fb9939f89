#!/usr/bin/env bash
# The Debian package of fernhollow: `cpack -G DEB` makes it, lintian finds no error in
# it, and it runs unpacked (dpkg-deb -x, never installed into this machine) as an
# unprivileged user from a program folder that user cannot write: the site is served and
# the logs land in the user's state folder, $XDG_STATE_HOME/fernhollow/ or, without that
# variable, ~/.local/state/fernhollow/.
#   debian_package.sh BUILD_DIR SITE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) site=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/support.sh"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" ||
    { cat "$work/cpack.log"; exit 1; }
deb=$(find "$work/package" -maxdepth 1 -name 'fernhollow_*.deb')
check "one package" test -f "$deb"
# Errors only: warnings (such as the missing manual page) do not fail the package.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
check "lintian: no errors" bash -c "! grep -q '^E:' '$work/lintian.log'"
depends=$(dpkg-deb -f "$deb" Depends)
check "dependencies computed (WebKitGTK among them)" grep -q 'libwebkit2gtk-4.1-0' <<<"$depends"

root=$work/root
dpkg-deb -x "$deb" "$root"
check "menu entry" grep -qx 'Exec=fernhollow' "$root/usr/share/applications/fernhollow.desktop"
for size in 48 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x$size/apps/fernhollow.png
    check "icon $size" bash -c "file '$png' | grep -q 'PNG image data, $size x $size'"
done
check "scalable icon" test -s "$root/usr/share/icons/hicolor/scalable/apps/fernhollow.svg"

# An ordinary user who owns a home of their own and nothing else here.
user=nobody
mkdir -p "$work/user/home"
chown -R "$user:" "$work/user"
# A sanitizer build's suppressions file must be that user's to read as well: the checkout
# may lie where only root reads (root's home, mode 0700).
if [[ ${LSAN_OPTIONS:-} =~ suppressions=([^:]+) ]]; then
    install -m 0644 "${BASH_REMATCH[1]}" "$work/lsan.supp"
    export LSAN_OPTIONS=${LSAN_OPTIONS/"${BASH_REMATCH[1]}"/"$work/lsan.supp"}
fi
# setpriv and env exec what they run: the process started is the program itself.
as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
check "the program folder is not the user's to write" \
    bash -c "! ${as_user[*]} test -w '$root/usr/bin'"

start_x
# run STATE_FOLDER ENV...: one run; the page, then the logs in STATE_FOLDER.
run() {
    local state=$1
    shift
    run_program "$work/run.log" "${as_user[@]}" env -u XDG_STATE_HOME HOME="$work/user/home" "$@" \
        "$root/usr/bin/fernhollow"
    if ! wait_for 30 answers http://127.0.0.1:8080/; then
        cat "$work/run.log"
        fail "the unpacked program answers"
        return
    fi
    check "page served" same_bytes http://127.0.0.1:8080/ "$site/index.html"
    check "access.log in $state" wait_for 20 view_loaded "$state/access.log"
    # CivetWeb opens error.log only for an error; the folder is the user's own.
    check "state folder the user's only" test "$(stat -c %U:%a "$state")" = "$user:700"
    stop_program
    check "nothing written beside the program" \
        test -z "$(find "$root" -name '*.log')"
}
run "$work/user/state/fernhollow" XDG_STATE_HOME="$work/user/state"
run "$work/user/home/.local/state/fernhollow"
finish
