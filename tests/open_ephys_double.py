#!/usr/bin/python3
"""A stand-in for Open Ephys GUI's two ZeroMQ plugins, for the tests and the benchmark.

Event Broadcaster: a PUB socket (an XPUB, which sends the same frames and also tells when a
subscriber has joined) publishing each event as two frames, a 2-byte little-endian type (0 TTL,
1 spike) and the event's JSON. Network Events: a socket that answers REQ clients as a REP
socket does (a ROUTER, so that a request can be left unanswered), with the GUI's command table.

Standard output: "events on PORT" and "commands on PORT", then "ready". The log (--log) gets
one flushed line per happening, the time in microseconds since the epoch first:

    TIME subscribed                 a subscriber joined the events
    TIME command TEXT               a request arrived (TEXT as received)
    TIME reply TEXT                 its reply went out
    TIME unanswered TEXT            a request left without a reply (noreply)
    TIME published ttl LINE STATE   an event went out (also spike ELECTRODE SORTED_ID)
    TIME restarted                  both sockets are bound again after a restart

Lines on standard input drive it:

    ttl LINE STATE                  publish a TTL event (LINE as the JSON holds it: 0-based)
    spike ELECTRODE SORTED_ID       publish a spike (ELECTRODE a name without blanks)
    bad binary|type|json|keys|frames  publish a message the link cannot read
    slow MS                         reply MS milliseconds late from now on (0: at once)
    noreply N                       leave the next N requests without a reply
    restart                         close both sockets, wait --restart-gap ms, bind again
    quit                            end (so does the end of standard input)

It needs Debian's python3-zmq: run it with /usr/bin/python3.
"""

import argparse
import json
import os
import socket
import sys
import time

import zmq

TTL_TYPE = (0).to_bytes(2, "little")
SPIKE_TYPE = (1).to_bytes(2, "little")
SAMPLE_RATE = 30000.0


def now_us():
    return time.time_ns() // 1000


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8") if path else None

    def write(self, text, at=None):
        if self.file:
            self.file.write("%d %s\n" % (now_us() if at is None else at, text))
            self.file.flush()


class Acquisition:
    """The GUI's state as Network Events sees and changes it."""

    def __init__(self, acquiring, record_dir):
        self.acquiring = acquiring
        self.recording = False
        self.record_dir = record_dir
        self.recording_number = 0
        self.started = time.monotonic()

    def sample_number(self):
        return int((time.monotonic() - self.started) * SAMPLE_RATE)


def parse_parameters(words):
    parameters = {}
    for word in words:
        key, _, value = word.partition("=")
        parameters[key.lower()] = value
    return parameters


def answer(request, state):
    """The reply to one request, and a TTL line and state to make, if any."""
    words = request.split()
    if not words:
        return "NotHandled", None
    command = words[0].lower()
    parameters = parse_parameters(words[1:])
    if command == "startacquisition":
        state.acquiring = True
        return "StartedAcquisition", None
    if command == "stopacquisition":
        state.acquiring = state.recording = False
        return "StoppedAcquisition", None
    if command == "startrecord":
        if state.recording:
            return "NotHandled", None
        state.acquiring = state.recording = True
        state.recording_number += 1
        if "recdir" in parameters:
            state.record_dir = parameters["recdir"]
        return "StartedRecording", None
    if command == "stoprecord":
        state.recording = False
        return "StoppedRecording", None
    if command == "isacquiring":
        return "1" if state.acquiring else "0", None
    if command == "isrecording":
        return "1" if state.recording else "0", None
    if command == "getrecordingpath":
        return state.record_dir, None
    if command == "getrecordingnumber":
        return str(state.recording_number), None
    if command == "getexperimentnumber":
        return "1", None
    if command == "getnodeid":
        return "101", None
    if command == "ttl":
        try:
            line = int(parameters.get("line", "1"))
            ttl_state = 1 if int(parameters.get("state", "0")) else 0
        except ValueError:
            return "InvalidChannel", None
        if not 1 <= line <= 256:
            return "InvalidChannel", None
        made = (line - 1, ttl_state) if state.acquiring else None
        return "TTLHandled: Line=%d State=%d" % (line, ttl_state), made
    return "NotHandled", None


