#!/usr/bin/env python3
"""Checks in an IA-32 image that every MMIO function of the hardware access API makes exactly one
access of its width to the register: IA-32 has no 64-bit general register, so a plain 64-bit
volatile access would reach the device as two 32-bit ones.

Usage: check_mmio_widths.py OBJDUMP IMAGE

Disassembles each MmioRead*/MmioWrite* function and takes the memory operands that do not go
through the stack pointer (the register's address arrives in a register): there must be exactly
one, a load for a read and a store for a write, of the function's width.
"""
import re
import subprocess
import sys

# Width of the access each mnemonic makes (AT&T syntax, as objdump prints it).
WIDTHS = {
    "movzbl": 8, "movzbw": 8, "movb": 8,
    "movzwl": 16, "movw": 16,
    "mov": None, "movl": 32,  # plain mov: its register operand says the width
    "fildll": 64, "fistpll": 64, "movq": 64,
}
REGISTER_WIDTHS = {"%al": 8, "%bl": 8, "%cl": 8, "%dl": 8, "%ax": 16, "%bx": 16, "%cx": 16, "%dx": 16, "%si": 16, "%di": 16}
FUNCTIONS = {  # mangled C++ name (IA-32's leading underscore included) -> (width, load or store)
    "__Z9MmioRead8y": (8, "load"), "__Z10MmioRead16y": (16, "load"),
    "__Z10MmioRead32y": (32, "load"), "__Z10MmioRead64y": (64, "load"),
    "__Z10MmioWrite8yh": (8, "store"), "__Z11MmioWrite16yt": (16, "store"),
    "__Z11MmioWrite32yj": (32, "store"), "__Z11MmioWrite64yy": (64, "store"),
}
MEMORY_OPERAND = re.compile(r"(?:-?0x[0-9a-f]+)?\((%e[a-z]{2})(?:,[^)]*)?\)")


def functions(disassembly):
    """Instruction lines of each function, from its label to the next label."""
    bodies, name = {}, None
    for line in disassembly.splitlines():
        label = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if label:
            name = label.group(1)
            bodies[name] = []
        elif name and "\t" in line:
            fields = line.split("\t")
            if len(fields) >= 3 and fields[2].strip():
                bodies[name].append(fields[2].strip())
    return bodies


def register_accesses(instructions):
    """(mnemonic, operands, is_store) of each memory operand not on the stack."""
    found = []
    for instruction in instructions:
        mnemonic, _, operands = instruction.partition(" ")
        operands = operands.strip()
        for match in MEMORY_OPERAND.finditer(operands):
            if match.group(1) == "%esp" or mnemonic.startswith("lea"):
                continue
            # AT&T: the destination is the last operand.
            found.append((mnemonic, operands, operands.endswith(match.group(0))))
    return found


def access_width(mnemonic, operands):
    width = WIDTHS.get(mnemonic, 0)
    if width is None:
        register = re.search(r"%[a-z]+", re.sub(MEMORY_OPERAND, "", operands))
        width = REGISTER_WIDTHS.get(register.group(0), 32) if register else 32
    return width


def main():
    objdump, image = sys.argv[1:3]
    bodies = functions(subprocess.run([objdump, "-d", image], check=True, capture_output=True, text=True).stdout)
    failures = []
    for name, (width, kind) in FUNCTIONS.items():
        if name not in bodies:
            failures.append(f"{name}: not in the image")
            continue
        accesses = register_accesses(bodies[name])
        if len(accesses) != 1:
            failures.append(f"{name}: {len(accesses)} register accesses, expected one: {[a[1] for a in accesses]}")
            continue
        mnemonic, operands, is_store = accesses[0]
        if mnemonic.startswith(("fild", "fist")):
            is_store = mnemonic.startswith("fist")  # x87 has one memory operand; the mnemonic says the way
        if access_width(mnemonic, operands) != width or is_store != (kind == "store"):
            failures.append(f"{name}: '{mnemonic} {operands}' is not one {width}-bit {kind}")
    for failure in failures:
        print(f"check_mmio_widths: {image}: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"{image}: every MMIO function makes one access of its width")
    return 0


if __name__ == "__main__":
    sys.exit(main())
