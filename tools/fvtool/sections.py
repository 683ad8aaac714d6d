"""FFS file sections (PI volume 3): the common header in both sizes, leaf sections, GUID-defined
sections (the LZMA one opened, others kept as they are) and FV-image sections holding a volume.

A parsed section list keeps the few filler bytes found between sections (sections start 4-aligned)
so that the unchanged list serialises to the same bytes; headers and sizes are always written afresh.
"""

import struct

import depex
import lzmasection
import naming
from common import FormatError, align_up, guid_bytes

COMPRESSION, GUID_DEFINED, DISPOSABLE = 0x01, 0x02, 0x03
PE32, PIC, TE, DXE_DEPEX, VERSION, USER_INTERFACE = 0x10, 0x11, 0x12, 0x13, 0x14, 0x15
COMPATIBILITY16, FIRMWARE_VOLUME_IMAGE, FREEFORM_SUBTYPE_GUID, RAW = 0x16, 0x17, 0x18, 0x19
PEI_DEPEX, MM_DEPEX = 0x1B, 0x1C
DEPEX_TYPES = (DXE_DEPEX, PEI_DEPEX, MM_DEPEX)

SMALL_HEADER, LARGE_HEADER = 4, 8
EXTENDED_SIZE_MARK = 0xFFFFFF  # Size[3] all ones: the 32-bit ExtendedSize follows the type byte
ALIGNMENT = 4

GUIDED_PROCESSING_REQUIRED = 0x01
GUIDED_FIXED = 20  # SectionDefinitionGuid, DataOffset, Attributes
LZMA_GUID = guid_bytes(lzmasection.GUID_TEXT)


class Section:
    """One section. `extended` keeps the 8-byte header form where the original used it; a section
    too big for 24 bits gets it regardless."""

    def __init__(self, type_, extended=False, gap=b""):
        self.type, self.extended, self.gap = type_, extended, gap

    def body(self):
        raise NotImplementedError

    def header_size(self, body_size):
        return LARGE_HEADER if self.extended or body_size + SMALL_HEADER >= EXTENDED_SIZE_MARK \
            else SMALL_HEADER

    def serialize(self):
        body = self.body()
        return self.header(len(body)) + body

    def header(self, body_size):
        if self.header_size(body_size) == LARGE_HEADER:
            return struct.pack("<3sBI", b"\xff\xff\xff", self.type, body_size + LARGE_HEADER)
        return struct.pack("<I", body_size + SMALL_HEADER)[:3] + bytes([self.type])


class Leaf(Section):
    def __init__(self, type_, data, extended=False, gap=b""):
        super().__init__(type_, extended, gap)
        self.data = data

    def body(self):
        return self.data

    def ui_name(self):
        return self.data.decode("utf-16-le", errors="replace").split("\0", 1)[0]


class GuidDefined(Section):
    """A GUID-defined section. Only the LZMA GUID with PROCESSING_REQUIRED is opened: `inner` then
    holds the decompressed section list and `payload` the compressed bytes as found. The bytes
    between the fixed fields and DataOffset are kept as they are."""

    def __init__(self, guid, attributes, extra, payload, extended=False, gap=b"",
                 inner=None, plain=None, dictionary=None):
        super().__init__(GUID_DEFINED, extended, gap)
        self.guid, self.attributes, self.extra, self.payload = guid, attributes, extra, payload
        self.inner, self.plain, self.dictionary = inner, plain, dictionary

    def body(self):
        payload = self.payload
        if self.inner is not None:
            plain = self.inner.serialize()
            # The firmware's compressor output cannot be reproduced bit for bit, so an unchanged
            # payload keeps its original compressed bytes; a changed one is compressed afresh.
            if plain != self.plain:
                self.payload = payload = lzmasection.compress(plain, self.dictionary)
                self.plain = plain
        fixed_and_extra = GUIDED_FIXED + len(self.extra)
        header = self.header_size(fixed_and_extra + len(payload))
        data_offset = header + fixed_and_extra
        return self.guid + struct.pack("<HH", data_offset, self.attributes) + self.extra + payload


class FvImage(Section):
    def __init__(self, volume, trailer=b"", extended=False, gap=b""):
        super().__init__(FIRMWARE_VOLUME_IMAGE, extended, gap)
        self.volume, self.trailer = volume, trailer

    def body(self):
        return self.volume.serialize() + self.trailer


class SectionList:
    """Sections as they follow each other, 4-aligned from the list's start, and any bytes (fewer
    than a section header) left after the last one."""

    def __init__(self, sections, trailer=b""):
        self.sections, self.trailer = sections, trailer

    def __iter__(self):
        return iter(self.sections)

    def serialize(self):
        out, pos = [], 0
        for section in self.sections:
            need = -pos % ALIGNMENT
            gap = section.gap if len(section.gap) == need else bytes(need)
            data = section.serialize()
            out += [gap, data]
            pos += need + len(data)
        out.append(self.trailer)
        return b"".join(out)

    def walk(self):
        """Every section, depth first, opening GUID-defined payloads that were decompressed."""
        for section in self.sections:
            yield section
            if isinstance(section, GuidDefined) and section.inner is not None:
                yield from section.inner.walk()

    def find(self, type_):
        return next((s for s in self.walk() if s.type == type_), None)


