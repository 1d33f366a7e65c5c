"""ovpcd.info against the host's JSON."""
import json

import pytest

import ovpcd
from conftest import run_host


def host_info(pack, level):
    arguments = ["info", "--json", pack] + ([] if level is None else ["--level", str(level)])
    # A pack with a damaged level fails the host's run, and is described all the same.
    objects = json.loads(run_host(*arguments, check=False).stdout)
    assert len(objects) == 1
    return objects[0]


@pytest.mark.parametrize("name", ["sample", "turn1", "turn2", "turn3", "cut"])
@pytest.mark.parametrize("level", [None, 0, 1, 2, 3, 4, "min", "max", "base", "256x384"])
def test_info_equals_the_hosts_json(packs, name, level):
    ours = ovpcd.info(packs[name], level=level)
    assert ours == host_info(packs[name], level)
    assert list(ours) == list(host_info(packs[name], level)), "the keys in the host's order"


def test_info_of_a_pack_whose_header_is_blank(packs, tmp_path):
    # Every descriptive field zero, as some converters write it.
    with open(packs["sample"], "rb") as sample:
        data = bytearray(sample.read())
    data[0x800 + 7:0x800 + 0x60] = bytes(0x60 - 7)
    blank = tmp_path / "BLANK.PCD"
    blank.write_bytes(bytes(data))
    assert ovpcd.info(str(blank)) == host_info(str(blank), None)
