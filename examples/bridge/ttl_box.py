#!/usr/bin/env python3
"""A TTL box behind zelvane-bridge: a working example, and a template for your own adapter.

zelvane-bridge starts this program (--exec) and talks to it in lines of text:

  what the program prints on standard output goes to the bridge
      event STRING ID TTL   an event for Zelvane; STRING in double quotes if it holds blanks
      ok TEXT               the answer to a command: done (Zelvane's reply is the whole line)
      error TEXT            the answer to a command: failed
      # TEXT                a comment; the bridge ignores it
  each command Zelvane sends arrives as one line on standard input
  what the program prints on standard error shows in the bridge's output, behind its name

The bridge waits for the ok/error answers only when started with --ack; answer every
command anyway, in order, so that both ways work. Flush after every line.

With zelvane-bridge --ack --numbered, each command arrives with its number in front,
"N COMMAND", and its answer names the same number: "ok N TEXT" or "error N TEXT". Then an
answer that comes late, or twice, can never be taken for another command's. Start this
box with --numbered to speak that way:

    zelvane-bridge --ack --numbered --exec examples/bridge/ttl_box.py --numbered

This box has no hardware. It pretends that its inputs are pulsed in turn, one every
--period seconds (high, and low again a moment later), and keeps its outputs in memory. For a real device, replace read_next_edge() and
set_output() with calls to your device (its serial protocol, its SDK, GPIO) and keep the rest.

    zelvane-bridge --ack --exec examples/bridge/ttl_box.py
"""

import argparse
import sys
import threading
import time

INPUTS = ["Lever", "Lick", "Beam", "Door"]  # event STRING for input 1, 2, ...
OUTPUT_COUNT = 4

print_lock = threading.Lock()  # the two threads below must not mix their lines


def send(line):
    with print_lock:
        print(line, flush=True)


def note(text):
    """A message for the person running the bridge."""
    print(text, file=sys.stderr, flush=True)


# ---- The device: replace these two with your hardware ----

levels = [0] * len(INPUTS)
outputs = [0] * OUTPUT_COUNT


def read_next_edge(period, edge_number):
    """Waits for the next input edge and returns (input number from 1, new level)."""
    channel = (edge_number // 2) % len(INPUTS)
    level = 1 - edge_number % 2  # a pulse: rising, then falling
    time.sleep(period * (0.9 if level else 0.1))
    levels[channel] = level
    return channel + 1, level


def set_output(number, level):
    outputs[number - 1] = level


# ---- Events: device to Zelvane ----


def report_edges(period, count):
    edge = 0
    while count == 0 or edge < count:
        number, level = read_next_edge(period, edge)
        # ID is the input's number and TTL its new level, so that an event table
        # can tell a rising edge (TTL 1) from a falling one (TTL 0).
        send(f'event "{INPUTS[number - 1]}" {number} {level}')
        edge += 1


# ---- Commands: Zelvane to device ----


def output_number(word):
    number = int(word)
    if not 1 <= number <= OUTPUT_COUNT:
        raise ValueError(f"no output {number}")
    return number


def handle_command(line):
    """Does what one command asks and returns its answer line."""
    words = line.split()
    if not words:
        return "error empty command"
    name, arguments = words[0].lower(), words[1:]
    try:
        if name == "-setoutput" and len(arguments) == 2:
            number, level = output_number(arguments[0]), int(arguments[1]) != 0
            set_output(number, int(level))
            return f"ok output {number} {'on' if level else 'off'}"
        if name == "-pulse" and len(arguments) == 2:
            number, milliseconds = output_number(arguments[0]), int(arguments[1])
            set_output(number, 1)
            time.sleep(milliseconds / 1000)
            set_output(number, 0)
            return f"ok pulse {number} {milliseconds} ms"
        if name == "-outputs" and not arguments:
            return "ok outputs " + "".join(str(level) for level in outputs)
    except ValueError as problem:
        return f"error {problem}"
    return "error unknown command: " + line


def numbered_answer(line):
    """Answers a numbered command "N COMMAND" with "ok N TEXT" or "error N TEXT"."""
    number, _, command = line.partition(" ")
    kind, _, text = handle_command(command).partition(" ")
    return f"{kind} {number} {text}"


def main():
    parser = argparse.ArgumentParser(description="A pretend TTL box for zelvane-bridge.")
    parser.add_argument("--period", type=float, default=1.0,
                        help="seconds between input pulses (default 1)")
    parser.add_argument("--count", type=int, default=0,
                        help="stop reporting after this many edges (default: never)")
    parser.add_argument("--numbered", action="store_true",
                        help="commands come numbered (zelvane-bridge --numbered)")
    options = parser.parse_args()

    note(f"TTL box ready: inputs {', '.join(INPUTS)}; outputs 1-{OUTPUT_COUNT}")
    send("# commands: -SetOutput N 0|1, -Pulse N MS, -Outputs")
    threading.Thread(target=report_edges, args=(options.period, options.count),
                     daemon=True).start()
    answer = numbered_answer if options.numbered else handle_command
    for line in sys.stdin:  # ends when the bridge goes
        send(answer(line.rstrip("\r\n")))


if __name__ == "__main__":
    main()
