#!/usr/bin/env bash
# Pack benchmark, run by hand. fernpack against its anchors, side by side in one run on
# the same sites; every figure is a ratio (or a peak against its bound), its goal in
# brackets. The tools run pinned to the same processors (PIN, default 0-3); each figure
# is the median of interleaved rounds.
#
#   bench/pack/run.sh [BUILD_DIR]      (default BUILD_DIR: build-bench, Release)
#   RUNS=5 bench/pack/run.sh           rounds per figure (default 3)
#   PIN=0-7 bench/pack/run.sh          the processors the tools run on
#   SITES="python media" ...           a subset of: generated shipped python large media
#   NO_REBUILD=1 ...                   leaves out the program build after touching a file
#   ONLY=extract ...                   times extraction alone (packs made once, untimed)
#   BEFORE=/path/fernpack ONLY=extract ...  also times another build's fernpack extract in
#                                      the same rounds, as its own ratio to unzip
#
# Sites: generated (bench_pack_tree, 50 MiB of mixed files), shipped (www/), python
# (Debian's Python documentation, python3-doc), large (python plus /usr/share/icons and
# documentation from /usr/share/doc, about 7,000 files), media (about 204 MB of
# incompressible clips).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
runs=${RUNS:-3}
pin=${PIN:-0-3}
sites=${SITES:-generated shipped python large media}

for tool in zip unzip tar gzip zstd taskset /usr/bin/time cmake ninja python3; do
    command -v "$tool" >/dev/null || {
        echo "run.sh needs $tool (scripts/setup.sh installs it)" >&2
        exit 1
    }
