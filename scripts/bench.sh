#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench), runs every benchmark (each
# starts and stops the simulators it needs) and prints every ratio.
#   scripts/bench.sh           the full run (about a minute)
#   scripts/bench.sh --quick   a few rounds of each, to see that all of them run
# The figures also go to build-bench/bench-results.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
"") ;;
--quick) quick=1 ;;
*)
    echo "usage: scripts/bench.sh [--quick]" >&2
    exit 2
    ;;
esac
# rounds FULL QUICK
rounds() { if [ "$quick" -eq 1 ]; then echo "$2"; else echo "$1"; fi; }

# What the benchmarks need beyond the build: Debian's python3 with the modules
# bench/peer_pymodbus.py imports (pymodbus.client imports serial_asyncio,
# which imports serial), and Xvfb for the window benchmarks.
python=/usr/bin/python3
missing=()
if [ ! -x "$python" ]; then
    missing+=(python3)
else
    for check in serial:python3-serial serial_asyncio:python3-serial-asyncio pymodbus:python3-pymodbus; do
        "$python" -c "import ${check%%:*}" 2>/dev/null || missing+=("${check#*:}")
    done
fi
command -v xvfb-run >/dev/null || missing+=(xvfb)
command -v xauth >/dev/null || missing+=(xauth)
if [ ${#missing[@]} -ne 0 ]; then
    echo "bench: missing Debian packages: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
    exit 1
fi
if ! why=$("$python" -c 'from pymodbus.client import ModbusSerialClient' 2>&1); then
    echo "bench: bench/peer_pymodbus.py cannot import pymodbus.client: ${why##*$'\n'}" >&2
    exit 1
fi

build=build-bench
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
log=$(mktemp /tmp/zarvo-bench-build.XXXXXX)
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZARVO_BUILD_TESTS=OFF -DZARVO_BUILD_BENCH=ON &&
    cmake --build "$build" -j "$jobs"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "bench: the Release build in $build failed" >&2
    exit 1
fi
rm -f "$log"
bin="$PWD/$build/bin"

work=$(mktemp -d /tmp/zarvo-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=offscreen

# on_xvfb PROGRAM [ARG...]: under an X server of its own that does not reset
# when a client leaves, on the xcb platform.
on_xvfb() {
    xvfb-run -a -s "-noreset -screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$@"
}

results="$build/bench-results.txt"
set +e
{
    set -e
    echo "Zarvo Lumo Client benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
        "Linux $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "Qt $(dpkg-query -W -f '${Version}' libqt6core6 2>/dev/null || echo '?')," \
        "libmodbus $(pkg-config --modversion libmodbus)," \
        "pymodbus $("$python" -c 'import pymodbus; print(pymodbus.__version__)')," \
        "commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"

    "$bin/zarvo-bench-link" --rounds "$(rounds 2000 50)" --wire-rounds "$(rounds 60 3)" \
        --open-rounds "$(rounds 40 3)" --process-rounds "$(rounds 40 3)"
    "$bin/zarvo-bench-timeout" --timeout-ms 200 --rounds "$(rounds 10 2)"
    "$bin/zarvo-bench-watch" --rounds "$(rounds 20 2)" --reads "$(rounds 500 50)"
    "$bin/zarvo-bench-scan" --rounds "$(rounds 5 1)"

    on_xvfb "$bin/zarvo-bench-handler" --platform xcb --line instant --rounds "$(rounds 1000 30)"
    echo
    echo "   (the same on the paced simulator, 19200 baud: the click against a real line's time)"
    on_xvfb "$bin/zarvo-bench-handler" --platform xcb --line paced \
        --rounds "$(rounds 20 2)" --warmup 2

    on_xvfb "$bin/zarvo-bench-monitor" --platform xcb --seconds "$(rounds 20 3)" \
        --blocks "$(rounds 3 1)" --hours "$(rounds 24 6)"

    on_xvfb "$bin/zarvo-bench-startup" --client "$bin/zarvo-bench-startup-client" \
        --empty "$bin/zarvo-bench-startup-empty" --label "$bin/zarvo-bench-startup-label" \
        --phases "$bin/zarvo-bench-startup-phases" --runs "$(rounds 40 3)"

    peer=("$bin/zarvo-bench-peer" --python "$python" --script "$PWD/bench/peer_pymodbus.py")
    "${peer[@]}" --line instant --blocks 4 --count "$(rounds 250 20)"
    echo
    echo "   (the same on the paced simulator, 19200 baud: both against a real line's time)"
    "${peer[@]}" --line paced --blocks 2 --count "$(rounds 100 5)"
} 2>&1 | grep -v '^QStandardPaths: ' | tee "$results"
status=${PIPESTATUS[0]}
set -e
echo
if [ "$status" -ne 0 ]; then
    echo "bench: a benchmark failed (exit status $status); the figures so far are in $results" >&2
    exit "$status"
fi
echo "bench: figures written to $results"
