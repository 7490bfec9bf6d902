"""tarncomm: the VX7100 evaluation kit's interface module from Python.

Standard library only: ctypes over libTARNCOMM.so (the kit's C library).

    import tarncomm
    with tarncomm.connect() as dev:           # interface module, VX7100 at 0x2A
        print(hex(dev.read("DEV_ID")))
        dev.write_field("CFG1.ENA", 1)

Bus calls (SMBus, I2C, PMBus, SPI) are on `dev.bus` / `tarncomm.Bus`; every
failure raises a TarnError naming the operation, bus address and register.
"""

from .bus import Bus
from .device import PEC_FIELD, VX7100_ADDRESS, Device, connect
from .errors import (ArgumentError, BusError, FieldValueError, LibraryError, NotConnectedError,
                     PecError, RegMapError, TarnError, UnknownNameError)
from ._lib import load_library
from .regmap import (Field, Message, RegMap, Register, load_ipxact, load_regmap,
                     parse_ipxact_number, shipped_map_path, vx7100_map)

__version__ = "1.0.0"

__all__ = [
    "ArgumentError", "Bus", "BusError", "Device", "Field", "FieldValueError", "LibraryError",
    "Message", "NotConnectedError", "PEC_FIELD", "PecError", "RegMap", "RegMapError", "Register",
    "TarnError", "UnknownNameError", "VX7100_ADDRESS", "connect", "load_ipxact", "load_library",
    "load_regmap", "parse_ipxact_number", "shipped_map_path", "vx7100_map",
]
