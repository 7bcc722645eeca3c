#!/usr/bin/env bash
# Builds every fuzz target in build/fuzz (clang; every library under AddressSanitizer and
# UndefinedBehaviorSanitizer with the fuzzer's coverage) and runs each one for a short, bounded
# time from its seeds. Any finding (crash, sanitizer report, leak, time-out, out-of-memory)
# fails the run; its reproducer stays in build/fuzz/fuzz-run/<target>/.
#
#   fuzz/run-all.sh [target...]      every target of fuzz/CMakeLists.txt, or the ones named
#   FUZZ_SECONDS=20                  time per target
#   FUZZ_JOBS=<cores>                targets run side by side
#   FUZZ_BUILD_DIR=build/fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-$(nproc)}
build=${FUZZ_BUILD_DIR:-build/fuzz}

# The compact build's shared precompiled header of the standard library serves every library
# here too (it is most of a file's parse), and lld links the targets.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DNVR_BUILD_FUZZ=ON -DNVR_BUILD_TESTS=OFF \
    -DNVR_COMPACT_BUILD=ON >/dev/null
cmake --build "$build" --target nvr_fuzzers

list="$build/fuzz/fuzz_targets.txt"
runs="$build/fuzz-run"
rm -rf "$runs"
mkdir -p "$runs"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: seeds gathered, then the fuzzer; its log in <runs>/<name>/log.
run_one() {
    local name=$1 binary=$2 dict=$3 seed_dirs=$4 writer=$5
    local dir="$runs/$name"
    mkdir -p "$dir/corpus" "$dir/written"
    local inputs=("$dir/corpus")
    local d
    IFS=: read -r -a dirs <<<"$seed_dirs"
    for d in "${dirs[@]}"; do [ -n "$d" ] && inputs+=("$d"); done
    if [ -n "$writer" ]; then
        # shellcheck disable=SC2086  # the writer's command and its arguments
        if ! ASAN_OPTIONS=detect_leaks=0 $writer "$dir/written" >"$dir/writer.log" 2>&1; then
            echo "fuzz: $name: the seed writer failed:"
            cat "$dir/writer.log"
            return 1
        fi
        inputs+=("$dir/written")
    fi
    local seeds=0
    [ ${#inputs[@]} -gt 1 ] && seeds=$(find "${inputs[@]:1}" -type f | wc -l)
    local args=(-max_total_time="$seconds" -timeout=30 -print_final_stats=1 -artifact_prefix="$dir/")
    [ -n "$dict" ] && args+=(-dict="$dict")
    if "$binary" "${args[@]}" "${inputs[@]}" >"$dir/log" 2>&1; then
        local execs
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
        echo "fuzz: $name: ${execs:-?} inputs in ${seconds} s from $seeds seeds, no finding"
        return 0
    fi
    echo "fuzz: $name: FINDING (log $dir/log)"
    grep -E "ERROR|runtime error|SUMMARY|Test unit written|^ *#[0-9]+ " "$dir/log" | head -60 || tail -40 "$dir/log"
    return 1
}

wanted=("$@")
selected=()
while IFS='|' read -r name binary dict seeds writer; do
    [ -n "$name" ] || continue
    if [ ${#wanted[@]} -gt 0 ] && ! printf '%s\n' "${wanted[@]}" | grep -qx "$name"; then continue; fi
    selected+=("$name|$binary|$dict|$seeds|$writer")
done <"$list"
if [ ${#selected[@]} -eq 0 ]; then
    echo "fuzz: no target selected (targets: $(cut -d'|' -f1 "$list" | tr '\n' ' '))"
    exit 2
fi

echo "fuzz: ${#selected[@]} targets, ${seconds} s each, $jobs at a time"
failed=0
running=0
for entry in "${selected[@]}"; do
    IFS='|' read -r name binary dict seeds writer <<<"$entry"
    run_one "$name" "$binary" "$dict" "$seeds" "$writer" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || failed=$((failed + 1))
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=$((failed + 1))
    running=$((running - 1))
done

if [ "$failed" -ne 0 ]; then
    echo "fuzz: $failed target(s) with a finding"
    exit 1
fi
echo "fuzz: every target ran without a finding"
