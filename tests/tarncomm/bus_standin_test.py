#!/usr/bin/env python3
"""The bus operations of libTARNCOMM.so, byte for byte, against a stand-in module.

usage: bus_standin_test.py <lib dir> <case>

The stand-in sits on a pseudo-terminal registered in a private virtual ports
directory and records every byte the library sends. It answers the connect
(banner on CR, version, native bitmask query) by the byte protocol; every other
exchange is scripted by the case: "expect n bytes, then answer these". Each case
runs in its own process, since the library keeps process-wide state.
"""
import collections
import ctypes
import os
import select
import shutil
import sys
import tempfile
import threading
import time
import tty

LIB_DIR = sys.argv[1]
CASE = sys.argv[2]
PORTS_DIR = tempfile.mkdtemp(prefix="tarn-bus-ports-")
os.environ["TARN_VIRTUAL_PORTS_DIR"] = PORTS_DIR
os.environ["TARN_SERIAL_PORTS"] = "virtual"
os.environ["TARN_FTD2XX_LIBRARY"] = os.path.join(PORTS_DIR, "no-such-d2xx.so")

ALL_NATIVE = b"\xFF\xFF\xB0"
PORTABLE_ONLY = b"\x02\xFA"  # the query refused: bitmask 3, no native commands


class StandIn:
    def __init__(self, mask_reply, version=b"\x01\x06\x00\xD2"):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.slave = slave
        path = os.ttyname(slave)
        with open(os.path.join(PORTS_DIR, "module.port"), "w") as f:
            f.write("path=%s\ndescription=Orvane KELPUSB stand-in\n" % path)
        self.mask_reply = mask_reply
        self.version = version
        self.script = collections.deque()  # (byte count, [reply chunks])
        self.wire = bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        pending = bytearray()
        while True:
            r, _, _ = select.select([self.master], [], [], 0.05)
            if not r:
                continue
            data = os.read(self.master, 4096)
            with self.lock:
                self.wire += data
            pending += data
            while pending:
                if self.script:
                    count, chunks = self.script[0]
                    if len(pending) < count:
                        break
                    del pending[:count]
                    self.script.popleft()
                    self.send(chunks)
                elif pending[0] == 0x0D:
                    os.write(self.master, b"Orvane KELPUSB stand-in\r\n")
                    del pending[:1]
                elif pending[:2] == b"\xC2\x01":
                    os.write(self.master, self.version)
                    del pending[:2]
                elif pending[:2] == b"\xA0\x02":
                    self.send(self.mask_reply if isinstance(self.mask_reply, list)
                              else [self.mask_reply])
                    del pending[:2]
                elif len(pending) < 2 and pending[0] in (0xC2, 0xA0):
                    break
                else:
                    del pending[:1]

    def send(self, chunks):
        """A reply, in pieces 50 ms apart when given as several chunks."""
        for i, chunk in enumerate(chunks):
            if i:
                time.sleep(0.05)
            os.write(self.master, chunk)

    def take_wire(self):
        with self.lock:
            data = bytes(self.wire)
            self.wire.clear()
        return data

    def run(self, script, call):
        """Queue the exchanges, make the call, return (result, bytes sent)."""
        self.take_wire()
        for count, reply in script:
            self.script.append((count, reply if isinstance(reply, list) else [reply]))
        result = call()
        # Scripted replies after the call's last read would be lost; none are.
        return result, self.take_wire()


def load():
    lib = ctypes.CDLL(os.path.join(LIB_DIR, "libTARNCOMM.so"))
    for name in dir_bool_functions():
        getattr(lib, name).restype = ctypes.c_bool
    lib.TarnP8BusRead.restype = ctypes.c_uint8
    lib.TarnSpiByte.restype = ctypes.c_uint8
    lib.PEC_crc8.restype = ctypes.c_uint8
    return lib


