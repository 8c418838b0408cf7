#!/usr/bin/env bash
# Builds every libFuzzer target in build-fuzz (clang) and runs each for SECONDS
# on a copy of its corpus. Exits non-zero on any build failure or finding.
# Usage: scripts/fuzz.sh [SECONDS]   (default 60)
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
    exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-fuzz
jobs=${ZARVO_FUZZ_BUILD_JOBS:-8}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G "Unix Makefiles" \
    -DZARVO_FUZZ=ON -DZARVO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# tests/fuzz/CMakeLists.txt lists every fuzzer added with zarvo_add_fuzzer.
mapfile -t targets < <(grep -E '^fuzz_[A-Za-z0-9_]+$' "$build/fuzzers.txt" 2>/dev/null || true)
if [[ ${#targets[@]} -eq 0 ]]; then
    echo "fuzz.sh: no fuzz_* targets listed in $build/fuzzers.txt" >&2
    exit 1
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/zarvo-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

failed=()
for target in "${targets[@]}"; do
    corpus=$work/$target
    mkdir -p "$corpus"
    if [[ -d $root/tests/fuzz/corpus/$target ]]; then
        cp -R "$root/tests/fuzz/corpus/$target/." "$corpus/"
    fi
    echo "== $target: ${seconds}s"
    if ! "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" "$corpus" >"$work/$target.log" 2>&1; then
        tail -n 40 "$work/$target.log" >&2
        failed+=("$target")
    else
        grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$target.log" || true
    fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz.sh: findings in ${failed[*]} (inputs under $artifacts)" >&2
    exit 1
fi
echo "fuzz.sh: no findings"
