#!/usr/bin/env python3
"""Splits the q35 adapter's debug-console log into the files its sections hold.

A section runs from "=== NAME ===" or "=== NAME 0xADDRESS 0xLENGTH ===" to "=== end ===". PCI
sections (pci, pci-before) are lspci -xxxx text and are written as NAME.lspci; the text sections
"board", "memory-map" and "dimm-locate" (the tool's answers, from the Linux run's console) as
they are; memory sections (hex bytes) as NAME.bin, ACPI tables (acpi-SIGNATURE) as
acpi-SIGNATURE-ADDRESS.bin since a signature may stand at more than one address. Each SMBIOS entry
point and table pair (smbios-entry and smbios-table, smbios-before-entry and smbios-before-table) is
joined into smbios.bin or smbios-before.bin as dmidecode --dump-bin lays them out: the entry point
at 0, the table at 0x20, the entry point's table address pointing there and its checksum made good.
Usage: split_debug_log.py DEBUG_LOG OUT_DIR
"""
import re
import struct
import sys
from pathlib import Path

TEXT_SECTIONS = {"board": "board.json", "memory-map": "memory-map.txt", "dimm-locate": "dimm-locate.json",
                 "smi-replay": "smi-replay.txt", "dimm-locate-first": "dimm-locate-first.json",
                 "dimm-locate-second": "dimm-locate-second.json", "dimm-locate-raced": "dimm-locate-raced.json",
                 "dimm-locate-after": "dimm-locate-after.json"}
HEADER = re.compile(r"^=== (\S+)(?: 0x([0-9a-f]+) 0x([0-9a-f]+))? ===$")


def sections(lines):
    name, body = None, []
    for line in lines:
        if name is None:
            match = HEADER.match(line)
            if match and match.group(1) != "end":
                name, address, length, body = match.group(1), match.group(2), match.group(3), []
        elif line == "=== end ===":
            yield name, address, length, body
            name = None
        else:
            body.append(line)
    if name is not None:
        sys.exit(f"{sys.argv[1]}: section {name} has no end line")


def memory(name, length, body):
    data = bytes.fromhex(" ".join(body))
    if len(data) != int(length, 16):
        sys.exit(f"{sys.argv[1]}: section {name} holds {len(data)} bytes, its header says {int(length, 16)}")
    return data


def dmidecode_dump(entry, table):
    entry = bytearray(entry)
    if entry[:5] == b"_SM3_":
        struct.pack_into("<Q", entry, 0x10, 0x20)
        entry[5] = 0
        entry[5] = (-sum(entry[: entry[6]])) & 0xFF
    elif entry[:4] == b"_SM_":
        struct.pack_into("<I", entry, 0x18, 0x20)
        entry[0x15] = 0
        entry[0x15] = (-sum(entry[0x10:0x1F])) & 0xFF
    else:
        sys.exit(f"{sys.argv[1]}: the SMBIOS entry point has no known anchor")
    return bytes(entry).ljust(0x20, b"\0") + table


def main():
    log, out = Path(sys.argv[1]), Path(sys.argv[2])
    found = {}
    for name, address, length, body in sections(log.read_text(errors="replace").splitlines()):
        if name.startswith("pci"):
            (out / f"{name}.lspci").write_text("\n".join(body) + "\n")
        elif name in TEXT_SECTIONS:
            (out / TEXT_SECTIONS[name]).write_text("\n".join(body) + "\n")
        elif name.startswith("acpi-"):
            (out / f"{name}-{address}.bin").write_bytes(memory(name, length, body))
        else:
            found[name] = memory(name, length, body)
            if name == "ebda":
                (out / "ebda-address.txt").write_text(f"0x{address}\n")
    for name, data in found.items():
        if not name.startswith("smbios"):
            (out / f"{name}.bin").write_bytes(data)
    for prefix in ("smbios", "smbios-before"):
        if f"{prefix}-entry" in found and f"{prefix}-table" in found:
            (out / f"{prefix}.bin").write_bytes(dmidecode_dump(found[f"{prefix}-entry"], found[f"{prefix}-table"]))


main()