def dir_bool_functions():
    ops = ["Quick", "SendByte", "ReceiveByte", "WriteByte", "WriteWord", "ReadByte", "ReadWord",
           "ProcessCall", "WriteBlock", "ReadBlock", "ReadBlockPEC"]
    names = ["TarnBoardConnectAnyRS232", "TarnPMBusGroupCommand", "TarnI2CSetSpeed",
             "TarnScriptExecEx", "TarnI2CClockStretchDisable", "TARNI2C_timing_Adjust_Get",
             "TarnSpiCsAssert", "TarnSpiCsNegate", "TarnSpiConfigCpolCpha", "TarnP8BusConfigure",
             "TarnP8BusWrite", "TarnSPISetSpeed", "TarnSupportsNativeSMBusCommands"]
    for base in ["TarnSMBus" + op for op in ops] + ["TarnI2CWriteAndReadBytes", "TarnSpiTransfer"]:
        names += [base, base + "_portable", base + "_native"]
    return names


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def connect(mask_reply, **kw):
    module = StandIn(mask_reply, **kw)
    lib = load()
    check(lib.TarnBoardConnectAnyRS232(), "connect")
    return module, lib


H = bytes.fromhex
u8 = ctypes.c_uint8
u16 = ctypes.c_uint16


def out_byte():
    return u8(0xEE)


# ---- Cases ----------------------------------------------------------------------

def case_portable():
    module, lib = connect(PORTABLE_ONLY)
    check(ctypes.c_uint16.in_dll(lib, "nTarnNativeSMBusCommandsBitmask").value == 3, "bitmask 3")
    b, w = u8(), u16()
    # (call, bytes it must send, reply, expected output or None)
    table = [
        (lambda: lib.TarnSMBusReadByte_portable(0x52, 0x10, ctypes.byref(b)),
         "A000 A152 A110 A001 A153 A200 A300", "B0B1B1B0B15AB2B3", lambda: b.value == 0x5A),
        (lambda: lib.TarnSMBusReadByte(0x52, 0x10, ctypes.byref(b)),
         "A000 A152 A110 A001 A153 A200 A300", "B0B1B1B0B1A5B2B3", lambda: b.value == 0xA5),
        (lambda: lib.TarnSMBusQuick_portable(0x52), "A000 A152 A300", "B0B1B3", None),
        (lambda: lib.TarnSMBusQuick_portable(0x53), "A000 A153 A200 A300", "B0B100B2B3", None),
        (lambda: lib.TarnSMBusSendByte_portable(0x52, 0x10), "A000 A152 A110 A300", "B0B1B1B3",
         None),
        (lambda: lib.TarnSMBusReceiveByte_portable(0x52, ctypes.byref(b)), "A000 A153 A200 A300",
         "B0B137B2B3", lambda: b.value == 0x37),
        (lambda: lib.TarnSMBusWriteByte_portable(0x52, 0x10, 0x77), "A000 A152 A110 A177 A300",
         "B0B1B1B1B3", None),
        (lambda: lib.TarnSMBusWriteWord_portable(0x52, 0x10, 0x1234),
         "A000 A152 A110 A134 A112 A300", "B0B1B1B1B1B3", None),
        (lambda: lib.TarnSMBusReadWord_portable(0x52, 0x10, ctypes.byref(w)),
         "A000 A152 A110 A001 A153 A201 A200 A300", "B0B1B1B0B134B212B2B3",
         lambda: w.value == 0x1234),
        (lambda: lib.TarnSMBusProcessCall_portable(0x52, 0x10, 0x1234, ctypes.byref(w)),
         "A000 A152 A110 A134 A112 A001 A153 A201 A200 A300", "B0B1B1B1B1B0B178B256B2B3",
         lambda: w.value == 0x5678),
        (lambda: lib.TarnSMBusWriteBlock_portable(0x52, 0x10, 2, (u8 * 2)(1, 2)),
         "A000 A152 A110 A102 A101 A102 A300", "B0B1B1B1B1B1B3", None),
    ]
    for call, sent, reply, output in table:
        tx, rx = H(sent), H(reply)
        b.value, w.value = 0xEE, 0xEEEE
        ok, wire = module.run([(len(tx), rx)], call)
        check(ok and wire == tx, "%s: %r %s" % (sent, ok, wire.hex()))
        check(output is None or output(), "%s: output" % sent)
        # The device does not acknowledge its address: the operation fails and
        # leaves its output alone.
        nack = bytearray(rx)
        nack[1] = 0xF1
        b.value, w.value = 0xEE, 0xEEEE
        ok, wire = module.run([(len(tx), bytes(nack))], call)
        check(not ok and wire == tx, "%s with NACK: %r" % (sent, ok))
        check(b.value == 0xEE and w.value == 0xEEEE, "%s with NACK: output written" % sent)
    # A reply one byte short fails too (after the idle time-out).
    ok, _ = module.run([(14, H("B0B1B1B0B15AB2"))],
                       lambda: lib.TarnSMBusReadByte_portable(0x52, 0x10, ctypes.byref(b)))
    check(not ok, "short reply")
    # Without the module's command the PEC block read is not available.
    n = u8(0x77)
    ok, wire = module.run([], lambda: lib.TarnSMBusReadBlockPEC(0x52, 0x10, ctypes.byref(n),
                                                                (u8 * 4)(), 4))
    check(not ok and wire == b"" and n.value == 0x77, "PEC block read without the command")