done
python_docs=/usr/share/doc/python3/html
[[ -d $python_docs/ ]] || { echo "run.sh needs python3-doc ($python_docs)" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERNHOLLOW_PROGRAMS=OFF >/dev/null
cmake --build "$build" -j 6 --target fernpack bench_pack_tree bench_pack_request >/dev/null
fernpack=$build/tools/fernpack
bench=$build/bench/pack
pinned=(taskset -c "$pin")
cores=$("${pinned[@]}" nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/fernpack-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f s", ns / 1e9 }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v r="$1" -v g="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? r <= g : r >= g; print ok ? "met" : "MISSED" }'; }
report() {  # name, value, op, goal, detail
    printf "  %-40s %7s  [goal %s %s: %s]  %s\n" "$1" "$2" "$3" "$4" "$(verdict "$2" "$3" "$4")" "$5"
}
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Wall time of one pinned run in nanoseconds; $1 is run first (untimed) to clear the
# previous run's output. Extractions sync there too: otherwise the run after another's
# writes pays for that one's dirty pages (on 204 MB of media 1 s against 0.25 s).
timed() {
    local prepare=$1 start end
    shift
    eval "$prepare"
    start=$(date +%s%N)
    "${pinned[@]}" "$@" >/dev/null
    end=$(date +%s%N)
    echo $((end - start))
}

# Peak resident memory of one run, in KiB.
peak_kib() {
    /usr/bin/time -f %M -o "$work/peak.txt" "${pinned[@]}" "$@" >/dev/null
    tail -1 "$work/peak.txt"
}

# ---- the sites ----
make_site() {
    case $1 in
        generated) "$bench/bench_pack_tree" tree sites/generated 50 ;;
        shipped) cp -r "$root/www" sites/shipped ;;
        python) cp -rL "$python_docs" sites/python ;;
        large)
            mkdir -p sites/large
            echo '<p>large</p>' >sites/large/index.html
            cp -rL "$python_docs" sites/large/python
            cp -r /usr/share/icons sites/large/icons
            # documentation folders until the site holds about 7,000 files
            mkdir sites/large/doc
            for d in /usr/share/doc/*/; do
                (($(find sites/large -type f | wc -l) >= 7000)) && break
                cp -rL "$d" sites/large/doc/ 2>/dev/null || true
            done
            ;;
        media)
            mkdir -p sites/media
            python3 - sites/media <<'PY'
import random, sys
for i in range(12):
    random.seed(i)
    with open(f"{sys.argv[1]}/clip{i:02}.mp4", "wb") as f:
        f.write(random.randbytes(17 * 1024 * 1024))
PY
            ;;
    esac
    # links are no part of a site, and a pack keeps no empty folder
    find "sites/$1" -type l -delete
    find "sites/$1" -type d -empty -delete
}

# ---- extraction alone: fernpack extract (and BEFORE's) against unzip, interleaved ----
extract_only() {
    local site=$1 before=${BEFORE:-}
    "$fernpack" create s.pack "$work/sites/$site" >/dev/null
    (cd sites && zip -9 -r -q ../s.zip "$site")
    declare -A t=()
    # Each round runs the tools in an order of its own, shuffled (seeded, so a run repeats):
    # the run after another's output was removed can pay for it (seen on media, whichever tool
    # came right after unzip), and turning one order round, as before, kept the same tool
    # right after unzip in every round.
    local tools=(extract unzip) order
    [[ -n $before ]] && tools=(extract before unzip)
    RANDOM=7
    for ((r = 0; r < runs; r++)); do
        order=("${tools[@]}")
        for ((i = ${#order[@]} - 1; i > 0; i--)); do
            local j=$((RANDOM % (i + 1))) swap=${order[i]}
            order[i]=${order[j]}
            order[j]=$swap
        done
        for ((i = 0; i < ${#order[@]}; i++)); do
            case ${order[i]} in
                extract) t[extract]+=" $(timed 'rm -rf out; sync' "$fernpack" extract s.pack out)" ;;
                before) t[before]+=" $(timed 'rm -rf out; sync' "$before" extract s.pack out)" ;;
                unzip) t[unzip]+=" $(timed 'rm -rf out; sync' unzip -q s.zip -d out)" ;;
            esac
        done
    done
    rm -rf out && "$fernpack" extract s.pack out && diff -r "sites/$site" "out/$site" >/dev/null ||
        { echo "fernpack extract did not give $site back" >&2; exit 1; }
    declare -A m=()
    for k in "${!t[@]}"; do m[$k]=$(echo "${t[$k]}" | median); done
    report "extract / unzip" "$(ratio "${m[extract]}" "${m[unzip]}")" "<=" 0.3 \
        "($(seconds "${m[extract]}") vs $(seconds "${m[unzip]}"))"
    [[ -n $before ]] && report "  BEFORE's extract / unzip" "$(ratio "${m[before]}" "${m[unzip]}")" "<=" 0.3 \
        "($(seconds "${m[before]}") vs $(seconds "${m[unzip]}"))"
    for jobs in 1 "$cores"; do
        bound=$((16 + (jobs > 1 ? jobs * 2 * 4 : 0)))
        rm -rf out
        kib=$(peak_kib "$fernpack" extract s.pack out --jobs "$jobs")
        report "extract --jobs $jobs: peak / bound" "$(ratio "$kib" $((bound * 1024)))" "<=" 1.0 \
            "($(mib $((kib * 1024))) vs $bound MiB; unzip: $(mib $(($(rm -rf out; peak_kib unzip -q s.zip -d out) * 1024))))"
    done
    rm -rf out s.pack s.zip
}

echo "tools pinned to processors $pin ($cores); medians of $runs interleaved rounds"
mkdir -p sites
for site in $sites; do
    make_site "$site"
    files=$(find "sites/$site" -type f | wc -l)
    bytes=$(find "sites/$site" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    echo
    echo "$site: $files files, $(mib "$bytes")"
    if [[ ${ONLY:-} == extract ]]; then
        extract_only "$site"
        continue
    fi
    declare -A t=()
    for ((r = 0; r < runs; r++)); do
        t[create]+=" $(timed 'rm -f s.pack' "$fernpack" create s.pack "$work/sites/$site")"
        t[targz]+=" $(timed 'rm -f s.tgz' tar czf s.tgz -C sites "$site")"
        t[tarzst]+=" $(timed 'rm -f s.tzst' tar --zstd -cf s.tzst -C sites "$site")"
        t[zip]+=" $(timed 'rm -f s.zip' sh -c "cd sites && zip -9 -r -q ../s.zip $site")"
        t[extract]+=" $(timed 'rm -rf out; sync' "$fernpack" extract s.pack out)"
        t[unzip]+=" $(timed 'rm -rf out; sync' unzip -q s.zip -d out)"
        t[verify]+=" $(timed ':' "$fernpack" verify s.pack)"
        t[unzipt]+=" $(timed ':' unzip -tq s.zip)"
    done
    "$fernpack" verify s.pack
    rm -rf out && "$fernpack" extract s.pack out && diff -r "sites/$site" "out/$site" >/dev/null ||
        { echo "fernpack extract did not give $site back" >&2; exit 1; }
    declare -A m=()
    for k in "${!t[@]}"; do m[$k]=$(echo "${t[$k]}" | median); done
    pack_size=$(stat -c %s s.pack)
    zip_size=$(stat -c %s s.zip)
    report "create / tar czf" "$(ratio "${m[create]}" "${m[targz]}")" "<=" 0.5 \
        "($(seconds "${m[create]}") vs $(seconds "${m[targz]}"))"
    report "create / zip -9 -r" "$(ratio "${m[create]}" "${m[zip]}")" "<=" 0.25 \
        "($(seconds "${m[create]}") vs $(seconds "${m[zip]}"))"
    printf "  %-40s %7s  (%s vs %s)\n" "create / tar --zstd" "$(ratio "${m[create]}" "${m[tarzst]}")" \
        "$(seconds "${m[create]}")" "$(seconds "${m[tarzst]}")"
    report "pack size / zip size" "$(ratio "$pack_size" "$zip_size")" "<=" 1.0 \
        "(pack $pack_size B, zip $zip_size B, tar.gz $(stat -c %s s.tgz) B, tar.zst $(stat -c %s s.tzst) B)"
    report "extract / unzip" "$(ratio "${m[extract]}" "${m[unzip]}")" "<=" 0.3 \
        "($(seconds "${m[extract]}") vs $(seconds "${m[unzip]}"))"
    report "verify / unzip -t" "$(ratio "${m[verify]}" "${m[unzipt]}")" "<=" 0.5 \
        "($(seconds "${m[verify]}") vs $(seconds "${m[unzipt]}"))"

    # Peak memory: at most 16 MiB on one job; on N jobs 16 MiB + N x 2 x --memory (4).
    for jobs in 1 "$cores"; do
        bound=$((16 + (jobs > 1 ? jobs * 2 * 4 : 0)))
        kib=$(peak_kib "$fernpack" create mem.pack "$work/sites/$site" --jobs "$jobs")
        report "create --jobs $jobs: peak / bound" "$(ratio "$kib" $((bound * 1024)))" "<=" 1.0 \
            "($(mib $((kib * 1024))) vs $bound MiB; zip -9: $(mib $(($(cd sites && peak_kib zip -9 -r -q ../mem.zip "$site"; rm -f ../mem.zip) * 1024))))"
        kib=$(peak_kib "$fernpack" verify s.pack --jobs "$jobs")
        report "verify --jobs $jobs: peak / bound" "$(ratio "$kib" $((bound * 1024)))" "<=" 1.0 \
            "($(mib $((kib * 1024))) vs $bound MiB; unzip -t: $(mib $(($(peak_kib unzip -tq s.zip) * 1024))))"
        rm -rf out
        kib=$(peak_kib "$fernpack" extract s.pack out --jobs "$jobs")
        report "extract --jobs $jobs: peak / bound" "$(ratio "$kib" $((bound * 1024)))" "<=" 1.0 \
            "($(mib $((kib * 1024))) vs $bound MiB; unzip: $(mib $(($(rm -rf out; peak_kib unzip -q s.zip -d out) * 1024))))"
        rm -rf out mem.pack
    done
    rm -f s.pack s.zip s.tgz s.tzst
    unset t m
done

[[ ${ONLY:-} == extract ]] && exit 0

# ---- a program of one's own rebuilt after one file of the large site changed ----
if [[ -z ${NO_REBUILD:-} && -d sites/large ]]; then
    echo
    echo "program of the large site: the build step after touching one file"
    cmake --build "$build" -j 6 >/dev/null  # everything the installed package holds
    cmake --install "$build" --prefix "$work/sdk" >/dev/null
    mkdir -p program
    cat >program/CMakeLists.txt <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(bench_program LANGUAGES CXX)
find_package(fernhollow REQUIRED)
fernhollow_add_program(bench_program SITE "$work/sites/large")
CMAKE
    cmake -S program -B program/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$work/sdk" >/dev/null
    first_start=$(date +%s%N)
    "${pinned[@]}" cmake --build program/build >/dev/null
    first=$(($(date +%s%N) - first_start))
    touched=$(find sites/large/python -name '*.html' | sort | head -1)
    rebuild=""
    for ((r = 0; r < runs; r++)); do
        echo "<!-- round $r -->" >>"$touched"
        start=$(date +%s%N)
        "${pinned[@]}" cmake --build program/build >/dev/null
        rebuild+=" $(($(date +%s%N) - start))"
    done
    rebuild=$(echo "$rebuild" | median)
    # the last build's steps as ninja logged them: start and end in ms, then the output
    steps=$(awk -F'\t' 'NR > 1 { last[$4] = $2 - $1 } END { for (o in last) printf "%s %d ms; ", o, last[o] }' \
        program/build/.ninja_log | tr ';' '\n' | grep -E 'site.pack|linked_pack|bench_program ' | sed 's|^ *||' | tr '\n' ';')
    report "build step after one file changed (s)" "$(awk -v ns="$rebuild" 'BEGIN { printf "%.3f", ns / 1e9 }')" \
        "<=" 1.0 "(first build $(seconds "$first"); last rebuild's steps: $steps)"
fi

# ---- the server's per-request work on a 57-file site pack ----
echo
"$bench/bench_pack_tree" site site/www
"$fernpack" create site.pack "$work/site/www"
line=$("$bench/bench_pack_request" site.pack 300)
report "request: CatchPack+OpenEntry+FreePack" "$(echo "$line" | awk '/^ratio/ { print $2 }')" "<=" 1.3 \
    "($(echo "$line" | head -1))"
if [[ -d $root/www ]]; then
    if "$fernpack" create shipped.pack "$root/www" 2>/dev/null; then
        line=$("$bench/bench_pack_request" shipped.pack 300)
        report "  same, on the shipped www/" "$(echo "$line" | awk '/^ratio/ { print $2 }')" "<=" 1.3 \
            "($(echo "$line" | head -1))"
    fi
fi

# the same per-request work over sites of 57, 1,000 and 10,000 entries that hold the same
# 57 files (the others small pages under bulk/), fetching those 57 from each
for n in 57 1000 10000; do
    "$bench/bench_pack_tree" site "sized$n/www" "$n"
    "$fernpack" create "sized$n.pack" "$work/sized$n/www" >/dev/null
done
lines=$("$bench/bench_pack_request" --sizes 5 sized57.pack sized1000.pack sized10000.pack)
for n in 1000 10000; do
    line=$(echo "$lines" | grep "^$n entries")
    report "request at $n / 57 entries" "$(echo "$line" | awk '{ print $NF }')" "<=" 1.1 \
        "($(echo "$lines" | head -1 | cut -d: -f2 | cut -d, -f1 | xargs) vs$(echo "$line" | cut -d: -f2 | cut -d, -f1))"
done
