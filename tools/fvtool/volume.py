"""Firmware volumes (PI volume 3): the header with its block map and checksum, the extended header's
name GUID, the files one after another (8-aligned from the volume's start) and the erased free space
after them."""

import struct

import ffs
from common import FormatError, align_up, guid_bytes, guid_text, sum16

SIGNATURE = b"_FVH"
FIXED_HEADER = 56  # through Revision; the block map follows
BLOCK_ENTRY = 8
EXT_HEADER = 20  # FvName, ExtHeaderSize
REVISION = 2
FFS2 = guid_bytes("8C8CE578-8A3D-4F1C-9935-896185C32DD3")
FFS3 = guid_bytes("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A")
FILE_SYSTEMS = {FFS2: "FFS2", FFS3: "FFS3"}
ATTR_ERASE_POLARITY = 0x800
ALIGNMENT_SHIFT, ALIGNMENT_MASK = 16, 0x1F
FILE_ALIGNMENT = 8


class Volume:
    """A volume as parsed. Files of a known file system are parsed; the body of any other (a
    variable store, say) is kept as bytes. `where` is the frame its offsets are reported in."""

    def __init__(self, name, where, start, location, fields, block_map, header_extra, files,
                 body=None):
        # `start` is where the volume begins in the buffer it was parsed from, `location` says so
        # in words.
        self.name, self.where, self.start, self.location = name, where, start, location
        (self.zero_vector, self.fs_guid, self.length, self.attributes, self.ext_header_offset,
         self.reserved, self.revision) = fields
        self.block_map, self.header_extra = block_map, header_extra
        self.files, self.body = files, body
        self.fv_name = None

    def erase_byte(self):
        return 0xFF if self.attributes & ATTR_ERASE_POLARITY else 0x00

    def alignment(self):
        return 1 << ((self.attributes >> ALIGNMENT_SHIFT) & ALIGNMENT_MASK)

    def raise_alignment(self, alignment):
        """Declare at least `alignment`: a file's data alignment counts from the volume's start,
        so it only holds where the volume itself is placed that aligned."""
        if alignment > self.alignment():
            log2 = alignment.bit_length() - 1
            cleared = self.attributes & ~(ALIGNMENT_MASK << ALIGNMENT_SHIFT)
            self.attributes = cleared | log2 << ALIGNMENT_SHIFT
            return True
        return False

    def header_length(self):
        return FIXED_HEADER + BLOCK_ENTRY * (len(self.block_map) + 1) + len(self.header_extra)

    def file_system(self):
        return FILE_SYSTEMS.get(self.fs_guid)

    def layout(self):
        """(offset, file) for every file, the offset counted from the volume's start, and where the
        free space begins: files follow each other 8-aligned."""
        placed, pos = [], self.header_length()
        for f in self.files:
            pos = align_up(pos, FILE_ALIGNMENT)
            placed.append((pos, f))
            pos += len(f.serialize())
        return placed, pos

    def used(self):
        return self.length if self.body is not None else self.layout()[1]

    def serialize(self):
        header = bytearray(struct.pack("<16s16sQ4sIHHHBB", self.zero_vector, self.fs_guid,
                                       self.length, SIGNATURE, self.attributes,
                                       self.header_length(), 0, self.ext_header_offset,
                                       self.reserved, self.revision))
        for blocks, size in self.block_map + [(0, 0)]:
            header += struct.pack("<II", blocks, size)
        header += self.header_extra
        # The checksum makes the header's 16-bit words sum to 0.
        struct.pack_into("<H", header, 50, -sum16(header) & 0xFFFF)
        if self.body is not None:
            return bytes(header) + self.body
        out, pos, erase = [bytes(header)], len(header), self.erase_byte()
        for f in self.files:
            need = -pos % FILE_ALIGNMENT
            out.append(f.gap if len(f.gap) == need else bytes([erase]) * need)
            pos += need
            if (pos + f.header_size) % f.alignment():
                raise FormatError(self.where, self.start + pos, f"file {guid_text(f.name)} would start its data "
                                  f"at {pos + f.header_size:#x}, not aligned to {f.alignment():#x}")
            data = f.serialize()
            if pos + len(data) > self.length:
                sections = f.sections()
                again = sections is not None and any(
                    getattr(s, "inner", None) is not None for s in sections.walk())
                raise FormatError(self.where, self.start + pos, f"file {guid_text(f.name)}"
                                  f"{' (recompressed)' if again else ''} needs {len(data):#x} bytes "
                                  f"here, {self.name} has {self.length - pos:#x} to its end")
            out.append(data)
            pos += len(data)
        out.append(bytes([erase]) * (self.length - pos))
        return b"".join(out)


