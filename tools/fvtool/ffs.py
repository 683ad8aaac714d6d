"""FFS files (PI volume 3): the 24-byte header and the FFS3 large-file header, the state byte under
either erase polarity, the header and data checksums, and the data alignment attribute."""

import struct

import sections as sect
from common import FormatError, guid_text, sum8

RAW, FREEFORM, SECURITY_CORE, PEI_CORE, DXE_CORE, PEIM, DRIVER = range(0x01, 0x08)
COMBINED_PEIM_DRIVER, APPLICATION, MM, FIRMWARE_VOLUME_IMAGE = 0x08, 0x09, 0x0A, 0x0B
COMBINED_MM_DXE, MM_CORE, MM_STANDALONE, MM_CORE_STANDALONE, PAD = 0x0C, 0x0D, 0x0E, 0x0F, 0xF0
TYPE_NAMES = {RAW: "RAW", FREEFORM: "FREEFORM", SECURITY_CORE: "SECURITY_CORE",
              PEI_CORE: "PEI_CORE", DXE_CORE: "DXE_CORE", PEIM: "PEIM", DRIVER: "DRIVER",
              COMBINED_PEIM_DRIVER: "COMBINED_PEIM_DRIVER", APPLICATION: "APPLICATION", MM: "MM",
              FIRMWARE_VOLUME_IMAGE: "FIRMWARE_VOLUME_IMAGE", COMBINED_MM_DXE: "COMBINED_MM_DXE",
              MM_CORE: "MM_CORE", MM_STANDALONE: "MM_STANDALONE",
              MM_CORE_STANDALONE: "MM_CORE_STANDALONE", PAD: "PAD"}
# Every type from FREEFORM to MM_CORE_STANDALONE is made of sections; RAW, pad files and the OEM,
# debug and FFS-reserved ranges are opaque bytes.
SECTIONED = range(FREEFORM, MM_CORE_STANDALONE + 1)
# Which depex section a dispatcher reads for a file of this type.
DEPEX_OF = {PEIM: sect.PEI_DEPEX, DRIVER: sect.DXE_DEPEX, MM: sect.MM_DEPEX,
            COMBINED_PEIM_DRIVER: sect.PEI_DEPEX, COMBINED_MM_DXE: sect.MM_DEPEX,
            MM_STANDALONE: sect.MM_DEPEX}

ATTR_LARGE_FILE, ATTR_DATA_ALIGNMENT_2, ATTR_FIXED = 0x01, 0x02, 0x04
ATTR_DATA_ALIGNMENT, ATTR_CHECKSUM = 0x38, 0x40
# FFS_ATTRIB_DATA_ALIGNMENT (bits 3-5) picks one of eight alignments; FFS_ATTRIB_DATA_ALIGNMENT_2
# selects the second, larger row.
ALIGNMENTS = ((1, 16, 128, 512, 1 << 10, 4 << 10, 32 << 10, 64 << 10),
              (128 << 10, 256 << 10, 512 << 10, 1 << 20, 2 << 20, 4 << 20, 8 << 20, 16 << 20))

STATE_HEADER_CONSTRUCTION, STATE_HEADER_VALID, STATE_DATA_VALID = 0x01, 0x02, 0x04
STATE_MARKED_FOR_UPDATE, STATE_DELETED, STATE_HEADER_INVALID = 0x08, 0x10, 0x20
STATE_VALID = STATE_HEADER_CONSTRUCTION | STATE_HEADER_VALID | STATE_DATA_VALID
FIXED_CHECKSUM = 0xAA  # IntegrityCheck.File when FFS_ATTRIB_CHECKSUM is clear

HEADER, LARGE_HEADER = 24, 32
MAX_SMALL_SIZE = 0xFFFFFF
PAD_NAME = b"\xff" * 16  # OVMF's pad files are named all ones


def type_name(type_):
    if type_ in TYPE_NAMES:
        return TYPE_NAMES[type_]
    for low, high, name in ((0xC0, 0xDF, "OEM"), (0xE0, 0xEF, "DEBUG"), (0xF0, 0xFF, "FFS")):
        if low <= type_ <= high:
            return f"{name}_{type_:#04x}"
    return f"TYPE_{type_:#04x}"


def stored_state(bits, erase_byte):
    # State bits are set by programming them away from the erased value: under erase polarity 1
    # a set bit is stored as 0.
    return (~bits & 0xFF) if erase_byte == 0xFF else bits


def logical_state(stored, erase_byte):
    return (~stored & 0xFF) if erase_byte == 0xFF else stored


def alignment_of(attributes):
    return ALIGNMENTS[1 if attributes & ATTR_DATA_ALIGNMENT_2 else 0][(attributes & ATTR_DATA_ALIGNMENT) >> 3]


def alignment_attributes(alignment):
    """The attribute bits of the smallest encodable alignment not below `alignment`."""
    for row, values in enumerate(ALIGNMENTS):
        for index, value in enumerate(values):
            if value >= alignment:
                return (ATTR_DATA_ALIGNMENT_2 if row else 0) | index << 3
    raise ValueError(f"no FFS alignment reaches {alignment:#x}")


