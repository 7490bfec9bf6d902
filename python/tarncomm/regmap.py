"""Register maps: the program's own "OrvaneRegMapFile" XML format and the
register part of IP-XACT (IEEE 1685).

The readers give the same registers and fields as the GUI's (regmap/RegMap.cpp):
same element and number rules, same mending of broken fields, same limits
against hostile files. docs/register-map.md describes both formats.
"""

from __future__ import annotations

import difflib
import os
import re
import xml.parsers.expat
from dataclasses import dataclass, field
from typing import Dict, Iterator, List, Optional, Tuple, Union

from .errors import RegMapError, UnknownNameError

MAX_FILE_BYTES = 32 * 1024 * 1024
MAX_NESTING = 256
_MAX_BITS = 255  # sizes and positions are 8-bit in the model
_U32_MAX = 0xFFFFFFFF
_U64_MAX = (1 << 64) - 1

FILLER_TITLE = "Undefined"
_FILLER_DESCRIPTION = "No valid field information provided."
_OWN_TITLE = "Open XML sequence"
_IPXACT_TITLE = "Open IPXACT sequence"


@dataclass
class Field:
    """One bit field: `pos` is its least significant bit; `title` "Undefined"
    marks unused bits."""

    index: int
    pos: int
    size: int
    title: str
    description: str = ""
    writeable: int = 0

    @property
    def mask(self) -> int:
        return ((1 << self.size) - 1) << self.pos

    def extract(self, register_value: int) -> int:
        return (register_value >> self.pos) & ((1 << self.size) - 1)

    def insert(self, register_value: int, value: int) -> int:
        return (register_value & ~self.mask) | ((value << self.pos) & self.mask)


@dataclass
class Register:
    """One register. `address` is None when the file's address is no number."""

    address: Optional[int]
    title: str
    size: int
    description: str = ""
    fields: List[Field] = field(default_factory=list)
    block: str = ""

    @property
    def accessible(self) -> bool:
        """A device register that may be read and written: address 0x00..0xFF
        and 1 to 16 bits (others are described but never touched)."""
        return self.address is not None and self.address <= 0xFF and 1 <= self.size <= 16

    def field(self, title: str) -> Field:
        named = [f for f in self.fields if f.title == title and f.title != FILLER_TITLE]
        if len(named) == 1:
            return named[0]
        qualified = "%s.%s" % (self.title, title)
        if len(named) > 1:
            raise UnknownNameError("register map", "field %s is defined %d times in %s"
                                   % (qualified, len(named), self.title))
        hint = _hint(qualified, ["%s.%s" % (self.title, f.title) for f in self.fields
                                 if f.title != FILLER_TITLE])
        raise UnknownNameError("register map", "no field %s%s" % (qualified, hint))


@dataclass
class Message:
    title: str
    text: str


@dataclass
class RegMap:
    file_name: str = ""
    registers: List[Register] = field(default_factory=list)  # file order
    max_register_size: int = 8
    messages: List[Message] = field(default_factory=list)

    def __iter__(self) -> Iterator[Register]:
        return iter(self.registers)

    def __len__(self) -> int:
        return len(self.registers)

    def register(self, name: Union[str, int]) -> Register:
        """The register by title, or by address."""
        if isinstance(name, int) and not isinstance(name, bool):
            found = [r for r in self.registers if r.address == name]
            if len(found) == 1:
                return found[0]
            if not found:
                raise UnknownNameError("register map", "no register at 0x%02X in %s"
                                       % (name, self._where()))
            raise UnknownNameError("register map", "%d registers at 0x%02X (%s)" % (
                len(found), name, ", ".join(r.title for r in found)))
        if not isinstance(name, str):
            raise UnknownNameError("register map", "a register is named by its title or its "
                                   "address, not %r" % (name,))
        found = [r for r in self.registers if r.title == name]
        if len(found) == 1:
            return found[0]
        if found:
            raise UnknownNameError("register map", "register name %s is ambiguous: %s; use "
                                   "the address" % (name, ", ".join(
                                       "%s at %s" % (r.block or r.title, _addr(r)) for r in found)))
        raise UnknownNameError("register map", "no register %s in %s%s"
                               % (name, self._where(), _hint(name, self._names())))

    def lookup(self, name: Union[str, int]) -> Tuple[Register, Optional[Field]]:
        """"REG" -> (register, None); "REG.FIELD" -> (register, field); an int
        is a register address."""
        if isinstance(name, str) and "." in name and not any(r.title == name for r in self.registers):
            reg_name, field_name = name.rsplit(".", 1)
            try:
                reg = self.register(reg_name)
            except UnknownNameError:
                raise UnknownNameError("register map", "no register or field %s in %s%s" % (
                    name, self._where(), _hint(name, self._names(with_fields=True))))
            return reg, reg.field(field_name)
        return self.register(name), None

    def _names(self, with_fields: bool = False) -> List[str]:
        names = [r.title for r in self.registers]
        if with_fields:
            names += ["%s.%s" % (r.title, f.title) for r in self.registers for f in r.fields
                      if f.title != FILLER_TITLE]
        return names

    def _where(self) -> str:
        return os.path.basename(self.file_name) or "the register map"


