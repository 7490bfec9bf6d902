"""Finding and loading libTARNCOMM.so, with the ctypes signatures of the calls used.

Every prototype here mirrors TARNCOMM.h / TARNCOMM_Bus.h: ctypes defaults to int
arguments and an int result, which would read a one-byte bool's neighbours and
truncate pointers, so nothing is called without its declared types.
"""

from __future__ import annotations

import ctypes
import glob
import os
import threading
from typing import Dict, List, Optional, Union

from .errors import LibraryError

SONAME = "libTARNCOMM.so.1"
ENV_LIBRARY = "TARNCOMM_LIBRARY"

_u8 = ctypes.c_uint8
_u16 = ctypes.c_uint16
_uint = ctypes.c_uint
_int = ctypes.c_int
_bool = ctypes.c_bool
_u8p = ctypes.POINTER(ctypes.c_uint8)
_u16p = ctypes.POINTER(ctypes.c_uint16)
_uintp = ctypes.POINTER(ctypes.c_uint)
_charp = ctypes.c_char_p

# name: (result type, argument types), as the headers declare them.
_PROTOTYPES = {
    # Board connection and discovery
    "TarnBoardConnect": (_bool, []),
    "TarnBoardConnectAnyUSB": (_bool, []),
    "TarnBoardConnectAnyRS232": (_bool, []),
    "TarnBoardDisconnect": (None, []),
    "TarnBoardConnected": (_bool, []),
    "TarnBoardGetPortName": (_bool, [ctypes.c_char_p, _uint]),
    "TarnBoardGetBanner": (_bool, [ctypes.c_char_p, _uint]),
    "TarnBoardConfirmFirmwareVersion": (_bool, [_u8, _u8, _u8]),
    "TarnBoardGetUSBDeviceInfo": (_bool, [_u16p, _u16p, ctypes.c_char_p, ctypes.c_char_p]),
    "TarnSetUSB_Latency": (_bool, [_u8]),
    # Pins
    "TarnPinWrite": (None, [_uint, _uint]),
    "TarnPinRead": (_bool, [_uint]),
    # SMBus / I2C / PMBus
    "TarnSupportsNativeSMBusCommands": (_bool, []),
    "TarnSMBusQuick": (_bool, [_u8]),
    "TarnSMBusSendByte": (_bool, [_u8, _u8]),
    "TarnSMBusReceiveByte": (_bool, [_u8, _u8p]),
    "TarnSMBusWriteByte": (_bool, [_u8, _u8, _u8]),
    "TarnSMBusWriteWord": (_bool, [_u8, _u8, _u16]),
    "TarnSMBusReadByte": (_bool, [_u8, _u8, _u8p]),
    "TarnSMBusReadWord": (_bool, [_u8, _u8, _u16p]),
    "TarnSMBusProcessCall": (_bool, [_u8, _u8, _u16, _u16p]),
    "TarnSMBusWriteBlock": (_bool, [_u8, _u8, _uint, _u8p]),
    "TarnSMBusReadBlock": (_bool, [_u8, _u8, _u8p, _u8p, _uint]),
    "TarnSMBusReadBlockPEC": (_bool, [_u8, _u8, _u8p, _u8p, _uint]),
    "TarnI2CWriteAndReadBytes": (_bool, [_u8, _uint, _uint, _u8p, _u8p, _uintp]),
    "TarnSMBusAlertResponse": (_bool, [_u8p]),
    "TarnSMBusWriteToHost": (_bool, [_u8, _u16]),
    "TarnPMBusGroupCommand": (_bool, [_u8, _u8p, _u8p, _u8p, ctypes.POINTER(_u8p)]),
    "TarnI2CSetSpeed": (_bool, [_u8]),
    "PEC_crc8": (_u8, [_u8p, _uint, _u8]),
    # SPI
    "TarnSpiConfigSCKPin": (_bool, [_uint]),
    "TarnSpiConfigMOSIPin": (_bool, [_uint]),
    "TarnSpiConfigMISOPin": (_bool, [_uint]),
    "TarnSpiConfigCSPin": (_bool, [_uint]),
    "TarnSpiConfigCpolCpha": (_bool, [_uint, _uint]),
    "TarnSpiConfigMSBFirst": (_bool, [_bool]),
    "TarnSpiConfigSCKSpeedKhz": (_bool, [_int]),
    "TarnSpiTransfer": (_bool, [_uint, _u8p, _u8p]),
    "TarnSpiCsAssert": (_bool, []),
    "TarnSpiCsNegate": (_bool, []),
    # Clock descriptors
    "TARN_Frequency_Descriptor_of_MHz": (_u8, [ctypes.c_double]),
    "TarnFrequencyToText": (_bool, [_u8, ctypes.c_char_p, _uint]),
}

_loaded: Dict[str, ctypes.CDLL] = {}
_load_lock = threading.Lock()


def _candidates(path: Optional[str]) -> List[str]:
    """Where to look, first match wins: the caller's path, $TARNCOMM_LIBRARY,
    the library of the installation this package belongs to, a source checkout's
    build tree, and last the installed soname through the system's loader."""
    if path:
        return [path]
    env = os.environ.get(ENV_LIBRARY)
    if env:
        return [env]
    here = os.path.dirname(os.path.abspath(__file__))
    found: List[str] = []
    # <prefix>/lib/python3/dist-packages/tarncomm -> <prefix>/lib[/<multiarch>]
    libdir = os.path.normpath(os.path.join(here, "..", "..", ".."))
    found += sorted(glob.glob(os.path.join(libdir, SONAME)))
    found += sorted(glob.glob(os.path.join(libdir, "*-linux-*", SONAME)))
    # <checkout>/python/tarncomm -> <checkout>/build/lib
    built = os.path.normpath(os.path.join(here, "..", "..", "build", "lib", "libTARNCOMM.so"))
    if os.path.exists(built):
        found.append(built)
    found.append(SONAME)
    return found


def load_library(path: Optional[Union[str, "os.PathLike[str]"]] = None) -> ctypes.CDLL:
    """The library with its prototypes set. One load per file and process: the
    library keeps process-wide state (the open connection), so every Bus of the
    process shares it."""
    tried: List[str] = []
    for candidate in _candidates(os.fspath(path) if path is not None else None):
        key = os.path.realpath(candidate) if os.sep in candidate else candidate
        with _load_lock:
            if key in _loaded:
                return _loaded[key]
            try:
                lib = ctypes.CDLL(candidate)
            except OSError as e:
                tried.append("%s (%s)" % (candidate, e))
                continue
            _declare(lib, candidate)
            _loaded[key] = lib
            return lib
    raise LibraryError("load", "cannot load libTARNCOMM: tried " + "; ".join(tried)
                       + ". Give the path, or set %s." % ENV_LIBRARY)


def _declare(lib: ctypes.CDLL, where: str) -> None:
    for name, (restype, argtypes) in _PROTOTYPES.items():
        try:
            fn = getattr(lib, name)
        except AttributeError:
            raise LibraryError("load", "%s lacks %s: not a libTARNCOMM of this API" % (where, name))
        fn.restype = restype
        fn.argtypes = argtypes


def u8_buffer(data: Union[bytes, bytearray, List[int], None], size: int) -> "ctypes.Array[ctypes.c_uint8]":
    """A uint8_t array of `size` (at least 1, so a pointer is never null) holding data."""
    buf = (ctypes.c_uint8 * max(size, 1))()
    if data:
        for i, b in enumerate(data):
            buf[i] = b
    return buf
