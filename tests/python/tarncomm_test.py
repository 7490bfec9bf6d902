#!/usr/bin/env python3
"""The tarncomm module against the virtual kit, as a user's script drives it.

usage: tarncomm_test.py <TestCase class>

ctest runs each class in its own process (the library keeps process-wide state
and loads the D2XX library once). The environment names the libraries:
TARNCOMM_LIBRARY (read by the module itself), TARN_TEST_D2XX (the virtual kit's
D2XX library), TARN_TEST_VKIT_SERIAL, TARN_TEST_REGMAP_DUMP (the C++ readers'
map printer; empty without the GUI build) and TARN_TEST_SOURCE_DIR.
"""
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import tarncomm

SRC = os.environ["TARN_TEST_SOURCE_DIR"]
D2XX = os.environ["TARN_TEST_D2XX"]
HERE = os.path.dirname(os.path.abspath(__file__))
WORK = tempfile.mkdtemp(prefix="tarncomm-test-")
PORTS = os.path.join(WORK, "ports")
TRACE = os.path.join(WORK, "d2xx-trace.txt")
os.mkdir(PORTS, 0o700)
# Only the kit this test sets up: a private ports folder, no machine ports.
os.environ["TARN_VIRTUAL_PORTS_DIR"] = PORTS
os.environ["TARN_SERIAL_PORTS"] = "virtual"


def use_d2xx(devices):
    os.environ["TARN_FTD2XX_LIBRARY"] = D2XX
    os.environ["VKIT_DEVICES"] = devices
    os.environ["VKIT_TRACE"] = TRACE


def no_d2xx():
    os.environ["TARN_FTD2XX_LIBRARY"] = os.path.join(WORK, "no-such-d2xx.so")


def writes_so_far():
    """FT_Write calls the virtual D2XX library has seen."""
    if not os.path.exists(TRACE):
        return 0
    with open(TRACE) as f:
        return sum(1 for line in f if " FT_Write " in line)


# ---- the ctypes prototypes ---------------------------------------------------------


class Prototypes(unittest.TestCase):
    """Every prototype the module declares is the header's: a wrong argument or
    result type would pass a truncated value or read a bool's neighbours."""

    C_TYPES = {
        "void": None, "bool": ctypes.c_bool, "int": ctypes.c_int, "unsigned": ctypes.c_uint,
        "uint8_t": ctypes.c_uint8, "uint16_t": ctypes.c_uint16, "double": ctypes.c_double,
        "char*": ctypes.c_char_p, "uint8_t*": ctypes.POINTER(ctypes.c_uint8),
        "uint16_t*": ctypes.POINTER(ctypes.c_uint16), "unsigned*": ctypes.POINTER(ctypes.c_uint),
        "uint8_t*const*": ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)),
    }

    def c_type(self, text):
        words = re.sub(r"\s*\*\s*", "* ", text.replace("const", " ")).split()
        # Drop the parameter name; join the pointer stars to the type.
        if len(words) > 1 and not words[-1].endswith("*"):
            words = words[:-1]
        key = "".join(words)
        if text.count("*") == 2:
            key = "uint8_t*const*"
        self.assertIn(key, self.C_TYPES, text)
        return self.C_TYPES[key]

    def test_prototypes_match_headers(self):
        from tarncomm import _lib
        text = ""
        for header in ("TARNCOMM.h", "TARNCOMM_Bus.h"):
            with open(os.path.join(SRC, "QtShared", "TARNCOMM", header)) as f:
                text += f.read()
        declared = {m.group(2): (m.group(1), m.group(3)) for m in re.finditer(
            r"TARN_EXPORT\s+([\w\s*]+?)\s*TARN_API\s+(\w+)\s*\(([^)]*)\)", text)}
        for name, (restype, argtypes) in _lib._PROTOTYPES.items():
            with self.subTest(function=name):
                self.assertIn(name, declared)
                c_result, c_args = declared[name]
                self.assertEqual(restype, self.c_type(c_result))
                args = [a for a in c_args.split(",") if a.strip() not in ("", "void")]
                self.assertEqual(argtypes, [self.c_type(a) for a in args])


