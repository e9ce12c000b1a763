"""Zeb's speed beside nginx and HAProxy, and how it scales. Run by scripts/bench."""

import argparse
import contextlib
import functools
import http.client
import math
import random
import re
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import servers

KIB, MIB = 1 << 10, 1 << 20


def varint(number):
    return bytes([number & 0x7F | 0x80]) + varint(number >> 7) if number > 0x7F else bytes([number])


def field(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


class Echo:
    """A call with one array of doubles, and the result that returns it."""

    def __init__(self, doubles):
        elements = random.randbytes(8) if doubles == 1 else random.randbytes(8 * KIB) * (doubles // KIB)
        array = b"\x08\x09" + field(2, varint(1) + varint(doubles)) + field(25, field(1, elements))
        self.params = b"\x08\x01" + field(2, array)
        self.result = field(1, array)

    def reply_of(self, server):
        return self.result if server.returns_results else self.params

    def make(self, server):
        with contextlib.closing(http.client.HTTPConnection("127.0.0.1", server.port)) as connection:
            connection.request("POST", "/calc/echo", self.params)
            if connection.getresponse().read() != self.reply_of(server):
                raise SystemExit(f"a wrong reply from {server.name}")


def run_wrk(server, call, connections, seconds, path="/calc/echo", calls=None, prefix=()):
    """Calls a second, the 99th percentile in milliseconds, and the number of calls made. With
    `calls`, each of wrk's threads makes its share and then waits for the time to run out; `prefix`
    is a command that runs wrk."""
    threads = min(2, connections)
    limit = [str(calls // threads)] if calls else []
    with tempfile.TemporaryDirectory() as folder:
        body, reply = Path(folder, "body"), Path(folder, "reply")
        body.write_bytes(call.params)
        reply.write_bytes(call.reply_of(server))
        output = subprocess.check_output(
            [*prefix, "wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s",
             "-s", Path(__file__).with_name("call.lua"), f"http://127.0.0.1:{server.port}{path}",
             "--", body, reply, *limit], text=True)
    rate, p99, bad, made = map(float, output.splitlines()[-1].split())
    if bad or not rate:
        raise SystemExit(f"{bad:.0f} bad replies from {server.name}:\n{output}")
    return rate, p99 / 1000, made


def run_load(server, call, connections, seconds, **how):
    """Calls a second, and the 99th percentile in milliseconds."""
    return run_wrk(server, call, connections, seconds, **how)[:2]


def system_calls_per_call(server, call, connections, calls, rate):
    """The system calls of the server's front process for each of `calls` calls, or None where perf
    may not count them. wrk runs on after its last call, so it is given about twice the time that
    they take at `rate`."""
    seconds = math.ceil(2 * calls / rate)
    with tempfile.NamedTemporaryFile("r") as counts:
        perf = ["perf", "stat", "-x,", "-o", counts.name, "-e", "raw_syscalls:sys_enter",
                "-p", str(server.pid), "--"]
        try:
            made = run_wrk(server, call, connections, seconds, calls=calls, prefix=perf)[2]
        except subprocess.CalledProcessError:
            return None
        count = next(line.split(",")[0] for line in counts if "sys_enter" in line)
    return int(count) / made if count.isdigit() else None


CALLGRIND = ["valgrind", "--quiet", "--tool=callgrind", "--instr-atstart=no", "--separate-threads=yes"]


def instructions_per_call(start, call, connections):
    """The instructions of the busiest thread of a server for each call, counted by callgrind once
    a warm-up is over. Unlike a time, a count holds on a machine that other work shares. The count
    takes in the setting up of the connections, so each makes 300 calls or more, over which that
    weighs little. `start(prefix)` starts the server under a profiler."""
    calls = max(2_000, 300 * connections)
    with tempfile.TemporaryDirectory() as folder:
        counts = Path(folder, "counts")
        with start(prefix=[*CALLGRIND, f"--callgrind-out-file={counts}.%p"]) as server:
            rate = run_wrk(server, call, connections, 2)[0]

            def control(*command):
                subprocess.run(["callgrind_control", *command, str(server.pid)], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            control("--instr=on")
            control("--zero")
            made = run_wrk(server, call, connections, math.ceil(2 * calls / rate), calls=calls)[2]
            control("--dump")
        # The dump is the first part of the profile: one file for each thread.
        totals = [re.search(r"^(?:totals|summary): (\d+)", path.read_text(), re.MULTILINE)
                  for path in Path(folder).glob("counts.*.1-*")]
    return max(int(total[1]) for total in totals if total) / made


class Progress:
    """A line on standard error as each load starts, since a load runs for a minute or more."""

    def __init__(self, loads):
        self.loads, self.started = loads, 0

    def start(self, title):
        self.started += 1
        left = self.loads - self.started
        print(f"[{self.started}/{self.loads}] {title}; {left} more to come", file=sys.stderr,
              flush=True)


PEER_LOADS = [("one double, 64 connections", 1, 64, 20_000),
              ("one double, 1 connection", 1, 1, 20_000),
              ("1 MiB of doubles, 8 connections", MIB // 8, 8, 1_000)]
SCALE_LOADS = 3  # worker scaling, memory, start


def take_turns(contestants, options, *load, **how):
    """The medians of `run_load` for each of the named servers."""
    runs = {name: [] for name in contestants}
    for _ in range(options.rounds):
        for name, server in contestants.items():
            runs[name].append(run_load(server, *load, options.seconds, **how))
    return {name: tuple(map(statistics.median, zip(*figures))) for name, figures in runs.items()}


def compare_with_peers(options, progress):
    tree = options.tree
    uncounted = False
    with contextlib.ExitStack() as stack:
        contestants = {name: stack.enter_context(server) for name, server in [
            ("Zeb", servers.zeb(tree)), ("nginx", servers.nginx(tree)),
            ("HAProxy", servers.haproxy(tree)), ("Zeb, 4 I/O threads", servers.zeb(tree, threads=4))]}
        for title, doubles, connections, calls in PEER_LOADS:
            progress.start(title)
            call = Echo(doubles)
            medians = take_turns(contestants, options, call, connections)
            print(f"\n{title:<34}{'calls/s':>9}{'p99, ms':>9}{'Zeb is':>9}{'syscalls':>10}"
                  f"{'instr.':>9}")
            for name, (rate, p99) in medians.items():
                ratio = "" if name.startswith("Zeb") else f"{medians['Zeb'][0] / rate:.2f}x"
                per_call = system_calls_per_call(contestants[name], call, connections, calls, rate)
                uncounted |= per_call is None
                counted = "-" if per_call is None else f"{per_call:.2f}"
                instructions = "-"
                if name == "Zeb" and doubles == 1:
                    started = functools.partial(servers.zeb, tree)
                    instructions = f"{instructions_per_call(started, call, connections):,.0f}"
                print(f"  {name:<32}{rate:>9,.0f}{p99:>9.2f}{ratio:>9}{counted:>10}{instructions:>9}",
                      flush=True)
            if doubles == 1:
                started = functools.partial(servers.relay, tree, call.result)
                print(f"  {'a bare relay on the same Asio':<32}{'-':>9}{'-':>9}{'':>9}{'-':>10}"
                      f"{instructions_per_call(started, call, connections):>9,.0f}", flush=True)
    print("\nsyscalls: those of the process that takes the connections, for each call")
    print("instr.: the instructions of its busiest thread for each call, counted by callgrind")
    if uncounted:
        print("  -: perf may not count them here; run as root, or set kernel.perf_event_paranoid to -1")


def report(what, figure, unit, goal):
    print(f"  {what:<56}{figure:>7.2f} {unit:<4} ({goal})", flush=True)


def measure_worker_scaling(options, progress):
    progress.start("a 5 ms function, 4 workers against 1")
    with servers.zeb(options.tree, workers=1) as one, servers.zeb(options.tree) as four:
        medians = take_turns({1: one, 4: four}, options, Echo(1), 16, path="/busy/compute")
    report("a 5 ms function, 4 workers against 1", medians[4][0] / medians[1][0], "x", "at least 3.8")


def measure_memory(options, progress):
    progress.start("the memory of the master: idle, streaming, and holding idle connections")
    count = 10_000
    hard_limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard_limit, hard_limit))

    with servers.zeb(options.tree) as zeb, contextlib.ExitStack() as connections:
        Echo(1).make(zeb)
        idle = zeb.memory()
        report("the idle master", idle / MIB, "MiB", "under 30")

        Echo(256 * MIB // 8).make(zeb)
        report("its growth while 256 MiB stream through", (zeb.memory("VmHWM") - idle) / MIB, "MiB",
               "under 4")

        # Each has made a call that filled its receive buffer, and then stays.
        call = Echo(4 * KIB)
        head = b"POST /calc/echo HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(call.params)
        for _ in range(count):
            connection = connections.enter_context(socket.create_connection(("127.0.0.1", zeb.port)))
            connection.sendall(head + call.params)
            with http.client.HTTPResponse(connection) as response:
                response.begin()
                if response.read() != call.result:
                    raise SystemExit(f"a wrong reply from {zeb.name}")
        report(f"its growth for each of {count:,} idle connections", (zeb.memory() - idle) / count / KIB,
               "KiB", "at most 64")


def measure_start(options, progress):
    progress.start("the time from launch to the first answer")
    def seconds_to_first_answer():
        with servers.zeb(options.tree) as zeb:
            Echo(1).make(zeb)
            return time.monotonic() - zeb.launched

    times = [seconds_to_first_answer() for _ in range(9)]
    report("from launch to the first answer", statistics.median(times) * 1000, "ms", "under 200")


def main():
    parser = argparse.ArgumentParser(prog="scripts/bench", description=__doc__)
    parser.add_argument("tree", type=lambda path: Path(path).resolve(), help=argparse.SUPPRESS)
    parser.add_argument("--seconds", type=int, default=3, help="the length of one turn")
    parser.add_argument("--rounds", type=int, default=5, help="the turns that each server takes")
    options = parser.parse_args()

    progress = Progress(len(PEER_LOADS) + SCALE_LOADS)
    compare_with_peers(options, progress)
    print("\nScale", flush=True)
    measure_worker_scaling(options, progress)
    measure_memory(options, progress)
    measure_start(options, progress)


if __name__ == "__main__":
    main()
