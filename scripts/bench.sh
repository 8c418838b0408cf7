#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench), starts the simulators they
# need, runs every benchmark, prints every ratio and stops what it started.
#   scripts/bench.sh           the full run (about a minute and a quarter)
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

build=build-bench
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
log=$(mktemp /tmp/zarvo-bench-build.XXXXXX)
if ! { cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
    -DZARVO_BUILD_TESTS=OFF -DZARVO_BUILD_BENCH=ON &&
    cmake --build "$build" -j "$jobs"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "bench: the Release build in $build failed" >&2
    exit 1
fi
rm -f "$log"

bin="$PWD/$build/bin"
for program in zarvo-sim zarvo-bench-link-overhead zarvo-bench-handler zarvo-bench-wire \
    zarvo-bench-timeout zarvo-bench-peer zarvo-bench-startup zarvo-bench-startup-client \
    zarvo-bench-startup-empty zarvo-bench-startup-label zarvo-bench-startup-phases; do
    if [ ! -x "$bin/$program" ]; then
        echo "bench: $bin/$program was not built (is the part it measures in the tree?)" >&2
        exit 1
    fi
done
if ! ls "$bin"/plugins/*.so >/dev/null 2>&1; then
    echo "bench: no link plugin in $bin/plugins" >&2
    exit 1
fi

work=$(mktemp -d /tmp/zarvo-bench.XXXXXX)
sims=()
cleanup() {
    for pid in "${sims[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=offscreen

# start_sim NAME [OPTION...]: a simulator on a new pty; its link settings file
# is $work/NAME.ini once it serves.
start_sim() {
    local name=$1
    shift
    "$bin/zarvo-sim" --write-config "$work/$name.ini" "$@" >"$work/$name.log" 2>&1 &
    local pid=$!
    sims+=("$pid")
    for _ in $(seq 100); do
        [ -s "$work/$name.ini" ] && return 0
        if ! kill -0 "$pid" 2>/dev/null; then
            cat "$work/$name.log" >&2
            echo "bench: the $name simulator stopped before serving" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "bench: the $name simulator did not start serving within 10 s" >&2
    exit 1
}

start_sim plain
start_sim paced --pace --baud 19200 --parity E
start_sim dropping --fault drop:1 --fault-rng 1

python=""
for candidate in /usr/bin/python3 python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import pymodbus' 2>/dev/null; then
        python=$(command -v "$candidate")
        break
    fi
done

results="$build/bench-results.txt"
set +e
{
    set -e
    echo "Zarvo Lumo Client benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
        "Linux $(uname -r)"
    echo "Qt $(dpkg-query -W -f '${Version}' libqt6core6 2>/dev/null || echo '?')," \
        "libmodbus $(pkg-config --modversion libmodbus)," \
        "pymodbus $([ -n "$python" ] && "$python" -c 'import pymodbus; print(pymodbus.__version__)' || echo 'not installed')"

    "$bin/zarvo-bench-link-overhead" --config "$work/plain.ini" --rounds "$(rounds 2000 50)"
    "$bin/zarvo-bench-handler" --config "$work/plain.ini" --rounds "$(rounds 1000 30)"
    echo
    echo "   (the same on the paced simulator, 19200 baud: the click against a real line's time)"
    "$bin/zarvo-bench-handler" --config "$work/paced.ini" --rounds "$(rounds 20 2)" --warmup 2
    "$bin/zarvo-bench-wire" --config "$work/paced.ini" --rounds "$(rounds 60 3)"
    "$bin/zarvo-bench-timeout" --config "$work/dropping.ini" --timeout-ms 200 \
        --rounds "$(rounds 10 2)"

    startup=("$bin/zarvo-bench-startup" --client "$bin/zarvo-bench-startup-client"
        --empty "$bin/zarvo-bench-startup-empty" --label "$bin/zarvo-bench-startup-label" --phases "$bin/zarvo-bench-startup-phases" --runs "$(rounds 40 3)")
    "${startup[@]}"
    if command -v xvfb-run >/dev/null; then
        xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "${startup[@]}"
    else
        echo
        echo "== Start-up under Xvfb: skipped, xvfb-run is not installed"
    fi

    if [ -n "$python" ]; then
        peer=("$bin/zarvo-bench-peer" --python "$python" --script "$PWD/bench/peer_pymodbus.py")
        "${peer[@]}" --config "$work/plain.ini" --blocks 4 --count "$(rounds 250 20)"
        echo
        echo "   (the same on the paced simulator, 19200 baud: both against a real line's time)"
        "${peer[@]}" --config "$work/paced.ini" --blocks 2 --count "$(rounds 100 5)"
    else
        echo
        echo "== A peer: skipped, no python3 with pymodbus (Debian: python3-pymodbus)"
    fi
} 2>&1 | grep -v '^QStandardPaths: ' | tee "$results"
status=${PIPESTATUS[0]}
set -e
echo
if [ "$status" -ne 0 ]; then
    echo "bench: a benchmark failed (exit status $status); the figures so far are in $results" >&2
    exit "$status"
fi
echo "bench: figures written to $results"
