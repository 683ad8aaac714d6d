"""Layouts OVMF does not show: the FFS3 large-file header and the extended section header, in a
volume built here byte by byte; and where `add` puts an aligned file for every free-space start."""

import struct
import unittest

import build
import ffs
import image as img
import manifest
import pe
import volume as fv
from common import FormatError, Where, guid_bytes
from tests import support

FFS2 = "8C8CE578-8A3D-4F1C-9935-896185C32DD3"
FFS3 = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"
NAME = guid_bytes("0B5E3F2A-6C1D-4E8F-9A7B-1C2D3E4F5A21")
VOLUME_LENGTH = 0x1000


def volume_bytes(file_system, files, ext_header_offset=0):
    """A volume of 0x1000 bytes, erase polarity 1, holding `files` (already-built file bytes)."""
    header = bytearray(struct.pack("<16s16sQ4sIHHHBB", bytes(16), guid_bytes(file_system),
                                   VOLUME_LENGTH, b"_FVH", 0x0004FEFF, 72, 0, ext_header_offset, 0, 2))
    header += struct.pack("<IIII", 1, VOLUME_LENGTH, 0, 0)
    words = sum(struct.unpack("<36H", header))
    struct.pack_into("<H", header, 50, -words & 0xFFFF)
    body = bytearray(header)
    for data in files:
        body += b"\xff" * (-len(body) % 8) + data
    return bytes(body + b"\xff" * (VOLUME_LENGTH - len(body)))


def large_file(data):
    """An FFS3 large file (32-byte header, Size 0, ExtendedSize) of type FREEFORM."""
    header = bytearray(NAME + bytes([0, 0xAA, ffs.FREEFORM, ffs.ATTR_LARGE_FILE]) + bytes(4)
                       + struct.pack("<Q", 32 + len(data)))
    header[16] = -(sum(header) - 0xAA) & 0xFF
    header[23] = 0xF8
    return bytes(header) + data


def extended_section(type_, data):
    """A section in the 8-byte form: Size all ones, then the 32-bit size."""
    return b"\xff\xff\xff" + bytes([type_]) + struct.pack("<I", 8 + len(data)) + data


class LargeFilesAndExtendedSections(unittest.TestCase):
    PAYLOAD = b"large-header file, extended-size section"

    def test_an_ffs3_volume_reads_and_writes_back_byte_for_byte(self):
        data = volume_bytes(FFS3, [large_file(extended_section(0x19, self.PAYLOAD))])
        parsed = fv.parse(data, 0, len(data), Where(), "T", "here")
        (f,) = parsed.files
        (section,) = f.sections()
        self.assertEqual((f.large, f.end - f.offset), (True, 32 + 8 + len(self.PAYLOAD)))
        self.assertEqual((section.type, section.extended, section.data), (0x19, True, self.PAYLOAD))
        self.assertEqual(parsed.serialize(), data)

    def test_a_large_file_in_an_ffs2_volume_is_refused(self):
        data = volume_bytes(FFS2, [large_file(extended_section(0x19, self.PAYLOAD))])
        with self.assertRaises(FormatError) as caught:
            fv.parse(data, 0, len(data), Where(), "T", "here")
        self.assertEqual(caught.exception.offset, 72 + 19)  # the Attributes byte
        self.assertIn("FFS3", caught.exception.message)


def pad_file(size, data=b""):
    header = bytearray(b"\xff" * 16 + bytes([0, 0xAA, ffs.PAD, 0]) + size.to_bytes(3, "little") + b"\0")
    header[16] = -(sum(header) - 0xAA) & 0xFF
    header[23] = 0xF8
    return bytes(header) + data.ljust(size - 24, b"\xff")


class AlignedPlacement(unittest.TestCase):
    def test_a_trailing_pad_file_gives_up_its_room_unless_it_holds_the_extended_header(self):
        fv_name = guid_bytes("0B5E3F2A-6C1D-4E8F-9A7B-1C2D3E4F5A22")
        ext_pad = pad_file(24 + 20, fv_name + struct.pack("<I", 20))
        cases = [("pad of free space", [pad_file(VOLUME_LENGTH - 72 - 8)], 0, [(NAME, 72)]),
                 ("pad holding the extended header", [ext_pad], 72 + 24,
                  [(b"\xff" * 16, 72), (NAME, 120)])]
        image = support.make_pe(section_alignment=8, code=b"\xc3" * 0x400)
        entry = manifest.Entry(0, "PEIFV", "PEIM", NAME, "Small", "x.efi", [])
        for label, files, ext_offset, expected in cases:
            with self.subTest(label):
                data = volume_bytes(FFS2, files, ext_offset)
                parsed = fv.parse(data, 0, len(data), Where(), "T", "here")
                build.place(parsed, build.build_file(entry, image, pe.read(image), 0xFF, False), "test")
                written = parsed.serialize()
                reread = fv.parse(written, 0, len(written), Where(), "T", "here")
                self.assertEqual([(f.name, f.offset) for f in reread.files], expected)
                self.assertEqual(reread.fv_name, "0B5E3F2A-6C1D-4E8F-9A7B-1C2D3E4F5A22" if ext_offset else None)

    def test_every_free_space_start_gets_a_whole_pad_file_and_aligned_data(self):
        parsed = img.parse(support.require(support.SECBOOT))
        peifv = parsed.find("PEIFV")
        erase = peifv.erase_byte()
        state = ffs.stored_state(ffs.STATE_VALID, erase)
        image = support.make_pe(section_alignment=0x80)
        info = pe.read(image)
        for step in range(16):
            # A filler file moves the free space's start on by 8 bytes each round, through every
            # position modulo the new file's 128-byte alignment.
            filler = ffs.FfsFile(guid_bytes(f"0B5E3F2A-6C1D-4E8F-9A7B-1C2D3E4F{step:04X}"),
                                 ffs.RAW, 0, state, bytes(8 * step))
            peifv.files.append(filler)
            entry = manifest.Entry(step, "PEIFV", "PEIM",
                                   guid_bytes(f"0B5E3F2A-6C1D-4E8F-9A7B-1C2D3E4F{0x100 + step:04X}"),
                                   f"Aligned{step}", "x.efi", [])
            build.place(peifv, build.build_file(entry, image, info, erase, False), "test")
        data = peifv.serialize()
        reread = fv.parse(data, 0, len(data), Where(), "PEIFV", "here")  # refuses any misalignment
        pads = [f for f in reread.files[-48:] if f.type == ffs.PAD]
        self.assertTrue(pads)
        self.assertTrue(all(f.end - f.offset >= ffs.HEADER for f in pads))
        ours = {guid_bytes(f"0B5E3F2A-6C1D-4E8F-9A7B-1C2D3E4F{0x100 + step:04X}") for step in range(16)}
        placed = [f for f in reread.files if f.name in ours]
        self.assertEqual(len(placed), 16)
        for f in placed:
            start = f.offset + f.header_size
            at = data.find(image, start, f.end)
            self.assertEqual((start % 128, at % 0x80), (0, 0))


if __name__ == "__main__":
    unittest.main()
