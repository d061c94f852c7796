#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs the benchmark scenarios and prints a Markdown table.

Every scenario runs its contenders in alternation (A B C A B C ...; scenario
7 in balanced orders, see balanced_orders()), the first round a warm-up that is not
counted, and reports the median, the
range and the ratio of each contender's median to the scenario's baseline
measured in the same run. Data sets are made here, in a temporary folder,
and each timed run starts from a fresh hard-linked copy of them, so that
the contenders see the same files with the same dates.
"""

import argparse
import datetime
import os
import pty
import random
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MONTHS = ["January", "February", "March", "April", "May", "June", "July",
          "August", "September", "October", "November", "December"]
# The pictures' dates: two whole years, so that a run makes hundreds of day
# folders. Local time is the process's; every contender shares it.
FIRST_DAY = datetime.datetime(2022, 1, 1).timestamp()
LAST_DAY = datetime.datetime(2023, 12, 31, 23, 59).timestamp()

ENV = dict(os.environ)
ENV.pop("LC_ALL", None)
ENV.pop("LC_TIME", None)
ENV["LANG"] = "C.UTF-8"  # English month names for every contender alike


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- data sets

def make_pictures(folder, count, size, seed):
    """count JPEG-framed files of random bytes with dates over two years."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    for i in range(count):
        # A few capitalised extensions, as some cameras write them.
        name = ("DSC_%05d.JPG" if i % 10 == 9 else "IMG_%05d.jpg") % i
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + rng.randbytes(size - 6) + b"\xff\xd9")
        when = rng.uniform(FIRST_DAY, LAST_DAY)
        os.utime(path, (when, when))


def day_folder(mtime):
    t = datetime.datetime.fromtimestamp(mtime)
    return "Rok %d/%s %d/%02d.%d.%d" % (t.year, MONTHS[t.month - 1], t.year, t.day, t.month, t.year)


def expected_layout(master):
    """Relative paths every picture must end up at, and its size."""
    layout = {}
    for name in os.listdir(master):
        st = os.lstat(os.path.join(master, name))
        layout[day_folder(st.st_mtime) + "/" + name] = st.st_size
    return layout


def groups_by_day(master):
    days = {}
    for name in sorted(os.listdir(master)):
        days.setdefault(day_folder(os.lstat(os.path.join(master, name)).st_mtime), []).append(name)
    return days


def tree_files(top):
    found = {}
    for folder, _, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, top)] = os.lstat(path).st_size
    return found


def link_copy(master, folder):
    """A fresh folder of hard links to the master pictures: same inodes, same dates."""
    os.makedirs(folder)
    for name in os.listdir(master):
        os.link(os.path.join(master, name), os.path.join(folder, name))


def remove(path):
    if os.path.lexists(path):
        shutil.rmtree(path)


def drop_caches():
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
    except OSError:
        pass


# ---------------------------------------------------------------- timing

def spawn_and_time(argv, cwd=None, env=None):
    """Wall time and peak resident memory (KiB) of one process."""
    # Standard error goes to a file, not a pipe: a chatty program must not
    # stall on a full pipe while it is being timed.
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, env=env or ENV, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=errors)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        errors.seek(0)
        err = errors.read().decode(errors="replace")
    return elapsed, usage.ru_maxrss, proc.returncode, err


class Contender:
    """One way of doing a scenario's job. prepare() builds the input, argv()
    is what is timed, check() proves the job was done, cleanup() undoes it."""

    def __init__(self, name, argv, prepare=None, check=None, cleanup=None, ok_codes=(0,), parse=None):
        self.name = name
        self._argv = argv
        self._prepare = prepare
        self._check = check
        self._cleanup = cleanup
        self.ok_codes = ok_codes
        self.parse = parse  # for contenders that time themselves
        self.times = []
        self.memory = []

    def run_once(self):
        if self._prepare:
            self._prepare()
        argv = self._argv() if callable(self._argv) else self._argv
        elapsed, rss, code, err = spawn_and_time(argv)
        if code not in self.ok_codes:
            raise SystemExit("%s failed (exit %d): %s\n%s" % (self.name, code, shlex.join(argv), err[-2000:]))
        if self.parse:
            elapsed = self.parse(err)
        if self._check:
            self._check()
        if self._cleanup:
            self._cleanup()
        return elapsed, rss


def balanced_orders(n):
    """The rounds of a Williams design for n contenders: over a whole cycle
    (n rounds, 2n for an odd n) every contender runs right after every other
    one equally often, and in every place of a round equally often."""
    first = [0]
    low, high = 1, n - 1
    while len(first) < n:
        first.append(low)
        low += 1
        if len(first) < n:
            first.append(high)
            high -= 1
    rows = [[(x + r) % n for x in first] for r in range(n)]
    if n % 2:
        rows += [list(reversed(row)) for row in rows]
    return rows


def alternate(contenders, runs, warmup=1, balanced=False):
    """balanced: the rounds follow balanced_orders(), so that what one run
    leaves behind for the next is paid by every contender alike. In scenario
    7 B a move right after the archive floor, or right after cat, took
    0.3-1.7 s longer than the same program right after another move; in a
    fixed order that was always the first contender, and even a shuffled
    order (seeded; two moves and cat) put one of the moves right after cat
    in five of six rounds. The warm-up rounds take the same orders and are not
    counted."""
    orders = balanced_orders(len(contenders)) if balanced else [list(range(len(contenders)))]
    for round_ in range(warmup + runs):
        seen = []
        this_round = [contenders[i] for i in orders[round_ % len(orders)]]
        for c in this_round:
            elapsed, rss = c.run_once()
            seen.append("%s %.3fs" % (c.name, elapsed))
            if round_ >= warmup:
                c.times.append(elapsed)
                c.memory.append(rss)
        log("  %s %d: %s" % ("warm-up" if round_ < warmup else "round", round_ + 1 - warmup if round_ >= warmup else 0,
                             "  ".join(seen)))


# ---------------------------------------------------------------- report

