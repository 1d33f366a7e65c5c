#!/usr/bin/python3
"""Thumbnails of a folder of packs: the ovpcd.pillow opener against Pillow's
own reader, paired, and where each one's milliseconds go.

    PYTHONPATH=out/linux/filter/python3/dist-packages \\
      /usr/bin/python3 bench/reader/thumbnail_bench.py [PACK] [ROUNDS]

Both readers run in this one Python on the same 60 packs (copies of PACK,
upright and half-turned: Pillow's own reader fails on quarter-turned ones),
`Image.open(p); im.thumbnail((side, side))` each, ours by the plain
Image.open (the opener is registered first), Pillow's by
``formats=["PCD"]``. Each round runs the two loops back to back, in turns
first; the figure is the median of the rounds' ratios, so a machine busy
with other work weighs on both alike.

The same with ``reducing_gap=1.0``, Pillow's own way of trading quality
for speed, which makes thumbnail ask draft for the thumbnail's size.
Then, per pack (medians), the stages of one thumbnail: for ours the open
(the header and the look at the layout), draft, the read through ctypes,
the array made an Image, and Pillow's resize; for Pillow's the open, the
decode of Base and its resize. Last, how close each level's thumbnail
comes to a fair resample of 16Base (PSNR of the luma, dB): why draft takes
the level Pillow asks for (twice the thumbnail) and not the one below.
"""
import os
import shutil
import statistics
import sys
import tempfile
import time

import numpy
from PIL import Image

import ovpcd
import ovpcd.pillow

ORIENTATION_BYTE = 0xE02
SIDES = (64, 128, 256)
PACKS = 60


def make_packs(sample, folder, count, turns):
    with open(sample, "rb") as pack:
        data = pack.read()
    paths = []
    for i in range(count):
        turned = bytearray(data)
        turned[ORIENTATION_BYTE] = (turned[ORIENTATION_BYTE] & ~3) | turns[i % len(turns)]
        path = os.path.join(folder, "IMG%04d.PCD" % (i + 1))
        with open(path, "wb") as out:
            out.write(turned)
        paths.append(path)
    return paths


def ours(path, side, gap=2.0):
    with Image.open(path) as picture:
        assert isinstance(picture, ovpcd.pillow.PhotoCdImageFile)
        picture.thumbnail((side, side), reducing_gap=gap)


def pillows(path, side, gap=2.0):
    with Image.open(path, formats=["PCD"]) as picture:
        assert not isinstance(picture, ovpcd.pillow.PhotoCdImageFile)
        picture.thumbnail((side, side), reducing_gap=gap)


def loop_ms(thumbnail, paths, side, gap):
    start = time.perf_counter()
    for path in paths:
        thumbnail(path, side, gap)
    return (time.perf_counter() - start) * 1000


def paired(paths, side, rounds, gap=2.0):
    """Median ms of each loop over `paths`, and the median of the rounds' ratios."""
    mine, theirs, ratios = [], [], []
    for r in range(rounds):
        if r % 2 == 0:
            a = loop_ms(ours, paths, side, gap)
            b = loop_ms(pillows, paths, side, gap)
        else:
            b = loop_ms(pillows, paths, side, gap)
            a = loop_ms(ours, paths, side, gap)
        mine.append(a)
        theirs.append(b)
        ratios.append(b / a)
    return statistics.median(mine), statistics.median(theirs), statistics.median(ratios)


def thumbnail_size(size, side):
    # As Image.thumbnail fits a picture into (side, side), for the sizes here.
    width, height = size
    if width >= height:
        return side, max(round(side * height / width), 1)
    return max(round(side * width / height), 1), side


def timed(work):
    """work as a stage: its whole call timed."""
    def run(path):
        start = time.perf_counter()
        work(path)
        return time.perf_counter() - start
    return run


def stage_ms(paths, stage, repeats=3):
    """Median ms of stage(path) (which gives the seconds it timed) over the
    packs, each the best of `repeats`."""
    return statistics.median(min(stage(path) for _ in range(repeats)) * 1000 for path in paths)


