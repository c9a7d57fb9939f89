#!/usr/bin/env bash
# scripts/check_layers.sh against a small tree of its own with one violation planted at a
# time (each must fail with its own finding), the same tree clean (must pass), and this
# checkout (must pass).
set -euo pipefail
source_dir=$1
check=$source_dir/scripts/check_layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A clean tree: one header a layer, each including what it may.
clean() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree"/{platform/posix,platform/win32,platform/gtk,pack,server/include/fernhollow,tools,app,tests}
    cd "$work/tree"
    printf '#pragma once\n#include <cstdint>\n' >platform/text.h
    printf '#include <unistd.h>\n#include "platform/text.h"\n' >platform/posix/text_posix.cpp
    printf '#include <windows.h>\n#include <sys/stat.h>\n' >platform/win32/text_win32.cpp
    printf '#include <gtk/gtk.h>\n#include <unistd.h>\n' >platform/gtk/window_gtk.cpp
    printf '#include "platform/text.h"\n' >pack/pack_archive.h
    printf '#include "pack/pack_archive.h"\n' >pack/pack_layout.h
    printf '#include "pack/pack_layout.h"\n' >pack/pack_object.cpp
    printf '#include "pack/pack_archive.h"\n#include "platform/text.h"\n' >server/server.h
    printf '#pragma once\n' >server/include/fernhollow/bridge.h
    printf '#include "fernhollow/bridge.h"\n#include "server/server.h"\n' >app/main.cpp
    printf '#include <fcntl.h>\n' >app/log_posix.cpp
    printf '#include "pack/pack_archive.h"\n#include "platform/text.h"\n' >tools/fernpack.cpp
    printf '#include "app/main.h"\n#include <unistd.h>\n#include "tools/x.h"\n' >tests/any_test.cpp
}

expect_pass() {
    local output
    if ! output=$(bash "$check" "$1" 2>&1); then
        echo "FAIL: $2: the check failed on a clean tree:"
        echo "$output"
        exit 1
    fi
}

failures=0
# plant FILE LINE FINDING: FILE gets LINE, and the check must fail naming FINDING.
plant() {
    local file=$1 line=$2 expected=$3 output status=0
    clean
    mkdir -p "$(dirname "$file")"
    printf '%s\n' "$line" >>"$file"
    output=$(bash "$check" "$work/tree" 2>&1) || status=$?
    if ((status != 1)) || [[ $output != *"$file:"*"$expected"* ]]; then
        echo "FAIL: $file with '$line': status $status, output:"
        echo "$output"
        failures=$((failures + 1))
    fi
}

clean
expect_pass "$work/tree" "the planted tree before any plant"

plant pack/entry.cpp '#include "server/server.h"' 'pack/ may not include "server/server.h" (server/)'
plant platform/text.cpp '#include "pack/pack_archive.h"' 'platform/ may not include'
plant server/bridge.cpp '#include "app/main.h"' 'server/ may not include "app/main.h" (app/)'
plant tools/list.cpp '#include "server/server.h"' 'tools/ may not include'
plant app/window.cpp '#include "tools/console.h"' 'app/ may not include "tools/console.h" (tools/)'
plant pack/uses_tests.cpp '#include "tests/support/x.h"' 'pack/ may not include'
plant pack/bridge_user.cpp '#include "fernhollow/bridge.h"' 'pack/ may not include "fernhollow/bridge.h" (server/)'
plant tools/run_state.cpp '#include <unistd.h>' '<unistd.h> is a POSIX header outside'
plant app/log_folder.cpp '#include <sys/stat.h>' '<sys/stat.h> is a POSIX header outside'
plant platform/message_box.cpp '#include <unistd.h>' '<unistd.h> is a POSIX header outside'
plant platform/win32/x_win32.cpp '#include <pthread.h>' '<pthread.h> is a POSIX header outside'
plant server/server.cpp '#include <winsock2.h>' '<winsock2.h> is a Windows header outside'
plant platform/posix/y_posix.cpp '#include <windows.h>' '<windows.h> is a Windows header outside'
plant app/main.cpp '#include <gtk/gtk.h>' '<gtk/gtk.h> is a GTK header outside'
plant platform/posix/z_posix.cpp '#include <webkit2/webkit2.h>' 'is a GTK header outside'
plant server/dispatcher.cpp '#ifdef _WIN32' 'a platform condition outside platform/'
# The pack object's layout header is the pack library's alone.
plant tools/fernpack.cpp '#include "pack/pack_layout.h"' '"pack/pack_layout.h" is internal to pack/'
plant tests/pack_test.cpp '#include "pack/pack_layout.h"' '"pack/pack_layout.h" is internal to pack/'
plant server/server.cpp '#include "pack/pack_internal.h"' '"pack/pack_internal.h" is internal to pack/'
plant bench/request_cost.cpp '#include "pack/shared_index.h"' '"pack/shared_index.h" is internal to pack/'

expect_pass "$source_dir" "this checkout"
if ((failures > 0)); then
    echo "$failures planted violation(s) not found"
    exit 1
fi
echo "all planted violations found; this checkout passes"