class Table:
    def __init__(self):
        self.rows = []

    def add(self, scenario, contenders, baseline, mbytes=None, memory=False, note=""):
        base = statistics.median(baseline.times)
        for c in contenders:
            med = statistics.median(c.times)
            row = {
                "scenario": scenario,
                "who": c.name,
                "median": med,
                "min": min(c.times),
                "max": max(c.times),
                "ratio": med / base,
                "baseline": baseline.name,
                "mbs": (mbytes / med) if mbytes else None,
                "rss": statistics.median(c.memory) / 1024 if memory else None,
                "note": note if c is contenders[0] else "",
            }
            self.rows.append(row)

    def markdown(self):
        out = ["| Scenario | Contender | Median s | Min–max s | Ratio | MB/s | Peak RSS MiB |",
               "|---|---|---:|---:|---:|---:|---:|"]
        for r in self.rows:
            out.append("| %s | %s | %.3f | %.3f–%.3f | %.2f× %s | %s | %s |" % (
                r["scenario"], r["who"], r["median"], r["min"], r["max"], r["ratio"],
                "(base)" if r["who"] == r["baseline"] else "vs " + r["baseline"],
                "%.0f" % r["mbs"] if r["mbs"] else "",
                "%.1f" % r["rss"] if r["rss"] is not None else ""))
        return "\n".join(out)


# ---------------------------------------------------------------- scenarios

