"""The few PE/COFF header fields `add` needs: which machine and optional-header kind an image is, and
the SectionAlignment it asks for once loaded."""

import struct

from common import FormatError, Where, is_power_of_two

PE32_MAGIC, PE32PLUS_MAGIC = 0x10B, 0x20B
MACHINE_I386, MACHINE_X64 = 0x14C, 0x8664
MACHINE_NAMES = {MACHINE_I386: "IA-32", MACHINE_X64: "x64", 0xAA64: "AArch64", 0x1C2: "ARM Thumb",
                 0x5064: "RISC-V 64", 0xEBC: "EBC"}
RELOC_DIRECTORY = 5


class PeInfo:
    def __init__(self, machine, magic, section_alignment, file_alignment, subsystem, has_relocations):
        self.machine, self.magic = machine, magic
        self.section_alignment, self.file_alignment = section_alignment, file_alignment
        self.subsystem, self.has_relocations = subsystem, has_relocations

    def kind(self):
        optional = {PE32_MAGIC: "PE32", PE32PLUS_MAGIC: "PE32+"}.get(self.magic, f"magic {self.magic:#x}")
        machine = MACHINE_NAMES.get(self.machine, f"machine {self.machine:#x}")
        return f"{optional} ({machine})"


def read(data):
    where = Where()

    def need(offset, count, what):
        if offset + count > len(data):
            raise FormatError(where, offset, f"{what} needs {count:#x} bytes, the file has "
                              f"{max(len(data) - offset, 0):#x} from here (not a PE/COFF image)")

    need(0, 0x40, "the MS-DOS header")
    if data[:2] != b"MZ":
        raise FormatError(where, 0, f"MS-DOS signature is {data[:2]!r}, expected b'MZ' "
                          "(not a PE/COFF image)")
    pe_offset = struct.unpack_from("<I", data, 0x3C)[0]
    need(pe_offset, 24, "the PE signature and COFF header")
    if data[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise FormatError(where, pe_offset, f"PE signature is {bytes(data[pe_offset:pe_offset + 4])!r}, "
                          "expected b'PE\\0\\0' (not a PE/COFF image)")
    machine, _, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe_offset + 4)
    optional = pe_offset + 24
    need(optional, 2, "the optional header")
    magic = struct.unpack_from("<H", data, optional)[0]
    # Where the data directories start differs: PE32+ has 64-bit ImageBase and stack/heap sizes.
    directories = {PE32_MAGIC: 96, PE32PLUS_MAGIC: 112}.get(magic)
    if directories is None:
        raise FormatError(where, optional, f"optional header magic is {magic:#x}, expected "
                          f"{PE32_MAGIC:#x} (PE32) or {PE32PLUS_MAGIC:#x} (PE32+)")
    if optional_size < directories:
        raise FormatError(where, pe_offset + 20, f"SizeOfOptionalHeader is {optional_size:#x}, "
                          f"expected at least {directories:#x} for this optional header")
    need(optional, optional_size, "the optional header")
    section_alignment, file_alignment = struct.unpack_from("<II", data, optional + 32)
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    rva_count = struct.unpack_from("<I", data, optional + directories - 4)[0]
    if not is_power_of_two(section_alignment) or not is_power_of_two(file_alignment) \
            or file_alignment > section_alignment:
        raise FormatError(where, optional + 32, f"SectionAlignment {section_alignment:#x} and "
                          f"FileAlignment {file_alignment:#x}: expected powers of two, "
                          "FileAlignment not above SectionAlignment")
    has_relocations = False
    if rva_count > RELOC_DIRECTORY and directories + 8 * (RELOC_DIRECTORY + 1) <= optional_size:
        rva, size = struct.unpack_from("<II", data, optional + directories + 8 * RELOC_DIRECTORY)
        has_relocations = rva != 0 and size != 0
    return PeInfo(machine, magic, section_alignment, file_alignment, subsystem, has_relocations)
