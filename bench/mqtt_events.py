#!/usr/bin/python3
"""corvex watch --mqtt on the loopback address: the time from a tap (a card
inserted through the simulator's control socket) to a subscriber
(mosquitto_sub) receiving its event, and the events per second one watch
sustains over 8 simulated readers.

    bench/mqtt_events.py BUILD_DIR [--taps N] [--seconds S]

A private Mosquitto is started on a free port and stopped at the end; so
are the simulators, the watch and the subscriber. Each tap waits a random
part of the watch's period first, so that taps fall anywhere between two
scans, as a person's do. The time to the watch's own output line is shown
beside the subscriber's, which tells the scan's share from the broker's.
"""
import argparse
import os
import random
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def field(path, command):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall(command.encode() + b"\n")
        answer = s.makefile().readline().strip()
    if answer != "ok":
        raise RuntimeError(f"{command}: {answer}")


class Lines:
    """The lines of a child's output, each with the time it was read."""

    def __init__(self, process):
        self.process = process
        self.pending = b""

    def next(self, timeout=10.0):
        end = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise RuntimeError("no line in time")
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise RuntimeError("the output ended")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return time.monotonic(), line.decode()


def start(argv, stdout=subprocess.PIPE, **kwargs):
    return subprocess.Popen(argv, stdout=stdout, **kwargs)


def simulator(build, control):
    sim = start([f"{build}/sim/corvex-sim", "--no-card", "--classic=1k",
                 "--sam=none", f"--control={control}"])
    port = sim.stdout.readline().decode().strip()
    return sim, port


def stop(processes):
    for p in processes:
        if p.poll() is None:
            p.terminate()
    for p in processes:
        p.wait(timeout=20)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--taps", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=15.0)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    tool = f"{build}/tools/corvex/corvex"
    broker = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
    work = tempfile.mkdtemp(prefix="corvex-mqtt-bench-")
    port = free_port()
    with open(f"{work}/mosquitto.conf", "w") as conf:
        conf.write(f"listener {port} 127.0.0.1\nallow_anonymous true\n"
                   "persistence false\nuser root\nlog_dest none\n")
    children = []
    try:
        children.append(subprocess.Popen([broker, "-c", f"{work}/mosquitto.conf"],
                                         stderr=subprocess.DEVNULL))
        for _ in range(500):
            try:
                socket.create_connection(("127.0.0.1", port), 0.1).close()
                break
            except OSError:
                time.sleep(0.01)
        url = f"mqtt://127.0.0.1:{port}/bench"

        def subscriber():
            sub = start(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port),
                         "-q", "1", "-t", "bench/+/event", "-F", "%t %p"])
            children.append(sub)
            time.sleep(0.5)  # its SUBACK: nothing before it is wanted anyway
            return Lines(sub)

        print(f"== tap to subscriber, {args.taps} taps on one reader")
        for period in (20, 500):
            control = f"{work}/field-{period}"
            sim, tty = simulator(build, control)
            children.append(sim)
            events = subscriber()
            watch = start([tool, "--port", tty, "watch", "--period", str(period),
                           "--mqtt", url, "--mqtt-id", "bench", "--name", "r0"],
                          stderr=subprocess.DEVNULL)
            children.append(watch)
            output = Lines(watch)
            output.next()
            events.next()
            to_line, to_subscriber = [], []
            for _ in range(args.taps):
                field(control, "remove classic")
                output.next()
                events.next()
                time.sleep(random.uniform(0, period / 1000))
                tapped = time.monotonic()
                field(control, "insert classic")
                to_line.append(output.next()[0] - tapped)
                received, line = events.next()
                assert '"event": "arrived"' in line, line
                to_subscriber.append(received - tapped)
            stop([watch, events.process, sim])
            ms = lambda v: f"{v * 1000:.2f} ms"
            print(f"--period {period}: subscriber median {ms(statistics.median(to_subscriber))}, "
                  f"p99 {ms(percentile(to_subscriber, 0.99))}, "
                  f"max {ms(max(to_subscriber))}; watch's own line median "
                  f"{ms(statistics.median(to_line))}, p99 {ms(percentile(to_line, 0.99))}; "
                  f"subscriber - line median "
                  f"{ms(statistics.median(s - l for s, l in zip(to_subscriber, to_line)))}")

        print(f"== events per second, 8 readers in one watch (--period 20), "
              f"{args.seconds:.0f} s, each reader's card toggled as soon as "
              "its last event reached the subscriber")
        sims, ttys, controls = [], [], []
        for i in range(8):
            controls.append(f"{work}/reader-{i}")
            sim, tty = simulator(build, controls[-1])
            children.append(sim)
            sims.append(sim)
            ttys.append(tty)
        events = subscriber()
        argv = [tool]
        for tty in ttys:
            argv += ["--port", tty]
        argv += ["watch", "--period", "20", "--mqtt", url, "--mqtt-id", "bench"]
        for i in range(8):
            argv += ["--name", f"r{i}"]
        watch = start(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(watch)
        for _ in range(8):
            events.next()
        present = [False] * 8
        for i in range(8):
            field(controls[i], "remove classic")
        count = 0
        began = time.monotonic()
        while time.monotonic() - began < args.seconds:
            _, line = events.next()
            reader = int(line.split(" ", 1)[0].split("/")[1][1:])
            count += 1
            field(controls[reader],
                  ("remove" if present[reader] else "insert") + " classic")
            present[reader] = not present[reader]
        elapsed = time.monotonic() - began
        stop([watch, events.process] + sims)
        print(f"{count} events in {elapsed:.1f} s: {count / elapsed:.0f} events/s "
              f"({count / elapsed / 8:.1f} per reader)")
    finally:
        stop([c for c in children if c.poll() is None])
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