# ---- the register map --------------------------------------------------------------


def esc(text):
    return (text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")
            .replace("\r", "\\r"))


def dump(reg_map):
    """The Python reader's map in regmap_dump's line form."""
    lines = ["S\t%d" % reg_map.max_register_size]
    for r in reg_map:
        lines.append("R\t%s\t%s\t%d\t%s\t%s" % ("?" if r.address is None else "%x" % r.address,
                                               esc(r.title), r.size, esc(r.block),
                                               esc(r.description)))
        lines += ["F\t%d\t%d\t%d\t%d\t%s\t%s" % (f.index, f.pos, f.size, f.writeable,
                                                 esc(f.title), esc(f.description))
                  for f in r.fields]
    lines += ["M\t%s\t%s" % (esc(m.title), esc(m.text)) for m in reg_map.messages]
    return lines


class RegMapAgreement(unittest.TestCase):
    """The Python reader and the program's readers see the same registers,
    fields, mended fields and messages."""

    FILES = [
        os.path.join(SRC, "resources", "VX7100_registerMap.xml"),
        os.path.join(SRC, "tests", "regmap", "data", "ipxact2009_tool.xml"),
        os.path.join(SRC, "tests", "regmap", "data", "ipxact2014_hand.xml"),
        os.path.join(HERE, "data", "ipxact2022_files.xml"),
        os.path.join(HERE, "data", "spirit_literal.xml"),
        os.path.join(HERE, "data", "own_mended.xml"),
        os.path.join(HERE, "data", "entities.xml"),
    ]

    def test_same_maps(self):
        program = os.environ.get("TARN_TEST_REGMAP_DUMP")
        if not program:
            self.skipTest("the register-map readers are built with the GUI only")
        for path in self.FILES:
            with self.subTest(file=os.path.basename(path)):
                expected = subprocess.run([program, path], check=True, stdout=subprocess.PIPE,
                                          universal_newlines=True).stdout.splitlines()
                got = dump(tarncomm.load_regmap(path, strict=False))
                self.assertEqual(got, expected)

    def test_shipped_map(self):
        m = tarncomm.vx7100_map()
        self.assertEqual(len(m), 47)
        self.assertEqual([r.address for r in m], list(range(0x2F)))
        self.assertEqual(m.messages, [])


class RegMapNames(unittest.TestCase):
    def test_lookups(self):
        m = tarncomm.vx7100_map()
        self.assertEqual(m.register("ISET").address, 0x04)
        self.assertEqual(m.register(0x04).title, "ISET")
        reg, f = m.lookup("CFG1.ENA")
        self.assertEqual((reg.address, f.pos, f.size, f.writeable), (0x02, 1, 1, 1))
        # Misspelt and ambiguous names: the message helps.
        for name, hint in [("ISETT", "did you mean ISET"), ("CFG1.EMA", "did you mean CFG1.ENA"),
                           ("cfg1.ena", "did you mean CFG1.ENA"), ("CFG1.Undefined", "no field"),
                           ("NOPE.ENA", "no register or field NOPE.ENA")]:
            with self.subTest(name=name):
                with self.assertRaises(tarncomm.UnknownNameError) as cm:
                    m.lookup(name)
                self.assertIn(hint, str(cm.exception))

    def test_ambiguous_titles_and_unusable_registers(self):
        path = os.path.join(HERE, "data", "ipxact2022_files.xml")
        m = tarncomm.load_regmap(path)
        with self.assertRaisesRegex(tarncomm.UnknownNameError, "ambiguous.*use the address"):
            m.register("STAT")
        self.assertEqual(m.register(0x31).title, "STAT")

    def test_unreadable_files(self):
        with self.assertRaisesRegex(tarncomm.RegMapError, "Could not open"):
            tarncomm.load_regmap(os.path.join(WORK, "missing.xml"))
        bad = os.path.join(WORK, "bad.xml")
        with open(bad, "w") as f:
            f.write("<OrvaneRegMapFile><regRecord></OrvaneRegMapFile>")
        with self.assertRaisesRegex(tarncomm.RegMapError, "(?s)Error parsing.*Line 1"):
            tarncomm.load_regmap(bad)
        deep = os.path.join(WORK, "deep.xml")
        with open(deep, "w") as f:
            f.write("<a>" * 300 + "</a>" * 300)
        with self.assertRaisesRegex(tarncomm.RegMapError, "nested deeper than 256"):
            tarncomm.load_regmap(deep)


