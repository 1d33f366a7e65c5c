"""ovpcd.read against the host's PPM at every level, 8 and 16 bits."""
import numpy
import pytest

import ovpcd
from conftest import host_picture

LEVELS = [0, 1, 2, 3, 4, 5]


@pytest.mark.parametrize("name", ["sample", "turn1", "turn3", "turn2"])
@pytest.mark.parametrize("depth", [8, 16])
def test_every_level_equals_the_hosts_ppm(packs, tmp_path, name, depth):
    pack = packs[name]
    for level in LEVELS:
        array = ovpcd.read(pack, level=level, depth=depth)
        expected = host_picture(pack, level, depth, tmp_path)
        assert array.dtype == (numpy.uint8 if depth == 8 else numpy.uint16)
        assert array.shape == expected.shape, (name, level)
        assert array.flags["C_CONTIGUOUS"]
        assert numpy.array_equal(array, expected), (name, level, depth)


def test_a_turned_pack_stands_upright(packs):
    assert ovpcd.read(packs["turn1"], level=2).shape == (384, 256, 3)
    assert ovpcd.read(packs["turn2"], level=2).shape == (256, 384, 3)
    upright = ovpcd.read(packs["sample"], level=1)
    # A half turn is the stored picture read backwards both ways.
    assert numpy.array_equal(ovpcd.read(packs["turn2"], level=1), upright[::-1, ::-1])


@pytest.mark.parametrize("level, expected", [
    ("max", 5), ("min", 0), (None, 3), ("base", 3), ("BASE/16", 1), ("base/4", 2),
    ("4base", 4), ("16Base", 5), ("192x128", 1), ("128x192", 1), ("4", 4), (2, 2),
])
def test_a_level_is_what_the_hosts_level_option_takes(packs, tmp_path, level, expected):
    array = ovpcd.read(packs["sample"], level=level)
    assert numpy.array_equal(array, host_picture(packs["sample"], expected, 8, tmp_path))


def test_the_pack_object_reads_many_levels_after_one_scan(packs):
    with ovpcd.open(packs["turn1"]) as pack:
        assert pack.levels == LEVELS
        assert pack.size(5) == (2048, 3072)
        for level in LEVELS:
            assert pack.read(level).shape[:2] == pack.size(level)[::-1]
    with pytest.raises(ValueError):
        pack.read(0)


@pytest.mark.parametrize("level", [6, -1, "6", "big", "100x100", True, 2.0])
def test_a_level_that_means_nothing_is_refused(packs, level):
    with pytest.raises((ValueError, TypeError)):
        ovpcd.read(packs["sample"], level=level)


@pytest.mark.parametrize("depth", [0, 1, 12, 24, 32, "8"])
def test_a_depth_other_than_8_or_16_is_refused(packs, depth):
    with pytest.raises(ValueError):
        ovpcd.read(packs["sample"], level=0, depth=depth)


def test_probe_lists_the_whole_levels(packs):
    assert ovpcd.probe(packs["sample"]) == LEVELS
    assert ovpcd.probe(packs["cut"]) == [0, 1, 2, 3, 4]


def test_a_pack_opened_on_its_headers_claims_reads_the_same(packs):
    for name in ("sample", "turn1", "turn3"):
        with ovpcd.Pack(packs[name], scan=False) as claimed, ovpcd.Pack(packs[name]) as scanned:
            assert (claimed.scanned, scanned.scanned) == (False, True)
            assert claimed.levels == scanned.levels
            for level in claimed.levels:
                assert claimed.size(level) == scanned.size(level)
            assert numpy.array_equal(claimed.read(2), scanned.read(2))
    with ovpcd.Pack(packs["cut"], scan=False) as cut:
        assert cut.levels == [0, 1, 2, 3, 4, 5]
        with pytest.raises(ovpcd.Error) as caught:
            cut.read(5)
        assert caught.value.name == "OVR_ERR_READ"
        # "max" falls back to the largest level that decodes.
        assert cut.read().shape == (1024, 1536, 3)


# Cuts inside each level, around the 16Base end marker (467 bytes before
# the sample's end) and at each level's edge.
@pytest.mark.parametrize("lost", [1, 466, 467, 468, 470, 2048, 200000, 1200000, 2053000, 2054144,
                                  2054145, 2043904, 2045852, 2646016, 2800000])
def test_a_pack_opened_on_its_layout_has_the_scans_levels(packs, tmp_path, lost):
    with open(packs["sample"], "rb") as sample:
        data = sample.read()
    path = tmp_path / "LOST.PCD"
    path.write_bytes(data[:len(data) - lost])
    try:
        scanned = ovpcd.Pack(str(path))
    except ovpcd.Error as failure:
        with pytest.raises(ovpcd.Error) as caught:
            ovpcd.Pack(str(path), scan="layout")
        assert str(caught.value) == str(failure)
        return
    with ovpcd.Pack(str(path), scan="layout") as looked, scanned:
        assert looked.levels == scanned.levels
        if not looked.scanned:
            assert looked.levels == LEVELS
        for level in looked.levels:
            assert looked.size(level) == scanned.size(level)


def test_a_whole_or_garbled_pack_opens_on_its_layout_without_the_scan(packs):
    for name in ("sample", "turn1", "turn3", "garbled"):
        with ovpcd.Pack(packs[name], scan="layout") as looked, ovpcd.Pack(packs[name]) as scanned:
            assert looked.scanned is False
            assert looked.levels == LEVELS
            for level in scanned.levels:
                assert looked.size(level) == scanned.size(level)
    # Only the scan finds the garbled row.
    assert ovpcd.probe(packs["garbled"]) == [0, 1, 2, 3, 4]
    with pytest.raises(ValueError):
        ovpcd.Pack(packs["sample"], scan="walk")