def ttl_json(state, line, rising):
    return json.dumps({
        "event_type": "ttl", "stream": "example_data", "source_node": 100,
        "sample_rate": SAMPLE_RATE, "channel_name": "TTL Line %d" % (line + 1),
        "sample_number": state.sample_number(), "line": line, "state": bool(rising)})


def spike_json(state, electrode, sorted_id):
    return json.dumps({
        "event_type": "spike", "stream": "example_data", "source_node": 102,
        "electrode": electrode, "num_channels": 4, "sample_rate": SAMPLE_RATE,
        "sample_number": state.sample_number(), "sorted_id": sorted_id,
        "amp1": 61.2, "amp2": 40.0, "amp3": 12.5, "amp4": 8.25})


BAD_MESSAGES = {
    # The raw binary format: a header of bytes, not JSON.
    "binary": [TTL_TYPE, bytes([0, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0])],
    "type": [(7).to_bytes(2, "little"), b'{"event_type": "other"}'],
    "json": [TTL_TYPE, b"{not json"],
    "keys": [TTL_TYPE, b'{"event_type": "ttl", "stream": "example_data"}'],
    "frames": [TTL_TYPE],
}


def bind(sock, port, move_up):
    """Binds to port on loopback (0: a free one); with move_up, tries the next ones up
    while a port is taken, as Event Broadcaster does. Returns the port bound."""
    if port == 0:
        return sock.bind_to_random_port("tcp://127.0.0.1")
    for candidate in range(port, port + (20 if move_up else 1)):
        try:
            sock.bind("tcp://127.0.0.1:%d" % candidate)
            return candidate
        except zmq.ZMQError:
            continue
    raise SystemExit("open_ephys_double: port %d is taken" % port)


