#!/usr/bin/python3
"""The Python package's figures, each against what it is compared with.

    PYTHONPATH=out/linux/filter/python3/dist-packages \
      /usr/bin/python3 bench/reader/python_bench.py out/linux/bench/reader/reader_bench [PACK]

- ovpcd.read(..., level=5) against the host's in-process read of the same
  picture (reader_bench's BM_HostRead/5), medians;
- a Pillow thumbnail loop over 60 packs through ovpcd.pillow against
  Pillow's own reader, paired in this process (thumbnail_bench.py);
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
import thumbnail_bench
from thumbnail_bench import make_packs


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
        # half-turned ones for the comparison, in this process, paired
        # (thumbnail_bench.py has the stages and the quality).
        paths = make_packs(sample, folder, 61, (0, 2))
        thumbnail_bench.ours(paths[0], 128)
        thumbnail_bench.pillows(paths[0], 128)
        for side in thumbnail_bench.SIDES:
            ours, pillows, ratio = thumbnail_bench.paired(paths[1:], side, 5)
            print("60 thumbnails of %d: ovpcd.pillow %.0f ms, Pillow's own reader %.0f ms: "
                  "%.1fx faster" % (side, ours, pillows, ratio))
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
