#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
#   scripts/test.sh             the ordinary build, in build/
#   scripts/test.sh --sanitize  with AddressSanitizer and UBSan, in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build
extra=()
if [ "${1:-}" = "--sanitize" ]; then
    build=build-asan
    extra=(-DZARVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DZARVO_BUILD_BENCH=OFF)
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
    export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi

jobs=$(nproc)
cmake -S . -B "$build" -G Ninja "${extra[@]}"
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
# The soak (label soak) is scripts/soak.sh's: it takes a minute.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 -LE soak
