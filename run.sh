#!/usr/bin/env bash
# Builds Zelvane when needed, starts the server simulator with demo events on the
# loopback address in the background, and then the window. Closing the window
# stops the simulator.
#   ./run.sh                     simulator on 127.0.0.1:7313 (the window's "localhost")
#   ZELVANE_SIM_PORT=7400 ./run.sh
#                                another port: type localhost:7400 into the window
#   ZELVANE_BUILD_DIR=dir ./run.sh
#                                build into (and run from) another build folder
# The window keeps its log files and LastZelvane.cfg in the directory you start
# it from. ./test.sh installs the packages the build needs.
set -euo pipefail
start_dir="$PWD"
cd "$(dirname "$0")"
repo="$PWD"
build="${ZELVANE_BUILD_DIR:-$repo/build}"
port="${ZELVANE_SIM_PORT:-7313}"

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target zelvane zelvane-sim

scratch="$(mktemp -d)"
sim_log="$scratch/zelvane-sim.log"
sim_pid=""
tail_pid=""
stop_simulator() {
    [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null || true
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap stop_simulator EXIT
trap 'exit 130' INT TERM

"$build/simulator/zelvane-sim" --bind 127.0.0.1 --port "$port" --demo </dev/null >"$sim_log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
    grep -q '^listening on' "$sim_log" && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        cat "$sim_log" >&2
        echo "run.sh: the simulator did not start (is port $port in use?)" >&2
        exit 1
    fi
    sleep 0.1
done
# The simulator's events and the commands it receives, shown as they happen.
tail --pid="$sim_pid" -n +1 -f "$sim_log" | sed -u 's/^/[zelvane-sim] /' &
tail_pid=$!

cd "$start_dir"
"$build/ui/zelvane"