# ---- the device -------------------------------------------------------------------


class DeviceOverD2XX(unittest.TestCase):
    def setUp(self):
        use_d2xx("module")

    def test_read_and_field_round_trip(self):
        with tarncomm.connect(via="usb") as dev:
            self.assertTrue(dev.bus.connected)
            self.assertIn("Orvane", dev.bus.banner)
            self.assertEqual(dev.read("DEV_ID"), 0x61)
            self.assertEqual(dev.read(0x00), 0x61)
            # Register by name, whole.
            dev.write("ISET", 0x55)
            self.assertEqual(dev.read("ISET"), 0x55)
            # Field: read-modify-write keeps the other bits.
            before = dev.read("CFG1")
            for value in (1, 0, 1):
                dev.write_field("CFG1.ENA", value)
                self.assertEqual(dev.read("CFG1.ENA"), value)
                self.assertEqual(dev.read("CFG1") & ~0x02, before & ~0x02)
            dev.write("TON1_H.TON1_H", 0x12)  # write() takes REG.FIELD too
            self.assertEqual(dev.read_field("TON1_H.TON1_H"), 0x12)
            self.assertEqual(dev.read_fields("CFG1")["ENA"], 1)
            # The same device through an IP-XACT description of it.
            ipxact = tarncomm.Device(dev.bus, regmap=os.path.join(
                SRC, "tests", "regmap", "data", "ipxact2009_tool.xml"))
            ipxact.write_field("CFG1.ENA", 0)
            self.assertEqual(dev.read("CFG1.ENA"), 0)
            ipxact.write("ISET", 0x21)
            self.assertEqual(dev.read("ISET"), 0x21)
            bus = dev.bus
        self.assertFalse(bus.connected)


class DeviceOverSerial(unittest.TestCase):
    def setUp(self):
        no_d2xx()
        self.board = subprocess.Popen([os.environ["TARN_TEST_VKIT_SERIAL"], "--board", "module",
                                       "--name", "pytest"], stdout=subprocess.PIPE,
                                      universal_newlines=True)
        self.addCleanup(self.stop_board)
        self.assertTrue(self.board.stdout.readline().startswith("/dev/"))

    def stop_board(self):
        self.board.terminate()
        self.board.wait(10)
        self.board.stdout.close()

    def test_read_over_pseudo_terminal(self):
        with tarncomm.Bus(via="serial") as bus:
            self.assertTrue(bus.port_name.startswith("\\\\.\\COM"))
            dev = tarncomm.Device(bus)
            self.assertEqual(dev.read("DEV_ID"), 0x61)
            dev.write_field("ISET.ISET", 100)
            self.assertEqual(dev.read("ISET"), 100)


class NoAdapter(unittest.TestCase):
    def test_connect_raises(self):
        use_d2xx("")
        for via in ("any", "usb", "serial"):
            with self.subTest(via=via):
                with self.assertRaisesRegex(tarncomm.NotConnectedError,
                                            "^connect: no interface module found"):
                    tarncomm.connect(via=via)
        bus = tarncomm.Bus(connect=False)
        with self.assertRaisesRegex(tarncomm.NotConnectedError,
                                    r"^SMBus read byte at address 0x2A, register 0x00: not connected"):
            bus.read_byte(0x2A, 0x00)

    def test_missing_library(self):
        with self.assertRaisesRegex(tarncomm.LibraryError, "cannot load libTARNCOMM.*no-such"):
            tarncomm.Bus(os.path.join(WORK, "no-such", "libTARNCOMM.so"))