LISTENER = ctypes.CFUNCTYPE(None, ctypes.c_char_p)


def case_native():
    module = StandIn(ALL_NATIVE)
    lib = load()
    listing = []
    listener = LISTENER(lambda text: listing.append(text.decode(errors="replace")))
    lib.TarnLogCallback(listener)
    check(lib.TarnBoardConnectAnyRS232(), "connect")
    text = "".join(listing)
    for line in ["nTarnNativeSMBusCommandsBitmask=0xffff",
                 "supports 0xA0 0x03 TARN_i2cStart_SMBusQuick",
                 "supports 0xA0 0x0C TARN_i2cStart_SpiMosiMisoCs",
                 "bTarnSupportsNativeSMBusCommands=1"]:
        check(line in text, "listing lacks " + line)
    b, w = u8(), u16()
    got = ctypes.c_uint(99)
    buf = (u8 * 4)(*[0xEE] * 4)
    table = [
        (lambda: lib.TarnSMBusReadByte(0x52, 0x10, ctypes.byref(b)), "A005 0101 52 10", "5AB0",
         lambda: b.value == 0x5A),
        (lambda: lib.TarnSMBusQuick(0x52), "A003 52", "B0", None),
        (lambda: lib.TarnSMBusSendByte(0x52, 0x10), "A005 0100 52 10", "B0", None),
        (lambda: lib.TarnSMBusReceiveByte(0x53, ctypes.byref(b)), "A005 0001 52", "37B0",
         lambda: b.value == 0x37),
        (lambda: lib.TarnSMBusWriteByte(0x52, 0x10, 0x77), "A005 0200 52 1077", "B0", None),
        (lambda: lib.TarnSMBusWriteWord(0x52, 0x10, 0x1234), "A005 0300 52 103412", "B0", None),
        (lambda: lib.TarnSMBusReadWord(0x52, 0x10, ctypes.byref(w)), "A005 0102 52 10", "3412B0",
         lambda: w.value == 0x1234),
        (lambda: lib.TarnSMBusProcessCall(0x52, 0x10, 0x1234, ctypes.byref(w)),
         "A005 0302 52 103412", "7856B0", lambda: w.value == 0x5678),
        (lambda: lib.TarnI2CWriteAndReadBytes(0x52, 2, 3, (u8 * 2)(1, 2), buf, ctypes.byref(got)),
         "A005 0203 52 0102", "0A0B0CB0", lambda: list(buf) == [10, 11, 12, 0xEE] and got.value == 3),
    ]
    for call, sent, reply, output in table:
        ok, wire = module.run([(len(H(sent)), H(reply))], call)
        check(ok and wire == H(sent), "%s: %r %s" % (sent, ok, wire.hex()))
        check(output is None or output(), "%s: output" % sent)
    text = "".join(listing)
    check("TarnSMBusReadByte_native(addr=0x52, cmd=0x10)" in text and "received 0x5a = 90" in text,
          "operation listing")
    # A refusal (0xFA) fails the operation.
    b.value = 0xEE
    ok, _ = module.run([(6, H("05FA"))], lambda: lib.TarnSMBusReadByte(0x52, 0x10, ctypes.byref(b)))
    check(not ok and b.value == 0xEE and "FAILED" in "".join(listing[-2:]), "refusal")
    # A combined transfer too long for the native frame goes step by step.
    data = (u8 * 300)(*range(256), *range(44))
    script = [(2, H("B0")), (2, H("B1"))] + [(2, H("B1"))] * 300 + [(2, H("B3"))]
    ok, wire = module.run(script, lambda: lib.TarnI2CWriteAndReadBytes(
        0x52, 300, 0, data, None, ctypes.byref(got)))
    check(ok and wire[:6] == H("A000A152A100") and len(wire) == 2 * 303, "300-byte write")