def scenario_one_volume(work, bins, table, runs, count, size):
    """Many small pictures moved within one file system."""
    master = os.path.join(work, "s1-master")
    if not os.path.isdir(master):
        log("making %d pictures of %d KiB ..." % (count, size // 1024))
        make_pictures(master, count, size, seed=1)
    expected = expected_layout(master)
    days = groups_by_day(master)
    log("scenario 1: %d pictures, %d day folders" % (len(expected), len(days)))
    src = os.path.join(work, "s1-card")
    arc = os.path.join(work, "s1-archive")

    def prepare():
        remove(src)
        remove(arc)
        link_copy(master, src)
        os.makedirs(arc)
        os.sync()

    def check(exact=True):
        def run():
            left = os.listdir(src)
            got = tree_files(arc)
            if left or len(got) != len(expected) or (exact and got != expected):
                raise SystemExit("scenario 1: wrong result (%d left, %d archived)" % (len(left), len(got)))
        return run

    def cleanup():
        remove(src)
        remove(arc)
        os.sync()

    mv_script = os.path.join(work, "s1-mv.sh")
    with open(mv_script, "w") as f:
        f.write("set -e\ncd %s\n" % shlex.quote(src))
        f.write("mkdir -p -- %s\n" % " ".join(shlex.quote(os.path.join(arc, d)) for d in days))
        for d, names in days.items():
            f.write("mv -n -t %s -- %s\n" % (shlex.quote(os.path.join(arc, d)), " ".join(names)))

    ours = Contender("snimkovna-move", [bins["move"], src, arc], prepare, check(), cleanup)
    floor = Contender("floor (mkdir + renameat2)", [bins["floor"], src, arc], prepare, check(), cleanup)
    exiftool = Contender("exiftool -Directory<FileModifyDate",
                         ["exiftool", "-q", "-q", "-Directory<FileModifyDate",
                          "-d", arc + "/Rok %Y/%B %Y/%d.%-m.%Y", src],
                         prepare, check(), cleanup)
    mv = Contender("mv -n per day folder", ["bash", mv_script], prepare, check(), cleanup)
    contenders = [ours, floor, mv, exiftool]
    alternate(contenders, runs)
    table.add("1. %d × %d KiB, one volume" % (count, size // 1024), contenders, floor)
    return {c.name: c for c in contenders}


def scenario_across(work, card, bins, table, runs, count, size):
    """Big pictures between a tmpfs (the card) and the disk, both ways."""
    results = {}
    for direction in ("card→disk", "disk→card"):
        src_root, arc_root = (card, work) if direction == "card→disk" else (work, card)
        master = os.path.join(src_root, "s2-master")
        if not os.path.isdir(master):
            log("making %d pictures of %d MiB on %s ..." % (count, size >> 20, src_root))
            make_pictures(master, count, size, seed=2)
        expected = expected_layout(master)
        total_mb = sum(expected.values()) / 1e6
        src = os.path.join(src_root, "s2-source")
        arc = os.path.join(arc_root, "s2-archive")
        flat = os.path.join(arc, "all")

        def prepare(target=arc):
            remove(src)
            remove(arc)
            link_copy(master, src)
            os.makedirs(target)
            drop_caches()

        def check_dated():
            if os.listdir(src) or tree_files(arc) != expected:
                raise SystemExit("scenario 2: wrong dated result")

        def check_flat():
            got = tree_files(flat)
            want = {os.path.basename(k): v for k, v in expected.items()}
            if os.listdir(src) or got != want:
                raise SystemExit("scenario 2: wrong flat result")

        def cleanup():
            remove(src)
            remove(arc)
            os.sync()

        def prep_flat():
            prepare(flat)

        def shell(cmd):
            return ["bash", "-c", "set -e; shopt -s nullglob nocaseglob; cd %s; %s" % (shlex.quote(src), cmd)]

        q = shlex.quote(flat)
        ours = Contender("snimkovna-move (verified, dated)", [bins["move"], src, arc], prepare, check_dated, cleanup)
        cp = Contender("cp --preserve=timestamps; sync; rm",
                       shell("cp --preserve=timestamps -- *.jpg %s; sync; rm -- *.jpg" % q),
                       prep_flat, check_flat, cleanup)
        rsync = Contender("rsync --times --remove-source-files",
                          shell("rsync --times --remove-source-files -- *.jpg %s/" % q),
                          prep_flat, check_flat, cleanup)
        rsync_sync = Contender("rsync … ; sync",
                               shell("rsync --times --remove-source-files -- *.jpg %s/; sync" % q),
                               prep_flat, check_flat, cleanup)
        mv = Contender("mv", shell("mv -n -- *.jpg %s/" % q), prep_flat, check_flat, cleanup)
        contenders = [ours, cp, rsync, rsync_sync, mv]
        # The second read of the card, against the same move without it.
        twice = Contender("snimkovna-move --verify-card", [bins["move"], "--verify-card", src, arc],
                          prepare, check_dated, cleanup)
        if direction == "card→disk":
            contenders.append(twice)
        log("scenario 2, %s: %d × %d MiB" % (direction, count, size >> 20))
        alternate(contenders, runs)
        table.add("2. %d × %d MiB, %s" % (count, size >> 20, direction), [c for c in contenders if c is not twice],
                  cp, mbytes=total_mb)
        if direction == "card→disk":
            table.add("2v. %d × %d MiB, %s, second card read" % (count, size >> 20, direction), [ours, twice], ours,
                      mbytes=total_mb)
        results[direction] = {c.name: c for c in contenders}
        remove(master)
    return results


def scenario_big_video(work, card, bins, table, runs, size):
    """One video past 4 GiB from a tmpfs (the card) to the disk, with --all-media."""
    master = os.path.join(card, "s8-master")
    os.makedirs(master, exist_ok=True)
    video = os.path.join(master, "MVI_0001.MOV")
    log("making a video of %.1f GiB on %s ..." % (size / (1 << 30), card))
    rng = random.Random(8)
    block = rng.randbytes(64 << 20)  # repeated: no file system here compresses or deduplicates
    with open(video, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= min(left, len(block))
    when = FIRST_DAY + 86400 * 10
    os.utime(video, (when, when))
    src = os.path.join(card, "s8-source")
    arc = os.path.join(work, "s8-archive")
    flat = os.path.join(arc, "all")

    def prepare(target=arc):
        remove(src)
        remove(arc)
        link_copy(master, src)
        os.makedirs(target)
        drop_caches()

    def check_dated():
        got = tree_files(arc)
        if os.listdir(src) or len(got) != 1 or list(got.values()) != [size]:
            raise SystemExit("scenario 8: wrong dated result")

    def check_flat():
        if os.listdir(src) or tree_files(flat) != {"MVI_0001.MOV": size}:
            raise SystemExit("scenario 8: wrong flat result")

    def cleanup():
        remove(src)
        remove(arc)
        os.sync()

    def prep_flat():
        prepare(flat)

    def shell(cmd):
        return ["bash", "-c", "set -e; cd %s; %s" % (shlex.quote(src), cmd)]

    q = shlex.quote(flat)
    ours = Contender("snimkovna-move -a (verified, dated)", [bins["move"], "-a", src, arc], prepare, check_dated,
                     cleanup)
    cp = Contender("cp --preserve=timestamps; sync; rm",
                   shell("cp --preserve=timestamps -- *.MOV %s; sync; rm -- *.MOV" % q), prep_flat, check_flat,
                   cleanup)
    rsync = Contender("rsync --times --remove-source-files; sync",
                      shell("rsync --times --remove-source-files -- *.MOV %s/; sync" % q), prep_flat, check_flat,
                      cleanup)
    contenders = [ours, cp, rsync]
    log("scenario 8: one video of %.1f GiB" % (size / (1 << 30)))
    alternate(contenders, runs)
    table.add("8. 1 video × %.1f GiB, card→disk" % (size / (1 << 30)), contenders, cp, mbytes=size / 1e6)
    remove(master)


class SlowCard:
    """A FUSE mount that serves a folder at a card reader's strict rate."""

    def __init__(self, program, backing, mountpoint, rate, extra=()):
        self.mountpoint = mountpoint
        os.makedirs(mountpoint, exist_ok=True)
        self.proc = subprocess.Popen([program, "--rate=%d" % rate] + list(extra) + [backing, mountpoint, "-f"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.ismount(mountpoint):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("the slow card did not mount on %s" % mountpoint)
            time.sleep(0.05)

    def close(self):
        subprocess.run(["fusermount3", "-u", self.mountpoint])
        self.proc.wait()


def scenario_card_reader(work, backing, bins, table, runs, count, size, rates):
    """Pictures from a card behind a reader of a strict rate onto the disk,
    against reading them off that card and nothing more."""
    master = os.path.join(backing, "s6-master")
    if not os.path.isdir(master):
        log("making %d pictures of %d MiB on the card ..." % (count, size >> 20))
        make_pictures(master, count, size, seed=6)
    expected = expected_layout(master)
    total_mb = sum(expected.values()) / 1e6
    mountpoint = os.path.join(work, "s6-card")
    src_back = os.path.join(backing, "s6-source")
    src = os.path.join(mountpoint, "s6-source")
    arc = os.path.join(work, "s6-archive")
    flat = os.path.join(arc, "all")

    def prepare(target=arc):
        remove(src_back)
        remove(arc)
        link_copy(master, src_back)
        os.makedirs(target)
        drop_caches()

    def prep_flat():
        prepare(flat)

    # The dated check, the clean-up and the shell as on every card rig; the
    # preparation here may also make the flat folder.
    _, check_dated, cleanup, shell = card_rig_steps(master, src_back, src, arc, expected, "6")

    def check_flat():
        want = {os.path.basename(k): v for k, v in expected.items()}
        if os.listdir(src) or tree_files(flat) != want:
            raise SystemExit("scenario 6: wrong flat result")

    for rate in rates:
        card = SlowCard(bins["card"], backing, mountpoint, rate)
        try:
            read = Contender("cat of every picture (card read)", shell("cat -- *.jpg >/dev/null"),
                             prepare, None, cleanup)
            ours = Contender("snimkovna-move (verified, dated)", [bins["move"], src, arc],
                             prepare, check_dated, cleanup)
            cp = Contender("cp --preserve=timestamps; sync; rm",
                           shell("cp --preserve=timestamps -- *.jpg %s; sync; rm -- *.jpg" % shlex.quote(flat)),
                           prep_flat, check_flat, cleanup)
            twice = Contender("snimkovna-move --verify-card", [bins["move"], "--verify-card", src, arc],
                              prepare, check_dated, cleanup)
            contenders = [ours, read, cp, twice]
            log("scenario 6, card at %d MB/s: %d × %d MiB" % (rate // 1000000, count, size >> 20))
            # Every run starts with the page cache dropped and the card is
            # the bound, so no warm-up round: it would only cost minutes.
            alternate(contenders, runs, warmup=0)
            table.add("6. %d × %d MiB, card at %d MB/s → disk" % (count, size >> 20, rate // 1000000),
                      [ours, read, cp], read, mbytes=total_mb)
            table.add("6v. %d × %d MiB, card at %d MB/s, second card read" % (count, size >> 20, rate // 1000000),
                      [ours, twice], ours, mbytes=total_mb)
        finally:
            card.close()
    remove(master)


class FloorOfRounds(Contender):
    """Not run: in each round the slower of two contenders run beside it,
    the time the slower device needs for its own part of the job."""

    def __init__(self, name, parts):
        super().__init__(name, None)
        self.parts = parts

    def fill(self):
        self.times = [max(ts) for ts in zip(*(p.times for p in self.parts))]
        self.memory = [0 for _ in self.times]


# Scenario 7: each case of the goal "a verified move at the speed of the
# slower device". name, pictures, size, card rate (bytes/s), whether the card
# keeps its page cache across opens, the archive's write rate (0: the disk).
GOAL_CASES = {
    "A": ("FUSE card without kernel cache at 90 MB/s → disk", 60, 8 << 20, 90e6, False, 0),
    "B": ("fast card at 1000 MB/s → disk", 60, 32 << 20, 1000e6, True, 0),
    "C": ("card at 90 MB/s → USB 2 disk at 40 MB/s", 40, 8 << 20, 90e6, True, 40e6),
    "D": ("kernel-cache card at 90 MB/s → disk", 60, 8 << 20, 90e6, True, 0),
    "E": ("kernel-cache card at 35 MB/s → disk", 40, 8 << 20, 35e6, True, 0),
    "F": ("small pictures, card at 90 MB/s → disk", 5000, 256 << 10, 90e6, True, 0),
    # A round trip per request (bench/slow_card.cpp says where the costs come from).
    "G": ("small pictures, card at 90 MB/s with 0.25 ms a request and 1 ms an open → disk", 5000, 256 << 10,
          90e6, True, 0, ["--request-cost=0.00025", "--open-cost=0.001"]),
}


def card_rig_steps(master, src_back, src, arc, expected, case):
    """The steps around one round of a case on a card rig: the card filled
    afresh from master behind the rig (src_back, seen as src) and an empty
    archive, the caches dropped; the dated result checked; both taken away;
    and a shell command run inside the card's folder."""
    def prepare():
        remove(src_back)
        remove(arc)
        link_copy(master, src_back)
        os.makedirs(arc)
        drop_caches()

    def check_dated():
        if os.listdir(src) or tree_files(arc) != expected:
            raise SystemExit("scenario %s: wrong dated result" % case)

    def cleanup():
        remove(src_back)
        remove(arc)
        os.sync()

    def shell(cmd):
        return ["bash", "-c", "set -e; shopt -s nullglob nocaseglob; cd %s; %s" % (shlex.quote(src), cmd)]

    return prepare, check_dated, cleanup, shell


def scenario_goal(work, bins, table, runs, cases, small, notes):
    """A move against max(reading the card, the archive's own write + fsync +
    cold read-back of the same bytes), each case with its own rigs."""
    for key in cases:
        title, count, size, rate, kernel_cache, write_rate = GOAL_CASES[key][:6]
        link_costs = GOAL_CASES[key][6] if len(GOAL_CASES[key]) > 6 else []
        if small:
            count, size = min(count, 8), min(size, 1 << 20)
        total = count * size
        root = os.path.join(work, "s7")
        os.makedirs(root, exist_ok=True)
        backing = os.path.join(root, "card-backing")
        os.makedirs(backing, exist_ok=True)
        mounts = []
        rigs = []
        try:
            # The card's bytes live in memory: a tmpfs behind the slow card.
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (2 * total + (64 << 20)),
                               "snimkovna-s7-card", backing], stderr=subprocess.DEVNULL).returncode != 0:
                log("scenario 7 skipped: cannot mount a tmpfs (run as root)")
                return
            mounts.append(backing)
            master = os.path.join(backing, "master")
            log("scenario 7%s: making %d pictures of %d KiB ..." % (key, count, size >> 10))
            make_pictures(master, count, size, seed=7)
            expected = expected_layout(master)
            mountpoint = os.path.join(root, "card")
            card_args = (["--no-kernel-cache"] if not kernel_cache else []) + link_costs
            rigs.append(SlowCard(bins["card"], backing, mountpoint, rate, card_args))
            src_back = os.path.join(backing, "source")
            src = os.path.join(mountpoint, "source")
            if write_rate:
                arc_backing = os.path.join(root, "archive-backing")
                os.makedirs(arc_backing, exist_ok=True)
                if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (2 * total + (64 << 20)),
                                   "snimkovna-s7-archive", arc_backing]).returncode != 0:
                    raise SystemExit("scenario 7: cannot mount the archive's tmpfs")
                mounts.insert(0, arc_backing)
                arc_mount = os.path.join(root, "archive-disk")
                rigs.append(SlowCard(bins["card"], arc_backing, arc_mount, write_rate,
                                     ["--write-rate=%d" % write_rate]))
                arc = os.path.join(arc_mount, "archive")
            else:
                arc = os.path.join(root, "archive")

            prepare, check_dated, cleanup, shell = card_rig_steps(master, src_back, src, arc, expected, "7" + key)

            ours = Contender("snimkovna-move (verified, dated)", [bins["move"], src, arc], prepare, check_dated, cleanup)
            earlier = [Contender("snimkovna-move, %s" % bins["move_before_name"], [bins["move_before"], src, arc],
                                 prepare, check_dated, cleanup)] if bins.get("move_before") else []
            read = Contender("cat of every picture (card read)", shell("cat -- *.jpg >/dev/null"), prepare, None, cleanup)
            # Four readers at once: what a card that rewards requests in
            # flight gives to a reader that keeps several going.
            parallel = Contender("xargs -P4 cat (card read, 4 at once)",
                                 shell("printf '%s\\0' *.jpg | xargs -0 -P4 -n16 cat >/dev/null"), prepare, None,
                                 cleanup) if count > 1000 else None
            # What a run that knows every picture's date before its first
            # move pays first: one lookup per picture, which a FUSE card
            # serves one at a time within a folder.
            dates = Contender("stat of every picture, one after another (every date known)",
                              shell("stat -c %Y -- *.jpg >/dev/null"), prepare, None,
                              cleanup) if count > 1000 else None
            disk = Contender("archive: write, fsync, cold read-back", [bins["archive_floor"], master, arc],
                             prepare, None, cleanup)
            floor = FloorOfRounds("floor: the slower of the two", [read, disk])
            contenders = [ours] + earlier + [read, disk] + [c for c in (parallel, dates) if c]
            log("scenario 7%s, %s: %d × %d KiB" % (key, title, count, size >> 10))
            alternate(contenders, runs, warmup=1, balanced=True)
            floor.fill()
            table.add("7%s. %d × %s, %s" % (key, count, ("%d MiB" % (size >> 20)) if size >= 1 << 20 else
                                             "%d KiB" % (size >> 10), title),
                      contenders + [floor], floor, mbytes=total / 1e6)
            notes.append("Scenario 7%s: the card's bytes / its rate: %.2f s; the move's median is %.2f× that." % (
                key, total / rate, statistics.median(ours.times) / (total / rate)))
        finally:
            for rig in reversed(rigs):
                rig.close()
            for m in mounts:
                subprocess.run(["umount", m])


# Scenario 9: the shape of an independent rig (a Python FUSE passthrough):
# one card with a strict rate shared by every reader, a cost per request and
# per open, the FLUSH of every close answered, real inode numbers and the
# page cache kept across opens. name, pictures, size, the days the dates
# span. Every case reads at 90 MB/s, 0.25 ms a request and 1 ms an open.
RIG_CASES = {
    "A": ("small pictures", 5000, 256 << 10, 730),
    "B": ("dates over two years", 100, 8 << 20, 730),
    "C": ("dates over a week", 100, 8 << 20, 7),
}
RIG_RATE = 90e6
RIG_ARGS = ["--request-cost=0.00025", "--open-cost=0.001", "--flush"]


def make_pictures_over(folder, count, size, seed, days):
    """count JPEG-framed files of random bytes dated over the first days of 2022."""
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(seed)
    for i in range(count):
        name = ("DSC_%05d.JPG" if i % 10 == 9 else "IMG_%05d.jpg") % i
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + rng.randbytes(size - 6) + b"\xff\xd9")
        when = FIRST_DAY + rng.uniform(0, days * 86400 - 60)
        os.utime(path, (when, when))


class Computed(Contender):
    """Not run: a time worked out from the case, the same in every round."""

    def __init__(self, name, seconds):
        super().__init__(name, None)
        self.seconds = seconds

    def fill(self, rounds):
        self.times = [self.seconds] * rounds
        self.memory = [0] * rounds


def scenario_independent_rig(work, bins, table, runs, cases, small, notes):
    """The move off the independent rig's card against the card's bytes at
    its rate, reading the card one picture after another and four at once,
    each case with a card of its own."""
    for key in cases:
        title, count, size, days = RIG_CASES[key]
        if small:
            count, size = min(count, 8), min(size, 1 << 20)
        total = count * size
        root = os.path.join(work, "s9")
        backing = os.path.join(root, "card-backing")
        os.makedirs(backing, exist_ok=True)
        mounted = False
        card = None
        try:
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (2 * total + (64 << 20)),
                               "snimkovna-s9-card", backing], stderr=subprocess.DEVNULL).returncode != 0:
                log("scenario 9 skipped: cannot mount a tmpfs (run as root)")
                return
            mounted = True
            master = os.path.join(backing, "master")
            log("scenario 9%s: making %d pictures of %d KiB over %d days ..." % (key, count, size >> 10, days))
            make_pictures_over(master, count, size, seed=9, days=days)
            expected = expected_layout(master)
            mountpoint = os.path.join(root, "card")
            card = SlowCard(bins["card"], backing, mountpoint, RIG_RATE, RIG_ARGS)
            src_back = os.path.join(backing, "source")
            src = os.path.join(mountpoint, "source")
            arc = os.path.join(root, "archive")

            prepare, check_dated, cleanup, shell = card_rig_steps(master, src_back, src, arc, expected, "9" + key)

            ours = Contender("snimkovna-move (verified, dated)", [bins["move"], src, arc], prepare, check_dated, cleanup)
            earlier = [Contender("snimkovna-move, %s" % bins["move_before_name"], [bins["move_before"], src, arc],
                                 prepare, check_dated, cleanup)] if bins.get("move_before") else []
            read = Contender("cat of every picture (card read)", shell("cat -- *.jpg >/dev/null"), prepare, None, cleanup)
            parallel = Contender("xargs -P4 cat (card read, 4 at once)",
                                 shell("printf '%s\\0' *.jpg | xargs -0 -P4 -n16 cat >/dev/null"), prepare, None,
                                 cleanup)
            bytes_at_rate = Computed("the card's bytes at its rate", total / RIG_RATE)
            # The same move from the window's button, timed inside its
            # process as in scenario 3.
            window = [SelfTimed("MainWindow::moveClicked (offscreen)", [bins["window"], "move", src, arc],
                                prepare, check_dated, cleanup)] if os.access(bins["window"], os.X_OK) else []
            contenders = [ours] + earlier + window + [read, parallel]
            log("scenario 9%s, %s: %d × %d KiB" % (key, title, count, size >> 10))
            alternate(contenders, runs, warmup=1, balanced=True)
            bytes_at_rate.fill(runs)
            table.add("9%s. %d × %s, %s, independent rig's card (90 MB/s, 0.25 ms a request, 1 ms an open)" % (
                key, count, ("%d MiB" % (size >> 20)) if size >= 1 << 20 else "%d KiB" % (size >> 10), title),
                contenders + [bytes_at_rate], bytes_at_rate, mbytes=total / 1e6)
            notes.append("Scenario 9%s: the move's median is %.2f× of four readers at once (xargs -P4 cat)%s." % (
                key, statistics.median(ours.times) / statistics.median(parallel.times),
                "; the window's %.2f× of the command line's" % (
                    statistics.median(window[0].times) / statistics.median(ours.times)) if window else ""))
        finally:
            if card:
                card.close()
            if mounted:
                subprocess.run(["umount", backing])
# Scenario 10: the time left the progress line shows, against the time the
# run then really took, and the first picture's arrival in the archive
# against the time its own bytes take off the card.
TIME_LEFT = re.compile(r"(?:about|zbývá asi) (?:(\d+) h)? ?(?:(\d+) min)? ?(?:(\d+) s)?")
ESTIMATING = re.compile(r"estimating|odhaduji")


def shown_seconds(line):
    """The seconds a progress line says are left, "estimating", or None."""
    if ESTIMATING.search(line):
        return "estimating"
    m = TIME_LEFT.search(line)
    if not m or not any(m.groups()):
        return None
    h, mins, secs = (int(g) if g else 0 for g in m.groups())
    return h * 3600 + mins * 60 + secs


def watch_a_move(argv, archive):
    """Runs a move with its standard error on a terminal; returns the line
    shown once a second as (seconds from the start, line), when the first
    picture was published in the archive, and when the run ended."""
    master, slave = pty.openpty()
    env = dict(ENV)
    env.pop("LANGUAGE", None)
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    latest = [""]
    first_published = [None]
    running = [True]

    def read_terminal():
        pending = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            pending += chunk
            parts = re.split(rb"[\r\n]", pending)
            pending = parts[-1]
            for part in parts[:-1]:
                text = part.decode(errors="replace").replace("\x1b[K", "")
                if text.strip():
                    latest[0] = text

    def look_for_first():
        while running[0] and first_published[0] is None:
            for _, _, files in os.walk(archive):
                if any(not f.startswith(".") for f in files):
                    first_published[0] = time.monotonic() - start
                    return
            time.sleep(0.02)

    reader = threading.Thread(target=read_terminal)
    looker = threading.Thread(target=look_for_first)
    reader.start()
    looker.start()
    samples = []
    next_sample = start + 1
    while proc.poll() is None:
        now = time.monotonic()
        if now >= next_sample:
            samples.append((now - start, latest[0]))
            next_sample += 1
        time.sleep(0.02)
    end = time.monotonic() - start
    running[0] = False
    looker.join()
    reader.join()
    os.close(master)
    if proc.returncode != 0:
        raise SystemExit("scenario 10: %s failed (%d)" % (shlex.join(argv), proc.returncode))
    return samples, first_published[0], end


def scenario_time_left(work, bins, runs, count, size, rates, notes):
    """The progress line's time left, read once a second, against the true
    time left; the first picture published against its own bytes' time."""
    root = os.path.join(work, "s10")
    backing = os.path.join(root, "card-backing")
    os.makedirs(backing, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (2 * count * size + (64 << 20)),
                       "snimkovna-s10-card", backing], stderr=subprocess.DEVNULL).returncode != 0:
        log("scenario 10 skipped: cannot mount a tmpfs (run as root)")
        return
    out = ["| Card | Move | Run s | First figure shown (at s: shown / true) | Worst figure later, off by more "
           "than its rounding (true left ≥ 20 s) | Shown \"still estimating\" until s | First picture published s "
           "(its own bytes s) |",
           "|---|---|---:|---|---:|---:|---:|"]
    try:
        master = os.path.join(backing, "master")
        make_pictures(master, count, size, seed=9)
        expected = expected_layout(master)
        moves = [("this tree", bins["move"])]
        if bins.get("move_before"):
            moves.append((bins["move_before_name"], bins["move_before"]))
        for rate in rates:
            mountpoint = os.path.join(root, "card")
            card = SlowCard(bins["card"], backing, mountpoint, rate)
            src_back = os.path.join(backing, "source")
            src = os.path.join(mountpoint, "source")
            arc = os.path.join(root, "archive")
            try:
                for _ in range(runs):
                    for name, program in moves:
                        remove(src_back)
                        remove(arc)
                        link_copy(master, src_back)
                        os.makedirs(arc)
                        drop_caches()
                        log("scenario 10, card at %.0f MB/s: %d × %d MiB, %s ..." % (rate / 1e6, count,
                                                                                  size >> 20, name))
                        samples, first, end = watch_a_move([program, src, arc], arc)
                        if os.listdir(src) or tree_files(arc) != expected:
                            raise SystemExit("scenario 10: wrong dated result")
                        shown = [(t, shown_seconds(line)) for t, line in samples]
                        figures = [(t, v) for t, v in shown if isinstance(v, int)]
                        estimating = [t for t, v in shown if v == "estimating"]
                        first_text = "none"
                        if figures:
                            t, v = figures[0]
                            first_text = "%.0f s: %s / %.0f s (%+.0f %%)" % (t, v, end - t, 100 * (v / (end - t) - 1))
                        # Past the rounding: whole minutes are up to 30 s off,
                        # 5-second steps up to 5 s.
                        later = [(max(0.0, abs(v - (end - t)) - (30 if v >= 60 else 5)) / (end - t), t, v)
                                 for t, v in figures if end - t >= 20]
                        worst = max(later) if later else None
                        out.append("| %.0f MB/s | %s | %.1f | %s | %s | %s | %.1f (%.1f) |" % (
                            rate / 1e6, name, end, first_text,
                            "%.0f %% (at %.0f s: %d / %.0f s)" % (100 * worst[0], worst[1], worst[2], end - worst[1])
                            if worst else "",
                            "%.0f" % max(estimating) if estimating else "never", first or 0, size / rate))
                        remove(src_back)
                        remove(arc)
            finally:
                card.close()
    finally:
        subprocess.run(["umount", backing])
    notes.append("Scenario 10: %d × %d MiB off the slow card; the progress line read once a second "
                 "(shown figures are rounded as shown: 5 s steps, whole minutes).\n\n" % (count, size >> 20)
                 + "\n".join(out))


def parse_elapsed(err_and_out):
    for line in err_and_out.splitlines():
        if line.startswith("elapsed "):
            return float(line.split()[1])
    raise SystemExit("no elapsed time reported:\n" + err_and_out[-2000:])


class SelfTimed(Contender):
    """A contender that measures the part that matters inside the process
    and prints it on standard output."""

    def __init__(self, name, argv, prepare=None, check=None, cleanup=None, key="elapsed"):
        super().__init__(name, argv, prepare, check, cleanup)
        self.key = key
        self.extra = {}

    def run_once(self):
        if self._prepare:
            self._prepare()
        argv = self._argv() if callable(self._argv) else self._argv
        with tempfile.TemporaryFile() as out:
            start_ns = time.monotonic_ns()
            proc = subprocess.Popen(argv, env=QT_ENV, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT)
            _, status, usage = os.wait4(proc.pid, 0)
            out.seek(0)
            text = out.read().decode(errors="replace")
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit("%s failed: %s\n%s" % (self.name, shlex.join(argv), text[-2000:]))
        values = {}
        for line in text.splitlines():
            parts = line.split()
            if len(parts) == 2 and parts[0] in ("elapsed", "idle-at", "entries", "rss-growth-kib", "peak-kib"):
                values[parts[0]] = float(parts[1])
        if self.key == "idle-at":
            elapsed = (values["idle-at"] - start_ns) / 1e9
        else:
            elapsed = values["elapsed"]
        for k, v in values.items():
            self.extra.setdefault(k, []).append(v)
        if self._check:
            self._check()
        if self._cleanup:
            self._cleanup()
        # The child's own figure: ru_maxrss of a forked child starts from
        # the parent's high-water mark.
        return elapsed, values.get("peak-kib", usage.ru_maxrss)


QT_ENV = dict(ENV)
QT_ENV["QT_QPA_PLATFORM"] = "offscreen"


def scenario_window(work, bins, table, runs, count, size):
    """Scenario 1's job started from the window's move button."""
    master = os.path.join(work, "s1-master")
    if not os.path.isdir(master):
        make_pictures(master, count, size, seed=1)
    expected = expected_layout(master)
    src = os.path.join(work, "s3-card")
    arc = os.path.join(work, "s3-archive")

    def prepare():
        remove(src)
        remove(arc)
        link_copy(master, src)
        os.makedirs(arc)
        os.sync()

    def check():
        if os.listdir(src) or tree_files(arc) != expected:
            raise SystemExit("scenario 3: wrong result")

    def cleanup():
        remove(src)
        remove(arc)
        os.sync()

    cli = Contender("snimkovna-move (whole process)", [bins["move"], src, arc], prepare, check, cleanup)
    window = SelfTimed("MainWindow::moveClicked (offscreen)", [bins["window"], "move", src, arc],
                       prepare, check, cleanup)
    quiet = SelfTimed("runMove, window built, quiet host", [bins["window"], "headless", src, arc],
                      prepare, check, cleanup)
    contenders = [window, cli, quiet]
    log("scenario 3: %d pictures through the window" % len(expected))
    alternate(contenders, runs)
    table.add("3. scenario 1 from the window", contenders, cli)


def scenario_startup(bins, table, runs):
    program = SelfTimed("main window shown, idle", [bins["window"], "startup"], key="idle-at")
    bare = SelfTimed("bare QApplication + empty QWidget", [bins["bare"]], key="idle-at")
    labelled = SelfTimed("bare QApplication + QWidget with one QLabel", [bins["bare"], "text"], key="idle-at")
    # The Desktop's entries come from the folder readers' threads, after
    # the window is idle for the first time.
    listed = SelfTimed("main window shown, Desktop listed in both trees", [bins["window"], "startup", "listed"],
                       key="idle-at")
    # Another build's window (--window-before), in the same rounds.
    earlier = [SelfTimed("main window shown, idle, %s" % bins["window_before_name"],
                         [bins["window_before"], "startup"], key="idle-at")] if bins.get("window_before") else []
    contenders = [program] + earlier + [listed, bare, labelled]
    log("scenario 4: start-up")
    alternate(contenders, runs * 3)
    # The base is a window with words on it: the empty one never loads a
    # font, which any window with text has to.
    table.add("4. start-up (offscreen)", contenders, labelled, memory=True)


def scenario_big_folder(work, bins, table, runs, subfolders):
    parent = os.path.join(work, "s5")
    big = os.path.join(parent, "big")
    if not os.path.isdir(big):
        os.makedirs(big)
        for i in range(subfolders):
            os.mkdir(os.path.join(big, "Složka %05d" % i))
            if i % 10 == 0:  # some of them with folders of their own
                os.mkdir(os.path.join(big, "Složka %05d" % i, "uvnitř"))
    expand = SelfTimed("FolderTree expand", [bins["window"], "expand", big])
    listing = SelfTimed("reading the subfolders only", [bins["window"], "list", big])
    contenders = [expand, listing]
    log("scenario 5: a folder of %d subfolders" % subfolders)
    alternate(contenders, runs)
    growth = statistics.median(expand.extra.get("rss-growth-kib", [0])) / 1024
    table.add("5. expand %d subfolders" % subfolders, contenders, listing, memory=True,
              note="%.1f MiB" % growth)
    return growth


def machine_text(work):
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_gib = int(f.readline().split()[1]) / 1024 / 1024
    fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE,OPTIONS", "-T", os.path.dirname(work)],
                        capture_output=True, text=True).stdout.strip()
    return ("Machine: %d cores (%s), %.0f GiB RAM, Linux %s. Disk side: %s (%s). "
            "Card side: tmpfs (scenario 6: tmpfs behind bench/slow_card.cpp). Qt offscreen platform for the window." % (
                os.cpu_count(), model, mem_gib, os.uname().release, os.path.dirname(work), fs))


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="", help="comma-separated scenario numbers")
    parser.add_argument("--small", action="store_true", help="tiny data sets, to try the script")
    parser.add_argument("--card-rates", default="90,35", help="scenario 6: the card reader's rates in MB/s")
    parser.add_argument("--card-pictures", type=int, default=200, help="scenario 6: how many 8 MiB pictures")
    parser.add_argument("--move-before", default="", help="scenarios 7 and 9: another snimkovna-move to run beside")
    parser.add_argument("--move-before-name", default="before", help="scenarios 7 and 9: what to call it")
    parser.add_argument("--cases", default=",".join(GOAL_CASES), help="scenario 7: which cases (A-G)")
    parser.add_argument("--rig-cases", default=",".join(RIG_CASES), help="scenario 9: which cases (A-C)")
    parser.add_argument("--window-before", default="", help="scenario 4: another build's snimkovna-bench-window")
    parser.add_argument("--window-before-name", default="before", help="scenario 4: what to call it")
    parser.add_argument("--time-left-rates", default="2,5", help="scenario 10: the card's rates in MB/s")
    parser.add_argument("--time-left-runs", type=int, default=1, help="scenario 10: runs of each move at each rate")
    args = parser.parse_args()
    only = set(args.only.split(",")) if args.only else {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}

    bins = {
        "move": os.path.join(args.build, "cli", "snimkovna-move"),
        "floor": os.path.join(args.build, "bench", "snimkovna-bench-floor"),
        "window": os.path.join(args.build, "bench", "snimkovna-bench-window"),
        "bare": os.path.join(args.build, "bench", "snimkovna-bench-bare"),
        "card": os.path.join(args.build, "bench", "snimkovna-bench-card"),
        "archive_floor": os.path.join(args.build, "bench", "snimkovna-bench-archive-floor"),
        "move_before": args.move_before,
        "move_before_name": args.move_before_name,
        "window_before": args.window_before,
        "window_before_name": args.window_before_name,
    }
    have_window = os.access(bins["window"], os.X_OK) and os.access(bins["bare"], os.X_OK)
    notes = []
    work = tempfile.mkdtemp(prefix="snimkovna-bench-", dir=os.environ.get("SNIMKOVNA_BENCH_DIR", "/var/tmp"))
    card = os.path.join(work, "card")
    os.makedirs(card)
    mounted = False
    table = Table()
    try:
        if "1" in only:
            scenario_one_volume(work, bins, table, args.runs,
                                count=300 if args.small else 10000, size=64 * 1024)
        if "2" in only:
            n, size = (8, 1 << 20) if args.small else (200, 8 << 20)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (n * size * 2 + (64 << 20)),
                               "snimkovna-card", card], stderr=subprocess.DEVNULL).returncode == 0:
                mounted = True
                scenario_across(work, card, bins, table, args.runs, n, size)
            else:
                log("scenario 2 skipped: cannot mount a tmpfs (run as root)")
        if not have_window and only & {"3", "4", "5"}:
            notes.append("Scenarios 3-5 skipped: the window did not build.")
        if have_window and "3" in only:
            scenario_window(work, bins, table, args.runs, count=300 if args.small else 10000, size=64 * 1024)
        if have_window and "4" in only:
            scenario_startup(bins, table, args.runs)
        if have_window and "5" in only:
            growth = scenario_big_folder(work, bins, table, args.runs, 500 if args.small else 10000)
            notes.append("Scenario 5: the resident set grows by %.1f MiB while the folder opens." % growth)
        if "6" in only:
            n, size = (8, 1 << 20) if args.small else (args.card_pictures, 8 << 20)
            backing = os.path.join(work, "card-backing")
            os.makedirs(backing)
            if not os.access(bins["card"], os.X_OK):
                log("scenario 6 skipped: the slow card did not build")
            elif subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (n * size + (64 << 20)),
                                 "snimkovna-slow-card", backing], stderr=subprocess.DEVNULL).returncode != 0:
                log("scenario 6 skipped: cannot mount a tmpfs (run as root)")
            else:
                try:
                    scenario_card_reader(work, backing, bins, table, args.runs, n, size,
                                         [int(r) * 1000000 for r in args.card_rates.split(",")])
                finally:
                    subprocess.run(["umount", backing])
        if "7" in only:
            if not os.access(bins["card"], os.X_OK):
                log("scenario 7 skipped: the slow card did not build")
            else:
                scenario_goal(work, bins, table, args.runs, [c for c in args.cases.split(",") if c],
                              args.small, notes)
        if "9" in only:
            if not os.access(bins["card"], os.X_OK):
                log("scenario 9 skipped: the slow card did not build")
            else:
                scenario_independent_rig(work, bins, table, args.runs, [c for c in args.rig_cases.split(",") if c],
                                         args.small, notes)
        if "10" in only:
            if not os.access(bins["card"], os.X_OK):
                log("scenario 10 skipped: the slow card did not build")
            else:
                n, size = (8, 1 << 20) if args.small else (200, 4 << 20)
                scenario_time_left(work, bins, args.time_left_runs, n, size,
                                   [float(r) * 1e6 for r in args.time_left_rates.split(",")], notes)
        if "8" in only:
            size = (64 << 20) if args.small else (4 << 30) + (64 << 20)
            video_card = os.path.join(work, "video-card")
            os.makedirs(video_card)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % (2 * size + (64 << 20)),
                               "snimkovna-video-card", video_card], stderr=subprocess.DEVNULL).returncode == 0:
                try:
                    scenario_big_video(work, video_card, bins, table, args.runs, size)
                finally:
                    subprocess.run(["umount", video_card])
            else:
                log("scenario 8 skipped: cannot mount a tmpfs (run as root)")
    finally:
        if mounted:
            subprocess.run(["umount", card])
        shutil.rmtree(work, ignore_errors=True)

    print(machine_text(work))
    print()
    print(table.markdown())
    for note in notes:
        print("\n" + note)


if __name__ == "__main__":
    main()
