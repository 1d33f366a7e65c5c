"""One object of ``pcdhost info --json``, made from the library's answers."""
from __future__ import annotations

from typing import TYPE_CHECKING, Any, Optional

if TYPE_CHECKING:
    from . import Pack

_FORMAT_NAMES = ["", "Base/16", "Base/4", "Base", "4Base", "16Base"]
_TURN_SENTENCES = [
    "none",
    "turned 90 degrees counter-clockwise to stand upright",
    "turned 180 degrees to stand upright",
    "turned 90 degrees clockwise to stand upright",
]
_TURN_DEGREES = [0, 270, 180, 90]


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


def _header_fields(header: Any) -> dict[str, Any]:
    fields: dict[str, Any] = {"version": "%d.%d" % (header.versionMajor, header.versionMinor)}
    for key in ("medium", "scannerMaker", "scannerModel"):
        if getattr(header, key):
            fields[key] = _text(getattr(header, key))
    if header.scanTimeText:
        fields["scanTime"] = _text(header.scanTimeText)
    if header.sceneBalance >= 0:
        fields["sceneBalance"] = header.sceneBalance != 0
    if header.filmTerm >= 0:
        fields["filmTerm"] = header.filmTerm
    if header.copyrightRestricted:
        rights = _text(header.rightsFile)
        fields["copyright"] = "restricted (rights file %s)" % rights if rights else "restricted"
    return fields


def describe(pack: "Pack", requested: int) -> dict[str, Any]:
    d = pack.describe(requested)
    header, header_error = pack.header()
    exchanged = d.exchanged != 0
    # The header's turn counts when it agrees with the filter's delivery.
    turn: Optional[int] = None
    if header is not None and ((header.turn & 3) in (1, 3)) == exchanged:
        turn = header.turn & 3
    if turn is not None:
        rotation = _TURN_SENTENCES[turn]
    else:
        rotation = "turned a quarter turn to stand upright" if exchanged else "none"
    row_order = {4: "bottom row first", 1: "top row first"}.get(d.viewPerspective, "unknown")
    out: dict[str, Any] = {
        "file": pack.path,
        "level": d.level,
        "levelName": _FORMAT_NAMES[d.level] if 0 <= d.level < 6 else "",
        "requestedLevel": None if requested < 0 else requested,
        "levelsPresent": pack.levels,
        "levelsDamaged": pack.damaged,
        "width": d.width,
        "height": d.height,
        "storedWidth": d.storedWidth,
        "storedHeight": d.storedHeight,
        "turned": exchanged or (turn or 0) != 0,
        "rotation": rotation,
        "rotationClockwise": None if turn is None else _TURN_DEGREES[turn],
        "bitsPerPixel": d.bitsPerPixel,
        "imageSize": d.imageSize,
        "rowOrder": row_order,
        "viewPerspective": d.viewPerspective,
        "compression": _text(d.compression),
        "formatId": d.formatId,
    }
    if pack.damaged:
        # After "levelsDamaged", as the host orders its keys.
        keys = list(out)
        at = keys.index("levelsDamaged") + 1
        damage = {str(level): pack.damage(level) for level in pack.damaged}
        out = dict([*out.items()][:at] + [("damage", damage)] + [*out.items()][at:])
    if header is None:
        out["header"] = None
        out["headerError"] = header_error
    else:
        out["header"] = _header_fields(header)
    return out