def our_stages(paths, side):
    with Image.open(paths[0]) as picture:
        target = thumbnail_size(picture.size, side)
        wanted = (target[0] * 2, target[1] * 2)  # what thumbnail asks of draft
        picture.draft(None, wanted)
        level, size = picture._level, picture.size
        array = picture._pack.read(level)
        picture.load()
        loaded = picture.copy()

    def draft(path):
        # The open is a stage of its own: only the draft is timed.
        with Image.open(path) as picture:
            start = time.perf_counter()
            picture.draft(None, wanted)
            return time.perf_counter() - start

    def read(path):
        with ovpcd.Pack(path, scan="layout") as pack:
            start = time.perf_counter()
            pack.read(level)
            return time.perf_counter() - start

    stages = [
        ("Image.open (header, layout)", timed(lambda p: Image.open(p).close())),
        ("draft", draft),
        ("read level %d through ctypes" % level, read),
        ("array to Image",
         timed(lambda p: Image.frombuffer("RGB", size, array, "raw", "RGB", 0, 1).load())),
        ("Pillow's resize %dx%d to %dx%d" % (size + target),
         timed(lambda p: loaded.resize(target, Image.Resampling.BICUBIC, box=(0, 0) + size,
                                       reducing_gap=2.0))),
    ]
    return [(name, stage_ms(paths, stage)) for name, stage in stages]


def pillows_stages(paths, side):
    with Image.open(paths[0], formats=["PCD"]) as picture:
        picture.load()
        target = thumbnail_size(picture.size, side)
        loaded = picture.copy()
    stages = [
        ("Image.open", timed(lambda p: Image.open(p, formats=["PCD"]).close())),
        ("open and decode Base", timed(lambda p: Image.open(p, formats=["PCD"]).load())),
        ("Pillow's resize %dx%d to %dx%d" % (loaded.size + target),
         timed(lambda p: loaded.resize(target, Image.Resampling.BICUBIC, reducing_gap=2.0))),
    ]
    return [(name, stage_ms(paths, stage)) for name, stage in stages]


def luma(picture):
    return numpy.asarray(picture.convert("YCbCr"), numpy.float64)[..., 0]


def psnr(a, b):
    return 10 * numpy.log10(255.0 ** 2 / ((a - b) ** 2).mean())


def quality(sample, side):
    levels = [Image.fromarray(ovpcd.read(sample, level=l)) for l in range(6)]
    target = thumbnail_size(levels[5].size, side)
    fair = luma(levels[5].resize(target, Image.Resampling.BICUBIC, reducing_gap=None))
    found = []
    for number, level in enumerate(levels):
        if level.width < target[0]:
            continue
        thumb = level.copy()
        thumb.thumbnail((side, side))
        found.append("level %d %.1f" % (number, psnr(luma(thumb), fair)))
    with Image.open(sample) as picture:
        picture.draft(None, (target[0] * 2, target[1] * 2))
        chosen = picture._level
    return chosen, found


def main():
    sample = sys.argv[1] if len(sys.argv) > 1 else "samples/IMG0001.PCD"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    folder = tempfile.mkdtemp(prefix="ovpcd-thumbnails-")
    try:
        paths = make_packs(sample, folder, PACKS + 1, (0, 2))
        # Both readers warmed on a pack outside the loop: the filter's first
        # load and the plug-ins' set-up are no part of a thumbnail.
        ours(paths[0], 128)
        pillows(paths[0], 128)
        paths = paths[1:]
        print("%d thumbnails, %d rounds, paired (median ms of a loop; median ratio):"
              % (len(paths), rounds))
        for side in SIDES:
            mine, theirs, ratio = paired(paths, side, rounds)
            print("  %3d px: ovpcd.pillow %.0f ms, Pillow's own reader %.0f ms: %.1fx faster"
                  % (side, mine, theirs, ratio))
        # Pillow's own knob for speed over quality: draft is asked for the
        # thumbnail's size itself, so the level below is read.
        for side in (64, 128):
            mine, theirs, ratio = paired(paths, side, rounds, gap=1.0)
            print("  %3d px, reducing_gap=1.0 on both: ovpcd.pillow %.0f ms, Pillow's own "
                  "reader %.0f ms: %.1fx faster" % (side, mine, theirs, ratio))
        for side in (64, 128):
            print("where one %d px thumbnail's time goes (ms, median over the packs):" % side)
            for reader, stages, thumbnail in (
                    ("ovpcd.pillow", our_stages(paths, side), ours),
                    ("Pillow's own", pillows_stages(paths, side), pillows)):
                whole = stage_ms(paths, timed(lambda p: thumbnail(p, side)))
                print("  %s: %s; whole thumbnail %.3f"
                      % (reader, ", ".join("%s %.3f" % s for s in stages), whole))
        for side in (64, 128, 256):
            chosen, found = quality(sample, side)
            print("%d px thumbnail against a fair resample of 16Base, luma PSNR (dB): %s; "
                  "draft takes level %d" % (side, ", ".join(found), chosen))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
