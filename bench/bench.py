#!/usr/bin/env python3
"""Times a whole QUELDAR run against a shell pipeline doing the same job and
against cat (the floor), on generated directory files of several sizes.

Usage: bench/bench.py [--binary PATH] [--dir DIR] [--sizes 1K,1M,100M,1G]
                      [--reps N] [--seed N]

For every size it generates a directory file once (kept in DIR for later
runs), then runs the contenders interleaved, each on a fresh copy of the file
with the page cache clean of dirty data, and prints the median wall times,
QUELDAR's ratios and its peak resident memory (from /usr/bin/time -v).
"""

import argparse
import datetime
import os
import random
import re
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
LEAD_TEXT = "---- Board files lists ----"

SIZES = {"1K": 1 << 10, "1M": 1 << 20, "100M": 100 << 20, "1G": 1 << 30}
# Small files are cheap to run and noisy, so they get more rounds.
DEFAULT_REPS = {"1K": 41, "1M": 21, "100M": 7, "1G": 5}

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


def write_config(work, lead):
    lines = [
        dos_path(work, ""),  # directory of the files list, no closing backslash
        LIST_NAME,
        dos_path(work, DIRECTORY),
        SUFFIX,
        DESCRIPTION,
        LEAD_TEXT if lead else "NONE",
    ]
    lines[0] = lines[0].rstrip("\\")
    name = "LEAD.CFG" if lead else "PLAIN.CFG"
    with open(os.path.join(work, name.lower()), "wb") as out:
        out.write(b"".join(crlf(line) for line in lines))
    return name


