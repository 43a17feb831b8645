#!/usr/bin/env python3
"""Measures whole QUELDAR runs against the floor of the job, a bare durable
copy of the directory file, and against a shell pipeline doing the same job,
on generated directory files of several sizes.

Usage: bench/bench.py [--binary PATH] [--reference PATH] [--dir DIR]
                      [--sizes 1K,1M,100M,1G] [--reps N] [--seed N] [--quick]

For every size it generates a directory file once (kept in DIR for later
runs) and then, each run on a fresh copy of the file with the page cache clean
of dirty data and standard output to a drained pipe:
- runs the contenders interleaved, round by round, for the medians of
  QUELDAR's per-round ratios to each, with their quartiles, and its CPU
  time (wait4); with --reference, another build of QUELDAR in the same
  rounds;
- runs QUELDAR once with its memory sampled (peak resident, private);
- counts the system calls of QUELDAR and of the durable copy (strace -c),
  every call by its count;
- times each contender on its own with hyperfine (not interleaved).
It ends with the targets, met or not, by the figures measured.
The floor programs are C, built here with cc into DIR.
"""

import argparse
import datetime
import json
import os
import random
import re
import select
import shlex
import shutil
import statistics
import subprocess
import sys
import time

LIST_NAME = "ALLFILES.ZIP"
LIST_SIZE = 183_517
DIRECTORY = "FILES.DIR"
DESCRIPTION = "Complete list of every file on this board"
SUFFIX = " (updated nightly)"

SIZES = {"1K": 1 << 10, "1M": 1 << 20, "100M": 100 << 20, "1G": 1 << 30}
# Small files are cheap to run and noisy, so they get more rounds.
DEFAULT_REPS = {"1K": 41, "1M": 21, "100M": 7, "1G": 5}
# --quick: enough to try the benchmark out in well under a minute.
QUICK_SIZES = "1K,1M"
QUICK_REPS = 5

# The contenders, in the order of the tables. The floor programs are built
# from durable_copy.c; the pipeline does the job with grep, printf and mv.
CONTENDERS = ["queldar", "durable-copy", "overlapped-copy", "pipeline"]
# With --reference, another build of QUELDAR runs in the same rounds, after
# queldar, so that two builds are compared moment by moment.
PROGRAMS = ["queldar"]
FLOORS = ["durable-copy", "overlapped-copy"]

# Targets: QUELDAR's median per-round ratio to a contender at a size.
RATIO_TARGETS = [
    ("1K", "durable-copy", 1.1),
    ("1K", "pipeline", 0.45),
    ("1M", "durable-copy", 1.1),
    ("100M", "durable-copy", 1.0),
    ("100M", "pipeline", 0.6),
    ("1G", "durable-copy", 1.0),
    ("1G", "pipeline", 0.6),
]
CPU_SIZES = ["100M", "1G"]  # large enough that start-up does not count
# QUELDAR's CPU (user plus system time) against the durable copy's own in
# the same rounds: what the line work may add to the copy.
CPU_RATIO_LIMIT = 1.3
CALLS_LIMIT_1K = 80  # system calls of a whole 1K run
PEAK_LIMIT_KB = 4096
PRIVATE_SPREAD_KB = 128  # private memory at 1G against 1M

WORDS = (
    "utility archive shareware update version release fast small disk file "
    "manager viewer editor terminal program game adventure graphics sound "
    "driver printer modem upload door bulletin board mail reader packer "
    "compression tool menu system setup install converter calendar database "
    "spreadsheet word processor text font clock backup restore tester virus "
    "scanner network library source code pascal basic assembler debugger"
).split()
EXTENSIONS = ["ZIP", "ARJ", "LZH", "EXE", "TXT", "GIF", "ZOO", "COM"]
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def crlf(text):
    return (text + "\r\n").encode("ascii")


def description(rng, width):
    words = []
    while len(" ".join(words)) < width:
        words.append(rng.choice(WORDS))
    text = " ".join(words)[:width].rstrip()
    return text[0].upper() + text[1:]


def date(rng):
    return "%02d-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28), rng.randint(88, 93))


def entry_line(rng, name):
    head = "%-12s %8d  %s  " % (name, rng.randint(200, 3_000_000), date(rng))
    return crlf(head + description(rng, rng.randint(60, 80) - len(head)))


