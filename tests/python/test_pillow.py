"""The Pillow opener: open, draft, thumbnail and save."""
import io

import numpy
import pytest
from PIL import Image

import ovpcd
import ovpcd.pillow
from conftest import host_picture


@pytest.mark.parametrize("name, size", [("sample", (3072, 2048)), ("turn1", (2048, 3072))])
def test_open_gives_the_largest_level_in_rgb(packs, name, size):
    with Image.open(packs[name]) as picture:
        assert isinstance(picture, ovpcd.pillow.PhotoCdImageFile)
        assert (picture.format, picture.mode, picture.size) == ("PCD", "RGB", size)
        assert numpy.array_equal(numpy.asarray(picture), ovpcd.read(packs[name]))


@pytest.mark.parametrize("name, whole", [("cut", 4), ("cut4", 3)])
def test_a_cut_pack_opens_and_loads_at_its_largest_whole_level(packs, tmp_path, name, whole):
    with Image.open(packs[name]) as picture:
        assert picture.size == ovpcd.LEVEL_SIZES[whole]
        assert picture.info["levels"] == list(range(whole + 1))
        picture.load()
        assert numpy.array_equal(numpy.asarray(picture),
                                 host_picture(packs[name], whole, 8, tmp_path))
    # Its thumbnail comes from a small level, which is whole.
    with Image.open(packs[name]) as picture:
        picture.thumbnail((128, 128))
        assert picture.size == (128, 85)


def test_a_whole_pack_opens_without_the_scan(packs):
    for name in ("sample", "turn1", "garbled"):
        with Image.open(packs[name]) as picture:
            assert picture._pack.scanned is False


def test_a_pack_damaged_inside_opens_on_its_claims_and_says_why_its_level_fails(packs):
    with Image.open(packs["garbled"]) as picture:
        assert picture.size == (3072, 2048)
        with pytest.raises(ovpcd.Error) as caught:
            picture.load()
        assert caught.value.name == "OVR_ERR_READ"
        assert "the whole levels: 0, 1, 2, 3, 4" in str(caught.value)
    with Image.open(packs["garbled"]) as picture:
        picture.thumbnail((128, 128))
        assert picture.size == (128, 85)


@pytest.mark.parametrize("name", ["cut", "garbled"])
def test_with_verified_levels_a_damaged_pack_opens_at_its_largest_whole_level(packs, monkeypatch,
                                                                             name):
    monkeypatch.setattr(ovpcd.pillow, "verify_levels", True)
    with Image.open(packs[name]) as picture:
        assert picture._pack.scanned is True
        assert picture.size == (1536, 1024)
        assert numpy.array_equal(numpy.asarray(picture), ovpcd.read(packs[name], level=4))


def test_info_carries_the_headers_metadata(packs):
    with Image.open(packs["sample"]) as picture:
        header = ovpcd.info(packs["sample"])["header"]
        for key, value in header.items():
            assert picture.info[key] == value
        assert picture.info["levels"] == [0, 1, 2, 3, 4, 5]


@pytest.mark.parametrize("wanted, level", [
    ((1, 1), 0), ((96, 64), 0), ((97, 64), 1), ((96, 65), 1), ((300, 100), 2),
    ((384, 256), 2), ((768, 10), 3), ((1000, 1000), 4), ((3072, 2048), 5), ((5000, 5000), 5),
])
def test_draft_picks_the_smallest_level_at_least_that_large(packs, wanted, level):
    with Image.open(packs["sample"]) as picture:
        mode, box = picture.draft("RGB", wanted)
        assert mode == "RGB"
        assert picture.size == ovpcd.LEVEL_SIZES[level]
        assert box == (0, 0) + ovpcd.LEVEL_SIZES[level]
        assert numpy.array_equal(numpy.asarray(picture), ovpcd.read(packs["sample"], level=level))


def test_draft_on_a_turned_pack_counts_its_upright_size(packs):
    with Image.open(packs["turn3"]) as picture:
        picture.draft("RGB", (100, 150))
        assert picture.size == (128, 192)


def test_thumbnail_reads_a_small_level_and_saves(packs, tmp_path):
    with Image.open(packs["sample"]) as picture:
        picture.thumbnail((128, 128))
        assert picture.size == (128, 85)
        # Pillow asks for twice the size: the level just above that.
        assert picture._level == 2
        target = tmp_path / "thumb.png"
        picture.save(target)
        thumb = numpy.asarray(picture)
    with Image.open(target) as saved:
        assert saved.size == (128, 85)
        assert numpy.array_equal(numpy.asarray(saved), thumb)
    # The thumbnail looks like the level it came from, scaled.
    small = Image.fromarray(ovpcd.read(packs["sample"], level=2)).resize((128, 85))
    assert numpy.abs(numpy.asarray(small, numpy.int16) - thumb).mean() < 3


def test_a_full_save_round_trip(packs, tmp_path):
    with Image.open(packs["turn1"]) as picture:
        picture.draft("RGB", (200, 300))
        picture.save(tmp_path / "turned.png")
    with Image.open(tmp_path / "turned.png") as saved:
        assert numpy.array_equal(numpy.asarray(saved), ovpcd.read(packs["turn1"], level=2))


def test_other_files_are_left_to_other_openers(tmp_path):
    png = tmp_path / "plain.png"
    Image.new("RGB", (4, 4), (1, 2, 3)).save(png)
    with Image.open(png) as picture:
        assert picture.format == "PNG"
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(io.BytesIO(b"\0" * 4096))