def case_fallback():
    # Native commands present, but only WriteReadStop among the extended ones.
    module, lib = connect(b"\x23\x00\xB0")
    ok, wire = module.run([(5, H("B0"))], lambda: lib.TarnSMBusQuick(0x52))
    check(ok and wire == H("A005000052"), "quick as a write-address probe: " + wire.hex())
    n, buf = u8(), (u8 * 4)()
    ok, wire = module.run([(12, H("B0B1B1B0B101B2")), (2, H("44B2")), (2, H("B3"))],
                          lambda: lib.TarnSMBusReadBlock(0x52, 0x10, ctypes.byref(n), buf, 4))
    check(ok and wire == H("A000A152A110A001A153A201A200A300") and n.value == 1 and buf[0] == 0x44,
          "block read falls back to portable: " + wire.hex())
    data = (u8 * 300)(*[0x5A] * 300)
    ok, wire = module.run([(263, H("B0"))], lambda: lib.TarnSMBusWriteBlock(0x52, 0x10, 3, data))
    check(ok and wire == H("A005050052 10 03 5A5A5A") + bytes(263 - 10), "263-byte frame")
    ok, wire = module.run([(2 * 305, H("B0B1B1B1") + H("B1") * 300 + H("B3"))],
                          lambda: lib.TarnSMBusWriteBlock(0x52, 0x10, 300, data))
    check(ok and wire[:8] == H("A000A152A110A12C") and len(wire) == 610, "300 bytes go portable")


