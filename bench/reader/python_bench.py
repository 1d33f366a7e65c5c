#!/usr/bin/python3
"""The Python package's figures, each against what it is compared with.

    PYTHONPATH=out/linux/filter/python3/dist-packages \
      /usr/bin/python3 bench/reader/python_bench.py out/linux/bench/reader/reader_bench [PACK]

- ovpcd.read(..., level=5) against the host's in-process read of the same
  picture (reader_bench's BM_HostRead/5), medians;
- a Pillow thumbnail loop over 60 packs through ovpcd.pillow against
  Pillow's own reader (run in a process of its own, where the opener is
  not registered);
- reads of 60 packs on a thread pool of 1 and of every processor;
- the resident size over 10,000 reads in this process.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import ovpcd

ORIENTATION_BYTE = 0xE02


def median_ms(work, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def host_ms(bench, level):
    out = subprocess.run([bench, "--benchmark_filter=BM_HostRead/%d$" % level,
                          "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True).stdout
    for run in json.loads(out)["benchmarks"]:
        if run.get("aggregate_name") == "median":
            return run["real_time"]
    raise RuntimeError("no median in reader_bench's output")


def make_packs(sample, folder, count, turns):
    data = open(sample, "rb").read()
    paths = []
    for i in range(count):
        turned = bytearray(data)
        turned[ORIENTATION_BYTE] = (turned[ORIENTATION_BYTE] & ~3) | turns[i % len(turns)]
        path = os.path.join(folder, "IMG%04d.PCD" % (i + 1))
        with open(path, "wb") as out:
            out.write(turned)
        paths.append(path)
    return paths


THUMBNAILS = """
import sys, time
from PIL import Image
if sys.argv[1] == "ovpcd":
    import ovpcd.pillow
side = int(sys.argv[2])
paths = sys.argv[3:]
# Both readers warmed up on a pack outside the loop: the plug-ins' set-up
# and the filter's first load are no part of a thumbnail.
with Image.open(paths[0]) as picture:
    picture.thumbnail((side, side))
paths = paths[1:]
start = time.perf_counter()
for path in paths:
    with Image.open(path) as picture:
        assert (picture.format == "PCD")
        picture.thumbnail((side, side))
print((time.perf_counter() - start) * 1000)
"""


def thumbnails_ms(which, side, paths):
    out = subprocess.run([sys.executable, "-c", THUMBNAILS, which, str(side)] + paths,
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def rss_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    bench = sys.argv[1]
    sample = sys.argv[2] if len(sys.argv) > 2 else "samples/IMG0001.PCD"
    cores = len(os.sched_getaffinity(0))
    print("processors: %d" % cores)

    ovpcd.read(sample, level=5)  # the filter loaded, the file in the page cache
    python = median_ms(lambda: ovpcd.read(sample, level=5), 15)
    host = host_ms(bench, 5)
    print("level 5: ovpcd.read %.1f ms, host in-process %.1f ms: %.2fx" % (python, host, python / host))

    folder = tempfile.mkdtemp(prefix="ovpcd-bench-")
    try:
        # Pillow's own reader fails on packs turned a quarter: upright and
        # half-turned ones for the comparison.
        paths = make_packs(sample, folder, 61, (0, 2))
        for side in (64, 128, 256):
            ours = min(thumbnails_ms("ovpcd", side, paths) for _ in range(3))
            pillows = min(thumbnails_ms("pillow", side, paths) for _ in range(3))
            print("60 thumbnails of %d: ovpcd.pillow %.0f ms, Pillow's own reader %.0f ms: "
                  "%.1fx faster" % (side, ours, pillows, pillows / ours))
        paths = make_packs(sample, folder, 60, (0, 1, 2, 3))

        def all_reads(workers):
            with ThreadPoolExecutor(max_workers=workers) as pool:
                list(pool.map(lambda p: ovpcd.read(p, level=4), paths))
        one = median_ms(lambda: all_reads(1), 3)
        many = median_ms(lambda: all_reads(cores), 3)
        print("60 reads of level 4: 1 thread %.0f ms, %d threads %.0f ms: %.1fx"
              % (one, cores, many, one / many))
    finally:
        shutil.rmtree(folder)

    for _ in range(1000):
        ovpcd.read(sample, level=0)
    before = rss_kib()
    for i in range(10000):
        ovpcd.read(sample, level=i % 3)
    after = rss_kib()
    print("10,000 reads: resident %d KiB after the first 1,000, %d KiB after 10,000 more (%+d KiB)"
          % (before, after, after - before))


if __name__ == "__main__":
    main()
