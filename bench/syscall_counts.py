#!/usr/bin/env python3
"""Counts every system call of the server for requests of the largest size
(`strace -c -f`: all calls, from the exec to the exit, start-up and files
included) and sets them against the goal of one call per frame sent or
received plus 200 for the whole request.

    bench/syscall_counts.py BINARY [BINARY ...]

Each binary (an older build beside a newer one, say) plays, in turn and in
one run: TRANSMIT into a Sidekick file (about 4,391 frames), the same with
every entry before Sidekick's day (each one reported on the console and in
KESTO.LOG), RECEIVE of a Sidekick file, MERGE of a Sidekick file to the
handheld (merge0), the PC (merge1) and both (merge2), and the same five
requests of a text diary. A line per request: the frames, the calls, the
goal and whether the calls are within it. A benchmark, not a test: its exit
status is 0 whatever the counts.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from trace_requests import trace_request  # noqa: E402

REQUESTS = [
    ("transmit", "sidekick", False),
    ("transmit", "sidekick", True),
    ("receive", "sidekick", False),
    ("merge0", "sidekick", False),
    ("merge1", "sidekick", False),
    ("merge2", "sidekick", False),
    ("transmit", "text", False),
    ("receive", "text", False),
    ("merge0", "text", False),
    ("merge1", "text", False),
    ("merge2", "text", False),
]
KINDS = {"text": 0, "sidekick": 1}
ALLOWANCE = 200


def total_calls(report):
    """The calls of strace -c's total line."""
    for line in report.splitlines():
        fields = line.split()
        if fields and fields[-1] == "total":
            return int(fields[3])
    raise RuntimeError("no total in strace's report:\n" + report)


def main():
    binaries = sys.argv[1:]
    if not binaries:
        sys.exit(__doc__)
    print("%-10s %-9s %-9s %7s %7s %7s  %s  %s" %
          ("request", "kind", "entries", "frames", "calls", "goal", "within", "binary"))
    for what, kind, reported in REQUESTS:
        for binary in binaries:
            received, sent, _, _, report, _ = trace_request(
                binary, what, KINDS[kind], ["-c"], reported)
            frames = received + sent
            calls = total_calls(report)
            goal = frames + ALLOWANCE
            print("%-10s %-9s %-9s %7d %7d %7d  %-6s  %s" %
                  (what, kind, "reported" if reported else "plain", frames, calls, goal,
                   "yes" if calls <= goal else "NO", binary))


if __name__ == "__main__":
    main()