def case_block_read():
    module, lib = connect(ALL_NATIVE)
    n = u8()
    # Portable, bufsize 4, the device says 10: three read-more, one read-last.
    buf = (u8 * 8)(*[0xEE] * 8)
    script = [(12, H("B0B1B1B0B10AB2"))] + [(2, bytes([i, 0xB2])) for i in range(1, 5)]
    script.append((2, H("B3")))
    ok, wire = module.run(script, lambda: lib.TarnSMBusReadBlock_portable(
        0x52, 0x10, ctypes.byref(n), buf, 4))
    check(ok and wire == H("A000A152A110A001A153A201 A201A201A201A200 A300"), wire.hex())
    check(n.value == 10 and list(buf) == [1, 2, 3, 4] + [0xEE] * 4, list(buf))
    # Portable, N = 0 stands for 256 bytes.
    big = (u8 * 300)(*[0xEE] * 300)
    script = [(12, H("B0B1B1B0B100B2"))] + [(2, bytes([i, 0xB2])) for i in range(256)]
    script.append((2, H("B3")))
    ok, wire = module.run(script, lambda: lib.TarnSMBusReadBlock_portable(
        0x52, 0x10, ctypes.byref(n), big, 300))
    check(ok and n.value == 0 and list(big[:256]) == list(range(256)) and big[256] == 0xEE,
          "N = 0")
    check(wire == H("A000A152A110A001A153A201") + H("A201") * 255 + H("A200A300"),
          "255 read-more, one read-last")
    # Native: more data than the buffer holds, in two pieces.
    buf = (u8 * 8)(*[0xEE] * 8)
    reply = [H("0A010203"), bytes(range(4, 11)) + H("B0")]
    ok, wire = module.run([(4, reply)], lambda: lib.TarnSMBusReadBlock(
        0x52, 0x10, ctypes.byref(n), buf, 4))
    check(ok and wire == H("A0075210") and n.value == 10, "native block read")
    check(list(buf) == [1, 2, 3, 4] + [0xEE] * 4, list(buf))
    # Native with PEC over aW, cmd, aR, N and the data.
    payload = bytes([0x52, 0x10, 0x53, 3, 7, 8, 9])
    pec = lib.PEC_crc8(payload, 7, 0)
    for sent_pec, expect in [(pec, True), (pec ^ 1, False)]:
        buf = (u8 * 8)(*[0xEE] * 8)
        n.value = 0x77
        ok, wire = module.run([(4, bytes([3, 7, 8, 9, sent_pec, 0xB0]))],
                              lambda: lib.TarnSMBusReadBlockPEC(0x52, 0x10, ctypes.byref(n), buf, 8))
        check(ok == expect and wire == H("A0085210"), "PEC %02x: %r" % (sent_pec, ok))
        if expect:
            check(n.value == 3 and list(buf[:4]) == [7, 8, 9, 0xEE], list(buf))
    # A refusal reads as no block.
    n.value = 0x77
    ok, _ = module.run([(4, H("07FA"))], lambda: lib.TarnSMBusReadBlock(
        0x52, 0x10, ctypes.byref(n), buf, 4))
    check(not ok and n.value == 0, "refused block read")


def case_block_write():
    module, lib = connect(ALL_NATIVE)
    data = (u8 * 300)(*[i & 0xFF for i in range(300)])
    ok, wire = module.run([], lambda: lib.TarnSMBusWriteBlock(0x52, 0x10, 257, data))
    check(not ok and wire == b"", "257 bytes refused, nothing sent")
    ok, wire = module.run([(261, H("B0"))], lambda: lib.TarnSMBusWriteBlock(0x52, 0x10, 256, data))
    check(ok and wire == H("A006521000") + bytes(data)[:256], "256 bytes: count byte 0")
    ok, wire = module.run([(261, H("B0"))], lambda: lib.TarnSMBusWriteBlock(0x53, 0x10, 3, data))
    check(ok and wire == H("A006521003000102") + bytes(253), "zero-filled frame")
    # An empty block cannot be said in the native frame (count 0 means 256).
    ok, wire = module.run([(10, H("B0B1B1B1B3"))],
                          lambda: lib.TarnSMBusWriteBlock(0x52, 0x10, 0, data))
    check(ok and wire == H("A000A152A110A100A300"), "empty block goes portable: " + wire.hex())