class FfsFile:
    """One file: header fields and its data, as a section list or as opaque bytes. Checksums and
    sizes are computed when written. `gap` holds the filler found in front of it (files start
    8-aligned); `kept_integrity` holds the checksums of a file whose header is not marked valid,
    which cannot be recomputed meaningfully."""

    def __init__(self, name, type_, attributes, state, body, large=False, gap=b"",
                 kept_integrity=None):
        self.name, self.type, self.attributes, self.state = name, type_, attributes, state
        self.body, self.large, self.gap, self.kept_integrity = body, large, gap, kept_integrity
        self.offset = self.end = None  # set for a parsed file: where it lay in its volume

    @property
    def header_size(self):
        return LARGE_HEADER if self.large else HEADER

    def alignment(self):
        return alignment_of(self.attributes)

    def data(self):
        return self.body.serialize() if isinstance(self.body, sect.SectionList) else self.body

    def sections(self):
        return self.body if isinstance(self.body, sect.SectionList) else None

    def serialize(self):
        data = self.data()
        size = self.header_size + len(data)
        if not self.large and size > MAX_SMALL_SIZE:
            raise ValueError(f"file {guid_text(self.name)} is {size:#x} bytes: it needs the FFS3 "
                             "large-file header")
        header = bytearray(self.name + bytes([0, 0, self.type, self.attributes]))
        # A large file's Size field is 0 and its size is in ExtendedSize.
        header += (0 if self.large else size).to_bytes(3, "little") + b"\0"
        if self.large:
            header += struct.pack("<Q", size)
        if self.kept_integrity is not None:
            header[16:18] = self.kept_integrity
        else:
            # The header checksum makes the header sum to 0 with State and File taken as 0.
            header[16] = -sum8(header) & 0xFF
            header[17] = (-sum8(data) & 0xFF) if self.attributes & ATTR_CHECKSUM else FIXED_CHECKSUM
        header[23] = self.state
        return bytes(header) + data


def parse(buf, offset, end, where, erase_byte, large_files, volume_start, owner_volume):
    """The file whose header is at buf[offset] and where it ends; `end` is its volume's end,
    `volume_start` the volume's first byte (alignment is counted from it)."""
    if end - offset < HEADER:
        raise FormatError(where, offset, f"file header needs {HEADER} bytes, only {end - offset} "
                          "remain in the volume")
    name, header_sum, file_sum, type_, attributes, size3, state = struct.unpack_from(
        "<16sBBBB3sB", buf, offset)
    size, header_size, large = int.from_bytes(size3, "little"), HEADER, False
    if attributes & ATTR_LARGE_FILE:
        if not large_files:
            raise FormatError(where, offset + 19, "file has FFS_ATTRIB_LARGE_FILE set, expected it "
                              "only in a volume with the FFS3 file system")
        if end - offset < LARGE_HEADER:
            raise FormatError(where, offset, f"large file header needs {LARGE_HEADER} bytes, only "
                              f"{end - offset} remain in the volume")
        if size:
            raise FormatError(where, offset + 20, f"large file's Size field is {size:#x}, expected 0 "
                              "(the size is in ExtendedSize)")
        size = struct.unpack_from("<Q", buf, offset + HEADER)[0]
        header_size, large = LARGE_HEADER, True
    if size < header_size:
        raise FormatError(where, offset + 20, f"file size is {size:#x}, expected at least its "
                          f"{header_size}-byte header")
    if offset + size > end:
        raise FormatError(where, offset + 20, f"file size {size:#x} runs past the end of its volume "
                          f"(expected at most {end - offset:#x})")
    header = buf[offset:offset + header_size]
    data_start, data_end = offset + header_size, offset + size
    bits = logical_state(state, erase_byte)
    header_valid = bits & STATE_HEADER_VALID and not bits & STATE_HEADER_INVALID
    kept = None
    if header_valid:
        computed = (sum8(header) - file_sum - state) & 0xFF
        if computed:
            expected = (header_sum - computed) & 0xFF
            raise FormatError(where, offset + 16, f"file header checksum is {header_sum:#04x}, expected "
                              f"{expected:#04x} (the header must sum to 0, State and File taken as 0)")
        if bits & STATE_DATA_VALID:
            if attributes & ATTR_CHECKSUM:
                expected = -sum8(buf[data_start:data_end]) & 0xFF
                if file_sum != expected:
                    raise FormatError(where, offset + 17, f"file data checksum is {file_sum:#04x}, "
                                      f"expected {expected:#04x} (FFS_ATTRIB_CHECKSUM is set: the "
                                      "data and the checksum must sum to 0)")
            elif file_sum != FIXED_CHECKSUM:
                raise FormatError(where, offset + 17, f"file data checksum is {file_sum:#04x}, expected "
                                  f"{FIXED_CHECKSUM:#04x} (FFS_ATTRIB_CHECKSUM is clear)")
    else:
        kept = bytes(header[16:18])
    alignment = alignment_of(attributes)
    if (data_start - volume_start) % alignment:
        raise FormatError(where, offset, f"file data starts at {data_start - volume_start:#x} in its "
                          f"volume, expected a multiple of {alignment:#x} (its alignment attribute)")
    if header_valid and type_ in SECTIONED:
        owner = f"file {guid_text(name)} in {owner_volume}"
        body = sect.parse(buf, data_start, data_end, where, owner)
    else:
        body = bytes(buf[data_start:data_end])
    return FfsFile(name, type_, attributes, state, body, large, kept_integrity=kept), data_end
