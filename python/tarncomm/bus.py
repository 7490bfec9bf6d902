"""The interface module's bus operations: SMBus, I2C, PMBus and SPI.

Addresses are 8-bit bus addresses as in the C API (the 7-bit address shifted
left: the VX7100 is 0x2A); 16-bit data travels low byte first. Every call
raises instead of returning false.
"""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Dict, List, Optional, Sequence, Tuple, Union

from . import _lib
from .errors import ArgumentError, BusError, NotConnectedError, TarnError

Bytes = Union[bytes, bytearray, Sequence[int]]

_NACK = "no acknowledge or no reply (no device at this address, or the module did not answer)"

# Buffers the C API sizes: banner and port name are cut to fit; block reads
# report up to 256 bytes; the USB identity strings need 96 bytes each.
_TEXT_SIZE = 256
_BLOCK_MAX = 256
_USB_STRING_SIZE = 96

# One connection per library and process: the library holds one active
# connection, so a second Bus on it would steal the first one's.
_owners: Dict[int, "Bus"] = {}


def _int(what: str, value: int, lo: int, hi: int, operation: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise ArgumentError(operation, "%s must be an integer, not %r" % (what, value))
    if not lo <= value <= hi:
        raise ArgumentError(operation, "%s %d (0x%X) is outside %d..%d (0x%X)"
                            % (what, value, value, lo, hi, hi))
    return value


def _bytes(what: str, data: Bytes, lo: int, hi: int, operation: str) -> bytes:
    try:
        raw = bytes(data)
    except (TypeError, ValueError) as e:
        raise ArgumentError(operation, "%s must be bytes (values 0..255): %s" % (what, e))
    if not lo <= len(raw) <= hi:
        raise ArgumentError(operation, "%s holds %d bytes; %d..%d allowed" % (what, len(raw), lo, hi))
    return raw


class Bus:
    """A connection to the interface module through libTARNCOMM.

    with Bus() as bus:                 # connects: USB (D2XX) first, then serial ports
        dev_id = bus.read_byte(0x2A, 0x00)

    `library` is a path to libTARNCOMM.so (default: $TARNCOMM_LIBRARY, this
    installation's library, a source checkout's build tree, then the installed
    libTARNCOMM.so.1). `via` is "any", "usb" or "serial".
    """

    def __init__(self, library: Optional[Union[str, "os.PathLike[str]"]] = None,
                 via: str = "any", connect: bool = True) -> None:
        if via not in ("any", "usb", "serial"):
            raise ArgumentError("connect", "via must be 'any', 'usb' or 'serial', not %r" % via)
        self.lib = _lib.load_library(library)
        self.via = via
        self._connected = False
        # Held around sequences that must not interleave with another thread's
        # calls (read-modify-write); single calls are atomic in the library.
        self.lock = threading.RLock()
        if connect:
            self.connect()

    # ---- connection ------------------------------------------------------------

    def connect(self) -> "Bus":
        with self.lock:
            if self._connected:
                return self
            other = _owners.get(id(self.lib))
            if other is not None and other is not self and other._connected:
                raise TarnError("connect", "another Bus of this process holds the module; "
                                "disconnect it first")
            call = {"any": self.lib.TarnBoardConnect, "usb": self.lib.TarnBoardConnectAnyUSB,
                    "serial": self.lib.TarnBoardConnectAnyRS232}[self.via]
            if not call() or not self.lib.TarnBoardConnected():
                where = {"any": "USB (D2XX) devices and serial ports", "usb": "USB (D2XX) devices",
                         "serial": "serial ports"}[self.via]
                raise NotConnectedError("connect", "no interface module found on the " + where)
            self.lib.TarnSetUSB_Latency(1)  # fails harmlessly on a serial port
            self._connected = True
            _owners[id(self.lib)] = self
            return self

    def disconnect(self) -> None:
        with self.lock:
            if self._connected:
                self.lib.TarnBoardDisconnect()
                self._connected = False
            if _owners.get(id(self.lib)) is self:
                del _owners[id(self.lib)]

    close = disconnect

    @property
    def connected(self) -> bool:
        return self._connected and bool(self.lib.TarnBoardConnected())

    def __enter__(self) -> "Bus":
        return self.connect()

    def __exit__(self, *exc: object) -> None:
        self.disconnect()

    def _need(self, operation: str, address: Optional[int] = None,
              register: Optional[int] = None) -> None:
        if not self._connected:
            raise NotConnectedError(operation, "not connected", address=address, register=register)

    def _fail(self, operation: str, address: Optional[int] = None,
              register: Optional[int] = None, detail: str = _NACK) -> TarnError:
        if not self.lib.TarnBoardConnected():
            return NotConnectedError(operation, "the interface module is no longer connected",
                                     address=address, register=register)
        return BusError(operation, detail, address=address, register=register)

    # ---- module information ----------------------------------------------------

    def _text(self, fn: "ctypes._NamedFuncPointer") -> str:
        buf = ctypes.create_string_buffer(_TEXT_SIZE)
        fn(buf, len(buf))
        return buf.value.decode("latin-1")

    @property
    def banner(self) -> str:
        """The module's firmware banner ("" before a connect)."""
        return self._text(self.lib.TarnBoardGetBanner).strip()

    @property
    def port_name(self) -> str:
        """"\\\\.\\COMn" for a serial port, "USB:n" for a D2XX device."""
        return self._text(self.lib.TarnBoardGetPortName)

    def firmware_at_least(self, major: int, minor: int, build: int) -> bool:
        op = "firmware version"
        self._need(op)
        return bool(self.lib.TarnBoardConfirmFirmwareVersion(
            _int("major", major, 0, 255, op), _int("minor", minor, 0, 255, op),
            _int("build", build, 0, 255, op)))

    def usb_info(self) -> Tuple[int, int, str, str]:
        """(vendor id, product id, serial number, description) of a D2XX module."""
        op = "USB device info"
        self._need(op)
        vid, pid = ctypes.c_uint16(), ctypes.c_uint16()
        serial = ctypes.create_string_buffer(_USB_STRING_SIZE)
        desc = ctypes.create_string_buffer(_USB_STRING_SIZE)
        if not self.lib.TarnBoardGetUSBDeviceInfo(ctypes.byref(vid), ctypes.byref(pid), serial, desc):
            raise self._fail(op, detail="the module is not connected through USB (D2XX)")
        return (vid.value, pid.value, serial.value.decode("latin-1"), desc.value.decode("latin-1"))

    @property
    def native_smbus(self) -> bool:
        """Whether the module has the extended (native) SMBus commands."""
        self._need("native command query")
        return bool(self.lib.TarnSupportsNativeSMBusCommands())

    # ---- SMBus -----------------------------------------------------------------

    def quick(self, address: int) -> None:
        op = "SMBus quick"
        a = _int("address", address, 0, 255, op)
        self._need(op, a)
        if not self.lib.TarnSMBusQuick(a):
            raise self._fail(op, a)

    def send_byte(self, address: int, command: int) -> None:
        op = "SMBus send byte"
        a, c = _int("address", address, 0, 255, op), _int("command", command, 0, 255, op)
        self._need(op, a, c)
        if not self.lib.TarnSMBusSendByte(a, c):
            raise self._fail(op, a, c)

    def receive_byte(self, address: int) -> int:
        op = "SMBus receive byte"
        a = _int("address", address, 0, 255, op)
        self._need(op, a)
        v = ctypes.c_uint8()
        if not self.lib.TarnSMBusReceiveByte(a, ctypes.byref(v)):
            raise self._fail(op, a)
        return v.value

    def read_byte(self, address: int, register: int) -> int:
        op = "SMBus read byte"
        a, r = _int("address", address, 0, 255, op), _int("register", register, 0, 255, op)
        self._need(op, a, r)
        v = ctypes.c_uint8()
        if not self.lib.TarnSMBusReadByte(a, r, ctypes.byref(v)):
            raise self._fail(op, a, r)
        return v.value

    def write_byte(self, address: int, register: int, value: int) -> None:
        op = "SMBus write byte"
        a, r = _int("address", address, 0, 255, op), _int("register", register, 0, 255, op)
        v = _int("value", value, 0, 0xFF, op)
        self._need(op, a, r)
        if not self.lib.TarnSMBusWriteByte(a, r, v):
            raise self._fail(op, a, r)

    def read_word(self, address: int, register: int) -> int:
        op = "SMBus read word"
        a, r = _int("address", address, 0, 255, op), _int("register", register, 0, 255, op)
        self._need(op, a, r)
        v = ctypes.c_uint16()
        if not self.lib.TarnSMBusReadWord(a, r, ctypes.byref(v)):
            raise self._fail(op, a, r)
        return v.value

    def write_word(self, address: int, register: int, value: int) -> None:
        op = "SMBus write word"
        a, r = _int("address", address, 0, 255, op), _int("register", register, 0, 255, op)
        v = _int("value", value, 0, 0xFFFF, op)
        self._need(op, a, r)
        if not self.lib.TarnSMBusWriteWord(a, r, v):
            raise self._fail(op, a, r)

    def process_call(self, address: int, command: int, value: int) -> int:
        op = "SMBus process call"
        a, c = _int("address", address, 0, 255, op), _int("command", command, 0, 255, op)
        v = _int("value", value, 0, 0xFFFF, op)
        self._need(op, a, c)
        result = ctypes.c_uint16()
        if not self.lib.TarnSMBusProcessCall(a, c, v, ctypes.byref(result)):
            raise self._fail(op, a, c)
        return result.value

    def write_block(self, address: int, command: int, data: Bytes) -> None:
        op = "SMBus block write"
        a, c = _int("address", address, 0, 255, op), _int("command", command, 0, 255, op)
        raw = _bytes("data", data, 1, _BLOCK_MAX, op)
        self._need(op, a, c)
        buf = _lib.u8_buffer(raw, len(raw))
        if not self.lib.TarnSMBusWriteBlock(a, c, len(raw), buf):
            raise self._fail(op, a, c)

    def _read_block(self, op: str, fn: "ctypes._NamedFuncPointer", address: int,
                    command: int) -> bytes:
        a, c = _int("address", address, 0, 255, op), _int("command", command, 0, 255, op)
        self._need(op, a, c)
        count = ctypes.c_uint8()
        buf = _lib.u8_buffer(None, _BLOCK_MAX)
        if not fn(a, c, ctypes.byref(count), buf, _BLOCK_MAX):
            raise self._fail(op, a, c)
        n = count.value or 256  # a count byte of 0 means 256
        return bytes(buf[:min(n, _BLOCK_MAX)])

    def read_block(self, address: int, command: int) -> bytes:
        return self._read_block("SMBus block read", self.lib.TarnSMBusReadBlock, address, command)

    def read_block_pec(self, address: int, command: int) -> bytes:
        """Block read with the module checking the PEC (needs its native command)."""
        return self._read_block("SMBus block read with PEC", self.lib.TarnSMBusReadBlockPEC,
                                address, command)

    def alert_response(self) -> int:
        """The address a device answers on the SMBus alert response address 0x18."""
        op = "SMBus alert response"
        self._need(op, 0x18)
        v = ctypes.c_uint8()
        if not self.lib.TarnSMBusAlertResponse(ctypes.byref(v)):
            raise self._fail(op, 0x18)
        return v.value

    def write_to_host(self, command: int, value: int) -> None:
        op = "SMBus write to host"
        c, v = _int("command", command, 0, 255, op), _int("value", value, 0, 0xFFFF, op)
        self._need(op, 0x10, c)
        if not self.lib.TarnSMBusWriteToHost(c, v):
            raise self._fail(op, 0x10, c)

    # ---- I2C -------------------------------------------------------------------

    def write_read(self, address: int, write: Bytes, read_count: int = 0) -> bytes:
        """Writes the bytes, then (repeated start) reads read_count bytes.
        With read_count 0 this is a plain I2C write."""
        op = "I2C write/read"
        a = _int("address", address, 0, 255, op)
        raw = _bytes("write data", write, 0, 0xFFFF, op)
        n = _int("read count", read_count, 0, 0xFFFF, op)
        if not raw and n == 0:
            raise ArgumentError(op, "nothing to write or read")
        self._need(op, a, raw[0] if raw else None)
        wbuf = _lib.u8_buffer(raw, len(raw))
        rbuf = _lib.u8_buffer(None, n)
        got = ctypes.c_uint()
        if not self.lib.TarnI2CWriteAndReadBytes(a, len(raw), n, wbuf, rbuf, ctypes.byref(got)):
            detail = _NACK if not got.value else "only %d of %d bytes read" % (got.value, n)
            raise self._fail(op, a, raw[0] if raw else None, detail)
        if got.value != n:
            raise self._fail(op, a, raw[0] if raw else None,
                             "%d of %d bytes read" % (got.value, n))
        return bytes(rbuf[:n])

    def set_i2c_speed(self, code: int) -> None:
        """Bus speed as a clock descriptor: 0x24 400 kHz, 0x30 100 kHz, 0x35 32 kHz."""
        op = "I2C speed"
        c = _int("speed code", code, 0, 0x7F, op)
        self._need(op)
        if not self.lib.TarnI2CSetSpeed(c):
            raise self._fail(op, detail="the module refused speed code 0x%02X" % c)

    def pec(self, data: Bytes, initial: int = 0) -> int:
        """SMBus packet error code (CRC-8, polynomial 0x07) of the bytes."""
        raw = _bytes("data", data, 0, 1 << 20, "PEC")
        return int(self.lib.PEC_crc8(_lib.u8_buffer(raw, len(raw)), len(raw),
                                     _int("initial", initial, 0, 255, "PEC")))

    # ---- PMBus -----------------------------------------------------------------

    def pmbus_group_command(self, commands: Sequence[Tuple[int, Bytes, bool]]) -> None:
        """A PMBus group command: (address, bytes, with_pec) per device, written
        back to back under one stop. Needs the module's native commands."""
        op = "PMBus group command"
        if not 1 <= len(commands) <= 255:
            raise ArgumentError(op, "%d devices; 1..255 allowed" % len(commands))
        addresses: List[int] = []
        datas: List[bytes] = []
        pecs: List[int] = []
        for address, data, with_pec in commands:
            addresses.append(_int("address", address, 0, 255, op))
            datas.append(_bytes("data", data, 1, 255, op))
            pecs.append(1 if with_pec else 0)
        self._need(op, addresses[0])
        n = len(commands)
        bufs = [_lib.u8_buffer(d, len(d)) for d in datas]
        pointers = (ctypes.POINTER(ctypes.c_uint8) * n)(
            *[ctypes.cast(b, ctypes.POINTER(ctypes.c_uint8)) for b in bufs])
        if not self.lib.TarnPMBusGroupCommand(n, _lib.u8_buffer(addresses, n),
                                              _lib.u8_buffer([len(d) for d in datas], n),
                                              _lib.u8_buffer(pecs, n), pointers):
            raise self._fail(op, addresses[0])

    # ---- SPI -------------------------------------------------------------------

    def spi_configure(self, mode: int = 0, msb_first: bool = True,
                      speed_khz: Optional[int] = None, cs_pin: int = 9) -> None:
        """Module pins (SCK 10, MISO 11, MOSI 12, chip select cs_pin), SPI mode
        0-3 (CPOL = bit 1, CPHA = bit 0), bit order and, if given, the clock."""
        op = "SPI configure"
        m = _int("mode", mode, 0, 3, op)
        cs = _int("chip-select pin", cs_pin, 0, 15, op)
        self._need(op)
        steps = [(self.lib.TarnSpiConfigCSPin, (cs,), "chip-select pin %d" % cs),
                 (self.lib.TarnSpiConfigMOSIPin, (12,), "MOSI pin"),
                 (self.lib.TarnSpiConfigMISOPin, (11,), "MISO pin"),
                 (self.lib.TarnSpiConfigSCKPin, (10,), "SCK pin"),
                 (self.lib.TarnSpiConfigMSBFirst, (bool(msb_first),), "bit order"),
                 (self.lib.TarnSpiConfigCpolCpha, (m >> 1, m & 1), "mode %d" % m)]
        for fn, args, what in steps:
            if not fn(*args):
                raise self._fail(op, detail="the module did not take the " + what)
        if speed_khz is not None:
            self.spi_set_speed_khz(speed_khz)

    def spi_set_speed_khz(self, khz: int) -> None:
        op = "SPI speed"
        k = _int("speed (kHz)", khz, 1, 100000, op)
        self._need(op)
        if not self.lib.TarnSpiConfigSCKSpeedKhz(k):
            raise self._fail(op, detail="the module did not take %d kHz exactly (its clock "
                                        "periods are 1.0, 1.25, 1.6, 2.0, 2.5, 3.2, 4.0, 5.0, "
                                        "6.25, 8.0 x a power of ten)" % k)

    def spi_transfer(self, data: Bytes) -> bytes:
        """Sends the bytes on MOSI and returns as many bytes read on MISO."""
        op = "SPI transfer"
        raw = _bytes("data", data, 1, 0xFFFF, op)
        self._need(op)
        miso = _lib.u8_buffer(None, len(raw))
        if not self.lib.TarnSpiTransfer(len(raw), _lib.u8_buffer(raw, len(raw)), miso):
            raise self._fail(op, detail="the module did not complete the transfer")
        return bytes(miso[:len(raw)])

    def spi_cs_assert(self) -> None:
        self._need("SPI chip select")
        if not self.lib.TarnSpiCsAssert():
            raise self._fail("SPI chip select", detail="assert failed")

    def spi_cs_negate(self) -> None:
        self._need("SPI chip select")
        if not self.lib.TarnSpiCsNegate():
            raise self._fail("SPI chip select", detail="negate failed")

    # ---- pins ------------------------------------------------------------------

    def pin_write(self, pin: int, value: int) -> None:
        op = "pin write"
        p, v = _int("pin", pin, 0, 15, op), _int("value", value, 0, 1, op)
        self._need(op)
        self.lib.TarnPinWrite(p, v)

    def pin_read(self, pin: int) -> bool:
        """The pin's level (the library reads a failed read as low)."""
        op = "pin read"
        p = _int("pin", pin, 0, 15, op)
        self._need(op)
        return bool(self.lib.TarnPinRead(p))