def parse(buf, start, end, where, owner, fv_name=None):
    """The sections in buf[start:end]. `owner` says in words which file they belong to (e.g. "file
    9E21FD93-... in FVMAIN_COMPACT"); `fv_name(index)` names the volumes of FV-image sections."""
    if fv_name is None:
        fv_name = lambda index: naming.nested_name(where.label, index)  # noqa: E731
    sections, pos, fv_index = [], start, 0
    while True:
        at = start + align_up(pos - start, ALIGNMENT)
        if at >= end:
            return SectionList(sections, bytes(buf[pos:end]))
        gap = bytes(buf[pos:at])
        if end - at < SMALL_HEADER:
            raise FormatError(where, at, f"section header needs {SMALL_HEADER} bytes, only "
                              f"{end - at} remain in its file")
        size = int.from_bytes(buf[at:at + 3], "little")
        type_ = buf[at + 3]
        header, extended = SMALL_HEADER, False
        if size == EXTENDED_SIZE_MARK:
            if end - at < LARGE_HEADER:
                raise FormatError(where, at, f"extended section header needs {LARGE_HEADER} "
                                  f"bytes, only {end - at} remain in its file")
            size = struct.unpack_from("<I", buf, at + 4)[0]
            header, extended = LARGE_HEADER, True
        if size < header:
            raise FormatError(where, at, f"section size is {size:#x}, expected at least its "
                              f"{header}-byte header")
        if at + size > end:
            raise FormatError(where, at, f"section size {size:#x} runs past the end of its file "
                              f"(expected at most {end - at:#x})")
        data_start, data_end = at + header, at + size
        if type_ == GUID_DEFINED:
            section = _guid_defined(buf, at, header, data_end, where, owner, extended, gap)
        elif type_ == FIRMWARE_VOLUME_IMAGE:
            name = where.unique(fv_name(fv_index))
            section = _fv_image(buf, data_start, data_end, where, name, extended, gap)
            fv_index += 1
        else:
            section = Leaf(type_, bytes(buf[data_start:data_end]), extended, gap)
            if type_ in DEPEX_TYPES:
                depex.decode(section.data, where, data_start)  # refused here if malformed
        sections.append(section)
        pos = data_end


def _guid_defined(buf, at, header, end, where, owner, extended, gap):
    fixed = at + header
    if end - fixed < GUIDED_FIXED:
        raise FormatError(where, at, f"GUID-defined section is {end - at:#x} bytes, expected room "
                          f"for its {header + GUIDED_FIXED}-byte header")
    guid = bytes(buf[fixed:fixed + 16])
    data_offset, attributes = struct.unpack_from("<HH", buf, fixed + 16)
    if not header + GUIDED_FIXED <= data_offset <= end - at:
        raise FormatError(where, fixed + 16, f"GUID-defined DataOffset is {data_offset:#x}, expected "
                          f"{header + GUIDED_FIXED:#x} to {end - at:#x}")
    extra = bytes(buf[fixed + GUIDED_FIXED:at + data_offset])
    payload = bytes(buf[at + data_offset:end])
    if guid != LZMA_GUID or not attributes & GUIDED_PROCESSING_REQUIRED:
        return GuidDefined(guid, attributes, extra, payload, extended, gap)
    plain, dictionary = lzmasection.decompress(payload, where, at + data_offset)
    inner_where = where.frame(f"the LZMA data of {owner}", 0)
    # The volumes of a compressed section's FV-image sections are OVMF's PEIFV and DXEFV.
    inner = parse(plain, 0, len(plain), inner_where, owner, naming.compressed_inner_name)
    return GuidDefined(guid, attributes, extra, payload, extended, gap, inner, plain, dictionary)


def _fv_image(buf, start, end, where, name, extended, gap):
    # Deferred: volume.py parses file bodies with this module, and an FV-image section holds a
    # volume, so each needs the other.
    import volume
    vol = volume.parse(buf, start, end, where.frame(name, start), name, where.describe(start))
    return FvImage(vol, bytes(buf[start + vol.length:end]), extended, gap)


def relayout_fv_images(sections):
    """Resize the zero-filled RAW sections that pad FV-image sections so that each volume starts at
    its own alignment counted from the list's start (after a volume's alignment was raised)."""
    items, out, pos = sections.sections, [], 0
    for i, section in enumerate(items):
        if isinstance(section, Leaf) and section.type == RAW and not any(section.data) \
                and i + 1 < len(items) and isinstance(items[i + 1], FvImage):
            continue  # padding: recomputed in front of the volume below
        pos = align_up(pos, ALIGNMENT)
        if isinstance(section, FvImage):
            body = section.volume.length + len(section.trailer)
            header = section.header_size(body)
            # pos and header are multiples of 4, so the padding is 0 or at least a header's size.
            pad = -(pos + header) % max(section.volume.alignment(), ALIGNMENT)
            if pad:
                out.append(Leaf(RAW, bytes(pad - SMALL_HEADER)))
            section.gap = b""
            pos += pad + header + body
        else:
            pos += len(section.serialize())
        out.append(section)
    sections.sections = out
