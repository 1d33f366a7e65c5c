"""A Pillow opener for Photo CD image packs, through ovpcd.

    import ovpcd.pillow
    from PIL import Image
    with Image.open("IMG0001.PCD") as picture:      # the largest whole level, RGB
        picture.thumbnail((256, 256))              # reads a small level, not the largest

Importing this module registers the opener ahead of Pillow's own reader. The
opened image is in mode "RGB" at the pack's largest whole level, upright;
``info`` carries the header's metadata (the keys of the "header" object of
``pcdhost info --json``) and "levels", the levels present.
``Image.draft("RGB", (w, h))``, which ``Image.thumbnail`` calls, picks the
smallest level at least w x h. A pack given as a file object without a
name on disk is left to the other openers.

Opening reads the header and looks at the file's layout (its length, the
code tables, the end marker of the largest level: a few small reads), not
the filter's scan, which walks the largest levels of each new pack: so a
thumbnail costs no walk of the level it does not read. A pack whose layout
holds what the header claims opens on those levels; any other (a cut pack)
is scanned and opens at its largest whole level. A level damaged inside
with its layout intact (a row garbled) fails its load with ovpcd.Error (an
OSError) naming the whole levels; with ``ovpcd.pillow.verify_levels =
True`` every open scans, and such a pack too opens at its largest whole
level.
"""
from __future__ import annotations

import os
from typing import Any, Optional

from PIL import Image, ImageFile

from . import Error, Pack, probe
from ._native import ERR_READ
from ._info import _header_fields

FORMAT_ID = "OVPCD"

#: True: each open runs the filter's scan, so any damaged pack opens at its
#: largest whole level; False (the default): the header's claims where the
#: file's layout holds them, else the scan (a cut pack opens at its largest
#: whole level), and loading a level damaged inside raises ovpcd.Error.
verify_levels = False
_SIGNATURE = b"PCD_IPI"
_SIGNATURE_OFFSET = 2048


def _file_name(fp: Any, filename: Any) -> Optional[str]:
    for candidate in (filename, getattr(fp, "name", None)):
        if isinstance(candidate, (str, bytes, os.PathLike)) and os.path.isfile(candidate):
            return os.fsdecode(candidate)
    return None


class PhotoCdImageFile(ImageFile.ImageFile):
    format = "PCD"
    format_description = "Photo CD image pack"

    def _open(self) -> None:
        self.fp.seek(_SIGNATURE_OFFSET)
        if self.fp.read(len(_SIGNATURE)) != _SIGNATURE:
            raise SyntaxError("not a Photo CD image pack")
        name = _file_name(self.fp, self.filename)
        if name is None:
            raise SyntaxError("a Photo CD pack is read from a file on disk")
        # The library's failures say what is wrong with the pack; Pillow
        # would hide them behind "cannot identify image file".
        self._pack = Pack(name, scan=True if verify_levels else "layout")
        if not self._pack.levels:
            raise SyntaxError("the pack holds no whole level")
        self._level = self._pack.levels[-1]
        self.mode = "RGB"
        self._size = self._pack.size(self._level)
        header, _ = self._pack.header()
        if header is not None:
            self.info.update(_header_fields(header))
        self.info["levels"] = self._pack.levels
        self.tile = []

    def draft(self, mode: Optional[str], size: Optional[tuple[int, int]]) -> Any:
        if size is None or self._pack is None or getattr(self, "_read", False):
            return None
        if mode not in (None, "RGB"):
            return None
        width, height = size
        chosen = self._pack.levels[-1]
        for level in self._pack.levels:
            shown = self._pack.size(level)
            if shown[0] >= width and shown[1] >= height:
                chosen = level
                break
        self._level = chosen
        self._size = self._pack.size(chosen)
        return self.mode, (0, 0) + self._size

    def _picture(self) -> Any:
        try:
            return self._pack.read(self._level)
        except Error as failure:
            if failure.code != ERR_READ or self._pack.scanned:
                raise
            # The size is given out already (NumPy takes it before the
            # load): another level cannot stand in.
            raise Error(failure.code, failure.sentence + "; the whole levels: " +
                        ", ".join(str(l) for l in probe(self._pack.path)) +
                        " (ovpcd.pillow.verify_levels = True opens on them)",
                        self._pack.path) from None

    def load(self) -> Any:
        if not getattr(self, "_read", False):
            picture = self._picture()
            frame = Image.frombuffer("RGB", self._size, picture, "raw", "RGB", 0, 1)
            frame.load()
            self.im = frame.im
            self._read = True
            self._pack.close()
            if getattr(self, "_exclusive_fp", False) and self.fp is not None:
                self.fp.close()
            self.fp = None
        return Image.Image.load(self)


def _register() -> None:
    # Pillow's own openers first, so that ours can be put ahead of them.
    Image.init()
    Image.register_open(FORMAT_ID, PhotoCdImageFile)
    Image.register_extension(FORMAT_ID, ".pcd")
    Image.ID.remove(FORMAT_ID)
    Image.ID.insert(0, FORMAT_ID)


_register()