class Failures(unittest.TestCase):
    def setUp(self):
        use_d2xx("module")

    def test_nack_names_operation_address_register(self):
        with tarncomm.connect() as dev:
            nobody = tarncomm.Device(dev.bus, address=0x2C, pec=False)
            with self.assertRaises(tarncomm.BusError) as cm:
                nobody.read("ISET")
            e = cm.exception
            self.assertEqual((e.operation, e.address, e.register), ("SMBus read byte", 0x2C, 0x04))
            self.assertRegex(str(e), r"^SMBus read byte at address 0x2C, register 0x04 \(ISET\): "
                                     r"no acknowledge")
            with self.assertRaisesRegex(tarncomm.BusError, "^SMBus write byte at address 0x2C"):
                dev.bus.write_byte(0x2C, 0x04, 1)
            with self.assertRaisesRegex(tarncomm.BusError, "^I2C write/read at address 0x2C"):
                dev.bus.write_read(0x2C, [0x00], 1)
            # The device at its own address still answers.
            self.assertEqual(dev.read("DEV_ID"), 0x61)

    def test_pec_expected_but_device_sends_none(self):
        with tarncomm.connect(pec=True) as dev:
            with self.assertRaisesRegex(tarncomm.PecError,
                                        r"^SMBus read byte with PEC at address 0x2A, register 0x04 "
                                        r"\(ISET\): PEC 0x.. received, 0x.. expected"):
                dev.read("ISET")

    def test_calls_after_disconnect(self):
        dev = tarncomm.connect()
        dev.close()
        with self.assertRaisesRegex(tarncomm.NotConnectedError, "^SMBus read byte.*not connected"):
            dev.read("DEV_ID")


class Refusals(unittest.TestCase):
    """Bad names and values are refused before anything goes to the module."""

    def test_nothing_sent(self):
        use_d2xx("module")
        with tarncomm.connect() as dev:
            dev.read("CFG1")  # PEC mode learnt: later calls need no read
            iset = dev.read("ISET")
            cases = [
                (lambda: dev.write_field("CFG1.ENX", 1), tarncomm.UnknownNameError, "CFG1.ENA"),
                (lambda: dev.write("ISTE", 1), tarncomm.UnknownNameError, "ISET"),
                (lambda: dev.write_field("ISET.ISET", 128), tarncomm.FieldValueError, "0..127"),
                (lambda: dev.write_field("CFG1.ENA", 2), tarncomm.FieldValueError, "1 bit: 0..1"),
                (lambda: dev.write_field("CFG1.ENA", -1), tarncomm.FieldValueError, "0..1"),
                (lambda: dev.write_field("CFG1.ENA", "1"), tarncomm.FieldValueError, "integer"),
                (lambda: dev.write("ISET", 0x100), tarncomm.FieldValueError, "0..255"),
                (lambda: dev.write_field("DEV_ID.DEV_ID", 1), tarncomm.FieldValueError, "read-only"),
                (lambda: dev.write_field("ISET", 1), tarncomm.FieldValueError, "ISET.ISET"),
                (lambda: dev.bus.write_byte(0x12A, 0x04, 1), tarncomm.ArgumentError, "address 298"),
                (lambda: dev.bus.write_byte(0x2A, 0x104, 1), tarncomm.ArgumentError, "register"),
                (lambda: dev.bus.write_word(0x2A, 0x04, 0x10000), tarncomm.ArgumentError, "value"),
                (lambda: dev.bus.write_block(0x2A, 0x04, bytes(257)), tarncomm.ArgumentError,
                 "257 bytes"),
            ]
            sent = writes_so_far()
            for call, error, text in cases:
                with self.subTest(text=text):
                    with self.assertRaises(error) as cm:
                        call()
                    self.assertIn(text, str(cm.exception))
            self.assertEqual(writes_so_far(), sent)
            self.assertEqual(dev.read("ISET"), iset)


