"""Failures: the code's name, and the host's own line for the same file."""
import os

import numpy
import pytest

import ovpcd
from conftest import host_picture, run_host


def host_failure(pack, level):
    arguments = ["convert", pack, "--format", "ppm", "-o", os.devnull, "-q"]
    if level is not None:
        arguments += ["--level", str(level)]
    done = run_host(*arguments, check=False)
    assert done.returncode != 0
    return done.stderr.strip().splitlines()[-1]


def test_a_missing_file_is_file_not_found(tmp_path):
    missing = str(tmp_path / "NONE.PCD")
    with pytest.raises(FileNotFoundError) as caught:
        ovpcd.read(missing)
    assert isinstance(caught.value, ovpcd.Error)
    assert caught.value.name == "OVR_ERR_NO_SUCH_FILE"
    assert caught.value.filename == missing
    assert str(caught.value) == host_failure(missing, 0)
    with pytest.raises(FileNotFoundError):
        ovpcd.probe(missing)


@pytest.mark.parametrize("content, name", [
    (b"", "OVR_ERR_READ"),
    (b"P6\n1 1\n255\n\0\0\0", "OVR_ERR_FORMAT"),
    (bytes(4096), "OVR_ERR_FORMAT"),
    (b"not a pack " * 1000, "OVR_ERR_FORMAT"),
])
def test_a_file_that_is_no_pack(tmp_path, content, name):
    path = tmp_path / "OTHER.PCD"
    path.write_bytes(content)
    with pytest.raises(ovpcd.Error) as caught:
        ovpcd.read(str(path))
    assert not isinstance(caught.value, FileNotFoundError)
    assert caught.value.name == name
    assert str(caught.value) == host_failure(str(path), 0)


def test_a_folder_is_refused(tmp_path):
    with pytest.raises(ovpcd.Error) as caught:
        ovpcd.probe(str(tmp_path))
    assert caught.value.name == "OVR_ERR_OPEN"


def test_a_cut_pack_reads_its_whole_levels_and_refuses_the_cut_one(packs, tmp_path):
    cut = packs["cut"]
    with ovpcd.open(cut) as pack:
        assert pack.levels == [0, 1, 2, 3, 4]
        assert pack.damaged == [5]
        assert pack.damage(5) == "cut at byte %d" % os.path.getsize(cut)
        assert pack.damage(4) == ""
    for level in range(5):
        assert numpy.array_equal(ovpcd.read(cut, level=level), host_picture(cut, level, 8, tmp_path))
    with pytest.raises(ovpcd.Error) as caught:
        ovpcd.read(cut, level=5)
    assert caught.value.name == "OVR_ERR_NO_LEVEL"
    # The host's line goes on with its own option for a smaller level.
    suggestion = "; --level max writes level 4, the largest whole level"
    assert host_failure(cut, 5) == str(caught.value) + suggestion
    assert caught.value.sentence == (
        "level 5 (16Base, 3072x2048) is declared but damaged: cut at byte %d; "
        "levels present: 0, 1, 2, 3, 4" % os.path.getsize(cut))
    # "max" is the largest whole level, as the host's --level max.
    assert ovpcd.read(cut).shape == (1024, 1536, 3)


@pytest.mark.parametrize("keep", [0, 100, 2047, 2055, 4096, 20000, 200000, 400000, 1200000])
def test_a_pack_cut_anywhere_fails_cleanly_or_reads(packs, keep, tmp_path):
    with open(packs["sample"], "rb") as sample:
        data = sample.read(keep)
    path = tmp_path / "SHORT.PCD"
    path.write_bytes(data)
    try:
        levels = ovpcd.probe(str(path))
    except ovpcd.Error as failure:
        assert failure.name in ("OVR_ERR_READ", "OVR_ERR_FORMAT")
        return
    for level in levels:
        assert ovpcd.read(str(path), level=level).shape[2] == 3


def test_every_code_has_a_name_and_a_meaning():
    from ovpcd import _native
    codes = [0, -7, -9, -10, -13, -16, -27, -101, -102, -104, -105, -106, -107, -108, -201, -202]
    names = set()
    for code in codes:
        name = _native.lib.ovrResultName(code)
        assert name and name.startswith(b"OVR_")
        assert _native.lib.ovrResultMeaning(code)
        names.add(name)
    assert len(names) == len(codes)
    assert _native.lib.ovrResultName(-1) is None
    assert _native.lib.ovrResultMeaning(1) is None


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("scan", [True, False, "layout"])
def test_a_pack_with_bytes_patched_fails_cleanly_or_reads(packs, tmp_path, seed, scan):
    import random
    chance = random.Random(seed)
    with open(packs["sample"], "rb") as sample:
        data = bytearray(sample.read())
    # A few hundred bytes anywhere, the header and the coded levels included.
    for _ in range(300):
        data[chance.randrange(len(data))] = chance.randrange(256)
    path = tmp_path / "PATCHED.PCD"
    path.write_bytes(bytes(data))
    try:
        pack = ovpcd.Pack(str(path), scan=scan)
    except ovpcd.Error:
        return
    with pack:
        for level in pack.levels:
            try:
                assert pack.read(level).ndim == 3
            except ovpcd.Error as failure:
                assert failure.name.startswith("OVR_ERR_")