class Double:
    def __init__(self, options):
        self.options = options
        self.log = Log(options.log)
        self.state = Acquisition(options.acquiring, options.record_dir)
        self.context = zmq.Context()
        self.events_port = options.events_port
        self.commands_port = options.commands_port
        self.slow_ms = options.slow_reply
        self.unanswered_left = 0
        self.never_reply = options.no_reply
        self.due = []  # (time, identity, reply) of slow replies
        self.taken = None
        if options.take_port:
            # Another program holding a port: it accepts connections and never speaks.
            self.taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.taken.bind(("127.0.0.1", options.take_port))
            self.taken.listen(16)
        self.open()

    def open(self):
        self.events = self.context.socket(zmq.XPUB)
        self.events.setsockopt(zmq.LINGER, 0)
        self.events.setsockopt(zmq.XPUB_VERBOSE, 1)
        self.events_port = bind(self.events, self.events_port, True)
        self.commands = self.context.socket(zmq.ROUTER)
        self.commands.setsockopt(zmq.LINGER, 0)
        self.commands_port = bind(self.commands, self.commands_port, False)

    def close(self):
        self.events.close(0)
        self.commands.close(0)
        self.due = []

    def publish(self, frames, what):
        # Stamped as it leaves, like a command as it arrives: the two bound the road.
        at = now_us()
        self.events.send_multipart(frames)
        self.log.write("published " + what, at)

    def on_subscription(self):
        message = self.events.recv()
        if message[:1] == b"\x01":
            self.log.write("subscribed")

    def on_request(self):
        frames = self.commands.recv_multipart()
        # From a REQ: its identity, an empty delimiter, the request.
        identity, body = frames[:-1], frames[-1]
        text = body.decode("utf-8", "replace")
        self.log.write("command " + text)
        reply, made = answer(text, self.state)
        if self.never_reply or self.unanswered_left > 0:
            self.unanswered_left = max(0, self.unanswered_left - 1)
            self.log.write("unanswered " + text)
        elif self.slow_ms > 0:
            self.due.append((time.monotonic() + self.slow_ms / 1000.0, identity, reply))
        else:
            self.send_reply(identity, reply)
        if made is not None:
            line, rising = made
            self.publish([TTL_TYPE, ttl_json(self.state, line, rising).encode()],
                         "ttl %d %d" % (line, rising))

    def send_reply(self, identity, reply):
        self.commands.send_multipart(identity + [reply.encode()])
        self.log.write("reply " + reply)

    def send_due(self):
        now = time.monotonic()
        for entry in [entry for entry in self.due if entry[0] <= now]:
            self.due.remove(entry)
            self.send_reply(entry[1], entry[2])

    def on_input(self, line):
        words = line.split()
        if not words:
            return True
        if words[0] == "ttl" and len(words) == 3:
            line_number, rising = int(words[1]), 1 if int(words[2]) else 0
            self.publish([TTL_TYPE, ttl_json(self.state, line_number, rising).encode()],
                         "ttl %d %d" % (line_number, rising))
        elif words[0] == "spike" and len(words) == 3:
            self.publish([SPIKE_TYPE, spike_json(self.state, words[1], int(words[2])).encode()],
                         "spike %s %s" % (words[1], words[2]))
        elif words[0] == "bad" and len(words) == 2 and words[1] in BAD_MESSAGES:
            self.publish(BAD_MESSAGES[words[1]], "bad " + words[1])
        elif words[0] == "slow" and len(words) == 2:
            self.slow_ms = int(words[1])
        elif words[0] == "noreply" and len(words) == 2:
            self.unanswered_left = int(words[1])
        elif words[0] == "restart":
            self.close()
            self.log.write("stopped")
            time.sleep(self.options.restart_gap / 1000.0)
            self.state = Acquisition(self.options.acquiring, self.options.record_dir)
            self.open()
            self.log.write("restarted")
        elif words[0] == "quit":
            return False
        else:
            print("open_ephys_double: not understood: " + line.strip(), file=sys.stderr,
                  flush=True)
        return True

    def run(self):
        print("events on %d" % self.events_port, flush=True)
        print("commands on %d" % self.commands_port, flush=True)
        print("ready", flush=True)
        stdin = sys.stdin.fileno()
        pending = b""  # standard input read but not yet a whole line
        while True:
            poller = zmq.Poller()
            poller.register(self.events, zmq.POLLIN)
            poller.register(self.commands, zmq.POLLIN)
            poller.register(stdin, zmq.POLLIN)
            timeout = None
            if self.due:
                timeout = max(0, (min(entry[0] for entry in self.due) - time.monotonic()) * 1000)
            ready = dict(poller.poll(timeout))
            if self.events in ready:
                self.on_subscription()
            if self.commands in ready:
                self.on_request()
            if stdin in ready:
                chunk = os.read(stdin, 4096)
                pending += chunk
                lines = pending.split(b"\n")
                pending = lines.pop()
                if not all(self.on_input(line.decode("utf-8", "replace")) for line in lines):
                    break
                if not chunk:
                    break
            self.send_due()
        self.close()
        self.context.term()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--events-port", type=int, default=5557,
                        help="Event Broadcaster's port (0: a free one); a taken one moves up")
    parser.add_argument("--commands-port", type=int, default=5556,
                        help="Network Events' port (0: a free one)")
    parser.add_argument("--log", help="the file to log to")
    parser.add_argument("--acquiring", action="store_true", help="acquire from the start")
    parser.add_argument("--record-dir", default="/data/open-ephys", help="the recording path")
    parser.add_argument("--slow-reply", type=int, default=0, metavar="MS",
                        help="reply MS milliseconds late")
    parser.add_argument("--no-reply", action="store_true", help="never reply")
    parser.add_argument("--restart-gap", type=int, default=300, metavar="MS",
                        help="how long a restart keeps the sockets closed")
    parser.add_argument("--take-port", type=int, default=0, metavar="PORT",
                        help="hold PORT with a listener that never speaks, as another program")
    Double(parser.parse_args()).run()


if __name__ == "__main__":
    main()
