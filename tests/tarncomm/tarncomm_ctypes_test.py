#!/usr/bin/env python3
"""libTARNCOMM.so through its C API, as another host program loads it (ctypes).

usage: tarncomm_ctypes_test.py <lib dir> <case>

Each case runs in its own process (the library keeps process-wide state). The
serial cases talk to a stand-in module on a pseudo-terminal that follows only
the byte protocol; it is registered in a private virtual ports directory.
"""
import ctypes
import os
import re
import select
import shutil
import sys
import tempfile
import threading
import time
import tty

LIB_DIR = sys.argv[1]
CASE = sys.argv[2]
PORTS_DIR = tempfile.mkdtemp(prefix="tarn-ports-")
os.environ["TARN_VIRTUAL_PORTS_DIR"] = PORTS_DIR
os.environ["TARN_SERIAL_PORTS"] = "virtual"
if not CASE.startswith("usb"):
    os.environ["TARN_FTD2XX_LIBRARY"] = os.path.join(PORTS_DIR, "no-such-d2xx.so")

STAMP = r"[A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4}"


class StandIn:
    """A module that answers by the byte protocol: banner on CR, 0xC2 0x01
    version, 0xE0+id / 0xF0+id pins, 0x56 two stray bytes; anything else ignored."""

    def __init__(self, name, description="Orvane KELPUSB stand-in"):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.wire = bytearray()
        self.banner = b"Orvane KELPUSB stand-in v1.5.44\r\n"
        self.version = bytes([1, 5, 44, 0xD2])
        self.pin_level = 1
        self.answer_pins = True
        self.lock = threading.Lock()
        with open(os.path.join(PORTS_DIR, name + ".port"), "w") as f:
            f.write("path=%s\ndescription=%s\n" % (self.path, description))
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def take_wire(self):
        with self.lock:
            data = bytes(self.wire)
            self.wire.clear()
        return data

    def serve(self):
        pending = bytearray()
        while not self.stop:
            r, _, _ = select.select([self.master], [], [], 0.05)
            if not r:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            with self.lock:
                self.wire += data
            pending += data
            while pending:
                code = pending[0]
                if code == 0x0D:
                    os.write(self.master, self.banner)
                    del pending[:1]
                elif code == 0x56:
                    os.write(self.master, b"\x01\x02")
                    del pending[:1]
                elif code == 0xC2 or code >= 0xE0:
                    if len(pending) < 2:
                        break
                    if code == 0xC2 and pending[1] == 0x01:
                        os.write(self.master, self.version)
                    elif code >= 0xE0 and self.answer_pins:
                        level = self.pin_level if code < 0xF0 else pending[1]
                        os.write(self.master, bytes([level]))
                    del pending[:2]
                else:
                    del pending[:1]


def load():
    lib = ctypes.CDLL(os.path.join(LIB_DIR, "libTARNCOMM.so"))
    for name in ["TarnBoardConnect", "TarnBoardConnectAnyRS232", "TarnBoardConnected",
                 "TarnBoardGetBanner", "TarnBoardGetPortName", "TarnPinRead",
                 "TarnBoardConfirmFirmwareVersion", "TarnCommStringWrite", "TarnBoardAutoBaud",
                 "CommLogListingFile_Open"]:
        getattr(lib, name).restype = ctypes.c_bool
    lib.TarnCommResultChar.restype = ctypes.c_uint8
    lib.TarnCommResultCharCount.restype = ctypes.c_uint
    lib.TarnBoardBannerRequiresPrefix.restype = ctypes.c_char_p
    return lib


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def banner(lib, size=256):
    buf = ctypes.create_string_buffer(b"\xAA" * size, size)
    ok = lib.TarnBoardGetBanner(buf, size)
    return ok, buf.raw


def case_connect_serial():
    # A Bluetooth port listed first is skipped; the "Orvane" port is preferred and
    # opened with a carriage return.
    bt = StandIn("a-bt", "Bluetooth serial link")
    module = StandIn("b-module")
    lib = load()
    check(lib.TarnBoardConnect(), "connect")
    check(module.take_wire()[:1] == b"\r", "a CR asks for the banner")
    check(bt.take_wire() == b"", "the Bluetooth port was never written")
    check(lib.TarnBoardConnected(), "connected")
    name = ctypes.create_string_buffer(16)
    check(lib.TarnBoardGetPortName(name, 16) and name.value == b"\\\\.\\COM2", name.value)
    check(lib.TarnBoardGetPort() == 1, "port index")
    ok, raw = banner(lib, 10)
    check(ok and raw == b"Orvane KE\x00", raw)
    ok, raw = banner(lib, 0)
    check(not ok, "size 0 refused")
    lib.TarnBoardDisconnect()
    check(not lib.TarnBoardConnected(), "disconnected")
    # Re-opening the same pseudo-terminal works (exclusive open released on close).
    check(lib.TarnBoardConnectAnyRS232(), "reconnect")
    check(module.take_wire()[:1] == b"\r", "reconnect wire")


