#!/usr/bin/env python3
"""kesto-ical beside calcurse on the same calendars: import and export of 10
and of 1758 events, time and peak memory, as ratios against their goals.

    bench/calcurse_bench.py KESTO_ICAL [--cpu N] [--runs N] [--rounds N]

The calendars: a text diary of N entries (every third with an alarm, texts
of code page 437 with an accented letter, twenty a day on the half hours of
1990 on) is made by `kesto-ical import` of a generated calendar, and
`kesto-ical export` of that diary (TZ=UTC, SOURCE_DATE_EPOCH=0) is the
calendar both programs read. `calcurse -i` of it makes the calcurse store of
the same appointments. Then, with TZ=UTC, each pair does the same work:

    import  calcurse -D FRESH -i CAL.ics      kesto-ical import CAL.ics -o FRESH.TXT
    export  calcurse -D STORE --export=ical   kesto-ical export DIARY.TXT

FRESH is made anew before every run (hyperfine's prepare step); both
exports write to standard output. Each round is one hyperfine run of the
pair pinned to one processor (`taskset -c N hyperfine -N -w 5 -r RUNS`),
the order of the pair swapped from round to round; the ratio is that of
the medians, and the table gives the median ratio of the rounds with their
least and greatest. Two more rows show the least an import on libical can
cost, beside calcurse's import: `libical_parse` (built beside kesto-ical in
bench/) with libical loaded and nothing done ("libical loaded"), and
libical's parser alone fed the calendar's lines, each component parsed and
freed as kesto-ical's import reads them ("libical parses"). One more shows the
least an export in C++ can cost, beside calcurse's export of 10 events:
`cxx_floor` (built there too), which loads the shared C++ library, sets up
its streams and locale (as CLI11, which includes <iostream>, makes every
program that uses it do) and writes one line ("C++ loaded"). Peak memory is
the maximum resident set size of /usr/bin/time, the median of five runs
each. A last line tells what of libical, ICU and the C++ library `ldd`
finds in kesto-ical (an export loads nothing more). The files live in a fresh
directory under TMPDIR (/dev/shm keeps the disk out of the figures).
Needs hyperfine, calcurse and time (Debian packages of those names).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

TIME_GOAL = 1.0
MEMORY_GOAL = 1.5
SIZES = (10, 1758)


def generated_calendar(n):
    """A calendar of n events with floating starts, as a calendar program writes it."""
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//bench//calcurse_bench//EN"]
    for i in range(n):
        day = i // 20
        year, month, mday = 1990 + day // 336, day // 28 % 12 + 1, day % 28 + 1
        hour, minute = 8 + i % 20 // 2, i % 2 * 30
        lines += ["BEGIN:VEVENT", "UID:%d@calcurse-bench" % i, "DTSTAMP:20000101T000000Z",
                  "DTSTART:%04d%02d%02dT%02d%02d00" % (year, month, mday, hour, minute),
                  "DURATION:PT30M", "SUMMARY:Caf\u00e9 meeting #%d" % i]
        if i % 3 == 0:
            lines += ["BEGIN:VALARM", "ACTION:DISPLAY", "TRIGGER:-PT%dM" % (i % 50),
                      "DESCRIPTION:Caf\u00e9 meeting #%d" % i, "END:VALARM"]
        lines.append("END:VEVENT")
    lines.append("END:VCALENDAR")
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def run(command, env, **kw):
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if done.returncode not in (0, 1):
        sys.exit("%s failed (%d): %s" % (" ".join(command), done.returncode,
                                         done.stderr.decode(errors="replace")))
    return done


def prepare(kesto, work, env):
    """Per size: the calendar, the text diary and the calcurse store of its events."""
    files = {}
    for n in SIZES:
        generated = os.path.join(work, "gen%d.ics" % n)
        diary = os.path.join(work, "DIARY%d.TXT" % n)
        calendar = os.path.join(work, "cal%d.ics" % n)
        store = os.path.join(work, "store%d" % n)
        with open(generated, "wb") as f:
            f.write(generated_calendar(n))
        run([kesto, "import", generated, "-o", diary], env)
        run([kesto, "export", diary, "-o", calendar], env)
        os.mkdir(store)
        done = run(["calcurse", "-D", store, "-i", calendar], env)
        if ("%d apps" % n).encode() not in done.stdout:
            sys.exit("calcurse did not import %d appointments: %s" % (n, done.stdout.decode()))
        files[n] = (calendar, diary, store)
    return files


def pairs(kesto, work, files, floor=None):
    """(what, size, calcurse command, kesto-ical command) with the same input;
    with floor, libical_parse's against calcurse's import."""
    fresh = os.path.join(work, "fresh")
    out = []
    for n in SIZES:
        calendar, diary, store = files[n]
        if floor is not None:
            out.append(("libical loaded" if n == SIZES[0] else "libical parses", n,
                        "calcurse -D %s -i %s" % (fresh, calendar),
                        floor if n == SIZES[0] else "%s %s" % (floor, calendar)))
            continue
        out.append(("import", n, "calcurse -D %s -i %s" % (fresh, calendar),
                    "%s import %s -o %s.TXT" % (kesto, calendar, fresh)))
        out.append(("export", n, "calcurse -D %s --export=ical" % store,
                    "%s export %s" % (kesto, diary)))
    return out


def medians(cpu, runs, first, second, fresh, env, report):
    prepare_step = "sh -c 'rm -rf %s %s.TXT*; mkdir %s'" % (fresh, fresh, fresh)
    subprocess.run(["taskset", "-c", str(cpu), "hyperfine", "-N", "-w", "5", "-r", str(runs),
                    "--style", "none", "--prepare", prepare_step, "--export-json", report,
                    first, second], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(report) as f:
        results = json.load(f)["results"]
    return {r["command"]: r["median"] for r in results}


def peak_kb(command, fresh, env):
    sizes = []
    for _ in range(5):
        shutil.rmtree(fresh, ignore_errors=True)
        for name in os.listdir(os.path.dirname(fresh)):
            if name.startswith("fresh.TXT"):
                os.remove(os.path.join(os.path.dirname(fresh), name))
        os.mkdir(fresh)
        done = run(["/usr/bin/time", "-f", "%M"] + command.split(), env)
        sizes.append(int(done.stderr.decode().strip().splitlines()[-1]))
    return statistics.median(sizes)


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    kesto = os.path.abspath(args[0])
    options = {"--cpu": 2, "--runs": 50, "--rounds": 3}
    for i in range(1, len(args), 2):
        if args[i] not in options or i + 1 >= len(args):
            sys.exit("unknown option %s\n%s" % (args[i], __doc__))
        options[args[i]] = int(args[i + 1])
    for tool in ("hyperfine", "calcurse", "taskset"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (apt-get install hyperfine calcurse util-linux time)" % tool)
    if not os.path.exists("/usr/bin/time"):
        sys.exit("/usr/bin/time is missing (apt-get install time)")
    env = dict(os.environ, TZ="UTC", SOURCE_DATE_EPOCH="0", LC_ALL="C.UTF-8")
    work = tempfile.mkdtemp(prefix="calcurse-bench-")
    try:
        files = prepare(kesto, work, env)
        fresh = os.path.join(work, "fresh")
        report = os.path.join(work, "hyperfine.json")
        floor = os.path.join(os.path.dirname(kesto), "bench", "libical_parse")
        floors = pairs(kesto, work, files, floor) if os.access(floor, os.X_OK) else []
        cxx = os.path.join(os.path.dirname(kesto), "bench", "cxx_floor")
        if os.access(cxx, os.X_OK):
            floors.append(("C++ loaded", SIZES[0],
                           "calcurse -D %s --export=ical" % files[SIZES[0]][2], cxx))
        print("%-14s %6s %11s %9s %7s %7s %7s %6s" %
              ("", "events", "calcurse ms", "kesto ms", "ratio", "min", "max", "goal"))
        for what, n, calcurse, ours in pairs(kesto, work, files) + floors:
            ratios, times = [], []
            for r in range(options["--rounds"]):
                order = (calcurse, ours) if r % 2 == 0 else (ours, calcurse)
                m = medians(options["--cpu"], options["--runs"], *order, fresh, env, report)
                ratios.append(m[ours] / m[calcurse])
                times.append((m[calcurse], m[ours]))
            print("%-14s %6d %11.2f %9.2f %7.2f %7.2f %7.2f %6.2f" %
                  (what, n, 1000 * statistics.median(t[0] for t in times),
                   1000 * statistics.median(t[1] for t in times), statistics.median(ratios),
                   min(ratios), max(ratios), TIME_GOAL))
        print("\n%-14s %6s %11s %9s %7s %23s" % ("", "events", "calcurse kB", "kesto kB", "ratio",
                                                  "goal"))
        for what, n, calcurse, ours in pairs(kesto, work, files) + floors:
            theirs, mine = peak_kb(calcurse, fresh, env), peak_kb(ours, fresh, env)
            print("%-14s %6d %11d %9d %7.2f %23.2f" % (what, n, theirs, mine, mine / theirs,
                                                       MEMORY_GOAL))
        ldd = subprocess.run(["ldd", kesto], capture_output=True, text=True).stdout
        found = [line.split()[0] for line in ldd.splitlines()
                 if any(lib in line for lib in ("libical", "libicu", "libstdc++"))]
        print("\nldd kesto-ical: libical/ICU/libstdc++ %s" % (" ".join(found) or "none"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
