#!/usr/bin/env python3
"""Drive a VX7100 through the interface module with libTARNCOMM.so and ctypes.

Connects to the first interface module found (USB, then serial ports), reads the
VX7100's device ID and revision, writes a register and reads it back.

usage: vx7100_ctypes.py [path/to/libTARNCOMM.so]

Without a path it takes the build tree's library when there is one, else the
installed library (libTARNCOMM.so.1, found by the system's loader).

Without hardware, use the virtual kit, for example:

    TARN_FTD2XX_LIBRARY=build/lib/libvkit_ftd2xx.so VKIT_DEVICES=module \
        python3 examples/python/vx7100_ctypes.py build/lib/libTARNCOMM.so

Only the standard library is needed.
"""
import ctypes
import os
import sys

VX7100 = 0x2A  # 8-bit bus address (7-bit 0x15)
REG_DEVICE_ID = 0x00
REG_REVISION = 0x01
REG_SCRATCH = 0x05  # a read/write on-time register


def load(path):
    lib = ctypes.CDLL(path)
    u8, u8p = ctypes.c_uint8, ctypes.POINTER(ctypes.c_uint8)
    lib.TarnBoardConnect.restype = ctypes.c_bool
    lib.TarnBoardGetBanner.argtypes = [ctypes.c_char_p, ctypes.c_uint]
    lib.TarnBoardGetBanner.restype = ctypes.c_bool
    lib.TarnSMBusReadByte.argtypes = [u8, u8, u8p]
    lib.TarnSMBusReadByte.restype = ctypes.c_bool
    lib.TarnSMBusWriteByte.argtypes = [u8, u8, u8]
    lib.TarnSMBusWriteByte.restype = ctypes.c_bool
    return lib


def read_register(lib, reg):
    value = ctypes.c_uint8()
    if not lib.TarnSMBusReadByte(VX7100, reg, ctypes.byref(value)):
        raise RuntimeError("reading register 0x%02X failed" % reg)
    return value.value


def write_register(lib, reg, value):
    if not lib.TarnSMBusWriteByte(VX7100, reg, value):
        raise RuntimeError("writing register 0x%02X failed" % reg)


def main():
    built = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                         "lib", "libTARNCOMM.so")
    default = built if os.path.exists(built) else "libTARNCOMM.so.1"
    lib = load(sys.argv[1] if len(sys.argv) > 1 else default)
    if not lib.TarnBoardConnect():
        print("no interface module found", file=sys.stderr)
        return 1
    banner = ctypes.create_string_buffer(256)
    lib.TarnBoardGetBanner(banner, len(banner))
    print("module:", banner.value.decode(errors="replace").strip())
    try:
        print("VX7100 device ID 0x%02X, revision 0x%02X"
              % (read_register(lib, REG_DEVICE_ID), read_register(lib, REG_REVISION)))
        old = read_register(lib, REG_SCRATCH)
        new = old ^ 0x5A
        write_register(lib, REG_SCRATCH, new)
        back = read_register(lib, REG_SCRATCH)
        print("register 0x%02X: 0x%02X -> wrote 0x%02X, read back 0x%02X: %s"
              % (REG_SCRATCH, old, new, back, "OK" if back == new else "MISMATCH"))
        write_register(lib, REG_SCRATCH, old)
        if back != new:
            return 1
    finally:
        lib.TarnBoardDisconnect()
    return 0


if __name__ == "__main__":
    sys.exit(main())