def parse(buf, start, limit, where, name, location):
    """The volume whose header is at buf[start]; it must end by `limit`."""
    room = limit - start
    if room < FIXED_HEADER + 2 * BLOCK_ENTRY:
        raise FormatError(where, start, f"truncated: a volume header needs at least "
                          f"{FIXED_HEADER + 2 * BLOCK_ENTRY:#x} bytes, only {room:#x} remain")
    (zero_vector, fs_guid, length, signature, attributes, header_length, _, ext_offset,
     reserved, revision) = struct.unpack_from("<16s16sQ4sIHHHBB", buf, start)
    if signature != SIGNATURE:
        raise FormatError(where, start, f"volume signature (at +0x28) is {bytes(signature)!r}, "
                          f"expected {SIGNATURE!r}")
    if length > room:
        raise FormatError(where, start, f"truncated: volume length {length:#x} runs past the end, "
                          f"expected at most {room:#x}")
    if header_length % 2 or not FIXED_HEADER + 2 * BLOCK_ENTRY <= header_length <= length:
        raise FormatError(where, start + 48, f"volume header length is {header_length:#x}, expected "
                          f"an even number from {FIXED_HEADER + 2 * BLOCK_ENTRY:#x} to the volume length")
    header = buf[start:start + header_length]
    if sum16(header):
        stored = struct.unpack_from("<H", header, 50)[0]
        raise FormatError(where, start, f"volume header checksum is {stored:#06x}, expected the "
                          f"16-bit sum of the header to be 0 (checksum "
                          f"{(stored - sum16(header)) & 0xFFFF:#06x})")
    if revision != REVISION:
        raise FormatError(where, start + 55, f"volume revision is {revision}, expected {REVISION}")
    block_map, pos = [], FIXED_HEADER
    while True:
        if pos + BLOCK_ENTRY > header_length:
            raise FormatError(where, start + pos, "block map runs past the volume header, expected "
                              "it to end with a 0,0 entry inside the header")
        blocks, size = struct.unpack_from("<II", header, pos)
        pos += BLOCK_ENTRY
        if (blocks, size) == (0, 0):
            break
        block_map.append((blocks, size))
    mapped = sum(blocks * size for blocks, size in block_map)
    if mapped != length:
        raise FormatError(where, start + FIXED_HEADER, f"block map describes {mapped:#x} bytes, "
                          f"expected the volume length {length:#x}")
    fields = (bytes(zero_vector), bytes(fs_guid), length, attributes, ext_offset, reserved, revision)
    end = start + length
    extra = bytes(header[pos:])
    if fs_guid not in FILE_SYSTEMS:
        return Volume(name, where, start, location, fields, block_map, extra, [],
                      bytes(buf[start + header_length:end]))
    erase = 0xFF if attributes & ATTR_ERASE_POLARITY else 0x00
    files, pos = [], start + header_length
    while True:
        at = start + align_up(pos - start, FILE_ALIGNMENT)
        if at + ffs.HEADER > end or buf[at:at + ffs.HEADER] == bytes([erase]) * ffs.HEADER:
            break
        f, file_end = ffs.parse(buf, at, end, where, erase, fs_guid == FFS3, start, name)
        f.gap = bytes(buf[pos:at])
        f.offset, f.end = at - start, file_end - start  # where it was found, for readers
        files.append(f)
        pos = file_end
    free = buf[pos:end]
    if free.count(erase) != len(free):
        bad = pos + next(i for i, b in enumerate(free) if b != erase)
        raise FormatError(where, bad, f"free space holds {buf[bad]:#04x}, expected erased bytes "
                          f"({erase:#04x}) from {pos - start:#x} to the volume's end")
    vol = Volume(name, where, start, location, fields, block_map, extra, files)
    if ext_offset:
        if not header_length <= ext_offset <= length - EXT_HEADER:
            raise FormatError(where, start + 52, f"extended header offset is {ext_offset:#x}, expected "
                              f"{header_length:#x} to {length - EXT_HEADER:#x}")
        fv_name, ext_size = struct.unpack_from("<16sI", buf, start + ext_offset)
        if not EXT_HEADER <= ext_size <= length - ext_offset:
            raise FormatError(where, start + ext_offset + 16, f"extended header size is {ext_size:#x}, "
                              f"expected {EXT_HEADER:#x} to {length - ext_offset:#x}")
        vol.fv_name = guid_text(fv_name)
    return vol