def case_split_replies():
    # A reply may reach the host in pieces (a USB latency timer expiring in the
    # middle of it). Every byte of a reply is taken with it, so the next exchange
    # stays in step.
    module = StandIn([H("FF"), H("FFB0")])
    lib = load()
    check(lib.TarnBoardConnectAnyRS232(), "connect")
    check(u16.in_dll(lib, "nTarnNativeSMBusCommandsBitmask").value == 0xFFFF,
          "bitmask from a reply in two pieces")
    n, buf, b = u8(), (u8 * 8)(*[0xEE] * 8), u8()

    def in_step(what):
        b.value = 0
        ok, wire = module.run([(6, H("5AB0"))],
                              lambda: lib.TarnSMBusReadByte(0x52, 0x10, ctypes.byref(b)))
        check(ok and wire == H("A005010152 10") and b.value == 0x5A, "in step after " + what)

    in_step("the connect")
    ok, wire = module.run([(4, [H("03010203"), H("B0")])],
                          lambda: lib.TarnSMBusReadBlock(0x52, 0x10, ctypes.byref(n), buf, 8))
    check(ok and n.value == 3 and list(buf[:4]) == [1, 2, 3, 0xEE], "block, status late")
    in_step("a block read whose status byte came late")
    payload = bytes([0x52, 0x10, 0x53, 2, 7, 8])
    pec = lib.PEC_crc8(payload, len(payload), 0)
    ok, wire = module.run([(4, [bytes([2, 7, 8]), bytes([pec]), H("B0")])],
                          lambda: lib.TarnSMBusReadBlockPEC(0x52, 0x10, ctypes.byref(n), buf, 8))
    check(ok and n.value == 2 and list(buf[:2]) == [7, 8], "PEC block in three pieces")
    in_step("a PEC block read in three pieces")
    # A block reply that does not end in the status byte is no block.
    n.value = 0x77
    ok, _ = module.run([(4, H("0301020399"))],
                       lambda: lib.TarnSMBusReadBlock(0x52, 0x10, ctypes.byref(n), buf, 8))
    check(not ok and n.value == 0, "wrong status byte")
    val, wire = module.run([(2, [H("77"), H("BF")])], lambda: lib.TarnSpiByte(0x12))
    check(val == 0x77 and wire == H("AF12"), "SPI byte in two pieces")
    in_step("an SPI byte")
    ok, wire = module.run([(2, H("01052CD2")), (4, [H("80"), H("B0")])],
                          lambda: lib.TarnI2CClockStretchDisable(True))
    check(ok and wire == H("C201A0040180"), "clock stretch option in two pieces")
    in_step("the clock stretch option")


def group_args(count, nbytes, pec):
    addrs = (u8 * count)(*[0x40 + 2 * i for i in range(count)])
    counts = (u8 * count)(*[nbytes] * count)
    pecs = (u8 * count)(*[1 if pec else 0] * count)
    rows = [(u8 * nbytes)(*[(i + j) & 0xFF for j in range(nbytes)]) for i in range(count)]
    ptrs = (ctypes.POINTER(u8) * count)(*[ctypes.cast(r, ctypes.POINTER(u8)) for r in rows])
    return addrs, counts, pecs, ptrs, rows


def case_pmbus_group():
    module, lib = connect(ALL_NATIVE)

    def segment(lib, i, count):
        data = bytes((i + j) & 0xFF for j in range(3))
        addr = 0x40 + 2 * i
        pec = lib.PEC_crc8(bytes([addr]) + data, 4, 0)
        return bytes([0xA0, 0x05 if i == count - 1 else 0x09, 4, 0, addr]) + data + bytes([pec])

    for count in (2, 22):
        a, c, p, d, keep = group_args(count, 3, True)
        expect = b"".join(segment(lib, i, count) for i in range(count))
        check(len(expect) == 9 * count, "segment length")
        ok, wire = module.run([(len(expect), H("B0") * count)],
                              lambda: lib.TarnPMBusGroupCommand(count, a, c, p, d))
        check(ok and wire == expect, "%d devices in one string" % count)
    # 23 devices (207 bytes): each device on its own; one failing does not stop the rest.
    a, c, p, d, keep = group_args(23, 3, True)
    script = [(9, H("B0") if i != 5 else H("05FA")) for i in range(23)]
    ok, wire = module.run(script, lambda: lib.TarnPMBusGroupCommand(23, a, c, p, d))
    expect = b"".join(segment(lib, i, 23) for i in range(23))
    check(not ok and wire == expect, "23 devices one by one, device 5 failing")
    # A segment's write count is one byte: 255 bytes fit, 255 and a PEC do not.
    a, c, p, d, keep = group_args(1, 255, False)
    ok, wire = module.run([(260, H("B0"))], lambda: lib.TarnPMBusGroupCommand(1, a, c, p, d))
    check(ok and wire[:5] == H("A005FF0040") and len(wire) == 260, "255 bytes")
    a, c, p, d, keep = group_args(1, 255, True)
    ok, wire = module.run([], lambda: lib.TarnPMBusGroupCommand(1, a, c, p, d))
    check(not ok and wire == b"", "255 bytes and a PEC refused, nothing sent")


