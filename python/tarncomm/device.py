"""A device on the bus, its registers reached by name through a register map."""

from __future__ import annotations

import os
from typing import Dict, Optional, Tuple, Union

from .bus import Bus
from .errors import ArgumentError, BusError, FieldValueError, PecError, TarnError
from .regmap import FILLER_TITLE, Field, RegMap, Register, load_regmap, vx7100_map

VX7100_ADDRESS = 0x2A  # 8-bit bus address (7-bit 0x15)
PEC_FIELD = "PEC_EN"   # the map field that switches the device's SMBus PEC

Name = Union[str, int]
MapSource = Union[None, RegMap, str, "os.PathLike[str]"]


def _renamed(e: TarnError, name: str) -> TarnError:
    """The same failure, its message naming the register."""
    return type(e)(e.operation, e.detail, address=e.address, register=e.register, name=name)


class Device:
    """A device at `address` on `bus`, with a register map.

    with tarncomm.connect() as dev:       # the VX7100 at 0x2A, the shipped map
        dev.read("DEV_ID")                # a register by name
        dev.write_field("CFG1.ENA", 1)    # a field: read, modify, write
        dev.read("CFG1.ENA")              # a field by REG.FIELD

    `regmap`: None for the shipped VX7100 map, a file (own format or IP-XACT)
    or a loaded RegMap. `pec`: None follows the device: the mode is read from
    the map's PEC_EN field at the first access and follows every write of it;
    True/False fix it. With PEC, register transfers carry the SMBus packet error
    code and a read whose code does not match raises PecError.
    """

    def __init__(self, bus: Bus, address: int = VX7100_ADDRESS, regmap: MapSource = None,
                 pec: Optional[bool] = None, owns_bus: bool = False) -> None:
        if isinstance(address, bool) or not isinstance(address, int) or not 0 <= address <= 0xFF:
            raise ArgumentError("device", "address must be an 8-bit bus address, not %r" % (address,))
        self.bus = bus
        self.address = address
        if regmap is None:
            self.map = vx7100_map()
        elif isinstance(regmap, RegMap):
            self.map = regmap
        else:
            self.map = load_regmap(regmap)
        self._owns_bus = owns_bus
        self._pec_fixed = pec
        self._pec: Optional[bool] = pec
        self._pec_field = self._find_pec_field() if pec is None else None

    # ---- context manager ------------------------------------------------------------

    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Disconnects the bus when this device opened it (tarncomm.connect)."""
        if self._owns_bus:
            self.bus.disconnect()

    # ---- PEC ------------------------------------------------------------------------

    def _find_pec_field(self) -> Optional[Tuple[Register, Field]]:
        for reg in self.map:
            for f in reg.fields:
                if f.title == PEC_FIELD and f.size == 1 and reg.accessible and reg.size <= 8:
                    return reg, f
        return None

    @property
    def pec(self) -> bool:
        """Whether register transfers carry a PEC (learnt from the device in
        the automatic mode)."""
        if self._pec is None:
            self._learn_pec()
        return bool(self._pec)

    @pec.setter
    def pec(self, on: Optional[bool]) -> None:
        self._pec_fixed = on
        self._pec = on
        self._pec_field = self._find_pec_field() if on is None else None

    def _learn_pec(self) -> None:
        if self._pec_field is None:
            self._pec = False
            return
        reg, f = self._pec_field
        assert reg.address is not None
        # A device in PEC mode still answers a plain read with its data first.
        try:
            value = self.bus.read_byte(self.address, reg.address)
        except TarnError as e:
            raise _renamed(e, reg.title)
        self._pec = bool(f.extract(value))

    def _follow_pec(self, reg: Register, value: int) -> None:
        if self._pec_field is not None and self._pec_field[0] is reg:
            self._pec = bool(self._pec_field[1].extract(value))

    # ---- names ----------------------------------------------------------------------

    def register(self, name: Name) -> Register:
        return self.map.register(name)

    def _accessible(self, reg: Register, operation: str) -> int:
        if not reg.accessible:
            where = "no address" if reg.address is None else "0x%X, %d bits" % (reg.address, reg.size)
            raise ArgumentError(operation, "register %s (%s) is described but cannot be %s: "
                                "the device has registers 0x00..0xFF of 1 to 16 bits"
                                % (reg.title, where, "read" if operation == "read" else "written"))
        assert reg.address is not None
        return reg.address

    # ---- transfers ------------------------------------------------------------------

    def _read_raw(self, reg: Register) -> int:
        r = self._accessible(reg, "read")
        a = self.address
        pec = self.pec
        try:
            if not pec:
                value = self.bus.read_byte(a, r) if reg.size <= 8 else self.bus.read_word(a, r)
            else:
                n = 1 if reg.size <= 8 else 2
                op = "SMBus read %s with PEC" % ("byte" if n == 1 else "word")
                try:
                    reply = self.bus.write_read(a, [r], n + 1)
                except BusError as e:
                    raise type(e)(op, e.detail, address=a, register=r)
                data = reply[:n]
                expected = self.bus.pec(bytes([a & 0xFE, r, a | 1]) + data)
                if reply[n] != expected:
                    raise PecError(op, "PEC 0x%02X received, 0x%02X expected (is the device in "
                                   "PEC mode?)" % (reply[n], expected), address=a, register=r)
                value = int.from_bytes(data, "little")
        except TarnError as e:
            raise _renamed(e, reg.title) from None
        self._follow_pec(reg, value)
        return value

    def _write_raw(self, reg: Register, value: int) -> None:
        r = self._accessible(reg, "write")
        a = self.address
        pec = self.pec
        try:
            if not pec:
                if reg.size <= 8:
                    self.bus.write_byte(a, r, value)
                else:
                    self.bus.write_word(a, r, value)
            else:
                n = 1 if reg.size <= 8 else 2
                op = "SMBus write %s with PEC" % ("byte" if n == 1 else "word")
                data = value.to_bytes(n, "little")
                code = self.bus.pec(bytes([a & 0xFE, r]) + data)
                try:
                    self.bus.write_read(a, bytes([r]) + data + bytes([code]), 0)
                except BusError as e:
                    raise type(e)(op, e.detail, address=a, register=r)
        except TarnError as e:
            raise _renamed(e, reg.title) from None
        self._follow_pec(reg, value)

    # ---- by name --------------------------------------------------------------------

    def read(self, name: Name) -> int:
        """A register ("ISET", or its address) or a field ("CFG1.ENA")."""
        reg, f = self.map.lookup(name)
        if f is None:
            return self._read_raw(reg)
        with self.bus.lock:
            return f.extract(self._read_raw(reg))

    def write(self, name: Name, value: int) -> None:
        """A whole register, or a field ("REG.FIELD", read-modify-write)."""
        reg, f = self.map.lookup(name)
        if f is not None:
            self._write_field(reg, f, value)
            return
        self._write_raw(reg, self._checked(value, reg.size, reg.title))

    def read_field(self, name: str) -> int:
        reg, f = self._field(name)
        with self.bus.lock:
            return f.extract(self._read_raw(reg))

    def write_field(self, name: str, value: int) -> None:
        """Reads the register, replaces the field and writes it back. The name
        and value are checked before anything is sent."""
        reg, f = self._field(name)
        self._write_field(reg, f, value)

    def read_fields(self, name: Name) -> Dict[str, int]:
        """All named fields of a register, from one read."""
        reg = self.map.register(name)
        value = self._read_raw(reg)
        return {f.title: f.extract(value) for f in reg.fields if f.title != FILLER_TITLE}

    def _field(self, name: str) -> Tuple[Register, Field]:
        reg, f = self.map.lookup(name)
        if f is None:
            raise FieldValueError("field access", "%s is a register; name a field as "
                                  "REGISTER.FIELD (%s)" % (name, ", ".join(
                                      "%s.%s" % (reg.title, x.title) for x in reg.fields
                                      if x.title != FILLER_TITLE)))
        return reg, f

    def _write_field(self, reg: Register, f: Field, value: int) -> None:
        qualified = "%s.%s" % (reg.title, f.title)
        if not f.writeable:
            raise FieldValueError("write field", "%s is read-only" % qualified)
        v = self._checked(value, f.size, qualified)
        self._accessible(reg, "write")
        with self.bus.lock:
            self._write_raw(reg, f.insert(self._read_raw(reg), v))

    @staticmethod
    def _checked(value: int, bits: int, what: str) -> int:
        if isinstance(value, bool):
            value = int(value)
        if not isinstance(value, int):
            raise FieldValueError("write", "%s takes an integer, not %r" % (what, value))
        top = (1 << bits) - 1
        if not 0 <= value <= top:
            raise FieldValueError("write", "%d (0x%X) does not fit %s (%d bit%s: 0..%d)"
                                  % (value, value, what, bits, "" if bits == 1 else "s", top))
        return value


def connect(library: Optional[Union[str, "os.PathLike[str]"]] = None, via: str = "any",
            address: int = VX7100_ADDRESS, regmap: MapSource = None,
            pec: Optional[bool] = None) -> Device:
    """Connects to the interface module and returns the device at `address`;
    use it in a with statement to disconnect at the end."""
    reg_map = regmap if isinstance(regmap, RegMap) else (
        vx7100_map() if regmap is None else load_regmap(regmap))
    bus = Bus(library, via=via)
    try:
        return Device(bus, address, reg_map, pec, owns_bus=True)
    except BaseException:
        bus.disconnect()
        raise
