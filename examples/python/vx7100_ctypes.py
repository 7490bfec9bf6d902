#!/usr/bin/env python3
"""Drive a VX7100 through the interface module with the tarncomm module.

Connects to the first interface module found (USB, then serial ports), reads the
VX7100's device ID and revision by register name, writes a register and a field
and reads them back.

usage: vx7100_ctypes.py [path/to/libTARNCOMM.so]

Without a path, tarncomm finds the library itself ($TARNCOMM_LIBRARY, the
installed package's library, a source checkout's build tree, then the installed
libTARNCOMM.so.1). In a source checkout the module is taken from python/ when
it is not installed.

Without hardware, use the virtual kit, for example:

    TARN_FTD2XX_LIBRARY=build/lib/libvkit_ftd2xx.so VKIT_DEVICES=module \
        python3 examples/python/vx7100_ctypes.py
"""
import os
import sys

try:
    import tarncomm
except ImportError:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                    "python"))
    import tarncomm


def main() -> int:
    library = sys.argv[1] if len(sys.argv) > 1 else None
    try:
        with tarncomm.connect(library) as dev:
            print("module:", dev.bus.banner)
            print("VX7100 device ID 0x%02X, revision 0x%02X"
                  % (dev.read("DEV_ID"), dev.read("REV_ID.REV_ID")))

            old = dev.read("TON1_H")  # a read/write on-time register
            new = old ^ 0x5A
            dev.write("TON1_H", new)
            back = dev.read("TON1_H")
            print("register TON1_H: 0x%02X -> wrote 0x%02X, read back 0x%02X: %s"
                  % (old, new, back, "OK" if back == new else "MISMATCH"))
            dev.write("TON1_H", old)

            enabled = dev.read("CFG1.ENA")
            dev.write_field("CFG1.ENA", 1 - enabled)  # read-modify-write of one bit
            toggled = dev.read("CFG1.ENA")
            dev.write_field("CFG1.ENA", enabled)
            print("field CFG1.ENA: %d -> %d" % (enabled, toggled))
            return 0 if back == new and toggled != enabled else 1
    except tarncomm.TarnError as e:
        print("error:", e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
