"""Photo CD image packs (.PCD) as NumPy arrays.

    >>> import ovpcd
    >>> ovpcd.probe("IMG0001.PCD")
    [0, 1, 2, 3, 4, 5]
    >>> ovpcd.read("IMG0001.PCD", level=5).shape
    (2048, 3072, 3)

Pictures come out upright, top row first, R, G, B: 8-bit sRGB (uint8) or
16-bit R'G'B' (uint16), the values the host `pcdhost convert` writes at
`--depth 8` and `--depth 16`. Decoding lets go of the interpreter lock, so
threads reading different packs (or the same one) run at once.

`import ovpcd.pillow` adds a Pillow opener for packs.
"""
from __future__ import annotations

import ctypes
import errno
import os
from typing import Any, Optional, Union

import numpy

from . import _native
from ._info import describe as _describe

__all__ = ["Error", "Pack", "open", "probe", "info", "read", "LEVEL_SIZES", "level_number"]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Level = Union[int, str, None]

#: The stored size (width, height) of levels 0 to 5.
LEVEL_SIZES = [(96, 64), (192, 128), (384, 256), (768, 512), (1536, 1024), (3072, 2048)]
_LEVEL_NAMES = {"base/16": 1, "base/4": 2, "base": 3, "4base": 4, "16base": 5}


