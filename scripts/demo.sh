#!/usr/bin/env bash
# Builds everything, starts the controller simulator on a pseudo-terminal, points
# port 1 of the link at it and opens the client's window. Click Open, then try
# every frame. The simulator stops when the window closes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "demo: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "demo: run it from a desktop session, or headless under a virtual X server:" >&2
    echo "demo:     xvfb-run -a scripts/demo.sh" >&2
    exit 1
fi

work=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

build/bin/zarvo-sim --write-config "$work/link.ini" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    [ -s "$work/link.ini" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; exit 1; }
    sleep 0.05
done
[ -s "$work/link.ini" ] || { echo "demo: the simulator did not come up" >&2; cat "$work/sim.log" >&2; exit 1; }
cat "$work/sim.log"
echo "demo: port 1 now reaches the simulator; click Open in the window."

ZARVO_LINK_CONFIG="$work/link.ini" build/bin/zarvo-client
