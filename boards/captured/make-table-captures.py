#!/usr/bin/env python3
"""Writes the table captures the example board from-captures.json loads.

rack-server.acpidump: acpidump text of a two-socket server's tables as its firmware left them before
the board module ran (FADT flags 0x4A5 with a checksum one off, the RSDT holding a null entry before
the FADT); rack-server.smbios.bin: a dmidecode --dump-bin image with a 32-bit entry point, five PCIe
slots and additional-information records for slot 5; tables/oem-hest.dat: one more table.
Run it from this folder to regenerate them.
"""
import struct

OEM = b"ZEPHYR"


def checksum(data):
    return (0x100 - sum(data) % 256) % 256


def sdt(signature, body, revision=1, wrong_checksum=False):
    length = 36 + len(body)
    header = struct.pack("<4sIBB6s8sI4sI", signature, length, revision, 0, OEM, b"ZEPH2S  ", 1, b"ZEPH", 1)
    table = bytearray(header + body)
    table[9] = (checksum(table) + (1 if wrong_checksum else 0)) % 256
    return bytes(table)


def dump(signature, address, data):
    lines = ["%s @ 0x%016X" % (signature, address)]
    for offset in range(0, len(data), 16):
        chunk = data[offset:offset + 16]
        hexes = "".join("%02X " % b for b in chunk) + "   " * (16 - len(chunk))
        text = "".join(chr(b) if 0x20 <= b <= 0x7E else "." for b in chunk)
        lines.append("    %04X: %s %s" % (offset, hexes, text))
    return "\n".join(lines) + "\n\n"


ADDRESSES = {"RSDT": 0x6F7F0000, "XSDT": 0x6F7F0100, "FACP": 0x6F7F1000, "DSDT": 0x6F7F2000,
             "FACS": 0x6F7F3000, "APIC": 0x6F7F4000, "MCFG": 0x6F7F5000}


def fadt():
    body = bytearray(276 - 36)
    struct.pack_into("<II", body, 0, ADDRESSES["FACS"], ADDRESSES["DSDT"])  # FIRMWARE_CTRL, DSDT
    struct.pack_into("<H", body, 46 - 36, 9)                               # SCI_INT
    struct.pack_into("<I", body, 48 - 36, 0xB2)                            # SMI_CMD
    struct.pack_into("<IIII", body, 56 - 36, 0x1800, 0, 0x1804, 0)         # PM1a/b event and control blocks
    struct.pack_into("<III", body, 72 - 36, 0, 0x1808, 0x1820)             # PM2 control, PM timer, GPE0
    struct.pack_into("<BBBBB", body, 88 - 36, 4, 2, 0, 4, 0x10)            # their lengths
    struct.pack_into("<I", body, 112 - 36, 0x000004A5)                     # flags
    struct.pack_into("<BB", body, 131 - 36, 2, 0)                          # minor version
    struct.pack_into("<QQ", body, 132 - 36, 0, ADDRESSES["DSDT"])           # X_FIRMWARE_CTRL, X_DSDT
    return sdt(b"FACP", bytes(body), revision=6, wrong_checksum=True)


def facs():
    table = bytearray(64)
    struct.pack_into("<4sI", table, 0, b"FACS", 64)
    table[32] = 2  # version
    return bytes(table)


def madt():
    body = struct.pack("<II", 0xFEE00000, 1)
    for cpu in range(4):
        body += struct.pack("<BBBBI", 0, 8, cpu, cpu * 2, 1)  # processor local APIC, enabled
    body += struct.pack("<BBBBII", 1, 12, 8, 0, 0xFEC00000, 0)  # I/O APIC
    return sdt(b"APIC", body, revision=4)


def mcfg():
    return sdt(b"MCFG", bytes(8) + struct.pack("<QHBBI", 0x80000000, 0, 0, 255, 0))