def _addr(r: Register) -> str:
    return "?" if r.address is None else "0x%02X" % r.address


def _hint(name: str, names: List[str]) -> str:
    close = difflib.get_close_matches(name, names, n=3, cutoff=0.6)
    if not close:
        lowered = {n.lower(): n for n in names}
        close = [lowered[name.lower()]] if name.lower() in lowered else []
    return "; did you mean %s?" % " or ".join(close) if close else ""


# ---- XML ------------------------------------------------------------------------------


class _Element:
    """An element as QDom keeps it without namespace processing: the literal tag
    (with its prefix), the attributes (xmlns ones included) and the content."""

    __slots__ = ("tag", "attrib", "children", "parent")

    def __init__(self, tag: str, attrib: Dict[str, str], parent: Optional["_Element"]) -> None:
        self.tag = tag
        self.attrib = attrib
        self.children: List[Union["_Element", str]] = []
        self.parent = parent

    def elements(self) -> Iterator["_Element"]:
        return (c for c in self.children if isinstance(c, _Element))

    def text(self) -> str:
        parts: List[str] = []
        stack: List[Union[_Element, str]] = [self]
        while stack:
            node = stack.pop()
            if isinstance(node, str):
                parts.append(node)
            else:
                stack.extend(reversed(node.children))
        return "".join(parts)


