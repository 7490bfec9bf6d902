"""Exceptions of the tarncomm module. Every one is a TarnError and names the
operation that failed, and where it applies the bus address and register."""

from __future__ import annotations

from typing import Optional


class TarnError(Exception):
    """A tarncomm operation failed. `operation` names it ("SMBus read byte",
    "connect", ...); `address` (8-bit bus address) and `register` are set when
    the operation had them."""

    def __init__(self, operation: str, detail: str = "", *, address: Optional[int] = None,
                 register: Optional[int] = None, name: Optional[str] = None) -> None:
        self.operation = operation
        self.address = address
        self.register = register
        self.detail = detail
        where = []
        if address is not None:
            where.append("address 0x%02X" % address)
        if register is not None:
            reg = "register 0x%02X" % register
            if name:
                reg += " (%s)" % name
            where.append(reg)
        elif name:
            where.append(name)
        text = operation
        if where:
            text += " at " + ", ".join(where)
        if detail:
            text += ": " + detail
        super().__init__(text)


class LibraryError(TarnError):
    """libTARNCOMM.so could not be loaded, or is not of this API."""


class NotConnectedError(TarnError):
    """No interface module was found, or the bus is not connected."""


class BusError(TarnError):
    """A transfer failed: no acknowledge (no device at the address), no or a
    short reply from the module, or the module refused the command."""


class PecError(BusError):
    """A transfer's SMBus packet error code did not match its data."""


class RegMapError(TarnError):
    """A register map file could not be read."""


class UnknownNameError(TarnError, LookupError):
    """A register or field name the map does not have (the message suggests close
    matches), or one it has more than once."""


class ArgumentError(TarnError, ValueError):
    """An argument out of its C type's range (an address above 0xFF, a block
    longer than the bus carries, ...). Raised before anything is sent, so a typo
    never reaches the device cut to a byte."""


class FieldValueError(ArgumentError):
    """A value that does not fit the register or field, or a write the map does
    not allow (a read-only field). Raised before anything is sent."""
