"""What the package's tests share: the host to compare with, the sample,
and the turned and cut packs made from it."""
import os
import subprocess

import numpy
import pytest

SAMPLE = os.environ.get("OVPCD_TEST_SAMPLE", "samples/IMG0001.PCD")
HOST = os.environ.get("OVPCD_TEST_HOST", "pcdhost")

# The header's attribute byte: its low two bits turn the picture upright.
ORIENTATION_BYTE = 0xE02


def run_host(*arguments, check=True):
    return subprocess.run([HOST, *arguments], capture_output=True, text=True, check=check)


def parse_ppm(data: bytes) -> numpy.ndarray:
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    position += 1  # the one blank after the maximum
    assert fields[0] == b"P6"
    width, height, maximum = (int(f) for f in fields[1:])
    dtype = numpy.uint8 if maximum < 256 else numpy.dtype(">u2")
    return numpy.frombuffer(data[position:], dtype).reshape(height, width, 3)


def host_picture(pack, level, depth, folder) -> numpy.ndarray:
    target = os.path.join(str(folder), "host-%s-%s-%d.ppm" % (os.path.basename(pack), level, depth))
    arguments = ["convert", pack, "--format", "ppm", "--depth", str(depth), "-o", target, "-q"]
    if level is not None:
        arguments += ["--level", str(level)]
    run_host(*arguments)
    with open(target, "rb") as ppm:
        return parse_ppm(ppm.read())


def sample_bytes() -> bytes:
    with open(SAMPLE, "rb") as pack:
        return pack.read()


@pytest.fixture(scope="session")
def packs(tmp_path_factory):
    """The sample, a pack turned a quarter (each turn), packs cut inside 16Base
    and inside 4Base, and one whose 16Base has a row header garbled (its
    length and end marker intact)."""
    folder = tmp_path_factory.mktemp("packs")
    data = sample_bytes()
    made = {"sample": SAMPLE}
    for turn in (1, 2, 3):
        turned = bytearray(data)
        turned[ORIENTATION_BYTE] = (turned[ORIENTATION_BYTE] & ~3) | turn
        path = folder / ("TURN%d.PCD" % turn)
        path.write_bytes(bytes(turned))
        made["turn%d" % turn] = str(path)
    cut = folder / "CUT.PCD"
    cut.write_bytes(data[:len(data) - 200000])
    made["cut"] = str(cut)
    cut4 = folder / "CUT4.PCD"
    cut4.write_bytes(data[:CUT_INSIDE_4BASE])
    made["cut4"] = str(cut4)
    garbled = folder / "GARBLED.PCD"
    garbled.write_bytes(garbled_row(data))
    made["garbled"] = str(garbled)
    return made


# The 4Base rows run from sector 389 to the header's 4Base stop sector (546
# in the sample).
CUT_INSIDE_4BASE = 450 * 2048
SYNC = "1" * 23 + "0"


def garbled_row(data: bytes) -> bytes:
    """The pack with the first 16Base row header after sector 1000 set to
    plane 1, which no row may have: the level is damaged inside."""
    start = 1000 * 2048
    window = 8192
    bits = bin(int.from_bytes(data[start:start + window], "big"))[2:].zfill(8 * window)
    found = bits.find(SYNC)
    assert found >= 0, "no row in the sample's 16Base window"
    garbled = bytearray(data)
    plane = 8 * start + found + len(SYNC)  # the header's two plane bits
    garbled[plane // 8] &= ~(0x80 >> (plane % 8)) & 0xFF
    garbled[(plane + 1) // 8] |= 0x80 >> ((plane + 1) % 8)
    return bytes(garbled)
