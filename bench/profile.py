#!/usr/bin/env python3
"""Where one QUELDAR run spends its time: on-CPU samples of the run (perf,
cpu-clock) sorted into the program's parts and the kernel's work by system
call, and the waits of the run (syncs, the deletion of the old file) timed
by strace.

Usage: bench/profile.py [--binary PATH] [--dir DIR] [--size 100M]

Needs perf and strace. Uses the directory files that bench/bench.py makes.
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing left behind in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

RATE = 10_000  # samples per second of CPU time

# Kernel work, told by a function on the sample's kernel stack.
KERNEL = [
    ("kernel: console writes to the pipe", ("anon_pipe_write", "pipe_write")),
    ("kernel: file writes", ("ext4_buffered_write_iter", "ext4_file_write_iter", "generic_perform_write")),
    ("kernel: file reads", ("ext4_file_read_iter", "filemap_read")),
    ("kernel: space reservation", ("vfs_fallocate", "ext4_fallocate")),
    ("kernel: syncs", ("do_fsync", "ext4_sync_file", "__x64_sys_fdatasync", "__x64_sys_fsync")),
    ("kernel: deleting the old file", ("do_unlinkat", "evict")),
    ("kernel: start-up and page faults", ("execve", "exc_page_fault", "mmap_region", "do_exit")),
    # What is left of a write call once the pipe and the file are told apart:
    # its entry and exit, nearly all of them console writes.
    ("kernel: write calls, entry and exit", ("ksys_write", "__GI___libc_write")),
]

# Program and library work, told by the function the sample is in.
USER = [
    ("channel layer: line reading", ("nextStop", "readLine", "lookAhead", "fillBuffer", "atEnd")),
    ("channel layer: block writing", ("writeLine", "writeBytes", "writeOut", "writeText")),
    ("updater: copy loop", ("copyDirectory", "isOldEntryLine", "turnAfterLines", "advance", "memcmp")),
    ("allocator: one string per line", ("malloc", "free", "operator new", "operator delete", "tcache")),
    ("memcpy (all layers)", ("memmove", "memcpy")),
    ("host layer", ("LinuxHostFile", "LinuxFileServices")),
    ("libc system call entry", ("__GI___libc_write", "__libc_read", "read", "write")),
    ("start-up: dynamic linking", ("_dl_", "dl_main", "do_lookup", "check_match", "strcmp")),
]


def classify(frames):
    """frames: (address, symbol), innermost first."""
    if frames and frames[0][0] >= 0xFFFF000000000000:
        for name, marks in KERNEL:
            if any(mark in symbol for _, symbol in frames for mark in marks):
                return name
        return "kernel: other"
    symbol = frames[0][1] if frames else ""
    for name, marks in USER:
        if any(mark in symbol for mark in marks):
            return name
    return "other"


def samples(perf_data, main_tid):
    script = subprocess.run(
        ["perf", "script", "-i", perf_data, "-F", "tid,ip,sym"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, text=True,
        errors="replace",
    ).stdout
    counts = collections.Counter()
    for block in script.split("\n\n"):
        lines = [line for line in block.strip().splitlines() if line.strip()]
        if not lines:
            continue
        tid = int(lines[0].split()[0])
        frames = []
        for line in lines[1:]:
            parts = line.strip().split(None, 1)
            try:
                frames.append((int(parts[0], 16), parts[1] if len(parts) > 1 else ""))
            except ValueError:
                continue
        if tid != main_tid:
            counts["background sync thread (beside the run)"] += 1
        else:
            counts[classify(frames)] += 1
    return counts


def drained_run(argv):
    """Runs argv with standard output to a drained pipe; answers its pid and wall time."""
    read_end, write_end = os.pipe()
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    while os.read(read_end, 1 << 16):
        pass
    os.close(read_end)
    _, stderr = child.communicate()
    return child, time.perf_counter() - start, stderr


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "queldar"))
    parser.add_argument("--dir", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "qbench"))
    parser.add_argument("--size", default="100M")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    size = bench.Size(args.size, os.path.abspath(args.dir), 1993, binary)
    os.chdir(size.work)

    # Wall time and waits, from a run traced only at the calls that wait.
    size.restore()
    trace = tempfile.NamedTemporaryFile(suffix=".strace", delete=False).name
    _, wall, _ = drained_run(
        ["strace", "-f", "--seccomp-bpf", "-T", "-o", trace,
         "-e", "trace=fsync,fdatasync,unlink,unlinkat,rename,renameat2,fallocate"] + size.queldar()
    )
    waits = collections.defaultdict(float)
    calls = []  # (pid, call, seconds), a call cut in two by another thread joined again
    for line in open(trace):
        whole = re.match(r"(\d+)\s+(\w+)\(.*<([\d.]+)>\s*$", line)
        resumed = re.match(r"(\d+)\s+<\.\.\. (\w+) resumed>.*<([\d.]+)>\s*$", line)
        found = whole or resumed
        if found:
            calls.append((int(found[1]), found[2], float(found[3])))
    # The run's own thread has the lowest id: the sync thread starts later.
    main_pid = min((pid for pid, _, _ in calls), default=None)
    for pid, call, seconds in calls:
        if pid != main_pid:
            waits["background data syncs (beside the run)"] += seconds
        elif call in ("unlink", "unlinkat"):
            waits["deleting the old directory file"] += seconds
        elif call in ("rename", "renameat2"):
            waits["renaming over the old directory file"] += seconds
        elif call == "fsync":
            waits["syncs at the close (file, then directory)"] += seconds
        elif call == "fallocate":
            waits["space reservations"] += seconds
        else:
            waits[call] += seconds
    os.remove(trace)

    # On-CPU time by part, from a sampled run.
    size.restore()
    perf_data = tempfile.NamedTemporaryFile(suffix=".perf", delete=False).name
    child, sampled_wall, _ = drained_run(
        ["perf", "record", "-q", "-F", str(RATE), "-g", "-o", perf_data, "--"] + size.queldar()
    )
    tids = subprocess.run(
        ["perf", "script", "-i", perf_data, "-F", "tid"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, text=True,
    ).stdout.split()
    main_tid = collections.Counter(int(t) for t in tids).most_common(1)[0][0]
    counts = samples(perf_data, main_tid)
    os.remove(perf_data)

    print("Profile of one QUELDAR run on the %s directory file (%d lines), standard output"
          % (size.label, size.lines))
    print("to a drained pipe. Wall time of a run traced at its waits: %.1f ms." % (wall * 1e3))
    print()
    print("Waits of the run (strace -T):")
    for name, seconds in sorted(waits.items(), key=lambda item: -item[1]):
        print("  %-48s %8.1f ms" % (name, seconds * 1e3))
    print()
    total = sum(count for name, count in counts.items() if not name.startswith("background"))
    print("On-CPU time of the run's own thread (perf, %d samples/s): %.1f ms" % (RATE, total / RATE * 1e3))
    for name, count in counts.most_common():
        if name.startswith("background"):
            continue
        print("  %-48s %8.1f ms  %5.1f%%" % (name, count / RATE * 1e3, 100.0 * count / total))
    background = counts.get("background sync thread (beside the run)", 0)
    print("  %-48s %8.1f ms  (not on the run's path)" % ("background sync thread", background / RATE * 1e3))


if __name__ == "__main__":
    main()
