"""Building the FFS files a manifest asks for and placing them in their volumes.

Alignment, as chosen here: a PE image asks, by its SectionAlignment, that it be loaded at an address
that is a multiple of it. A loader that copies the image (post-memory PEIMs, DXE and MM drivers)
meets that by itself; an image run in place (pre-memory PEIMs) sits where the volume puts it. So the
image data is always placed at a multiple of SectionAlignment counted from the file data's start
(a zero-filled RAW section before the PE32 section makes up the difference; sections themselves
start 4-aligned), and the file gets the smallest FFS_ATTRIB_DATA_ALIGNMENT that is at least that
(64 is not encodable: 128 then, as OVMF's own PEIMs have it). The file data is aligned from the
volume's start, so a volume declaring less alignment than its files would not keep the promise
where it is mapped: the volume's EFI_FVB2_ALIGNMENT is raised to the file's, and the padding in
front of the volume's FV-image section is recomputed to match. A pad file (the smallest that fits)
goes before the new file when its header would not land where its data comes out aligned.
"""

import depex
import ffs
import image as img
import pe
import sections as sect
import volume as fv
from common import FormatError, Where, align_up, guid_text
from manifest import VOLUME_OF

FILE_TYPE = {"PEIM": ffs.PEIM, "DRIVER": ffs.DRIVER, "MM": ffs.MM, "APPLICATION": ffs.APPLICATION}
DEPEX_SECTION = {"PEIM": sect.PEI_DEPEX, "DRIVER": sect.DXE_DEPEX, "MM": sect.MM_DEPEX}
# PEI runs IA-32 code in Debian's OVMF, DXE x64.
PE_KIND = {"PEIFV": (pe.PE32_MAGIC, pe.MACHINE_I386, "PE32 (IA-32)"),
           "DXEFV": (pe.PE32PLUS_MAGIC, pe.MACHINE_X64, "PE32+ (x64)")}


def check_image(entry, data):
    """The PE header facts, refused with the image file named when the kind does not fit."""
    try:
        info = pe.read(data)
    except FormatError as error:
        error.path = entry.image
        raise
    magic, machine, wanted = PE_KIND[VOLUME_OF[entry.kind]]
    if (info.magic, info.machine) != (magic, machine):
        raise FormatError(Where(), 0, f"image is {info.kind()}, expected {wanted} for a "
                          f"{entry.kind} in {entry.volume}", path=entry.image)
    return info


def build_file(entry, data, info, erase_byte, large_files):
    sections, pos = [], 0
    if entry.kind in DEPEX_SECTION:
        dependency = sect.Leaf(DEPEX_SECTION[entry.kind], depex.encode_and(entry.depex))
        sections.append(dependency)
        pos = len(dependency.serialize())
    pos = align_up(pos, sect.ALIGNMENT)
    image = sect.Leaf(sect.PE32, data)
    header = image.header_size(len(data))
    wanted = max(info.section_alignment, sect.ALIGNMENT)
    pad = -(pos + header) % wanted  # pos and header are multiples of 4: 0 or a section's worth
    if pad:
        sections.append(sect.Leaf(sect.RAW, bytes(pad - sect.SMALL_HEADER)))
    sections.append(image)
    sections.append(sect.Leaf(sect.USER_INTERFACE, (entry.name + "\0").encode("utf-16-le")))
    # Up to 8 the 8-aligned header of 24 or 32 bytes aligns the data already.
    attributes = ffs.alignment_attributes(wanted) if wanted > 8 else 0
    body = sect.SectionList(sections)
    large = ffs.HEADER + len(body.serialize()) > ffs.MAX_SMALL_SIZE
    if large and not large_files:
        raise FormatError(Where(), 0, f"the file would be {ffs.HEADER + len(body.serialize()):#x} "
                          f"bytes, too big for {entry.volume}'s FFS2 file system", path=entry.image)
    if large:
        attributes |= ffs.ATTR_LARGE_FILE
    state = ffs.stored_state(ffs.STATE_VALID, erase_byte)
    return ffs.FfsFile(entry.guid, FILE_TYPE[entry.kind], attributes, state, body, large)


def pad_file(size, erase_byte):
    state = ffs.stored_state(ffs.STATE_VALID, erase_byte)
    return ffs.FfsFile(ffs.PAD_NAME, ffs.PAD, 0, state, bytes([erase_byte]) * (size - ffs.HEADER))


def holds_ext_header(volume, offset, f):
    # The extended header lives in a pad file's data: that pad file must stay.
    return volume.ext_header_offset and offset < volume.ext_header_offset < offset + len(f.serialize())


def place(volume, new, what):
    """Append `new` in the volume's free space: erased bytes at its end, and a pad file that ends
    the file list, whose room is free space too."""
    placed, end = volume.layout()
    if placed and placed[-1][1].type == ffs.PAD and not holds_ext_header(volume, *placed[-1]):
        volume.files.pop()
        _, end = volume.layout()
    start = align_up(end, fv.FILE_ALIGNMENT)
    at = start
    if (at + new.header_size) % new.alignment():
        # A pad file needs at least its own header; the header sizes are multiples of 8 and the
        # alignment is at least 16 here, so the result stays 8-aligned.
        at = align_up(start + ffs.HEADER + new.header_size, new.alignment()) - new.header_size
    size = len(new.serialize())
    if at + size > volume.length:
        raise FormatError(volume.where, volume.start + start,
                          f"no room in {volume.name} for {what}: it needs {at + size - start:#x} bytes "
                          f"({at - start:#x} of them alignment padding), {volume.length - start:#x} "
                          "are free")
    if at > start:
        volume.files.append(pad_file(at - start, volume.erase_byte()))
    volume.files.append(new)
    return at


def add(image, entries, images):
    """Add every entry's file; `images` maps each entry's image path to its bytes."""
    for entry in entries:
        volume = image.find(entry.volume)
        if volume is None or volume.file_system() is None:
            raise FormatError(image.where, 0, f"the image has no {entry.volume} volume with files, "
                              f"expected one for {entry.describe()}")
        for offset, f in volume.layout()[0]:
            if f.name == entry.guid:
                raise FormatError(volume.where, volume.start + offset, f"{volume.name} already holds "
                                  f"a file named {guid_text(entry.guid)}, expected {entry.describe()} "
                                  "to have a new GUID")
        data = images[entry.image]
        info = check_image(entry, data)
        new = build_file(entry, data, info, volume.erase_byte(), volume.file_system() == "FFS3")
        if volume.raise_alignment(new.alignment()):
            holder = img.container_of(image, volume)
            if holder is not None:
                sect.relayout_fv_images(holder)
        place(volume, new, entry.describe())