def run_timed(argv, stdout_file=None):
    """Wall time in seconds of one run from spawn to exit, with standard
    output to a pipe that is drained (or to a new file)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
    read_end, write_end = os.pipe()
    start = time.perf_counter_ns()
    if stdout_file:
        out_fd = os.open(stdout_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    else:
        out_fd = write_end
    actions = [(os.POSIX_SPAWN_DUP2, out_fd, 1), (os.POSIX_SPAWN_CLOSE, read_end)]
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    os.close(write_end)
    if stdout_file:
        os.close(out_fd)
    output = bytearray()
    while True:
        got = os.read(read_end, 1 << 16)
        if not got:
            break
        output += got[:4096] if len(output) < 4096 else b""
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e9
    os.close(read_end)
    return elapsed, os.waitstatus_to_exitcode(status), bytes(output)


class Size:
    def __init__(self, label, root, seed, binary):
        self.label = label
        self.binary = binary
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
        self.plain_cfg = write_config(self.work, lead=False)
        self.lead_cfg = write_config(self.work, lead=True)
        self.directory = os.path.join(self.work, DIRECTORY.lower())
        self.temp = os.path.join(self.work, "qvdtmp")
        self.copy = os.path.join(self.work, "copy.dir")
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
        for leftover in (self.temp, self.copy, os.path.join(self.work, "qvd$$$$$.$$0")):
            if os.path.exists(leftover):
                os.remove(leftover)
        shutil.copyfile(self.master, self.directory)
        # Every run starts with nothing dirty in the page cache.
        os.sync()

    def queldar(self, lead=False):
        return [self.binary, self.lead_cfg if lead else self.plain_cfg]

    def pipeline(self):
        script = (
            'grep -v -e "^ALLFILES\\.ZIP" files.dir > qvdtmp; '
            'printf "%s\\r\\n" "$1" >> qvdtmp; mv qvdtmp files.dir'
        )
        return ["/bin/sh", "-c", script, "sh", self.entry]

    def cat(self):
        return [shutil.which("cat"), self.directory]

    def durable_copy(self):
        # The disk work a safe replacement cannot avoid: the copy synced,
        # the old file replaced, the directory synced.
        script = "cat files.dir > qvdtmp && sync qvdtmp && mv qvdtmp files.dir && sync ."
        return ["/bin/sh", "-c", script]


def run_contender(size, name):
    size.restore()
    if name == "cat":
        result = run_timed(size.cat(), stdout_file=size.copy)
    elif name == "durable-copy":
        result = run_timed(size.durable_copy())
    elif name == "pipeline":
        result = run_timed(size.pipeline())
    else:
        result = run_timed(size.queldar(lead=(name == "queldar-lead")))
    elapsed, status, output = result
    if status != 0 or (name.startswith("queldar") and b"Done." not in output):
        sys.exit("%s failed at %s: status %d\n%r" % (name, size.label, status, output[-400:]))
    return elapsed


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
    """QUELDAR's plain run and the pipeline keep the same lines; only the
    new entry line at the end is laid out differently."""
    run_contender(size, "queldar")
    by_queldar = os.path.join(size.work, "queldar.dir")
    os.replace(size.directory, by_queldar)
    run_contender(size, "pipeline")
    kept = kept_length(by_queldar)
    same = kept == kept_length(size.directory) and same_bytes(by_queldar, size.directory, kept)
    os.remove(by_queldar)
    if not same:
        sys.exit("QUELDAR and the pipeline disagree at %s" % size.label)
    return "the same %d bytes kept by both" % kept


def peak_rss_kb(size):
    size.restore()
    run = subprocess.run(
        ["/usr/bin/time", "-v"] + size.queldar(),
        cwd=size.work,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        check=True,
    )
    found = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", run.stderr)
    return int(found.group(1))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "queldar"))
    parser.add_argument("--dir", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "qbench"))
    parser.add_argument("--sizes", default="1K,1M,100M,1G")
    parser.add_argument("--reps", type=int, default=0, help="rounds per size (default: by size)")
    parser.add_argument("--seed", type=int, default=1993)
    args = parser.parse_args()

    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        if args.binary != parser.get_default("binary"):
            sys.exit("no program at %s" % binary)
        # The README's build, made here when it is missing.
        source = os.path.dirname(here)
        build = os.path.join(source, "build")
        print("building %s ..." % binary, file=sys.stderr, flush=True)
        subprocess.run(["cmake", "-S", source, "-B", build], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--target", "queldar", "-j8"], check=True,
                       stdout=subprocess.DEVNULL)
    root = os.path.abspath(args.dir)
    # The host sees the work directory through 8.3 names.
    if any(len(part) > 8 for part in root.split("/")):
        sys.exit("--dir %s: every directory name must have at most 8 characters" % root)
    labels = [label.strip() for label in args.sizes.split(",")]
    for label in labels:
        if label not in SIZES:
            sys.exit("unknown size %s (choose from %s)" % (label, ",".join(SIZES)))

    print("QUELDAR benchmark, %s" % datetime.datetime.now().strftime("%Y-%m-%d %H:%M"))
    print("binary: %s (%d bytes)" % (binary, os.path.getsize(binary)))
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if "model name" in l), "?")
    print("host: %s, %d CPUs, Linux %s" % (cpu, os.cpu_count(), os.uname().release))
    print("work directory: %s" % root)
    print("Each time is the median wall time of N interleaved rounds, spawn to exit, standard")
    print("output to a drained pipe, page cache warm and clean (sync before every run).")
    print("queldar: the whole update, plain mode; queldar-lead: lead-line mode (informational);")
    print("pipeline: sh -c 'grep -v ^ALLFILES.ZIP into a temporary file; printf the entry >>;")
    print("mv into place' (no syncs); cat: cat of the file into a new file (the floor);")
    print("durable-copy: sh -c 'cat into a temporary file, sync it, mv into place, sync the")
    print("directory' (informational: the disk work of a safe replacement, without the job).")
    print()

    names = ["queldar", "queldar-lead", "pipeline", "cat", "durable-copy"]
    rows = []
    for label in labels:
        size = Size(label, root, args.seed, binary)
        os.chdir(size.work)
        same = check_same_job(size)
        reps = args.reps or DEFAULT_REPS[label]
        times = {name: [] for name in names}
        for round_number in range(reps):
            # Rotate the order so no contender always runs first.
            shift = round_number % len(names)
            for name in names[shift:] + names[:shift]:
                times[name].append(run_contender(size, name))
        medians = {name: statistics.median(values) for name, values in times.items()}
        peak = peak_rss_kb(size)
        rows.append((size, medians, peak))
        print(
            "%-5s %11d bytes %9d lines %5d old entries, %2d rounds, %s"
            % (label, size.bytes, size.lines, size.old_entries, reps, same)
        )
        for name in names:
            values = sorted(times[name])
            print(
                "      %-13s median %10.3f ms   min %10.3f   max %10.3f"
                % (name, medians[name] * 1e3, values[0] * 1e3, values[-1] * 1e3)
            )
        sys.stdout.flush()

    print()
    print(
        "%-5s %11s %11s %12s %9s %11s %11s %7s %9s %14s"
        % ("size", "queldar ms", "lead ms", "pipeline ms", "cat ms", "durable ms",
           "q/pipeline", "q/cat", "q/durable", "q peak RSS KB")
    )
    for size, medians, peak in rows:
        print(
            "%-5s %11.3f %11.3f %12.3f %9.3f %11.3f %10.2fx %6.2fx %8.2fx %14d"
            % (
                size.label,
                medians["queldar"] * 1e3,
                medians["queldar-lead"] * 1e3,
                medians["pipeline"] * 1e3,
                medians["cat"] * 1e3,
                medians["durable-copy"] * 1e3,
                medians["queldar"] / medians["pipeline"],
                medians["queldar"] / medians["cat"],
                medians["queldar"] / medians["durable-copy"],
                peak,
            )
        )
    print("(peak RSS: /usr/bin/time -v, one extra run of queldar at each size)")

    print()
    print("Targets:")
    by_label = {size.label: (medians, peak) for size, medians, peak in rows}

    def verdict(ok):
        return "met" if ok else "NOT met"

    if "100M" in by_label:
        medians, _ = by_label["100M"]
        ratio = medians["queldar"] / medians["pipeline"]
        print("  100M: queldar/pipeline %.2fx <= 1.0x: %s" % (ratio, verdict(ratio <= 1.0)))
        ratio = medians["queldar"] / medians["cat"]
        print("  100M: queldar/cat      %.2fx <= 3.0x: %s" % (ratio, verdict(ratio <= 3.0)))
    if "1K" in by_label:
        medians, _ = by_label["1K"]
        ratio = medians["queldar"] / medians["pipeline"]
        print("  1K:   queldar/pipeline %.2fx <= 0.5x: %s" % (ratio, verdict(ratio <= 0.5)))
    peaks = [peak for _, _, peak in rows]
    print("  peak RSS below 4 MB at every size (largest %d KB): %s"
          % (max(peaks), verdict(max(peaks) < 4096)))
    if "1M" in by_label and "1G" in by_label:
        small, large = by_label["1M"][1], by_label["1G"][1]
        # Page-granular counters differ by a few pages from run to run.
        print("  peak RSS at 1G (%d KB) the same as at 1M (%d KB), within 256 KB: %s"
              % (large, small, verdict(abs(large - small) <= 256)))


if __name__ == "__main__":
    main()