def file_name(rng):
    stem = "".join(rng.choice(LETTERS) for _ in range(rng.randint(3, 8)))
    return stem + "." + rng.choice(EXTENSIONS)


def lead_line(rng):
    kind = rng.random()
    if kind < 0.5:
        text = "  ---- %s ----" % description(rng, rng.randint(20, 40))
    else:
        text = "  | " + description(rng, rng.randint(40, 70))
    return crlf(text)


def generate(path, size, seed):
    """A directory file of about `size` bytes: entry lines of 60 to 80 bytes,
    a two-blank lead line every few dozen lines, old entries of the files
    list scattered through. The last line is an ordinary entry."""
    rng = random.Random(seed)
    entries = [entry_line(rng, file_name(rng)) for _ in range(40_000)]
    leads = [lead_line(rng) for _ in range(2_000)]
    olds = [entry_line(rng, LIST_NAME) for _ in range(200)]
    population = entries + leads + olds
    weights = [1.0] * len(entries) + [len(entries) / 36 / len(leads)] * len(leads)
    weights += [len(entries) / 1_500 / len(olds)] * len(olds)
    cumulative = []
    total = 0.0
    for weight in weights:
        total += weight
        cumulative.append(total)

    first, last = entries[0], entries[1]
    target = size - len(last)
    written = 0
    with open(path + ".part", "wb") as out:
        out.write(first)
        written += len(first)
        while written < target - 100:
            count = min(20_000, max(1, (target - written) // 70))
            lines = rng.choices(population, cum_weights=cumulative, k=count)
            if size < 64 << 10:
                # A small file still holds an old entry to leave out.
                lines.insert(len(lines) // 2, olds[0])
            chunk = b"".join(lines)
            if written + len(chunk) > target:
                cut = chunk.rfind(b"\r\n", 0, target - written)
                if cut < 0:
                    break
                chunk = chunk[: cut + 2]
            out.write(chunk)
            written += len(chunk)
        out.write(last)
    os.replace(path + ".part", path)


def dos_path(host_dir, name):
    return "C:" + host_dir.replace("/", "\\").upper() + "\\" + name


def write_config(work):
    lines = [
        dos_path(work, ""),  # directory of the files list, no closing backslash
        LIST_NAME,
        dos_path(work, DIRECTORY),
        SUFFIX,
        DESCRIPTION,
        "NONE",
    ]
    lines[0] = lines[0].rstrip("\\")
    name = "PLAIN.CFG"
    with open(os.path.join(work, name.lower()), "wb") as out:
        out.write(b"".join(crlf(line) for line in lines))
    return name


RUN_ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}


class Run:
    def __init__(self, wall, status, output, cpu):
        self.wall = wall  # seconds, spawn to exit
        self.status = status
        self.output = output  # the last bytes of standard output
        self.cpu = cpu  # seconds, user plus system, all threads


def run_drained(argv, extra_env=None, sample=None):
    """One run with standard output to a pipe that is drained. sample(pid),
    when given, is called about every millisecond while the run goes on."""
    env = dict(RUN_ENV, **(extra_env or {}))
    read_end, write_end = os.pipe()
    actions = [(os.POSIX_SPAWN_DUP2, write_end, 1), (os.POSIX_SPAWN_CLOSE, read_end)]
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, env, file_actions=actions)
    os.close(write_end)
    output = b""
    sampled = 0
    while True:
        if sample:
            ready, _, _ = select.select([read_end], [], [], 0.001)
            if time.perf_counter_ns() - sampled >= 1_000_000:
                sample(pid)
                sampled = time.perf_counter_ns()
            if not ready:
                continue
        got = os.read(read_end, 1 << 16)
        if not got:
            break
        output = (output + got)[-4096:]
    _, status, usage = os.wait4(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e9
    os.close(read_end)
    return Run(elapsed, os.waitstatus_to_exitcode(status), output, usage.ru_utime + usage.ru_stime)


class Size:
    def __init__(self, label, root, seed, binary, floor=None, reference=None):
        self.label = label
        self.binary = binary
        self.reference = reference
        self.floor = floor  # the durable copy program, when it is measured
        self.work = os.path.join(root, label)
        os.makedirs(self.work, exist_ok=True)
        self.master = os.path.join(root, "%s.master" % label)
        stamp = "%s seed=%d size=%d v3" % (label, seed, SIZES[label])
        stamp_path = self.master + ".stamp"
        if not (os.path.exists(self.master) and open(stamp_path).read() == stamp):
            print("generating %s ..." % label, file=sys.stderr, flush=True)
            generate(self.master, SIZES[label], seed)
            with open(stamp_path, "w") as out:
                out.write(stamp)
        with open(os.path.join(self.work, LIST_NAME.lower()), "wb") as out:
            out.write(b"\x1a" * LIST_SIZE)
        self.plain_cfg = write_config(self.work)
        self.directory = os.path.join(self.work, DIRECTORY.lower())
        # What a run leaves beside the directory file: the temporary files of
        # the pipeline, the floor and an interrupted QUELDAR run.
        self.leftovers = [
            os.path.join(self.work, name) for name in ("qvdtmp", "files.dir.tmp", "QVD$$$$$.$$0")
        ]
        stamp = datetime.date.today().strftime("%m-%d-%y")
        self.entry = "%-12s %8d  %s  %s%s" % (LIST_NAME, LIST_SIZE, stamp, DESCRIPTION, SUFFIX)
        with open(self.master, "rb") as data:
            self.bytes = os.fstat(data.fileno()).st_size
            self.lines = sum(block.count(b"\n") for block in iter(lambda: data.read(1 << 20), b""))
        self.old_entries = self.count_old()

    def count_old(self):
        pattern = re.compile(rb"^" + re.escape(LIST_NAME.encode()), re.M)
        with open(self.master, "rb") as data:
            return sum(len(pattern.findall(block)) for block in iter(lambda: data.read(1 << 24), b""))

    def restore(self):
        for leftover in self.leftovers:
            if os.path.exists(leftover):
                os.remove(leftover)
        shutil.copyfile(self.master, self.directory)
        # Every run starts with nothing dirty in the page cache.
        os.sync()

    def restore_command(self):
        """What restore does, as a command for hyperfine's --prepare."""
        script = "rm -f %s && cp %s %s && sync" % (
            " ".join(shlex.quote(path) for path in self.leftovers),
            shlex.quote(self.master),
            shlex.quote(self.directory),
        )
        return shlex.join(["sh", "-c", script])

    def queldar(self, name="queldar"):
        return [self.reference if name == "reference" else self.binary, self.plain_cfg]

    def pipeline(self):
        script = (
            'grep -v -e "^ALLFILES\\.ZIP" files.dir > qvdtmp; '
            'printf "%s\\r\\n" "$1" >> qvdtmp; mv qvdtmp files.dir'
        )
        return ["/bin/sh", "-c", script, "sh", self.entry]

    def argv(self, name):
        if name in PROGRAMS:
            return self.queldar(name)
        if name == "pipeline":
            return self.pipeline()
        return [self.floor] + (["--overlap"] if name == "overlapped-copy" else []) + [self.directory]


def run_contender(size, name, argv=None, extra_env=None, sample=None):
    """A run of a contender on a fresh copy of the file; argv, when given, is
    the contender's command under another program (strace)."""
    size.restore()
    run = run_drained(argv or size.argv(name), extra_env, sample)
    if run.status != 0 or (name in PROGRAMS and b"Done." not in run.output):
        sys.exit("%s failed at %s: status %d\n%r" % (name, size.label, run.status, run.output[-400:]))
    return run


def kept_length(path):
    """The length of a file without its last line."""
    length = os.path.getsize(path)
    with open(path, "rb") as data:
        data.seek(max(0, length - 4096))
        tail = data.read()
    return length - len(tail) + tail.rstrip(b"\r\n").rfind(b"\r\n") + 2


def same_bytes(a, b, length):
    with open(a, "rb") as one, open(b, "rb") as other:
        while length > 0:
            piece = min(length, 1 << 20)
            if one.read(piece) != other.read(piece):
                return False
            length -= piece
    return True


def check_same_job(size):
    """QUELDAR's run and the pipeline keep the same lines, only the new entry
    line at the end is laid out differently; the floor programs leave the
    file as it was."""
    run_contender(size, "queldar")
    by_queldar = os.path.join(size.work, "queldar.dir")
    os.replace(size.directory, by_queldar)
    if "reference" in PROGRAMS:
        run_contender(size, "reference")
        if subprocess.run(["cmp", "-s", by_queldar, size.directory]).returncode != 0:
            sys.exit("QUELDAR and the reference leave different files at %s" % size.label)
    run_contender(size, "pipeline")
    kept = kept_length(by_queldar)
    same = kept == kept_length(size.directory) and same_bytes(by_queldar, size.directory, kept)
    os.remove(by_queldar)
    if not same:
        sys.exit("QUELDAR and the pipeline disagree at %s" % size.label)
    for name in FLOORS:
        run_contender(size, name)
        if subprocess.run(["cmp", "-s", size.master, size.directory]).returncode != 0:
            sys.exit("%s changed the file at %s" % (name, size.label))
    return "the same %d bytes kept by both, the floor's copies the same as the file (cmp)" % kept


def kb_fields(text):
    """The "Name: N kB" fields of /proc/PID/status and smaps_rollup."""
    return {name: int(value) for name, value in re.findall(r"^(\w+):\s+(\d+) kB$", text, re.M)}


def memory(size, tools):
    """Peak resident and private (anonymous) memory of QUELDAR, in KB. The
    peak is ru_maxrss of a run under the small maxrss program: wait4 reports
    the larger of a program's own peak and that of the address space it was
    started from, which for a child of this script is the script's. Private
    memory comes from another run, its smaps_rollup sampled every millisecond
    and, by the probe loaded into it, read once more at its exit."""
    report = os.path.join(size.work, "maxrss.txt")
    run_contender(size, "queldar", [tools["maxrss"], report] + size.queldar())
    with open(report) as text:
        peak = int(text.read())
    os.remove(report)

    dump = os.path.join(size.work, "memory.txt")
    if os.path.exists(dump):
        os.remove(dump)
    seen = {"private": 0, "samples": 0}

    def sample(pid):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as rollup:
                fields = kb_fields(rollup.read())
        except OSError:
            return
        if "Anonymous" in fields:
            seen["private"] = max(seen["private"], fields["Anonymous"])
            seen["samples"] += 1

    run_contender(size, "queldar", extra_env={"LD_PRELOAD": tools["probe"], "QBENCH_MEMORY": dump},
                  sample=sample)
    with open(dump) as text:
        at_exit = kb_fields(text.read())["Anonymous"]
    os.remove(dump)
    return {
        "peak": peak,
        "private": max(seen["private"], at_exit),
        "private at exit": at_exit,
        "samples": seen["samples"],
    }


def system_calls(size, name):
    """The system calls of one run (strace -f -c): the total and the calls
    by count, most first."""
    trace = os.path.join(size.work, "strace.txt")
    command = ["strace", "-f", "-c", "-U", "name,calls", "-S", "calls", "-o", trace, "--"]
    run_contender(size, name, command + size.argv(name))
    with open(trace) as text:
        counts = re.findall(r"^(\w+)\s+(\d+)\s*$", text.read(), re.M)
    os.remove(trace)
    calls = [(call, int(count)) for call, count in counts]
    total = next(count for call, count in calls if call == "total")
    return total, [(call, count) for call, count in calls if call != "total"]


def hyperfine(size, runs):
    """Each contender timed on its own, runs after runs, by hyperfine, with
    the file restored before every run; answers its results by name."""
    export = os.path.join(size.work, "hyperfine.json")
    command = ["hyperfine", "-N", "--style", "basic", "--output", "pipe", "--runs", str(runs),
               "--prepare", size.restore_command(), "--export-json", export]
    for name in PROGRAMS[1:] + CONTENDERS:
        command += ["--command-name", name, shlex.join(size.argv(name))]
    done = subprocess.run(command, env=RUN_ENV, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)
    if done.returncode != 0:
        sys.exit("hyperfine failed at %s:\n%s" % (size.label, done.stderr))
    with open(export) as data:
        return {result["command"]: result for result in json.load(data)["results"]}


def build_tools(here, root):
    """The benchmark's C programs, built from bench/ into root."""
    tools = {
        "floor": os.path.join(root, "durable-copy"),
        "probe": os.path.join(root, "memprobe.so"),
        "maxrss": os.path.join(root, "maxrss"),
    }
    flags = ["cc", "-O2", "-Wall", "-Wextra"]
    for command in (
        flags + ["-pthread", "-o", tools["floor"], os.path.join(here, "durable_copy.c")],
        flags + ["-shared", "-fPIC", "-o", tools["probe"], os.path.join(here, "memprobe.c")],
        # Static, so that its own resident size stays below what it measures.
        flags + ["-static", "-o", tools["maxrss"], os.path.join(here, "maxrss.c")],
    ):
        subprocess.run(command, check=True)
    return tools


def build_queldar(source, binary):
    """The README's build, made when the default program is missing."""
    build = os.path.join(source, "build")
    print("building %s ..." % binary, file=sys.stderr, flush=True)
    subprocess.run(["cmake", "-S", source, "-B", build], check=True, stdout=subprocess.DEVNULL)
    jobs = os.environ.get("QUELDAR_JOBS", "6")
    subprocess.run(["cmake", "--build", build, "--target", "queldar", "-j" + jobs], check=True,
                   stdout=subprocess.DEVNULL)


def ms(seconds):
    return seconds * 1e3


def spread(values):
    """The median of per-round values and their quartiles."""
    if len(values) < 2:
        return values[0], values[0], values[0]
    low, middle, high = statistics.quantiles(values, n=4, method="inclusive")
    return middle, low, high


def ranged(figures, unit="x"):
    middle, low, high = figures
    return "%.2f%s (%.2f-%.2f)" % (middle, unit, low, high)


def measure(size, reps, tools):
    """Everything the tables need at one size; prints the size's details."""
    same = check_same_job(size)
    everyone = PROGRAMS + CONTENDERS[1:]
    runs = {name: [] for name in everyone}
    for round_number in range(reps):
        # Rotate the order so no contender always runs first.
        shift = round_number % len(everyone)
        for name in everyone[shift:] + everyone[:shift]:
            runs[name].append(run_contender(size, name))
    walls = {name: [run.wall for run in runs[name]] for name in everyone}

    def per_round(program, other, what):
        """The program's ratio to the other in each round, moments apart."""
        return [what(q) / what(o) for q, o in zip(runs[program], runs[other])]

    result = {
        "wall": {name: statistics.median(values) for name, values in walls.items()},
        # A ratio per round, then their median and spread.
        "ratio": {
            name: statistics.median(per_round("queldar", name, lambda run: run.wall))
            for name in everyone[1:]
        },
        "ratios": {
            (program, name): spread(per_round(program, name, lambda run: run.wall))
            for program in PROGRAMS for name in everyone if name != program
        },
        "cpu": statistics.median(run.cpu for run in runs["queldar"]),
        "cpu min": min(run.cpu for run in runs["queldar"]),
        # Per round, like the wall-time ratios.
        "cpu ratio": statistics.median(per_round("queldar", "durable-copy", lambda run: run.cpu)),
        "cpu ratios": {
            program: spread(per_round(program, "durable-copy", lambda run: run.cpu))
            for program in PROGRAMS
        },
        "memory": memory(size, tools),
        "calls": {name: system_calls(size, name) for name in PROGRAMS + ["durable-copy"]},
        "hyperfine": hyperfine(size, max(reps, 2)),  # its spread needs two runs
    }
    print("%-5s %11d bytes %9d lines %5d old entries, %2d rounds, %s"
          % (size.label, size.bytes, size.lines, size.old_entries, reps, same))
    print("      interleaved       median ms       min       max    CPU ms   q/this  q CPU/this")
    for name in everyone:
        values = sorted(walls[name])
        ratio = "%7.2fx" % result["ratio"][name] if name in result["ratio"] else ""
        cpu_ratio = "%10.2fx" % result["cpu ratio"] if name == "durable-copy" else ""
        print("      %-15s %11.3f %9.3f %9.3f %9.3f %s%s"
              % (name, ms(result["wall"][name]), ms(values[0]), ms(values[-1]),
                 ms(statistics.median(run.cpu for run in runs[name])), ratio, cpu_ratio))
    print("      hyperfine         median ms   mean ms   stddev    CPU ms")
    for name in PROGRAMS[1:] + CONTENDERS:
        timed = result["hyperfine"][name]
        print("      %-15s %11.3f %9.3f %9.3f %9.3f"
              % (name, ms(timed["median"]), ms(timed["mean"]), ms(timed["stddev"]),
                 ms(timed["user"] + timed["system"])))
    for name, (total, calls) in result["calls"].items():
        every = ", ".join("%s %d" % call for call in calls)
        print("      system calls of %s: %d (%s)" % (name, total, every))
    held = result["memory"]
    print("      memory of queldar: peak resident %d KB, private %d KB (%d KB at exit, %d samples)"
          % (held["peak"], held["private"], held["private at exit"], held["samples"]))
    sys.stdout.flush()
    return result


def targets(results):
    """(target, measured, met) for every target whose sizes were measured."""
    rows = []
    for label, name, limit in RATIO_TARGETS:
        if label in results:
            ratio = results[label]["ratio"][name]
            rows.append(("%s: queldar / %s <= %.2fx" % (label, name, limit), "%.2fx" % ratio,
                         ratio <= limit))
    for label in CPU_SIZES:
        if label in results:
            ratio = results[label]["cpu ratio"]
            rows.append(("%s: CPU / durable-copy CPU <= %.2fx" % (label, CPU_RATIO_LIMIT),
                         "%.2fx" % ratio, ratio <= CPU_RATIO_LIMIT))
    if "1K" in results:
        total = results["1K"]["calls"]["queldar"][0]
        rows.append(("1K: system calls <= %d" % CALLS_LIMIT_1K, "%d" % total, total <= CALLS_LIMIT_1K))
    if results:
        peak = max(result["memory"]["peak"] for result in results.values())
        rows.append(("peak resident < %d KB at every size" % PEAK_LIMIT_KB, "%d KB" % peak,
                     peak < PEAK_LIMIT_KB))
    if "1M" in results and "1G" in results:
        small, large = results["1M"]["memory"]["private"], results["1G"]["memory"]["private"]
        rows.append(("private at 1G within %d KB of 1M" % PRIVATE_SPREAD_KB,
                     "%d KB, %d KB" % (large, small), abs(large - small) <= PRIVATE_SPREAD_KB))
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=" ".join(__doc__.split("\n\n")[0].split()))
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "queldar"))
    parser.add_argument("--reference", help="another build of QUELDAR, run in the same rounds")
    parser.add_argument("--dir", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "qbench"))
    parser.add_argument("--sizes", help="default 1K,1M,100M,1G (--quick: %s)" % QUICK_SIZES)
    parser.add_argument("--reps", type=int, default=0, help="rounds per size (default: by size)")
    parser.add_argument("--seed", type=int, default=1993)
    parser.add_argument("--quick", action="store_true",
                        help="sizes %s, %d rounds: a trial of the benchmark, not a measurement"
                        % (QUICK_SIZES, QUICK_REPS))
    args = parser.parse_args()

    for tool, package in (("cc", "gcc"), ("cmp", "diffutils"), ("strace", "strace"),
                          ("hyperfine", "hyperfine")):
        if not shutil.which(tool):
            sys.exit("%s is missing: apt-get install %s" % (tool, package))
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        if args.binary != parser.get_default("binary"):
            sys.exit("no program at %s" % binary)
        build_queldar(os.path.dirname(here), binary)
    reference = None
    if args.reference:
        reference = os.path.abspath(args.reference)
        if not os.access(reference, os.X_OK):
            sys.exit("no program at %s" % reference)
        PROGRAMS.append("reference")
    root = os.path.abspath(args.dir)
    # The host sees the work directory through 8.3 names.
    if any(len(part) > 8 for part in root.split("/")):
        sys.exit("--dir %s: every directory name must have at most 8 characters" % root)
    sizes = args.sizes or (QUICK_SIZES if args.quick else ",".join(SIZES))
    labels = [label.strip() for label in sizes.split(",")]
    for label in labels:
        if label not in SIZES:
            sys.exit("unknown size %s (choose from %s)" % (label, ",".join(SIZES)))
    os.makedirs(root, exist_ok=True)
    tools = build_tools(here, root)

    commit = subprocess.run(
        ["git", "-C", here, "describe", "--always", "--dirty"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
    ).stdout.strip()
    print("QUELDAR benchmark, %s" % datetime.datetime.now().strftime("%Y-%m-%d %H:%M"))
    print("binary: %s (%d bytes); source tree at commit %s"
          % (binary, os.path.getsize(binary), commit or "?"))
    if reference:
        print("reference: %s (%d bytes), in the same rounds" % (reference, os.path.getsize(reference)))
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if "model name" in l), "?")
    print("host: %s, %d CPUs, Linux %s, load %.2f %.2f %.2f"
          % ((cpu, os.cpu_count(), os.uname().release) + os.getloadavg()))
    print("work directory: %s" % root)
    print("Every run: spawn to exit, on a fresh copy of the file, page cache warm and clean")
    print("(sync before every run), standard output to a drained pipe.")
    print("queldar: the whole update, plain mode; durable-copy: the floor, a C program that")
    print("copies the file 1 MB at a time into a temporary file beside it, fsyncs it, renames")
    print("it over the file and fsyncs the directory; overlapped-copy: the same with a thread")
    print("running fdatasync every 8 MB of the copy; pipeline: sh -c 'grep -v ^ALLFILES.ZIP")
    print("into a temporary file; printf the entry >>; mv into place' (no syncs).")
    print("interleaved: N rounds, each contender once per round in a rotating order; q/this is")
    print("the median of QUELDAR's per-round ratios, CPU the median user+system time (wait4),")
    print("q CPU/this the median of QUELDAR's per-round ratios of CPU to the durable copy's;")
    print("the quartiles of the per-round ratios follow the tables. System calls: one run each")
    print("under strace -f -c, every call by its count.")
    print("hyperfine: the same contenders, N runs each in a row, the file restored before each.")
    print("memory: two more runs of queldar; peak resident (ru_maxrss, under a small static")
    print("spawner) and private (Anonymous of smaps_rollup, sampled every millisecond and read")
    print("at its exit).")
    print()

    results = {}
    for label in labels:
        size = Size(label, root, args.seed, binary, tools["floor"], reference)
        os.chdir(size.work)
        reps = args.reps or (QUICK_REPS if args.quick else DEFAULT_REPS[label])
        results[label] = measure(size, reps, tools)

    print()
    print("%-5s %11s %11s %11s %12s %10s %10s %10s"
          % ("size", "queldar ms", "durable ms", "overlap ms", "pipeline ms", "q/durable",
             "q/overlap", "q/pipeline"))
    for label, result in results.items():
        wall, ratio = result["wall"], result["ratio"]
        print("%-5s %11.3f %11.3f %11.3f %12.3f %9.2fx %9.2fx %9.2fx"
              % (label, ms(wall["queldar"]), ms(wall["durable-copy"]), ms(wall["overlapped-copy"]),
                 ms(wall["pipeline"]), ratio["durable-copy"], ratio["overlapped-copy"],
                 ratio["pipeline"]))
    print()
    print("%-5s %9s %9s %12s %13s %14s %14s %11s"
          % ("size", "q CPU ms", "min ms", "CPU/durable", "q sys. calls", "durable calls",
             "q peak RSS KB", "private KB"))
    for label, result in results.items():
        held = result["memory"]
        print("%-5s %9.1f %9.1f %11.2fx %13d %14d %14d %11d"
              % (label, ms(result["cpu"]), ms(result["cpu min"]), result["cpu ratio"],
                 result["calls"]["queldar"][0], result["calls"]["durable-copy"][0], held["peak"],
                 held["private"]))
    print("(ratios and CPU: medians of the interleaved rounds, min: the least CPU of a round;")
    print("CPU/durable: the median of QUELDAR's CPU over the durable copy's in each round)")

    print()
    print("Per round, medians with their quartiles (the middle half of the rounds):")
    print("%-5s %-9s %-24s %-24s %-24s %8s" % ("size", "program", "wall / durable copy",
                                               "wall / overlapped copy", "CPU / durable's CPU",
                                               "calls"))
    for label, result in results.items():
        for program in PROGRAMS:
            print("%-5s %-9s %-24s %-24s %-24s %8d"
                  % (label, program, ranged(result["ratios"][(program, "durable-copy")]),
                     ranged(result["ratios"][(program, "overlapped-copy")]),
                     ranged(result["cpu ratios"][program]), result["calls"][program][0]))
        if "reference" in PROGRAMS:
            print("%-5s %-9s %s" % (label, "q/ref", ranged(result["ratios"][("queldar", "reference")])))

    print()
    print("Targets:")
    for target, measured, met in targets(results):
        print("  %-44s %-18s %s" % (target, measured, "pass" if met else "FAIL"))
    print("(load at the end: %.2f %.2f %.2f)" % os.getloadavg())


if __name__ == "__main__":
    main()
