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

Opening reads the header alone (the levels it claims), not the filter's
scan of every level, which would walk the largest ones of each new pack;
should the level to be read turn out damaged, the load takes the largest
whole level below it instead, and the image's size becomes that level's.
"""
from __future__ import annotations

import os
from typing import Any, Optional

from PIL import Image, ImageFile

from . import Error, Pack
from ._native import ERR_READ
from ._info import _header_fields

FORMAT_ID = "OVPCD"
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
        self._pack = Pack(name, scan=False)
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
            if failure.code != ERR_READ:
                raise
            # Damaged: the largest whole level up to the one chosen.
            self._pack.close()
            self._pack = Pack(self._pack.path)
            whole = [l for l in self._pack.levels if l <= self._level]
            if not whole:
                raise
            self._level = whole[-1]
            self._size = self._pack.size(self._level)
            return self._pack.read(self._level)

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