def case_banner_repair():
    module = StandIn("module")
    lib = load()
    lib.TarnBoardAutoBaud(False)  # failing cases end after one rate
    cases = [
        (b"\x00Orvane KELPUSB\r\n", True, b"Orvane KELPUSB\r\n"),
        (b"xyOrvane KELPUSB\r\n", True, b"Orvane KELPUSB\r\n"),
        # NUL bytes are garbage like any other: skipped wherever they are.
        (b"\x00\x00Orvane KELPUSB\r\n", True, b"Orvane KELPUSB\r\n"),
        (b"\x55\x00\xaaOrvane KELPUSB\r\n", True, b"Orvane KELPUSB\r\n"),
        (b"Hello world, no prefix\r\n", False, None),
    ]
    for sent, connects, expect in cases:
        lib.TarnBoardDisconnect()
        module.banner = sent
        got = lib.TarnBoardConnectAnyRS232()
        check(got == connects, "connect with banner %r: %r" % (sent, got))
        if connects:
            ok, raw = banner(lib)
            check(ok and raw.split(b"\x00")[0] == expect, raw[:40])
    # With an empty prefix any banner is accepted.
    check(lib.TarnBoardBannerRequiresPrefix(b"") == b"", "prefix cleared")
    module.banner = b"Hello world, no prefix\r\n"
    check(lib.TarnBoardConnectAnyRS232(), "any banner")


def case_firmware_version():
    module = StandIn("module")
    lib = load()
    check(lib.TarnBoardConnectAnyRS232(), "connect")
    table = [
        (bytes([1, 5, 43, 0xD2]), False),
        (bytes([1, 5, 44, 0xD2]), True),
        (bytes([1, 6, 0, 0xD2]), True),
        (bytes([2, 0, 0, 0xD2]), True),
        (bytes([1, 5, 44, 0xD3]), False),  # wrong status
        (bytes([1, 5, 44]), False),  # short
        (bytes([1, 6, 0, 0xD2, 0x00]), False),  # long
        (b"", False),  # no reply
    ]
    for reply, expect in table:
        module.version = reply
        module.take_wire()
        got = lib.TarnBoardConfirmFirmwareVersion(1, 5, 44)
        check(module.take_wire() == b"\xC2\x01", "version query bytes")
        check(got == expect, "reply %r gave %r" % (reply, got))


def case_pins_and_reply():
    module = StandIn("module")
    lib = load()
    check(lib.TarnBoardConnectAnyRS232(), "connect")
    module.take_wire()
    lib.TarnPinWrite(3, 1)
    check(module.take_wire() == b"\xF3\x01", "pin write bytes")
    for level, expect in [(1, True), (0, False)]:
        module.pin_level = level
        check(lib.TarnPinRead(3) == expect, "pin level %d" % level)
        check(module.take_wire() == b"\xE3\x00", "pin read bytes")
    module.answer_pins = False
    check(not lib.TarnPinRead(3), "no reply reads as false")
    module.take_wire()
    check(not lib.TarnPinRead(16), "pin 16 refused")
    check(module.take_wire() == b"", "nothing sent for pin 16")
    # Reply bytes past the count read as 0.
    check(lib.TarnBoardConfirmFirmwareVersion(1, 0, 0), "version")
    check(lib.TarnCommResultCharCount() == 4, "count")
    check(lib.TarnCommResultChar(3) == 0xD2, "status byte")
    check(lib.TarnCommResultChar(4) == 0 and lib.TarnCommResultChar(5) == 0, "past the count")
    # A command that cannot be sent (no bytes given) still ends the last reply.
    check(not lib.TarnCommStringWrite(None, 5, 1), "no bytes, nothing sent")
    check(lib.TarnCommResultCharCount() == 0 and lib.TarnCommResultChar(0) == 0, "reply cleared")


