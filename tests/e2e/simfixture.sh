#!/usr/bin/env bash
# Starts or stops a simulator for the end-to-end tests, by its own pid.
#   simfixture.sh start SIM DIR [SIM OPTIONS...]   serves a pty, writes DIR/link.ini
#   simfixture.sh stop DIR
set -euo pipefail
action=$1
case "$action" in
start)
    sim=$2 dir=$3
    shift 3
    rm -rf "$dir" && mkdir -p "$dir"
    setsid "$sim" --write-config "$dir/link.ini" --pid-file "$dir/sim.pid" "$@" \
        </dev/null >"$dir/sim.log" 2>&1 &
    for _ in $(seq 200); do
        [ -s "$dir/link.ini" ] && [ -s "$dir/sim.pid" ] && { cat "$dir/sim.log"; exit 0; }
        sleep 0.025
    done
    echo "the simulator did not come up:" >&2
    cat "$dir/sim.log" >&2
    exit 1
    ;;
stop)
    dir=$2
    [ -s "$dir/sim.pid" ] || exit 0
    pid=$(cat "$dir/sim.pid")
    kill -TERM "$pid" 2>/dev/null || exit 0
    for _ in $(seq 100); do
        # Gone, or a zombie waiting for whoever adopted it to reap it.
        state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || exit 0
        [ "$state" = Z ] && exit 0
        sleep 0.02
    done
    kill -KILL "$pid" 2>/dev/null || true
    echo "the simulator ignored SIGTERM" >&2
    exit 1
    ;;
esac
