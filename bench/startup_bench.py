#!/usr/bin/env python3
"""The start-up cost of tallymate, each figure a ratio of two commands run
by hyperfine in one run, pinned to one processor (taskset -c CPU), the run
repeated ROUNDS times with the order of the two swapped every other round:

  --spawn   tallymate --spawn -q check DIARY.TXT   (a server of its own, one
            request, the server's end awaited)
            against sh -c 'tallymate --version; kesto --version'
            (starting the two programs), goal at most 1.10
  --version tallymate --version against kesto --version, goal at most 1.20;
            and whether ldd finds libical or ICU in tallymate

    bench/startup_bench.py BUILD [BUILD ...] [--rounds N] [--runs N] [--cpu N]

BUILD is a build directory with kesto and tallymate (a Release build for
figures worth quoting); several are measured one after the other, e.g. a
build of main before a change and one after it. Each row gives the medians
of A and B of the round with the median ratio, and the ratio's minimum,
median and maximum over the rounds (the median of A's runs over the median
of B's in each round). Exit status 1 when a median ratio is over its goal.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

GOALS = {"--spawn": 1.10, "--version": 1.20}


def option(args, name, default):
    if name not in args:
        return default
    at = args.index(name)
    value = args[at + 1]
    del args[at:at + 2]
    return int(value)


def hyperfine(cpu, runs, a, b, work):
    """The median seconds of a and of b in one hyperfine run."""
    out = os.path.join(work, "round.json")
    subprocess.run(["taskset", "-c", str(cpu), "hyperfine", "-N", "-w", "10", "-r", str(runs),
                    "--export-json", out, a, b],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        results = json.load(f)["results"]
    return [statistics.median(r["times"]) for r in results]


def ratios(cpu, rounds, runs, a, b, work):
    """[(ratio, median of a, median of b)] for every round, the order of a
    and b swapped every other round."""
    found = []
    for n in range(rounds):
        if n % 2 == 0:
            ta, tb = hyperfine(cpu, runs, a, b, work)
        else:
            tb, ta = hyperfine(cpu, runs, b, a, work)
        found.append((ta / tb, ta, tb))
    return found


def commands(build, work):
    tallymate = os.path.join(build, "tallymate")
    kesto = os.path.join(build, "kesto")
    for program in (tallymate, kesto):
        if not os.access(program, os.X_OK):
            sys.exit("%s: no such program (build it first)" % program)
    store = os.path.join(work, "diary")
    return {
        "--spawn": ("%s --diary %s --spawn --pc-dir %s -q check DIARY.TXT" % (tallymate, store, work),
                    "sh -c '%s --version; %s --version'" % (tallymate, kesto)),
        "--version": ("%s --version" % tallymate, "%s --version" % kesto),
    }


def links_calendar(build):
    ldd = subprocess.run(["ldd", os.path.join(build, "tallymate")], capture_output=True, text=True)
    found = [line.split()[0] for line in ldd.stdout.splitlines()
             if "libical" in line or "libicu" in line]
    return ", ".join(found) if found else "none"


def main():
    args = sys.argv[1:]
    rounds = option(args, "--rounds", 5)
    runs = option(args, "--runs", 100)
    cpu = option(args, "--cpu", max(os.sched_getaffinity(0)))
    if not args or any(a.startswith("-") for a in args):
        sys.exit(__doc__)
    if shutil.which("hyperfine") is None or shutil.which("taskset") is None:
        sys.exit("startup_bench.py needs hyperfine and taskset")
    work = tempfile.mkdtemp(prefix="kesto-startup-bench-")
    open(os.path.join(work, "DIARY.TXT"), "wb").close()
    over = False
    print("pinned to CPU %d; %d rounds of hyperfine -N -w 10 -r %d, A and B in each round"
          % (cpu, rounds, runs))
    print("%-10s %-28s %8s %8s  %-24s %5s" % ("goal", "build", "A ms", "B ms",
                                              "ratio min / median / max", "goal"))
    try:
        for build in args:
            for goal, (a, b) in commands(build, work).items():
                found = sorted(ratios(cpu, rounds, runs, a, b, work))
                ratio, ta, tb = found[len(found) // 2]
                spread = "%.2f / %.2f / %.2f" % (found[0][0], ratio, found[-1][0])
                mark = "" if ratio <= GOALS[goal] else "  OVER"
                over = over or bool(mark)
                print("%-10s %-28s %8.2f %8.2f  %-24s %5.2f%s" % (goal, build[-28:], ta * 1e3,
                                                                 tb * 1e3, spread, GOALS[goal],
                                                                 mark))
            print("%-10s %-28s ldd tallymate: libical/ICU %s" % ("", build[-28:],
                                                                 links_calendar(build)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("A: tallymate --spawn -q check DIARY.TXT | tallymate --version; "
          "B: sh -c 'tallymate --version; kesto --version' | kesto --version")
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