def case_listing():
    module = StandIn("module")
    lib = load()
    check(lib.TarnBoardConnectAnyRS232(), "connect")
    path = os.path.join(PORTS_DIR, "comm.lst")
    with open(path, "wb") as f:
        f.write(b"earlier session\r\n")
    heard = []
    Listener = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
    listener = Listener(lambda text: heard.append(text))
    lib.TarnLogCallback(listener)
    check(lib.CommLogListingFile_Open(path.encode()), "listing opened")
    lib.TarnLogComment(2, b"load 100% done %s %d")
    lib.TarnCommStringWrite((ctypes.c_uint8 * 5)(0x11, 0x22, 0x33, 0x44, 0xAB), 5, 0)
    lib.CommLogListingFile_Close()
    text = open(path, "rb").read()
    check(text.startswith(b"earlier session\r\n"), "appended")
    lines = text[len(b"earlier session\r\n"):].decode().split("\r\n")
    pad = " " * 24 + "\t"
    expect = [
        "",
        STAMP + re.escape("\t" + " " * 14 + "load 100% done %s %d"),
        STAMP + re.escape("\t> 0x11 0x22   ; "),
        re.escape(pad + "> 0x33 0x44   ;"),
        re.escape(pad + "> 0xAB        ;"),
        re.escape(pad + "<             "),
        "",
    ]
    check(len(lines) == len(expect), lines)
    for line, pattern in zip(lines, expect):
        check(re.fullmatch(pattern, line), "listing line %r !~ %r" % (line, pattern))
    check(b"".join(heard) == text[len(b"earlier session\r\n"):], "listener heard the same")
    # A connect entry keeps to the layout too: the banner's CR LF is written as
    # escapes, so its comment stays on one line.
    lib.TarnBoardDisconnect()
    path = os.path.join(PORTS_DIR, "connect.lst")
    check(lib.CommLogListingFile_Open(path.encode()), "second listing opened")
    check(lib.TarnBoardConnectAnyRS232(), "reconnect")
    lib.CommLogListingFile_Close()
    lines = open(path, "rb").read().decode().split("\r\n")
    check(lines[-1] == "", "ends with CR LF")
    for line in lines[:-1]:
        check(line == "" or re.fullmatch("(%s| {24})\t.*" % STAMP, line), "layout of %r" % line)
    check(pad + " " * 14 + '; firmware banner "Orvane KELPUSB stand-in v1.5.44\\r\\n"' in lines,
          "banner comment on one line")


def case_read_timeouts():
    module = StandIn("module")
    lib = load()
    check(lib.TarnBoardConnectAnyRS232(), "connect")
    # Nothing comes: the read ends after the 500 ms overall time-out, without
    # spending the processor on waiting.
    wall, cpu = time.monotonic(), time.process_time()
    check(lib.TarnCommStringWrite((ctypes.c_uint8 * 1)(0x55), 1, 4), "sent")
    wall, cpu = time.monotonic() - wall, time.process_time() - cpu
    check(lib.TarnCommResultCharCount() == 0, "nothing received")
    check(0.45 <= wall < 2.0, "overall time-out took %.3f s" % wall)
    check(cpu < 0.25 * wall, "waiting cost %.3f s CPU in %.3f s" % (cpu, wall))
    # Two of four bytes, then silence: the read ends 200 ms after the last byte.
    wall = time.monotonic()
    check(lib.TarnCommStringWrite((ctypes.c_uint8 * 1)(0x56), 1, 4), "sent")
    wall = time.monotonic() - wall
    check(lib.TarnCommResultCharCount() == 2, "two bytes")
    check(0.18 <= wall < 0.45, "idle time-out took %.3f s" % wall)


def usb_case(reset, want_high):
    trace = os.path.join(PORTS_DIR, "trace.txt")
    os.environ["TARN_FTD2XX_LIBRARY"] = os.path.join(LIB_DIR, "libvkit_ftd2xx.so")
    os.environ["VKIT_DEVICES"] = "module:reset=%s" % reset
    os.environ["TARNCOMM_TRACE"] = trace
    serial = StandIn("module")  # a serial module too: the USB one wins
    lib = load()
    check(lib.TarnBoardConnect(), "connect")
    check(serial.take_wire() == b"", "serial port untouched")
    name = ctypes.create_string_buffer(16)
    check(lib.TarnBoardGetPortName(name, 16) and name.value == b"USB:0", name.value)
    ok, raw = banner(lib)
    check(ok and raw.startswith(b"Orvane"), raw[:40])
    text = open(trace, errors="replace").read()
    check("bResetOnDTRhigh = %d" % want_high in text, "polarity in the trace")
    # The polarity found stays for the following resets.
    lib.TarnBoardReset()
    check(lib.TarnCommResultCharCount() > 4, "banner after a later reset")
    check(lib.TarnPinRead(3), "FLTB high: no fault")


def case_usb_reset_low():
    usb_case("low", 0)


def case_usb_reset_high():
    usb_case("high", 1)


try:
    globals()["case_" + CASE]()
    print("\nPASS", CASE)
finally:
    shutil.rmtree(PORTS_DIR, ignore_errors=True)
