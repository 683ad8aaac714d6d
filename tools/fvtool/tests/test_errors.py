"""Malformed images are refused with one line naming the file, the offset and what was expected,
exit status 1, and no output written or overwritten.

The damage is done to a copy of OVMF_CODE_4M.secboot.fd at places measured on it: FVMAIN_COMPACT at
0 holds its compressed file at 0x78 (LZMA data from 0xa8: the file header, the section header and the
GUID-defined fields before it); SECFV starts at 0x348000 with SecMain's file header at 0x348078 and
its first section at 0x348090."""

import os
import struct
import tempfile
import unittest

from tests import support

SECFV = 0x348000
SECMAIN = SECFV + 0x78
LZMA_DATA = 0xA8


def fix_file_header_checksum(data, offset):
    header = data[offset:offset + 24]
    rest = sum(header) - header[16] - header[17] - header[23]
    data[offset + 16] = -rest & 0xFF


def set_attribute_checksum(data):
    data[SECMAIN + 19] |= 0x40
    fix_file_header_checksum(data, SECMAIN)


def set_file_size(data):
    data[SECMAIN + 20:SECMAIN + 23] = (0x40000).to_bytes(3, "little")
    fix_file_header_checksum(data, SECMAIN)


def change_declared_size(delta):
    def damage(data):
        declared = struct.unpack_from("<Q", data, LZMA_DATA + 5)[0]
        struct.pack_into("<Q", data, LZMA_DATA + 5, declared + delta)
    return damage


def assign(offset, value):
    def damage(data):
        data[offset:offset + len(value)] = value
    return damage


CASES = [
    ("shorter than a volume header", lambda d: d.__delitem__(slice(0x30, None)), 0x0, "truncated"),
    ("last volume cut short", lambda d: d.__delitem__(slice(0x370000, None)), SECFV, "truncated"),
    ("bad FV signature", assign(SECFV + 0x28, b"_FVX"), SECFV, "signature"),
    ("volume header checksum", assign(SECFV + 0x32, b"\x00\x00"), SECFV, "volume header checksum"),
    ("file header checksum", assign(SECMAIN + 16, b"\x00"), SECMAIN + 16, "file header checksum"),
    ("data checksum with FFS_ATTRIB_CHECKSUM", set_attribute_checksum, SECMAIN + 17, "data checksum"),
    ("file size past the volume", set_file_size, SECMAIN + 20, "past the end of its volume"),
    ("section size past the file", assign(SECMAIN + 24, b"\x00\x00\x01"), SECMAIN + 24,
     "past the end of its file"),
    ("LZMA data damaged", assign(LZMA_DATA + 1000, bytes(10)), LZMA_DATA, "does not decompress"),
    ("LZMA declares more than it holds", change_declared_size(1), LZMA_DATA, "ends after"),
    ("LZMA declares less than it holds", change_declared_size(-1), LZMA_DATA, "more than"),
    ("free space not erased", assign(0x200000, b"\x00"), 0x200000, "free space"),
]


class DamagedImagesAreRefused(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.original = support.require(support.SECBOOT)

    def refuse(self, damage, offset, phrase, runner=support.run):
        data = bytearray(self.original)
        damage(data)
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "damaged.fd")
            output = os.path.join(folder, "out.fd")
            for path, content in ((image, data), (output, b"kept")):
                with open(path, "wb") as stream:
                    stream.write(content)
            status, _, err = runner("repack", image, output)[-3:]
            with open(output, "rb") as stream:
                kept = stream.read()
            left = sorted(os.listdir(folder))
        self.assertEqual(status, 1)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith(f"fvtool: damaged.fd: offset {offset:#x}: "), err)
        self.assertIn(phrase, err)
        self.assertEqual((kept, left), (b"kept", ["damaged.fd", "out.fd"]))

    def test_each_damage_is_named_where_it_is(self):
        for label, damage, offset, phrase in CASES:
            with self.subTest(label):
                self.refuse(damage, offset, phrase)

    def test_a_real_process_exits_1_without_a_traceback(self):
        def process(*args):
            done = support.run_process(*args)
            return done.returncode, done.stdout, done.stderr
        self.refuse(assign(SECMAIN + 16, b"\x00"), SECMAIN + 16, "file header checksum", process)

    def test_output_over_the_image_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            image = os.path.join(folder, "image.fd")
            with open(image, "wb") as stream:
                stream.write(self.original)
            status, _, err = support.run("repack", image, os.path.join(folder, ".", "image.fd"))
            with open(image, "rb") as stream:
                unchanged = stream.read() == self.original
        self.assertEqual((status, unchanged), (1, True))
        self.assertIn("is the input image", err)


if __name__ == "__main__":
    unittest.main()