def case_i2c_settings():
    module, lib = connect(ALL_NATIVE, version=b"\x01\x05\x2C\xD2")  # 1.5.44
    for reply, expect in [("30B6", True), ("24B6", False), ("30B7", False)]:
        ok, wire = module.run([(2, H(reply))], lambda: lib.TarnI2CSetSpeed(0x30))
        check(ok == expect and wire == H("A630"), "speed echo %s" % reply)
    ok, wire = module.run([(4, H("0102B9"))], lambda: lib.TarnScriptExecEx(1, 2, 3))
    check(ok and wire == H("A9010203"), "script")
    ok, wire = module.run([(2, H("01052CD2")), (4, H("80B0"))],
                          lambda: lib.TarnI2CClockStretchDisable(True))
    check(ok and wire == H("C201A0040180"), "clock stretch: " + wire.hex())
    # A refusal (function, 0xFA) or any reply but value, 0xB0 is a failure.
    for reply in ("04FA", "80B1"):
        ok, wire = module.run([(2, H("01052CD2")), (4, H(reply))],
                              lambda: lib.TarnI2CClockStretchDisable(True))
        check(not ok, "clock stretch refused with %s" % reply)
    val, wire = module.run([(2, H("01052CD2")), (3, H("04FA"))],
                           lambda: lib.TarnI2CGetClockStretchOption())
    check(val == 0 and wire == H("C201A00481"), "clock stretch option refused: %r" % val)
    v = u8(0x5A)
    ok, wire = module.run([], lambda: lib.TARNI2C_timing_Adjust_Get(0x12, ctypes.byref(v)))
    check(not ok and wire == H("C201") and v.value == 0x5A, "timing needs 1.5.45")


