#!/usr/bin/env python3
"""The dynamic symbols a binary defines must be exactly the C API its headers
declare with TARN_EXPORT: no internal symbol leaks, no public one goes missing.

    check_exports.py --header TARNCOMM.h --header TARNCOMM_Bus.h [--program] BINARY

--program: BINARY is an executable, which also defines the start-up symbols
of the C run time (_start, _edata, ...), and whose weak copies of library
template code (std::, Qt's inline classes) are exported when a shared library it
uses refers to them too (the linker lets that library bind to the program's
copy). The API is strong symbols only, so a program's weak symbols are ignored.
Sanitizer builds add an ODR indicator (__odr_asan.<name>) to every exported
variable; those are ignored too.
Exits 0 when the lists agree, 1 with the differences otherwise.
"""
import argparse
import re
import subprocess
import sys

# Defined by the C run time and the linker in every executable.
PROGRAM_RUNTIME = {
    "_start", "_init", "_fini", "_edata", "_end", "__bss_start", "_IO_stdin_used",
    "__data_start", "data_start", "__dso_handle", "__libc_csu_init", "__libc_csu_fini",
}

DECLARATION = re.compile(r"\bTARN_EXPORT\b[^;(]*?\b([A-Za-z_]\w*)\s*[(;]")


def declared(headers):
    names = set()
    for path in headers:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        # Comments may mention TARN_EXPORT; the macro's own definition is no declaration.
        text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
        text = re.sub(r"//[^\n]*", "", text)
        for line in text.splitlines():
            if "TARN_EXPORT" not in line or line.lstrip().startswith("#"):
                continue
            m = DECLARATION.search(line)
            if not m:
                sys.exit(f"{path}: cannot read the exported name in: {line.strip()}")
            names.add(m.group(1))
    if not names:
        sys.exit("no TARN_EXPORT declarations found in " + " ".join(headers))
    return names


def exported(binary, program):
    out = subprocess.run(["nm", "-D", "--defined-only", binary], check=True,
                         capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            # Versioned symbols carry @VERSION.
            symbols.append((parts[1], parts[2].split("@", 1)[0]))
    demangled = subprocess.run(["c++filt"], input="\n".join(m for _, m in symbols), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    names = set()
    for (kind, mangled), plain in zip(symbols, demangled):
        if mangled.startswith("__odr_asan."):
            continue
        if program and (mangled in PROGRAM_RUNTIME or kind in "WVu"):
            continue
        # C++ functions demangle with their parameter list.
        names.add(plain.split("(", 1)[0])
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--header", action="append", required=True)
    ap.add_argument("--program", action="store_true")
    ap.add_argument("binary")
    args = ap.parse_args()

    want = declared(args.header)
    have = exported(args.binary, args.program)
    extra = sorted(have - want)
    missing = sorted(want - have)
    for name in extra:
        print(f"exported but not declared: {name}")
    for name in missing:
        print(f"declared but not exported: {name}")
    print(f"{args.binary}: {len(have)} exported, {len(want)} declared")
    return 1 if extra or missing else 0


if __name__ == "__main__":
    sys.exit(main())
