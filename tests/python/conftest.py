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
    """The sample, a pack turned a quarter (each turn), and a pack cut inside 16Base."""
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
    return made
