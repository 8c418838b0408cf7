#!/usr/bin/env bash
# Builds zarvo-soak (in build-soak) and runs it: a long run of every link
# operation through the real plugin against a simulator that plays faults on
# about one reply in a hundred. Not part of the test suite.
#   scripts/soak.sh                 100000 operations
#   scripts/soak.sh --ops N         N operations
#   scripts/soak.sh --valgrind [N]  N (default 2000) operations under valgrind memcheck
# Further options after these go to zarvo-soak (see bench/soak.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

ops=100000
valgrind=0
case "${1:-}" in
--ops)
    ops=${2:?--ops needs a number}
    shift 2
    ;;
--valgrind)
    valgrind=1
    ops=2000
    shift
    if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
        ops=$1
        shift
    fi
    ;;
esac

build=build-soak
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
log=$(mktemp /tmp/zarvo-soak-build.XXXXXX)
if ! { cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZARVO_BUILD_TESTS=OFF -DZARVO_BUILD_BENCH=ON &&
    cmake --build "$build" -j "$jobs" --target zarvo-soak; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "soak: the build in $build failed" >&2
    exit 1
fi
rm -f "$log"

work=$(mktemp -d /tmp/zarvo-soak.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

soak=("$PWD/$build/bin/zarvo-soak" --ops "$ops")
if [ "$valgrind" -eq 0 ]; then
    status=0
    "${soak[@]}" "$@" || status=$?
    exit "$status"
fi

command -v valgrind >/dev/null || { echo "soak: valgrind is not installed" >&2; exit 1; }
# Qt's process launcher asks waitid() for no status on purpose; memcheck takes
# the null pointer for an error.
cat >"$work/qt.supp" <<'SUPP'
{
   qt-forkfd-waitid-without-status
   Memcheck:Param
   waitid(infop)
   ...
   obj:*/libQt6Core.so.6*
}
SUPP
# A reply can take a while under valgrind: longer timeouts, so that only faults fail calls.
# Exit status 3: memcheck found an error or a definite or indirect leak.
status=0
valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --num-callers=30 --error-exitcode=3 \
    --suppressions="$work/qt.supp" \
    "${soak[@]}" --timeout-ms 300 --slow-ms 400 "$@" || status=$?
exit "$status"