class PecMode(unittest.TestCase):
    def test_follows_the_device(self):
        use_d2xx("module:pec=1")
        with tarncomm.connect() as dev:
            self.assertTrue(dev.pec)  # learnt from CFG1.PEC_EN
            dev.write_field("ISET.ISET", 0x33)
            self.assertEqual(dev.read("ISET"), 0x33)
            self.assertEqual(dev.read("DIAG2") & 0x40, 0)  # no PEC error flagged
            dev.write_field("CFG1.PEC_EN", 0)  # sent with PEC; later transfers without
            self.assertFalse(dev.pec)
            dev.write("ISET", 0x44)
            self.assertEqual(dev.read("ISET"), 0x44)
            dev.write_field("CFG1.PEC_EN", 1)
            self.assertTrue(dev.pec)
            self.assertEqual(dev.read("ISET"), 0x44)
            self.assertEqual(dev.read("DIAG2") & 0x40, 0)


class BusCalls(unittest.TestCase):
    def test_smbus_i2c_spi(self):
        use_d2xx("module")
        with tarncomm.Bus() as bus:
            bus.write_word(0x2A, 0x05, 0x3412)  # the pointer runs on: 0x05, 0x06
            self.assertEqual(bus.read_word(0x2A, 0x05), 0x3412)
            self.assertEqual((bus.read_byte(0x2A, 0x05), bus.read_byte(0x2A, 0x06)), (0x12, 0x34))
            self.assertEqual(bus.write_read(0x2A, [0x00], 2)[0], 0x61)
            bus.quick(0x2A)
            self.assertEqual(bus.pec([0x2A, 0x04, 0x2B, 0x55]),
                             bus.pec([0x04, 0x2B, 0x55], initial=bus.pec([0x2A])))
            bus.spi_configure(mode=0, speed_khz=1000)
            # The virtual SPI device answers each byte with the one before it.
            self.assertEqual(bus.spi_transfer(b"\x01\x02\x03"), b"\x00\x01\x02")
            vid, pid, serial, description = bus.usb_info()
            self.assertTrue(description)


class PipInstall(unittest.TestCase):
    """pip install . from python/, offline, and the installed copy works on its own."""

    def test_install_and_use(self):
        # This interpreter, or Debian's (python3-pip, python3-setuptools and
        # python3-wheel, which scripts/deps.sh installs), whichever can build.
        python = next((p for p in (sys.executable, "/usr/bin/python3") if os.path.exists(p) and
                       subprocess.run([p, "-c", "import setuptools, wheel, pip"],
                                      stderr=subprocess.DEVNULL).returncode == 0), None)
        if python is None:
            self.skipTest("no interpreter here has pip, setuptools and wheel")
        target = os.path.join(WORK, "site")
        build = os.path.join(WORK, "python-src")
        # A copy, so the build leaves nothing in the source tree.
        shutil.copytree(os.path.join(SRC, "python"), build, symlinks=False,
                        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
        env = dict(os.environ)
        env.pop("PYTHONPATH", None)
        subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-build-isolation",
                        "--no-index", "--no-deps", "--root-user-action=ignore",
                        "--disable-pip-version-check", "--target", target, build],
                       check=True, env=env, cwd=WORK)
        self.assertTrue(os.path.isfile(os.path.join(target, "tarncomm", "VX7100_registerMap.xml")))
        self.assertTrue(os.path.isfile(os.path.join(target, "tarncomm", "py.typed")))
        use_d2xx("module")
        env = dict(os.environ, PYTHONPATH=target)
        out = subprocess.run([python, "-c", "import tarncomm; print(tarncomm.__file__); "
                              "d = tarncomm.connect(); print(hex(d.read('DEV_ID'))); d.close()"],
                             stdout=subprocess.PIPE, universal_newlines=True, check=True, env=env,
                             cwd=WORK).stdout.split()
        self.assertTrue(out[0].startswith(target))
        self.assertEqual(out[1], "0x61")


if __name__ == "__main__":
    try:
        result = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:], exit=False).result
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() and result.testsRun else 1)