def roots():
    rsdt_entries = [0, ADDRESSES["FACP"], ADDRESSES["APIC"], ADDRESSES["MCFG"]]
    xsdt_entries = [ADDRESSES["FACP"], ADDRESSES["APIC"], ADDRESSES["MCFG"]]
    rsdt = sdt(b"RSDT", b"".join(struct.pack("<I", a) for a in rsdt_entries))
    xsdt = sdt(b"XSDT", b"".join(struct.pack("<Q", a) for a in xsdt_entries))
    return rsdt, xsdt


def acpidump():
    rsdt, xsdt = roots()
    rsdp = bytearray(struct.pack("<8sB6sBIIQB3s", b"RSD PTR ", 0, OEM, 2, ADDRESSES["RSDT"], 36, ADDRESSES["XSDT"], 0, bytes(3)))
    rsdp[8] = checksum(rsdp[:20])
    rsdp[32] = checksum(rsdp)
    tables = [("RSD PTR", 0xF0510, bytes(rsdp)), ("RSDT", ADDRESSES["RSDT"], rsdt), ("XSDT", ADDRESSES["XSDT"], xsdt),
              ("FACP", ADDRESSES["FACP"], fadt()), ("DSDT", ADDRESSES["DSDT"], sdt(b"DSDT", b"", revision=2)),
              ("FACS", ADDRESSES["FACS"], facs()), ("APIC", ADDRESSES["APIC"], madt()), ("MCFG", ADDRESSES["MCFG"], mcfg())]
    return "".join(dump(*table) for table in tables)


def structure(kind, handle, formatted, strings):
    data = struct.pack("<BBH", kind, 4 + len(formatted), handle) + formatted
    if not strings:
        return data + b"\0\0"
    return data + b"".join(s.encode() + b"\0" for s in strings) + b"\0"


def system_slot(handle, number, designation, bus):
    # type 9, SMBIOS 3.2 layout up to the peer segment/bus/device fields: x16 PCIe gen3, in use
    formatted = struct.pack("<BBBBBHBBHBBB", 1, 0xB6, 0x0D, 3, 4, number, 0x0C, 0x01, 0, bus, 0, 0)
    return structure(9, handle, formatted, [designation])


def additional_information(handle, refers_to, text):
    entry = struct.pack("<BHBBB", 6, refers_to, 0x10, 1, 0)
    return structure(40, handle, bytes([1]) + entry, [text])


def smbios_image():
    table = b"".join([
        structure(0, 0x0000, struct.pack("<BBHBBHQ", 1, 2, 0xF000, 3, 0xFF, 0, 0x08), ["Zephyr", "2.4.1", "11/02/2026"]),
        system_slot(0x0900, 1, "SLOT1", 0x17),
        system_slot(0x0901, 2, "SLOT2", 0x3A),
        system_slot(0x0902, 3, "SLOT3", 0x5D),
        system_slot(0x0903, 4, "SLOT4", 0x85),
        system_slot(0x0904, 5, "SLOT5", 0xAE),
        additional_information(0x2800, 0x0904, "SLOT5 riser"),
        additional_information(0x2801, 0x0902, "SLOT3 retimer"),
        structure(127, 0xFEFF, b"", []),
    ])
    entry = bytearray(0x1F)
    struct.pack_into("<4sBBBBHB5s", entry, 0, b"_SM_", 0, 0x1F, 2, 8, 0x100, 0, bytes(5))
    struct.pack_into("<5sBHIHB", entry, 0x10, b"_DMI_", 0, len(table), 0x20, 9, 0x28)
    entry[0x15] = checksum(entry[0x10:0x1F])
    entry[4] = checksum(entry)
    return bytes(entry) + b"\0" + table


if __name__ == "__main__":
    with open("rack-server.acpidump", "w") as out:
        out.write(acpidump())
    with open("rack-server.smbios.bin", "wb") as out:
        out.write(smbios_image())
    with open("oem-hest.dat", "wb") as out:
        out.write(sdt(b"HEST", struct.pack("<I", 0)))
