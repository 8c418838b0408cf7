#!/usr/bin/env bash
# Builds the soak (in build-soak, with the test "soak" switched on) and runs it:
# a long run of every link operation through the real plugin against a
# simulator that plays faults on about one request in a hundred, in three legs:
# a serial line, an adapter that echoes what it sends (local_echo = true) and a
# Modbus TCP gateway. The ordinary test run leaves it out.
#   scripts/soak.sh                 the CTest test soak: 100000 operations
#   scripts/soak.sh --ops N         N operations
#   scripts/soak.sh --valgrind [N]  N (default 2000) operations under valgrind memcheck
# Further options after these go to zarvo-soak (see tests/soak/soak.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

ops=""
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

scripts/install-deps.sh
build=build-soak
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
log=$(mktemp /tmp/zarvo-soak-build.XXXXXX)
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZARVO_BUILD_TESTS=ON -DZARVO_SOAK=ON -DZARVO_BUILD_BENCH=OFF &&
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

if [ -z "$ops" ] && [ $# -eq 0 ]; then
    status=0
    ctest --test-dir "$build" -L soak --verbose || status=$?
    exit "$status"
fi
soak=("$PWD/$build/bin/zarvo-soak" --ops "${ops:-100000}")
if [ "$valgrind" -eq 0 ]; then
    status=0
    "${soak[@]}" "$@" || status=$?
    exit "$status"
fi

command -v valgrind >/dev/null || { echo "soak: valgrind is not installed (Debian: valgrind)" >&2; exit 1; }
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
