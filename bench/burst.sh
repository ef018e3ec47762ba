#!/usr/bin/env bash
# A device's burst through the bridge to zelvane-run: COUNT events written at
# once by a program behind zelvane-bridge --exec, a setup that answers each one
# with a command, a session record. Prints how many matched and how many the
# server told zelvane-run it left out, and checks that they add up to COUNT.
#   bench/burst.sh [BUILD] [COUNT...]      (defaults: build, 50000 300000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
shift || true
counts=("$@")
((${#counts[@]})) || counts=(50000 300000)

work=$(mktemp -d)
trap 'kill $(jobs -p) 2> /dev/null || true; rm -rf "$work"' EXIT
printf -- '-AddEvent "Burst" "" ""\r\n\t-AddEventResponse 0 Tick\r\n' > "$work/setup.cfg"

for count in "${counts[@]}"; do
    # The device: waits until its bridge has a client monitoring, then writes
    # every event at once and stays until the bridge ends it.
    cat > "$work/device.sh" << EOF
#!/usr/bin/env bash
while [ ! -e "$work/go" ]; do sleep 0.05; done
awk 'BEGIN { for (i = 0; i < $count; ++i) print "event Burst 1 1" }'
exec sleep 3600
EOF
    chmod +x "$work/device.sh"
    rm -f "$work/go" "$work/record.jsonl"
    "$build/bridge/zelvane-bridge" --port 0 --exec "$work/device.sh" \
        > "$work/bridge.out" 2> "$work/bridge.err" &
    bridge=$!
    for _ in $(seq 100); do
        grep -q '^listening on' "$work/bridge.out" && break
        sleep 0.05
    done
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/bridge.out")
    "$build/runner/zelvane-run" --server "127.0.0.1:$port" --quiet --log-dir "$work" \
        --record "$work/record.jsonl" --summary "$work/summary.json" "$work/setup.cfg" \
        2> "$work/run.err" &
    run=$!
    for _ in $(seq 200); do
        grep -q '"on": *true' "$work/record.jsonl" 2> /dev/null && break
        sleep 0.05
    done
    touch "$work/go"
    # Done when every event is matched or told of, or nothing moved for 10 s.
    last=-1 still=0
    while :; do
        sleep 1
        seen=$(python3 - "$work/record.jsonl" << 'EOF'
import json, sys
matched = missed = 0
for text in open(sys.argv[1], encoding="utf-8"):
    if not text.endswith("\n"):
        break
    line = json.loads(text)
    if line["type"] == "match":
        matched += 1
    elif line["type"] == "gap":
        missed += line["count"]
print(matched, missed)
EOF
)
        read -r matched missed <<< "$seen"
        ((matched + missed >= count)) && break
        if ((matched + missed == last)); then
            ((++still >= 10)) && break
        else
            still=0
        fi
        last=$((matched + missed))
    done
    kill -TERM "$run"
    wait "$run" || true
    kill -TERM "$bridge"
    wait "$bridge" || true
    gaps=$(grep -c '"type": *"gap"' "$work/record.jsonl" || true)
    echo "burst of $count: $matched matched, $missed not delivered (told in $gaps gap line(s));" \
        "$((count - matched - missed)) unaccounted"
done
