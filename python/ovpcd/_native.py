"""The reading library, libovpcdread.so.1, through ctypes.

ctypes lets go of the interpreter lock for the length of each foreign
call, so a picture decodes while other Python threads run.
"""
from __future__ import annotations

import ctypes
import os

LEVEL_COUNT = 6
MESSAGE_CAPACITY = 8448
LIBRARY_NAME = "libovpcdread.so.1"

OK = 0
ERR_READ = -7
OPEN_SCAN = 0
OPEN_CLAIMED = 1
OPEN_CHECKED = 2
ERR_NO_SUCH_FILE = -201
ERR_NO_LEVEL = -202


class OvrError(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int32), ("message", ctypes.c_char * MESSAGE_CAPACITY)]


_Levels6 = ctypes.c_int32 * LEVEL_COUNT


class OvrLevels(ctypes.Structure):
    _fields_ = [
        ("count", ctypes.c_int32),
        ("present", _Levels6),
        ("damaged", _Levels6),
        ("width", _Levels6),
        ("height", _Levels6),
        ("smallest", ctypes.c_int32),
        ("largest", ctypes.c_int32),
        ("defaultLevel", ctypes.c_int32),
        ("exchanged", ctypes.c_int32),
        ("turn", ctypes.c_int32),
        ("scanned", ctypes.c_int32),
    ]


class OvrLevelInfo(ctypes.Structure):
    _fields_ = [
        ("level", ctypes.c_int32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("storedWidth", ctypes.c_int32),
        ("storedHeight", ctypes.c_int32),
        ("exchanged", ctypes.c_int32),
        ("bitsPerPixel", ctypes.c_int32),
        ("imageSize", ctypes.c_uint32),
        ("viewPerspective", ctypes.c_int32),
        ("formatId", ctypes.c_int32),
        ("compression", ctypes.c_char * 32),
    ]


class OvrHeader(ctypes.Structure):
    _fields_ = [
        ("versionMajor", ctypes.c_int32),
        ("versionMinor", ctypes.c_int32),
        ("turn", ctypes.c_int32),
        ("highestLevel", ctypes.c_int32),
        ("blank", ctypes.c_int32),
        ("medium", ctypes.c_char * 32),
        ("scannerMaker", ctypes.c_char * 81),
        ("scannerModel", ctypes.c_char * 65),
        ("scanTime", ctypes.c_int64),
        ("scanTimeText", ctypes.c_char * 32),
        ("sceneBalance", ctypes.c_int32),
        ("filmTerm", ctypes.c_int32),
        ("copyrightRestricted", ctypes.c_int32),
        ("rightsFile", ctypes.c_char * 49),
    ]


def _candidates() -> list[str]:
    # Installed: <libdir>/python3/dist-packages/ovpcd/, the library in <libdir>.
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.normpath(os.path.join(here, "..", "..", "..", LIBRARY_NAME))
    found = [beside] if os.path.exists(beside) else []
    # Else wherever the system's loader finds it (a pip install beside a
    # system-wide library).
    return found + [LIBRARY_NAME]


def _load() -> ctypes.CDLL:
    failures = []
    for candidate in _candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError as failure:
            failures.append(str(failure))
    raise ImportError("ovpcd: cannot load " + LIBRARY_NAME + ": " + "; ".join(failures))


lib = _load()
_Pack = ctypes.c_void_p
_ErrorP = ctypes.POINTER(OvrError)

lib.ovrOpen.argtypes = [ctypes.c_char_p, ctypes.POINTER(_Pack), _ErrorP]
lib.ovrOpen.restype = ctypes.c_int32
lib.ovrOpenWith.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(_Pack), _ErrorP]
lib.ovrOpenWith.restype = ctypes.c_int32
lib.ovrClose.argtypes = [_Pack]
lib.ovrClose.restype = None
lib.ovrGetLevels.argtypes = [_Pack, ctypes.POINTER(OvrLevels)]
lib.ovrGetLevels.restype = ctypes.c_int32
lib.ovrGetDamage.argtypes = [_Pack, ctypes.c_int32, ctypes.c_char_p, ctypes.c_size_t]
lib.ovrGetDamage.restype = ctypes.c_int32
lib.ovrCheckLevel.argtypes = [_Pack, ctypes.c_int32, _ErrorP]
lib.ovrCheckLevel.restype = ctypes.c_int32
lib.ovrDescribe.argtypes = [_Pack, ctypes.c_int32, ctypes.POINTER(OvrLevelInfo), _ErrorP]
lib.ovrDescribe.restype = ctypes.c_int32
lib.ovrRead.argtypes = [_Pack, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p, ctypes.c_size_t,
                        _ErrorP]
lib.ovrRead.restype = ctypes.c_int32
lib.ovrGetHeader.argtypes = [_Pack, ctypes.POINTER(OvrHeader), _ErrorP]
lib.ovrGetHeader.restype = ctypes.c_int32
lib.ovrResultName.argtypes = [ctypes.c_int32]
lib.ovrResultName.restype = ctypes.c_char_p
lib.ovrResultMeaning.argtypes = [ctypes.c_int32]
lib.ovrResultMeaning.restype = ctypes.c_char_p


def result_name(code: int) -> str:
    name = lib.ovrResultName(code)
    return name.decode() if name else "result %d" % code