def _shown_name(file: bytes) -> str:
    # As the host shows a name: control bytes as \xNN, the rest as UTF-8.
    text = file.decode("utf-8", "replace")
    return "".join("\\x%02x" % ord(c) if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


class Error(OSError):
    """A pack, or a level of it, that cannot be read.

    ``name`` is the code's name ("OVR_ERR_READ"), ``code`` its value,
    ``sentence`` the reason in words and ``filename`` the file; ``str()``
    gives the line the host prints: "FILE: sentence".
    """

    def __init__(self, code: int, sentence: str, filename: Any, number: int = 0) -> None:
        super().__init__(number, sentence, filename)
        self.code = code
        self.name = _native.result_name(code)
        self.sentence = sentence

    def __str__(self) -> str:
        return "%s: %s" % (_shown_name(os.fsencode(self.filename)), self.sentence)


class NoSuchFileError(Error, FileNotFoundError):
    """There is no file of that name (also a FileNotFoundError)."""


def _raise(failure: _native.OvrError, file: Any) -> None:
    sentence = failure.message.decode("utf-8", "replace")
    if failure.code == _native.ERR_NO_SUCH_FILE:
        raise NoSuchFileError(failure.code, sentence, file, errno.ENOENT)
    raise Error(failure.code, sentence, file)


def level_number(level: Level, present: Optional[list[int]] = None) -> int:
    """The level number that `level` stands for, as ``pcdhost --level`` reads it.

    A number 0 to 5, a name (base/16, base/4, base, 4base, 16base), a size
    ("384x256" or "256x384"), or "min"/"max" (the smallest and largest of
    `present`); None is the level the pack opens at (-1).
    """
    if level is None:
        return -1
    if isinstance(level, bool):
        raise TypeError("level is a number, a name or a size, not %r" % (level,))
    if isinstance(level, int):
        if 0 <= level < _native.LEVEL_COUNT:
            return level
        raise ValueError("no level %d: give 0 (96x64) to 5 (3072x2048)" % level)
    if not isinstance(level, str):
        raise TypeError("level is a number, a name or a size, not %r" % (level,))
    text = level.strip().lower()
    if text in ("min", "max"):
        if present is None:
            raise ValueError("'%s' needs the pack's levels" % text)
        if not present:
            raise ValueError("the pack holds no level")
        return present[0] if text == "min" else present[-1]
    if len(text) == 1 and "0" <= text <= "5":
        return int(text)
    if text in _LEVEL_NAMES:
        return _LEVEL_NAMES[text]
    for number, (width, height) in enumerate(LEVEL_SIZES):
        if text in ("%dx%d" % (width, height), "%dx%d" % (height, width)):
            return number
    raise ValueError("unknown level %r: give a level from 0 (96x64) to 5 (3072x2048), a name "
                     "(base/16, base/4, base, 4base, 16base), a size such as 192x128 or "
                     "128x192, or min, max" % (level,))


class Pack:
    """An open image pack: its levels and header found once, pictures read on demand.

    Use as a context manager or call close(). Safe to share between threads.
    `scan` says how the levels are found:

    - True: the filter's scan, every level known whole; it walks the
      largest levels of a pack not read before (milliseconds).
    - "layout": the levels the header claims when the file looks as if it
      holds them (its length, the code tables, the end marker of the
      largest: a few small reads), else the scan. A cut pack so opens on
      its whole levels, a whole one as quickly as on its claims.
    - False: the levels the header claims, not yet known whole.

    Unless scanned (``scanned`` is False), a read of a level the file lost
    raises ovpcd.Error (OVR_ERR_READ).
    """

    def __init__(self, path: PathLike, scan: Union[bool, str] = True) -> None:
        self._handle: Optional[int] = None
        self.path = os.fspath(path)
        self._file = os.fsencode(self.path)
        handle = ctypes.c_void_p()
        failure = _native.OvrError()
        if scan is True or scan is False:
            how = _native.OPEN_SCAN if scan else _native.OPEN_CLAIMED
        elif scan == "layout":
            how = _native.OPEN_CHECKED
        else:
            raise ValueError("scan is True, False or \"layout\", not %r" % (scan,))
        if _native.lib.ovrOpenWith(self._file, how, ctypes.byref(handle),
                                   ctypes.byref(failure)) != 0:
            _raise(failure, self.path)
        self._handle = handle.value
        self._levels = _native.OvrLevels()
        _native.lib.ovrGetLevels(self._handle, ctypes.byref(self._levels))

    def close(self) -> None:
        """Closes the pack; later calls raise ValueError."""
        handle, self._handle = self._handle, None
        if handle is not None:
            _native.lib.ovrClose(handle)

    def __enter__(self) -> "Pack":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def _open_handle(self) -> int:
        if self._handle is None:
            raise ValueError("the pack is closed")
        return self._handle

    @property
    def levels(self) -> list[int]:
        """The levels present (whole in the file), smallest first."""
        return [l for l in range(_native.LEVEL_COUNT) if self._levels.present[l]]

    @property
    def scanned(self) -> bool:
        """True when the levels were found whole by the filter's scan."""
        return bool(self._levels.scanned)

    @property
    def damaged(self) -> list[int]:
        """The levels the header claims but the file lost (damaged or cut)."""
        return [l for l in range(_native.LEVEL_COUNT) if self._levels.damaged[l]]

    def damage(self, level: int) -> str:
        """Why a damaged level is not whole ("cut at byte 4194304"); "" else."""
        reason = ctypes.create_string_buffer(256)
        if not 0 <= level < _native.LEVEL_COUNT:
            raise ValueError("no level %r (0 to 5)" % (level,))
        _native.lib.ovrGetDamage(self._open_handle(), level, reason, len(reason))
        return reason.value.decode("utf-8", "replace")

    @property
    def default_level(self) -> int:
        """The level the pack opens at; -1 when none of the ladder."""
        return self._levels.defaultLevel

    def size(self, level: Level = "max") -> tuple[int, int]:
        """(width, height) of a level as read: upright."""
        number = self._resolve(level)
        if number < 0:
            number = self._levels.defaultLevel
        return self._levels.width[number], self._levels.height[number]

    def _resolve(self, level: Level) -> int:
        number = level_number(level, self.levels)
        if number >= 0:
            failure = _native.OvrError()
            if _native.lib.ovrCheckLevel(self._open_handle(), number, ctypes.byref(failure)) != 0:
                _raise(failure, self.path)
        return number

    def read(self, level: Level = "max", depth: int = 8) -> numpy.ndarray:
        """The picture at `level` as an array (height, width, 3): see ovpcd.read."""
        if depth not in (8, 16):
            raise ValueError("depth is 8 or 16 bits a channel, not %r" % (depth,))
        fallback = isinstance(level, str) and level.strip().lower() == "max"
        number = self._resolve(level)
        candidates = [l for l in reversed(self.levels) if l <= number] if fallback else [number]
        first: Optional[Error] = None
        for candidate in candidates:
            try:
                return self._read_level(candidate, depth)
            except Error as failure:
                # "max": the largest level that decodes, as the host's --level max.
                if failure.code != _native.ERR_READ:
                    raise
                first = first or failure
        assert first is not None
        raise first

    def _read_level(self, number: int, depth: int) -> numpy.ndarray:
        handle = self._open_handle()
        shown = number if number >= 0 else self._levels.defaultLevel
        if shown < 0:
            raise Error(_native.ERR_NO_LEVEL, "the pack opens at no level of the ladder", self.path)
        width, height = self._levels.width[shown], self._levels.height[shown]
        picture = numpy.empty((height, width, 3), numpy.uint8 if depth == 8 else numpy.uint16)
        failure = _native.OvrError()
        if _native.lib.ovrRead(handle, number, depth, picture.ctypes.data, picture.strides[0],
                               ctypes.byref(failure)) != 0:
            _raise(failure, self.path)
        return picture

    def describe(self, level: int) -> _native.OvrLevelInfo:
        failure = _native.OvrError()
        description = _native.OvrLevelInfo()
        if _native.lib.ovrDescribe(self._open_handle(), level, ctypes.byref(description),
                                   ctypes.byref(failure)) != 0:
            _raise(failure, self.path)
        return description

    def header(self) -> tuple[Optional[_native.OvrHeader], str]:
        """The header as the library read it, or None and the reason."""
        failure = _native.OvrError()
        header = _native.OvrHeader()
        if _native.lib.ovrGetHeader(self._open_handle(), ctypes.byref(header),
                                    ctypes.byref(failure)) != 0:
            return None, failure.message.decode("utf-8", "replace")
        return header, ""

    def info(self, level: Level = None) -> dict[str, Any]:
        """What ``pcdhost info --json`` says of the pack at `level`: see ovpcd.info."""
        return _describe(self, self._resolve(level))


def open(path: PathLike) -> Pack:  # noqa: A001 - the module's own open, as Pillow's
    """Opens the pack at `path` for several questions or reads (a Pack)."""
    return Pack(path)


def probe(path: PathLike) -> list[int]:
    """The level numbers `path` holds whole, smallest first: [0, 1, 2, 3, 4, 5].

    Raises FileNotFoundError (ovpcd.NoSuchFileError) for a missing file and
    ovpcd.Error for a file that is no pack or is damaged before its first level.
    """
    with Pack(path) as pack:
        return pack.levels


def info(path: PathLike, level: Level = None) -> dict[str, Any]:
    """The description of `path` at `level` as ``pcdhost info --json`` gives it.

    The same keys and values as one object of that JSON: "level",
    "levelsPresent", "width" and "height" (upright), "rotation", "header"
    (the header's metadata: "medium", "scannerMaker", "scanTime", ...) and
    the rest. `level` is as for read(); None is the level the pack opens at.
    """
    with Pack(path) as pack:
        return pack.info(level)


def read(path: PathLike, level: Level = "max", depth: int = 8) -> numpy.ndarray:
    """The picture of `path` at `level` as a NumPy array of shape (height, width, 3).

    level: what ``pcdhost --level`` takes: a number 0 (96x64) to 5
        (3072x2048), a name ("base/16", "base/4", "base", "4base",
        "16base"), a size ("384x256" or "256x384"), "min", or "max" (the
        default: the largest level that decodes); None: the level the pack
        opens at.
    depth: 8 gives uint8 sRGB, the bytes of ``pcdhost convert --format ppm``;
        16 gives uint16 R'G'B', 0..65535 for 0..1.402 x reference white
        (white is 46744), the values of ``--depth 16``.

    The picture is upright (a portrait pack comes out taller than wide) and
    top row first. The interpreter lock is let go while it decodes.
    Raises FileNotFoundError for a missing file, ovpcd.Error (an OSError)
    for a file that is no pack, a damaged pack or a level it lacks, and
    ValueError for a level or depth that means nothing.
    """
    with Pack(path) as pack:
        return pack.read(level, depth)
