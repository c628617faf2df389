#!/usr/bin/env python3
"""kesto-ical sync of a largest diary against its vdir with nothing changed,
beside kesto-ical export of the same diary: the wall time of each run of the
real binary, repetition by repetition, and the ratio of their medians.

    bench/sync_bench.py KESTO_ICAL [--repetitions N] [--shift-years N]

Two largest text diaries (blocks of at most 65534 bytes, every entry at a
half hour of its own, an alarm on every seventh): 2427 entries of 20-byte
texts, and 7281 of 2-byte texts (the most files a vdir of one diary has).
Each gets its vdir from a first sync (timed once, shown too); then export
(to a file) and sync (nothing to change) alternate. The files live in a
fresh directory under TMPDIR: on /dev/shm the table shows the programs'
own work; on a disk, export's replacement of its output also waits for the
disk (fsync), which the sync with nothing to change never does.

A last pair of columns shows the least such a sync can cost beside the
export: `vdir_stat_floor` (built in bench/ beside kesto-ical) lists the vdir
and stats each of its files by the sync's own code (the listing hands its
names, a batch at a time, to the stat threads as it goes; as many threads
as the sync takes), and does nothing else; the sync must stat every item,
since an item edited in place changes nothing but its own stat.
"""
import datetime
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LARGEST_BLOCK = 65534


def largest_diary(path, text_length):
    """Writes a text diary whose block is as large as a diary's can be."""
    size, slot, n, lines, last = 1, 0, 0, [], None
    first = datetime.date(1980, 1, 1)
    while size + 7 + text_length <= LARGEST_BLOCK:
        day = first + datetime.timedelta(days=slot // 48)
        if day != last:
            lines.append(day.strftime("%d-%m-%y") + " Mon")
            last = day
        text = ("Entry %d " % n).ljust(text_length, "x")[:text_length]
        mark = "(A)15" if n % 7 == 0 else ""
        lines.append("  %02d:%02d %s%s" % (slot % 48 // 2, slot % 2 * 30, text, mark))
        size += 7 + text_length
        slot += 1
        n += 1
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))
    return n


def timed(command, env):
    start = time.perf_counter()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(command), done.returncode, done.stderr.decode()))
    return elapsed


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    binary = os.path.abspath(args[0])
    repetitions = int(args[args.index("--repetitions") + 1]) if "--repetitions" in args else 15
    shift = args[args.index("--shift-years") + 1] if "--shift-years" in args else "0"
    work = tempfile.mkdtemp(prefix="kesto-sync-bench-")
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state"), LC_ALL="C",
               TZ="Europe/Berlin", SOURCE_DATE_EPOCH="0")
    floor = os.path.join(os.path.dirname(binary), "bench", "vdir_stat_floor")
    if not os.access(floor, os.X_OK):
        floor = None
    print("%-28s %8s %9s %12s %12s %7s %9s %7s" % ("diary", "entries", "first s", "export ms",
                                                   "sync ms", "ratio", "floor ms", "ratio"))
    try:
        for name, text_length in (("2427 entries of 20 bytes", 20), ("7281 entries of 2 bytes", 2)):
            diary = os.path.join(work, "DIARY%d.TXT" % text_length)
            vdir = os.path.join(work, "vdir%d" % text_length)
            os.mkdir(vdir)
            entries = largest_diary(diary, text_length)
            sync = [binary, "sync", diary, vdir, "--shift-years", shift]
            export = [binary, "export", diary, "-o", os.path.join(work, "out.ics"),
                      "--shift-years", shift]
            first = timed(sync, env)
            timed(sync, env)  # warm: caches, the state read once
            exports, syncs, floors = [], [], []
            for _ in range(repetitions):
                exports.append(timed(export, env))
                syncs.append(timed(sync, env))
                if floor:
                    floors.append(timed([floor, vdir], env))
            e, s = statistics.median(exports), statistics.median(syncs)
            f = statistics.median(floors) if floors else None
            print("%-28s %8d %9.2f %12.1f %12.1f %7.2f %9s %7s" % (
                name, entries, first, e * 1000, s * 1000, s / e,
                "%.1f" % (f * 1000) if f else "-", "%.2f" % (f / e) if f else "-"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