def case_spi_portable():
    module, lib = connect(b"\x03\x00\xB0")  # native, but no native SPI
    autocs = ctypes.c_int.in_dll(lib, "gSPI_AutoCS")
    autocs.value = 2
    mosi = (u8 * 5)(1, 2, 3, 4, 5)
    miso = (u8 * 8)(*[0xEE] * 8)
    ok, wire = module.run([(2, H("18BE")), (9, H("1112BF1314BF1516BF"))],
                          lambda: lib.TarnSpiTransfer(5, mosi, miso))
    check(ok and wire == H("AE18 AF0102 AF0304 AF0500"), "groups of 2: " + wire.hex())
    check(list(miso) == [0x11, 0x12, 0x13, 0x14, 0x15, 0xEE, 0xEE, 0xEE], list(miso))
    ok, wire = module.run([(2, H("14BD"))], lambda: lib.TarnSPISetSpeed(0x14))
    check(ok and wire == H("AD14"), "SPI speed")
    ok, wire = module.run([(2, H("00"))], lambda: lib.TarnSpiCsAssert())
    check(ok and wire == H("F900"), "CS assert, active low")
    ok, wire = module.run([(2, H("01"))], lambda: lib.TarnSpiCsNegate())
    check(ok and wire == H("F901"), "CS negate")
    ok, wire = module.run([(3, H("BB"))], lambda: lib.TarnP8BusWrite(0x10, 0x20))
    check(ok and wire == H("AB1020"), "P8 write")
    val, wire = module.run([(2, H("5ABC"))], lambda: lib.TarnP8BusRead(0x10))
    check(val == 0x5A and wire == H("AC10"), "P8 read")
    # The configuration calls check the module's echo of what was written.
    for reply in ("00BE", "AEFA"):
        ok, wire = module.run([(2, H("18BE")), (2, H(reply))],
                              lambda: lib.TarnSpiConfigCpolCpha(1, 1))
        check(not ok and wire[:2] == H("AE80") and len(wire) == 4,
              "CPOL/CPHA echo %s: %s" % (reply, wire.hex()))
        ok, wire = module.run([(2, H("18BE")), (2, H(reply))],
                              lambda: lib.TarnSpiConfigMSBFirst(False))
        check(not ok and len(wire) == 4, "MSB-first echo %s: %s" % (reply, wire.hex()))
    # SPI lives on pins 10-12 only: elsewhere nothing is sent and MISO reads 0.
    lib.TarnSpiConfigSCKPin(7)
    miso = (u8 * 3)(*[0xEE] * 3)
    ok, wire = module.run([], lambda: lib.TarnSpiTransfer(3, mosi, miso))
    check(not ok and wire == b"" and list(miso) == [0, 0, 0], "SCK pin 7")
    ok, wire = module.run([], lambda: lib.TarnSpiTransfer_portable(0, None, None))
    check(not ok and wire == b"", "SCK pin 7, nothing to transfer")
    # A configuration that could not be sent is still owed to the next module.
    lib.TarnSpiConfigSCKPin(10)
    ok, wire = module.run([(2, H("18BE")), (2, H("1BBE"))], lambda: lib.TarnSpiConfigCpolCpha(1, 1))
    check(ok and wire == H("AE80 AE1B"), "CPOL 1, CPHA 1: " + wire.hex())
    lib.TarnBoardDisconnect()
    check(not lib.TarnSpiTransfer(2, mosi, miso), "no module")
    check(lib.TarnBoardConnectAnyRS232(), "reconnect")
    ok, wire = module.run([(2, H("1BBE")), (3, H("AABBBF"))],
                          lambda: lib.TarnSpiTransfer(2, mosi, miso))
    check(ok and wire == H("AE1B AF0102") and list(miso[:2]) == [0xAA, 0xBB], wire.hex())


def case_spi_native():
    module, lib = connect(ALL_NATIVE)
    check(ctypes.c_int.in_dll(lib, "gSPI_AutoCS").value == 256, "gSPI_AutoCS 256")
    mosi = (u8 * 257)(*[i & 0xFF for i in range(257)])
    miso = (u8 * 260)(*[0xEE] * 260)
    ok, wire = module.run([], lambda: lib.TarnSpiTransfer_native(257, mosi, miso))
    check(not ok and wire == b"", "257 bytes refused")
    reply = bytes((i * 3) & 0xFF for i in range(256)) + H("B0")
    ok, wire = module.run([(259, reply)], lambda: lib.TarnSpiTransfer(256, mosi, miso))
    check(ok and wire == H("A00A00") + bytes(mosi)[:256], "256 bytes, count byte 0")
    check(bytes(miso[:256]) == reply[:256] and miso[256] == 0xEE, "MISO stays in its buffer")
    # A reply longer than asked for is refused, never copied past n.
    miso = (u8 * 4)(*[0xEE] * 4)
    ok, wire = module.run([(5, H("010203040506B0"))], lambda: lib.TarnSpiTransfer(2, mosi, miso))
    check(not ok and list(miso) == [0xEE] * 4, "long reply")
    lib.TarnSpiConfigCSPin(13)
    lib.TarnSpiConfigCSPinActiveHigh(True)
    ok, wire = module.run([(5, H("99B0"))], lambda: lib.TarnSpiTransfer(1, mosi, miso))
    check(ok and wire == H("A00C0F0100") and miso[0] == 0x99, "CS pin 13 active high")


def main():
    try:
        globals()["case_" + CASE]()
    finally:
        shutil.rmtree(PORTS_DIR, ignore_errors=True)
    print("ok", CASE)


if __name__ == "__main__":
    main()
