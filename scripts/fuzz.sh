#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 600) on all cores, merges what the run
# found into the committed seeds (tests/fuzz/<name>/seeds) and replays the seeds.
#
#   scripts/fuzz.sh [SECONDS]      FUZZ_WORKERS=N sets the parallel jobs (default: nproc)
#                                  FUZZ_TARGETS="a b" limits the run to those targets
#
# Build: build-fuzz/ (clang 14, libFuzzer, ASan + UBSan), as .ci/run makes it. Per target
# it prints executions, coverage (edges, features) and the crash, leak or timeout inputs
# found, which are kept in build-fuzz/artifacts/<name>/; it exits 1 when there are any.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-600}
workers=${FUZZ_WORKERS:-$(nproc)}

scripts/setup.sh
generator=()
[[ -f build-fuzz/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S . -B build-fuzz "${generator[@]}" -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DFERNHOLLOW_FUZZ=ON -DFERNHOLLOW_SANITIZE=ON >/dev/null
mapfile -t targets < <(ninja -C build-fuzz -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): phony$/\1/p')
if [[ -n ${FUZZ_TARGETS:-} ]]; then
    read -r -a wanted <<<"$FUZZ_TARGETS"
    targets=("${wanted[@]/#/fuzz_}")
fi
((${#targets[@]} > 0)) || { echo "no fuzz targets found" >&2; exit 1; }
cmake --build build-fuzz --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for target in "${targets[@]}"; do
    name=${target#fuzz_}
    exe=$(find build-fuzz -type f -executable -name "$target" | head -n 1)
    seeds=tests/fuzz/$name/seeds
    [[ -n $exe && -d $seeds ]] || { echo "$target: executable or $seeds missing" >&2; exit 1; }
    corpus=build-fuzz/corpus/$name
    artifacts=build-fuzz/artifacts/$name
    logs=build-fuzz/logs/$name
    rm -rf "$corpus" "$logs"
    mkdir -p "$corpus" "$artifacts" "$logs"
    cp -R "$seeds/." "$corpus/"
    before=$(find "$seeds" -type f | wc -l)

    echo "=== $target: $workers jobs for $seconds s"
    # Every job fuzzes the shared corpus folder and picks up what the others add.
    (cd "$logs" && "$OLDPWD/$exe" -jobs="$workers" -workers="$workers" \
        -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$OLDPWD/$artifacts/" "$OLDPWD/$corpus" >/dev/null 2>&1) || true

    # Only inputs that add coverage go into the committed seeds.
    "$exe" -merge=1 "$seeds" "$corpus" >"$logs/merge.log" 2>&1
    after=$(find "$seeds" -type f | wc -l)
    # Replay every seed once: none may fail.
    if ! "$exe" -runs=0 "$seeds" >"$logs/replay.log" 2>&1; then
        echo "$target: replaying the seeds fails; see $logs/replay.log" >&2
        failed=1
    fi

    python3 - "$logs" "$artifacts" "$name" "$before" "$after" <<'PY'
import glob, os, re, sys
logs, artifacts, name, before, after = sys.argv[1:]
execs = 0
cov = ft = 0
for log in glob.glob(os.path.join(logs, "fuzz-*.log")):
    text = open(log, errors="replace").read()
    execs += sum(int(n) for n in re.findall(r"stat::number_of_executed_units:\s*(\d+)", text))
    for c, f in re.findall(r"cov: (\d+) ft: (\d+)", text):
        cov, ft = max(cov, int(c)), max(ft, int(f))
found = sorted(os.listdir(artifacts))
print(f"{name}: {execs} executions, coverage {cov} edges / {ft} features, "
      f"seeds {before} -> {after}, findings: {len(found)}" + "".join(f"\n  {artifacts}/{a}" for a in found))
PY
    if [[ -n $(ls -A "$artifacts") ]]; then
        failed=1
    fi
done
exit $failed
