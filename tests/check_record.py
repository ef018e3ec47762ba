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

A record ended when the session that wrote it did: its last line is whole, its
last `monitoring` line is `false` and every run has its end. Otherwise it was
cut (the program was killed, the machine stopped, the disk filled up): its last
line may be half a line, which is left out, and the runs it holds without an end
are counted as unended rather than reported as faults. `gap` lines (events the
server did not deliver) are counted, not taken for runs.

Prints one JSON object on standard output: the number of runs, of each end (the
dropped ones by reason), of runs with a latency, of unended runs, the events
the gap lines tell of, and "end": "ended", "cut" or "empty" (no lines at all).

Exit status: 0 when the record adds up and ended (or is empty); 1 after printing
every fault on standard error; 2 for a wrong command line or a file that cannot
be read; 3 when the record adds up but was cut.
"""

import collections
import json
import sys

RUN_TYPES = {"match", "command", "delay", "complete", "stopped", "dropped"}
END_TYPES = {"complete", "stopped", "dropped"}
DROP_REASONS = {"stop", "disconnect", "lost", "no-thread"}


def read_lines(data):
    """The lines of a record's bytes as (number, object) pairs, the faults of the
    lines that are no JSON object, and the text of a last line without its line
    end (None when the record ends in a whole line)."""
    texts = data.split(b"\n")
    half = texts.pop()  # what follows the last line end
    lines, faults = [], []
    for number, text in enumerate(texts, 1):
        if not text.strip():
            continue
        try:
            line = json.loads(text.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            line = None
        if not isinstance(line, dict):
            faults.append(f"line {number}: not a JSON object")
            continue
        lines.append((number, line))
    return lines, faults, (half.decode("utf-8", "replace") if half.strip() else None)


def check(lines, half_line=None, blank=False):
    """The faults and the summary of a record's lines; half_line is the text of a
    last line without its end, blank tells a file without a single line."""
    faults = []
    runs = collections.OrderedDict()  # (event, run) -> its lines in file order
    matched_runs = collections.defaultdict(list)  # event -> run numbers of its matches
    gaps = 0
    last_monitoring = None
    for number, line in lines:
        kind = line.get("type")
        if not isinstance(line.get("time_us"), int):
            faults.append(f"line {number}: no time_us")
        if kind == "monitoring":
            last_monitoring = line.get("on")
        if kind == "gap":
            count = line.get("count")
            if isinstance(count, int) and not isinstance(count, bool) and count > 0:
                gaps += count
            else:
                faults.append(f"line {number}: gap with count {count!r}")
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

    unended = [key for key, own in runs.items()
               if not any(line["type"] in END_TYPES for line in own)]
    if not lines and half_line is None and blank:
        ending = "empty"
    elif half_line is None and last_monitoring is False and not unended:
        ending = "ended"
    else:
        ending = "cut"

    ends = collections.Counter()
    dropped = collections.Counter()
    latencies = {}
    for (event, run), own in runs.items():
        name = f"event {event} run {run}"
        kinds = [line["type"] for line in own]
        if ending == "cut" and (event, run) in unended:
            continue  # its end was never written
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
        "unended": len(unended) if ending == "cut" else 0,
        "gaps": gaps,
        "end": ending,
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
    try:
        with open(arguments[1], "rb") as record:
            data = record.read()
    except OSError as error:
        print(f"{arguments[1]}: {error.strerror}", file=sys.stderr)
        return 2
    lines, faults, half_line = read_lines(data)
    more_faults, summary = check(lines, half_line, not data.strip())
    faults += more_faults
    for fault in faults:
        print(fault, file=sys.stderr)
    if summary["end"] == "cut":
        how = ("its last line is cut short" if half_line is not None else
               "the session did not end" if summary["unended"] == 0 else
               f"{summary['unended']} runs have no end")
        print(f"{arguments[1]}: the record was cut: {how}", file=sys.stderr)
    print(json.dumps(summary, sort_keys=True))
    if faults:
        return 1
    return 3 if summary["end"] == "cut" else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
