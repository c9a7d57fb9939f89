#!/usr/bin/env bash
# civetweb_private_parts.sh CC CIVETWEB_C FLAGS...: compiles CivetWeb's source with the
# build's include folders and definitions (FLAGS) twice, as it is (it must compile) and
# with struct mg_connection's num_bytes_sent changed from int64_t to uint64_t (it must
# fail at the private-parts check, naming that field).
set -euo pipefail
cc=$1 source=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source" "$work/civetweb.c"
cp "$(dirname "$source")"/*.inl "$work/" 2>/dev/null || true
cp "$(dirname "$source")"/*.h "$work/" 2>/dev/null || true

if ! "$cc" -fsyntax-only "$@" "$work/civetweb.c"; then
    echo "FAIL: civetweb.c as fetched does not compile with the build's flags"
    exit 1
fi

sed -i 's/^\(\s*\)int64_t num_bytes_sent;/\1uint64_t num_bytes_sent;/' "$work/civetweb.c"
if ! grep -q 'uint64_t num_bytes_sent;' "$work/civetweb.c"; then
    echo "FAIL: the field num_bytes_sent was not found in civetweb.c to change"
    exit 1
fi
if output=$("$cc" -fsyntax-only "$@" "$work/civetweb.c" 2>&1); then
    echo "FAIL: a changed num_bytes_sent compiled"
    exit 1
fi
expected="struct mg_connection.num_bytes_sent is no longer int64_t"
if [[ $output != *"$expected"* ]]; then
    echo "FAIL: the build failed, but not at the check:"
    echo "$output" | head -20
    exit 1
fi
echo "the check stops a changed field: $expected"
