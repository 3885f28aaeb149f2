#!/usr/bin/env python3
"""Counts the system calls of the library's exchanges under strace.

Runs `corvex_probe syscalls N` under strace (the calling thread only, so the
in-process reader's calls stay out), then counts the calls between the
probe's markers:
  settled   N block reads, each after an exchange that ended with its reply
  unsettled one block read after a reply that had stray bytes behind it
  opened    N block reads on a reader opened with corvex_open
With --check the exit status says whether every exchange on a settled line,
on the default port and on the opened reader, took exactly one look at the
input queue (FIONREAD), one write, one wait (a ppoll of the reader's epoll
set) and one read, and whether the exchange after stray bytes took at most
one read on top, of what was found queued (77: strace cannot trace here).
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

CALL = re.compile(r"^(\w+)\((.*)")
MARK = re.compile(r"^close\(-(\d+)\)")


def trace(strace, probe, n):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "trace")
        run = subprocess.run(
            [strace, "-qq", "-o", out, probe, "syscalls", str(n)],
            capture_output=True, text=True)
        if not os.path.exists(out) or "ptrace" in run.stderr:
            # strace cannot trace in this environment: not a verdict.
            print(run.stderr, file=sys.stderr)
            sys.exit(77)
        if run.returncode != 0:
            print(run.stdout + run.stderr, file=sys.stderr)
            sys.exit(1)
        with open(out) as f:
            return f.read().splitlines()


def sections(lines):
    """Calls between consecutive markers, keyed by the marker that opens."""
    found = {}
    current = None
    for line in lines:
        mark = MARK.match(line)
        if mark:
            current = int(mark.group(1))
            found[current] = []
            continue
        call = CALL.match(line)
        if current is not None and call:
            name = call.group(1)
            if name == "ioctl" and "TCFLSH" in call.group(2):
                name = "ioctl(TCFLSH)"
            elif name == "ioctl" and "FIONREAD" in call.group(2):
                name = "ioctl(FIONREAD)"
            elif name in ("epoll_pwait2", "ppoll"):
                name = "wait"
            found[current].append(name)
    return found


def show(title, calls, exchanges):
    counts = collections.Counter(calls)
    per = len(calls) / exchanges
    detail = ", ".join(f"{k} {v / exchanges:g}" for k, v in sorted(counts.items()))
    print(f"{title}: {exchanges} exchanges, {len(calls)} calls, "
          f"{per:g} per exchange ({detail})")
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("-n", type=int, default=1000)
    parser.add_argument("--strace", default="strace")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()

    found = sections(trace(args.strace, args.probe, args.n))
    if not {101, 103, 105}.issubset(found):
        print("markers missing from the trace", file=sys.stderr)
        return 1
    settled = show("settled line", found[101], args.n)
    unsettled = show("after stray bytes", found[103], 1)
    opened = show("opened reader, settled line", found.get(105, []), args.n)
    if not args.check:
        return 0
    want = {"ioctl(FIONREAD)": args.n, "write": args.n, "wait": args.n,
            "read": args.n}
    ok = settled == collections.Counter(want)
    ok = ok and opened == collections.Counter(want)
    one = {"ioctl(FIONREAD)": 1, "write": 1, "wait": 1, "read": 1}
    ok = ok and unsettled in (collections.Counter(one),
                              collections.Counter(dict(one, read=2)))
    print("OK" if ok else "FAIL: more calls than FIONREAD, write, wait, read")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