def _read_document(file_name: str, title: str, reg_map: RegMap) -> Optional[_Element]:
    try:
        with open(file_name, "rb") as f:
            data = f.read(MAX_FILE_BYTES + 1)
    except OSError:
        reg_map.messages.append(Message(title, "Could not open " + file_name))
        return None
    if len(data) > MAX_FILE_BYTES:
        reg_map.messages.append(Message(title, "The file is larger than %d MiB; it is not read "
                                        "as a register map." % (MAX_FILE_BYTES // (1024 * 1024))))
        return None

    class Refused(Exception):
        pass

    parser = xml.parsers.expat.ParserCreate()
    root: List[_Element] = []
    current: List[Optional[_Element]] = [None]
    text: List[str] = []

    def flush() -> None:
        # Whitespace-only text between elements is dropped, as QDom does.
        if text and current[0] is not None:
            joined = "".join(text)
            if joined.strip():
                current[0].children.append(joined)
        text.clear()

    def start(tag: str, attrib: Dict[str, str]) -> None:
        flush()
        depth = 0
        node = current[0]
        while node is not None:
            depth += 1
            node = node.parent
        if depth + 1 > MAX_NESTING:
            raise Refused("Elements are nested deeper than %d levels. The file may be corrupt."
                          % MAX_NESTING)
        e = _Element(tag, attrib, current[0])
        if current[0] is None:
            root.append(e)
        else:
            current[0].children.append(e)
        current[0] = e

    def end(tag: str) -> None:
        flush()
        assert current[0] is not None
        current[0] = current[0].parent

    def entity(*args: object) -> None:
        raise Refused("The file declares XML entities, which register maps do not use; "
                      "it is not read.")

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = text.append
    parser.EntityDeclHandler = entity
    parser.UnparsedEntityDeclHandler = entity
    parser.buffer_text = True
    try:
        parser.Parse(data, True)
    except Refused as e:
        reg_map.messages.append(Message(title, str(e)))
        return None
    except xml.parsers.expat.ExpatError as e:
        reg_map.messages.append(Message(title, "Error parsing. The file may be corrupt.\n"
                                        "Line %d, column %d: %s"
                                        % (e.lineno, e.offset + 1, xml.parsers.expat.errors.messages.get(e.code, str(e)))))
        return None
    return root[0] if root else None


def _descendants(root: _Element) -> Iterator[_Element]:
    stack = list(reversed(list(root.elements())))
    while stack:
        e = stack.pop()
        yield e
        stack.extend(reversed(list(e.elements())))


# ---- numbers ------------------------------------------------------------------------

_HEX = re.compile(r"(?:0[xX])?[0-9A-Fa-f]+\Z")
_DEC = re.compile(r"[0-9]+\Z")


def _read_unsigned(raw: str, base: int) -> Tuple[bool, int]:
    """An unsigned number of the file: empty text reads as 0 (no error), text
    that does not convert fails. Hexadecimal takes an optional 0x."""
    text = raw.strip()
    if not text:
        return True, 0
    if not (_HEX if base == 16 else _DEC).match(text):
        return False, 0
    value = int(text, 16) if base == 16 else int(text, 10)
    if value > _U64_MAX:
        return False, 0
    return True, value


def _bits8(value: int) -> int:
    return min(value, _MAX_BITS)


def _read_bits(text: str, base: int) -> int:
    return _bits8(_read_unsigned(text, base)[1])


def _digits(digits: str, base: int) -> Optional[int]:
    if not digits:
        return None
    value = 0
    any_digit = False
    for ch in digits:
        if ch == "_":
            continue
        d = int(ch, 16) if ch in "0123456789abcdefABCDEF" else -1
        if d < 0 or d >= base:
            return None
        value = value * base + d
        if value > _U64_MAX:
            return None
        any_digit = True
    return value if any_digit else None


def parse_ipxact_number(raw: str) -> Optional[int]:
    """Number forms of IP-XACT files: decimal, 0x/0X or # hexadecimal, Verilog
    literals ('h1F, 8'hff, 'd12, 'b1010, 'o17, underscores allowed) and the 2009
    scale suffixes K, M, G, T. None for anything else (expressions, parameters)."""
    text = raw.strip()
    if text.startswith("+"):
        text = text[1:]
    if not text:
        return None
    tick = text.find("'")
    if tick >= 0:
        if not all(ch.isdecimal() for ch in text[:tick]):
            return None
        rest = text[tick + 1:]
        if rest[:1] in ("s", "S"):
            rest = rest[1:]
        if not rest:
            return None
        base = {"h": 16, "d": 10, "o": 8, "b": 2}.get(rest[0].lower())
        if base is None or rest[1:].startswith("_"):
            return None
        return _digits(rest[1:], base)
    shift = 0
    last = text[-1].upper()
    base = 10
    digits = text
    if digits.startswith(("0x", "0X")):
        base, digits = 16, digits[2:]
    elif digits.startswith("#"):
        base, digits = 16, digits[1:]
    if base == 10 or not ("A" <= last <= "F"):
        shift = {"K": 10, "M": 20, "G": 30, "T": 40}.get(last, 0)
        if shift:
            digits = digits[:-1]
    if "_" in digits:
        return None  # only Verilog literals take underscores
    value = _digits(digits, base)
    if value is None or (shift and value > (_U64_MAX >> shift)):
        return None
    return value << shift


# ---- readers -------------------------------------------------------------------------


def load_regmap(file_name: Union[str, "os.PathLike[str]"], strict: bool = True) -> RegMap:
    """Reads a map in the own format, or as IP-XACT when the file holds no
    regRecord element. With strict (the default) a file that cannot be read at
    all raises RegMapError; problems the reader mended stay in `messages`."""
    path = os.fspath(file_name)
    reg_map = RegMap(file_name=path)
    root = _read_document(path, _OWN_TITLE, reg_map)
    if root is None:
        return _checked(reg_map, strict)
    records = [e for e in _descendants(root) if e.tag == "regRecord"]
    if not records:
        return load_ipxact(path, strict)

    renumbered = clamped = 0
    for e in records:
        reg = Register(address=None, title=e.attrib.get("title", ""),
                       description=e.attrib.get("description", ""),
                       size=_read_bits(e.attrib.get("registerSize", ""), 10))
        address_text = e.attrib.get("regAddress", "")
        ok, address = _read_unsigned(address_text, 16)
        reg.address = address if ok and address <= _U32_MAX else None
        if reg.address is None:
            _note_bad_address(reg_map, _OWN_TITLE, reg, address_text)
        reg_map.max_register_size = max(reg_map.max_register_size, reg.size)
        any_renumbered = False
        for i, f in enumerate(c for c in e.elements() if c.tag == "fieldDef"):
            fd = Field(index=_read_bits(f.attrib.get("fieldIndex", ""), 10),
                       pos=_read_bits(f.attrib.get("fieldPos", ""), 10),
                       size=_read_bits(f.attrib.get("fieldSize", ""), 10),
                       title=f.attrib.get("title", ""),
                       description=f.attrib.get("description", ""),
                       writeable=_read_bits(f.attrib.get("isWriteable", ""), 10))
            if fd.index != i % 256 or i > 255:
                any_renumbered = True
            fd.index = i % 256
            if fd.pos > reg.size or fd.pos + fd.size > reg.size:
                fd.pos = min(fd.pos, reg.size)
                fd.size = reg.size - fd.pos
                clamped += 1
            reg.fields.append(fd)
        if any_renumbered:
            renumbered += 1
        reg_map.registers.append(reg)
    if renumbered:
        reg_map.messages.append(Message(_OWN_TITLE, "In %d register(s) the fieldIndex values were "
                                        "not 0, 1, 2, ... in file order; the fields were "
                                        "renumbered in file order." % renumbered))
    if clamped:
        reg_map.messages.append(Message(_OWN_TITLE, "%d field(s) reached past their register's "
                                        "width and were cut to it." % clamped))
    return reg_map


def _checked(reg_map: RegMap, strict: bool) -> RegMap:
    if strict and reg_map.messages:
        raise RegMapError("load register map", reg_map.messages[-1].text, name=reg_map.file_name)
    return reg_map


def _note_bad_address(reg_map: RegMap, title: str, reg: Register, text: str) -> None:
    reg_map.messages.append(Message(title, 'Register "%s": the address "%s" is not a number; the '
                                    "register is shown but never read or written."
                                    % (reg.title, text.strip())))


_STANDARD_PREFIXES = ("http://www.spiritconsortium.org/XMLSchema/SPIRIT/",
                      "http://www.accellera.org/XMLSchema/IPXACT/")

_Scope = Dict[str, str]  # prefix ("" = default) -> namespace


def _scope_of(e: _Element, parent: _Scope, standard: Optional[List[bool]] = None) -> _Scope:
    scope = parent
    copied = False
    for name, value in e.attrib.items():
        if name == "xmlns":
            prefix = ""
        elif name.startswith("xmlns:"):
            prefix = name[6:]
        else:
            continue
        if not copied:
            scope, copied = dict(parent), True
        scope[prefix] = value
        if standard is not None and value.startswith(_STANDARD_PREFIXES):
            standard[0] = True
    return scope


def _is_ipx(e: _Element, scope: _Scope, local: str) -> bool:
    colon = e.tag.find(":")
    prefix = "" if colon < 0 else e.tag[:colon]
    if e.tag[colon + 1:] != local:
        return False
    if prefix in scope:
        return scope[prefix].startswith(_STANDARD_PREFIXES)
    return prefix == "spirit"


def _ipx_child(parent: _Element, scope: _Scope, local: str) -> Optional[_Element]:
    for c in parent.elements():
        if _is_ipx(c, _scope_of(c, scope), local):
            return c
    return None


def _ipx_text(parent: _Element, scope: _Scope, local: str) -> str:
    c = _ipx_child(parent, scope, local)
    return c.text() if c is not None else ""


def strip_word_conditionals(text: str) -> str:
    """Removes the <!--[if gte mso ... [endif]--> blocks word processors export."""
    opening, closing = "<!--[if gte mso", "[endif]-->"
    result = []
    for piece in text.split(opening):
        end = piece.rfind(closing)
        result.append(piece if end < 0 else piece[end + len(closing):])
    return "".join(result)


def load_ipxact(file_name: Union[str, "os.PathLike[str]"], strict: bool = True) -> RegMap:
    """Reads the registers of every address block of an IP-XACT file."""
    path = os.fspath(file_name)
    reg_map = RegMap(file_name=path)
    root = _read_document(path, _IPXACT_TITLE, reg_map)
    if root is None:
        return _checked(reg_map, strict)

    standard = [False]
    blocks: List[Tuple[_Element, _Scope, str, str]] = []
    registers: List[Tuple[_Element, _Scope, int, List[str]]] = []
    root_scope = _scope_of(root, {}, standard)
    # (element, scope of its parent, block, enclosing register-file offsets)
    stack: List[Tuple[_Element, _Scope, int, List[str]]] = [
        (c, root_scope, -1, []) for c in reversed(list(root.elements()))]
    while stack:
        e, scope, block, offsets = stack.pop()
        scope = _scope_of(e, scope, standard)
        if _is_ipx(e, scope, "addressBlock"):
            blocks.append((e, scope, _ipx_text(e, scope, "name"), _ipx_text(e, scope, "baseAddress")))
            block, offsets = len(blocks) - 1, []
        elif block >= 0 and _is_ipx(e, scope, "registerFile"):
            offsets = offsets + [_ipx_text(e, scope, "addressOffset")]
        elif block >= 0 and _is_ipx(e, scope, "register"):
            registers.append((e, scope, block, offsets))
        stack.extend((c, scope, block, offsets) for c in reversed(list(e.elements())))

    def address_of(text: str) -> Tuple[bool, int]:
        if not standard[0]:
            return _read_unsigned(text, 16)
        if not text.strip():
            return True, 0
        value = parse_ipxact_number(text)
        return (value is not None, value or 0)

    def bits(text: str) -> int:
        if not standard[0]:
            return _read_bits(text, 10)
        value = parse_ipxact_number(text) if text.strip() else 0
        return _bits8(value or 0)

    if not blocks:
        reg_map.messages.append(Message(_IPXACT_TITLE, "No address blocks found. The file may be "
                                        "corrupt."))
        return _checked(reg_map, strict)

    for b, (block_element, block_scope, block_name, base_text) in enumerate(blocks):
        mine = [r for r in registers if r[2] == b]
        if not mine:
            where = ' (block "%s")' % block_name if block_name else ""
            reg_map.messages.append(Message(_IPXACT_TITLE, "No register entries found in address "
                                            "block. The file may be corrupt." + where))
            continue
        base_ok, base = address_of(base_text)
        block_access = _ipx_text(block_element, block_scope, "access")
        for e, scope, _, file_offsets in mine:
            reg = Register(address=None, title=_ipx_text(e, scope, "name"),
                           description=strip_word_conditionals(_ipx_text(e, scope, "description")),
                           size=bits(_ipx_text(e, scope, "size")), block=block_name)
            reg_map.max_register_size = max(reg_map.max_register_size, reg.size)
            address, ok = base, base_ok
            bad_text = "" if base_ok else base_text
            for part in file_offsets + [_ipx_text(e, scope, "addressOffset")]:
                part_ok, offset = address_of(part)
                if not part_ok or offset > _U32_MAX or address + offset > _U32_MAX:
                    if ok:
                        bad_text = part
                    ok = False
                else:
                    address += offset
            reg.address = address if ok and address <= _U32_MAX else None
            if reg.address is None:
                _note_bad_address(reg_map, _IPXACT_TITLE, reg, bad_text)

            register_access = _ipx_text(e, scope, "access")
            covered = [False] * (_MAX_BITS + 1)
            counter = 0
            for c in e.elements():
                cs = _scope_of(c, scope)
                if not _is_ipx(c, cs, "field"):
                    continue
                fd = Field(index=counter % 256, pos=min(bits(_ipx_text(c, cs, "bitOffset")), reg.size),
                           size=bits(_ipx_text(c, cs, "bitWidth")), title=_ipx_text(c, cs, "name"),
                           description=strip_word_conditionals(_ipx_text(c, cs, "description")))
                counter += 1
                if fd.pos + fd.size > reg.size:
                    fd.size = reg.size - fd.pos
                access = _ipx_text(c, cs, "access")
                if standard[0] and not access:
                    # IEEE 1685-2022 keeps it in an access policy; older files
                    # inherit it from the register or the block.
                    policies = _ipx_child(c, cs, "fieldAccessPolicies")
                    if policies is not None:
                        ps = _scope_of(policies, cs)
                        policy = _ipx_child(policies, ps, "fieldAccessPolicy")
                        if policy is not None:
                            access = _ipx_text(policy, _scope_of(policy, ps), "access")
                    access = access or register_access or block_access
                fd.writeable = 1 if "write" in access else 0
                for bit in range(fd.pos, fd.pos + fd.size):
                    covered[bit] = True
                reg.fields.append(fd)
            bit = 0
            while bit < reg.size:
                if covered[bit]:
                    bit += 1
                    continue
                run = 0
                while bit + run < reg.size and not covered[bit + run]:
                    run += 1
                reg.fields.append(Field(index=counter % 256, pos=bit, size=run, title=FILLER_TITLE,
                                        description=_FILLER_DESCRIPTION, writeable=0))
                counter += 1
                bit += run
            reg_map.registers.append(reg)
    return reg_map


_SHIPPED = "VX7100_registerMap.xml"


def shipped_map_path() -> str:
    """The VX7100 map that comes with the package (or, in a source checkout,
    resources/; in an installation, its data folder as a last resort)."""
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, _SHIPPED),
                      os.path.join(here, "..", "..", "resources", _SHIPPED),
                      os.path.join(here, "..", "..", "..", "..", "share", "vx7100-evkit", _SHIPPED)):
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    raise RegMapError("load register map", "the shipped %s is missing beside the package" % _SHIPPED)


def vx7100_map() -> RegMap:
    return load_regmap(shipped_map_path())

