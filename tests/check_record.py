#!/usr/bin/env python3
"""Checks that a session record adds up, with Python's standard library only.

    check_record.py RECORD.jsonl

Every run (event, run) has one match, its command and delay lines after it, and
exactly one end (complete, stopped or dropped) after them (the --on-stop run,
whose event is null, has no match); an event's runs are
numbered 0, 1, 2, ... in the order of its matches; a dropped run sent nothing;
the stamps of a run never go backwards (record_us <= received_us <= match <=
first command <= its reply); a command's status is 0 or 1 when it was answered
and null when not. The latency from arrival to first command comes from a join
on (event, run), as docs/session-record.md does it with pandas.

Prints one JSON object on standard output: the number of runs, of each end (the
dropped ones by reason) and of runs with a latency. Exits 1 after printing every
fault on standard error, 0 when the record adds up.
"""

import collections
import json
import sys

RUN_TYPES = {"match", "command", "delay", "complete", "stopped", "dropped"}
END_TYPES = {"complete", "stopped", "dropped"}
DROP_REASONS = {"stop", "disconnect", "lost", "no-thread"}


def read_lines(path):
    with open(path, encoding="utf-8") as record:
        return [json.loads(text) for text in record if text.strip()]


def check(lines):
    faults = []
    runs = collections.OrderedDict()  # (event, run) -> its lines in file order
    matched_runs = collections.defaultdict(list)  # event -> run numbers of its matches
    for number, line in enumerate(lines, 1):
        kind = line.get("type")
        if not isinstance(line.get("time_us"), int):
            faults.append(f"line {number}: no time_us")
        if kind not in RUN_TYPES:
            continue
        key = (line.get("event"), line.get("run"))
        if key[0] is None and kind != "match" and isinstance(key[1], int):
            key = ("on-stop", key[1])  # the --on-stop commands: a run of no event
        elif not all(isinstance(part, int) for part in key):
            faults.append(f"line {number}: {kind} without event and run")
            continue
        runs.setdefault(key, []).append(line)
        if kind == "match":
            matched_runs[key[0]].append(key[1])

    for event, numbers in matched_runs.items():
        if numbers != list(range(len(numbers))):
            faults.append(f"event {event}: matches number their runs {numbers[:10]}...")

    ends = collections.Counter()
    dropped = collections.Counter()
    latencies = {}
    for (event, run), own in runs.items():
        name = f"event {event} run {run}"
        kinds = [line["type"] for line in own]
        if event == "on-stop":
            if "match" in kinds or "dropped" in kinds:
                faults.append(f"{name}: {kinds}")
        elif kinds.count("match") != 1 or kinds[0] != "match":
            faults.append(f"{name}: {kinds.count('match')} match lines, first line {kinds[0]}")
        end_count = sum(kind in END_TYPES for kind in kinds)
        if end_count != 1 or kinds[-1] not in END_TYPES:
            faults.append(f"{name}: {end_count} ends, last line {kinds[-1]}")
            continue
        end = own[-1]
        ends[end["type"]] += 1
        if end["type"] == "dropped":
            dropped[end.get("reason")] += 1
            if end.get("reason") not in DROP_REASONS:
                faults.append(f"{name}: dropped for {end.get('reason')!r}")
            if any(kind in ("command", "delay") for kind in kinds):
                faults.append(f"{name}: dropped after it started")
        faults.extend(check_commands(name, own))
        times = [line["time_us"] for line in own]
        if times != sorted(times):
            faults.append(f"{name}: time_us goes backwards {times}")

    # The join of the documented recipe: the first command of each matched run.
    first_command = {}
    for key, own in runs.items():
        sent = [line["time_us"] for line in own if line["type"] == "command"]
        if sent:
            first_command[key] = min(sent)
    for key, own in runs.items():
        match = own[0]
        if match["type"] != "match" or key not in first_command:
            continue
        name = f"event {key[0]} run {key[1]}"
        stamps = [match.get("record_us"), match.get("received_us"), match["time_us"],
                  first_command[key]]
        if not all(isinstance(stamp, int) for stamp in stamps) or stamps != sorted(stamps):
            faults.append(f"{name}: stamps out of order {stamps}")
        latencies[key] = first_command[key] - match.get("received_us", 0)

    summary = {
        "runs": len(runs),
        "complete": ends["complete"],
        "stopped": ends["stopped"],
        "dropped": dict(sorted(dropped.items())),
        "latencies": len(latencies),
    }
    return faults, summary


def check_commands(name, own):
    faults = []
    last_reply = None  # reply_us of the command before, within the run
    for line in own:
        if line["type"] != "command":
            continue
        if last_reply is not None and line["time_us"] < last_reply:
            faults.append(f"{name}: command sent at {line['time_us']} before the reply "
                          f"before it at {last_reply}")
        last_reply = line.get("reply_us") if line.get("sent") is True else None
        if line.get("sent") is True:
            if line.get("status") not in (0, 1):
                faults.append(f"{name}: answered command with status {line.get('status')!r}")
            if not isinstance(line.get("reply_us"), int) or line["reply_us"] < line["time_us"]:
                faults.append(f"{name}: reply_us {line.get('reply_us')} before {line['time_us']}")
        elif any(line.get(field) is not None for field in ("reply", "status", "reply_us")):
            faults.append(f"{name}: unanswered command with a reply")
    return faults


def main(arguments):
    if len(arguments) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    faults, summary = check(read_lines(arguments[1]))
    for fault in faults:
        print(fault, file=sys.stderr)
    print(json.dumps(summary, sort_keys=True))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
