"""add: files from a manifest land in PEIFV and DXEFV as asked (type, GUID, UI name, depex, aligned
PE32 data, valid state and checksums), the LZMA section is rebuilt with its real size, and nothing
that was there changes. Bad manifests, wrong images and full volumes are refused."""

import json
import lzma
import os
import shutil
import struct
import tempfile
import unittest

import image as img
import sections as sect
from common import guid_text
from tests import support

MEMORY_DISCOVERED = "F894643D-C449-42D1-8EA8-85BDD8C65BDE"
ARCH = "13A3F0F6-264A-3EF0-F2E0-DEC512342F34"
SMM_BASE = "F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191"
PCD_PEIM = "9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50"  # already in PEIFV
COMPRESSED_FILE = 0x78
LZMA_DATA = 0xA8

# guid, volume, type, name, PE (magic, machine, SectionAlignment), depex GUIDs,
# expected depex section type and text
FILES = [
    ("0B5E3F2A-6C1D-4E8F-9A7B-1C2D3E4F5A01", "PEIFV", "PEIM", "TestPeiAfterMemory",
     (support.PE32, support.I386, 0x1000), [MEMORY_DISCOVERED], sect.PEI_DEPEX, MEMORY_DISCOVERED),
    ("0B5E3F2A-6C1D-4E8F-9A7B-1C2D3E4F5A02", "PEIFV", "PEIM", "TestPeiSmallAlign",
     (support.PE32, support.I386, 0x40), [], sect.PEI_DEPEX, "TRUE"),
    ("0B5E3F2A-6C1D-4E8F-9A7B-1C2D3E4F5A03", "DXEFV", "DRIVER", "TestDxe",
     (support.PE32PLUS, support.X64, 0x1000), [ARCH, SMM_BASE], sect.DXE_DEPEX,
     f"{ARCH} AND {SMM_BASE}"),
    ("0B5E3F2A-6C1D-4E8F-9A7B-1C2D3E4F5A04", "DXEFV", "MM", "TestSmm",
     (support.PE32PLUS, support.X64, 0x20), [SMM_BASE], sect.MM_DEPEX, SMM_BASE),
    ("0B5E3F2A-6C1D-4E8F-9A7B-1C2D3E4F5A05", "DXEFV", "APPLICATION", "TestApp",
     (support.PE32PLUS, support.X64, 0x1000), None, None, None),
]


def write_manifest(folder, files, name="manifest.json"):
    path = os.path.join(folder, name)
    with open(path, "w") as stream:
        json.dump({"files": files}, stream)
    return path


def entry(guid, volume, kind, name, image, depex):
    item = {"volume": volume, "type": kind, "guid": guid, "name": name, "image": image}
    if depex is not None:
        item["depex"] = depex
    return item


def raw_files(parsed):
    """GUID -> the bytes each non-pad file occupies, read from the parsed-from buffers (the
    decompressed data for the inner volumes), per volume name."""
    out = {}
    for volume, buffer in volumes_with_buffers(parsed):
        out[volume.name] = {f.name: bytes(buffer[volume.start + f.offset:volume.start + f.end])
                            for f in volume.files if f.type != 0xF0}
    return out


def volumes_with_buffers(parsed):
    compressed = compressed_section(parsed)
    for volume in parsed.all_volumes():
        yield volume, (compressed.plain if volume.name in ("PEIFV", "DXEFV") else parsed.data)


def compressed_section(parsed):
    return next(s for s in parsed.find("FVMAIN_COMPACT").files[-1].sections()
                if isinstance(s, sect.GuidDefined))


def parse_file(path):
    with open(path, "rb") as stream:
        data = stream.read()
    parsed = img.parse(data)
    parsed.data = data
    return parsed


class AddedFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.require(support.SECBOOT)
        cls.folder = tempfile.mkdtemp(prefix="fvtool-test-")
        cls.images, items = {}, []
        for guid, volume, kind, name, (magic, machine, alignment), depex, _, _ in FILES:
            data = support.make_pe(magic, machine, alignment, code=name.encode() * 7)
            cls.images[guid] = data
            with open(os.path.join(cls.folder, f"{name}.efi"), "wb") as stream:
                stream.write(data)
            items.append(entry(guid, volume, kind, name, f"{name}.efi", depex))
        manifest = write_manifest(cls.folder, items)
        cls.output = os.path.join(cls.folder, "out.fd")
        status, _, err = support.run("add", support.SECBOOT, cls.output, manifest)
        assert status == 0, err
        cls.before = parse_file(support.SECBOOT)
        cls.after = parse_file(cls.output)
        cls.plain = compressed_section(cls.after).plain

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def added(self, guid, volume_name):
        volume = self.after.find(volume_name)
        found = [f for f in volume.files if guid_text(f.name) == guid]
        self.assertEqual(len(found), 1, f"{guid} in {volume_name}")
        return volume, found[0]

    def test_each_file_has_the_type_name_depex_and_image_asked_for(self):
        for guid, volume_name, kind, name, _, _, depex_type, depex_text in FILES:
            with self.subTest(name):
                _, f = self.added(guid, volume_name)
                sections = f.sections()
                depex = [s for s in sections if s.type in sect.DEPEX_TYPES]
                self.assertEqual(support.fvtool.describe_file(f)[:2], (kind, name))
                self.assertEqual([s.type for s in depex], [depex_type] if depex_type else [])
                if depex_type:
                    self.assertEqual(support.fvtool.describe_file(f)[2], [f"depex: {depex_text}"])
                self.assertEqual([s.data for s in sections if s.type == sect.PE32],
                                 [self.images[guid]])

    def test_image_data_sits_at_its_section_alignment_in_an_aligned_volume(self):
        for guid, volume_name, _, name, (_, _, alignment), _, _, _ in FILES:
            with self.subTest(name):
                volume, f = self.added(guid, volume_name)
                start = volume.start + f.offset
                at = self.plain.find(self.images[guid], start, volume.start + f.end)
                size = int.from_bytes(self.plain[at - 4:at - 1], "little")
                self.assertEqual((self.plain[at - 1], size), (sect.PE32, len(self.images[guid]) + 4))
                self.assertEqual((at - volume.start) % alignment, 0)
                # The attribute promises at least that, the volume at least what its files need,
                # and the volume's own place in the decompressed data keeps the volume's promise.
                self.assertGreaterEqual(f.alignment(), alignment)
                self.assertGreaterEqual(volume.alignment(), f.alignment())
                self.assertEqual(volume.start % volume.alignment(), 0)

    def test_new_files_and_their_pads_are_valid_with_checksums_right(self):
        for volume_name in ("PEIFV", "DXEFV"):
            boundary = max(f.end for f in self.before.find(volume_name).files if f.type != 0xF0)
            volume = self.after.find(volume_name)
            new = [f for f in volume.files if f.offset >= boundary]
            self.assertEqual(sorted(guid_text(f.name) for f in new if f.type != 0xF0),
                             sorted(g for g, v, *_ in FILES if v == volume_name))
            for f in new:
                with self.subTest(volume_name, file=guid_text(f.name), offset=hex(f.offset)):
                    header = self.plain[volume.start + f.offset:volume.start + f.offset + 24]
                    self.assertEqual((header[23], header[17]), (0xF8, 0xAA))
                    self.assertEqual((sum(header) - header[17] - header[23]) & 0xFF, 0)

    def test_lzma_section_is_rebuilt_with_its_real_size(self):
        data = self.after.data
        guid, data_offset, attributes = struct.unpack_from("<16sHH", data, LZMA_DATA - 20)
        self.assertEqual((guid_text(guid), data_offset, attributes),
                         ("EE4E5898-3914-4259-9D6E-DC7BD79403CF", 0x18, 0x01))
        size = int.from_bytes(data[LZMA_DATA - 24:LZMA_DATA - 21], "little")
        payload = data[LZMA_DATA:LZMA_DATA - 24 + size]
        props, dictionary, declared = struct.unpack_from("<BIQ", payload)
        self.assertEqual(props, 0x5D)  # lc=3 lp=0 pb=2
        self.assertEqual(dictionary & (dictionary - 1), 0)
        self.assertEqual(declared, len(lzma.decompress(payload, format=lzma.FORMAT_ALONE)))
        file_end = COMPRESSED_FILE + int.from_bytes(data[COMPRESSED_FILE + 20:COMPRESSED_FILE + 23],
                                                    "little")
        self.assertEqual(set(data[file_end:0x348000]), {0xFF})

    def test_every_original_file_is_unchanged(self):
        before, after = raw_files(self.before), raw_files(self.after)
        for volume_name, files in before.items():
            if volume_name == "FVMAIN_COMPACT":
                files = {k: v for k, v in files.items() if k != self.before.find(volume_name).files[-1].name}
            with self.subTest(volume_name):
                self.assertEqual({k: after[volume_name].get(k) for k in files}, files)
        self.assertEqual(self.after.data[0x348000:], self.before.data[0x348000:])


class RefusedAdds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        support.require(support.SECBOOT)

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="fvtool-test-")
        self.addCleanup(shutil.rmtree, self.folder)
        for name, args in (("peim.efi", (support.PE32, support.I386)),
                           ("dxe.efi", (support.PE32PLUS, support.X64)),
                           ("huge-peim.efi", (support.PE32, support.I386, 0x1000, b"\xc3", 0xC0000)),
                           ("huge-dxe.efi", (support.PE32PLUS, support.X64, 0x1000, b"\xc3", 0x1D0000))):
            with open(os.path.join(self.folder, name), "wb") as stream:
                stream.write(support.make_pe(*args))
        with open(os.path.join(self.folder, "notes.txt"), "w") as stream:
            stream.write("not an image\n" * 10)

    def refuse(self, files, message_start, phrase):
        manifest = write_manifest(self.folder, files)
        output = os.path.join(self.folder, "out.fd")
        status, _, err = support.run("add", support.SECBOOT, output, manifest)
        self.assertEqual((status, err.count("\n"), os.path.exists(output)), (1, 1, False), err)
        self.assertTrue(err.startswith(f"fvtool: {message_start}"), err)
        self.assertIn(phrase, err)

    def test_refusals(self):
        peim = dict(volume="PEIFV", type="PEIM", guid="0B5E3F2A-6C1D-4E8F-9A7B-1C2D3E4F5A11",
                    name="P", image="peim.efi", depex=[])
        dxe = dict(peim, volume="DXEFV", type="DRIVER", image="dxe.efi")
        image = "OVMF_CODE_4M.secboot.fd"
        cases = [
            ("missing field", [{k: v for k, v in peim.items() if k != "guid"}],
             "manifest.json: files[0]: missing field 'guid'", ""),
            ("unknown volume", [dict(peim, volume="SECFV")], "manifest.json: files[0]: ",
             "unknown volume 'SECFV'"),
            ("unknown type", [dict(peim, type="SMM")], "manifest.json: files[0]: ", "unknown type 'SMM'"),
            ("type in the wrong volume", [dict(peim, volume="DXEFV")], "manifest.json: files[0]: ",
             "a PEIM goes in PEIFV"),
            ("malformed GUID", [dict(peim, guid="1234")], "manifest.json: files[0]: ", "not a GUID"),
            ("GUID the volume holds", [dict(peim, guid=PCD_PEIM)], f"{image}: offset 0x5f68 in PEIFV: ",
             "already holds"),
            ("image not PE", [dict(peim, image="notes.txt")], "notes.txt: offset 0x0: ", "expected b'MZ'"),
            ("PE32+ as a PEIM", [dict(peim, image="dxe.efi")], "dxe.efi: offset 0x0: ",
             "expected PE32 (IA-32)"),
            ("PE32 as a driver", [dict(dxe, image="peim.efi")], "peim.efi: offset 0x0: ",
             "expected PE32+ (x64)"),
            ("PEIFV overfull", [dict(peim, image="huge-peim.efi")], f"{image}: offset 0x27bb8 in PEIFV: ",
             "no room in PEIFV"),
            ("recompressed file past FVMAIN_COMPACT", [dict(dxe, image="huge-dxe.efi")],
             f"{image}: offset 0x78: ", "(recompressed) needs"),
        ]
        for label, files, message_start, phrase in cases:
            with self.subTest(label):
                self.refuse(files, message_start, phrase)


if __name__ == "__main__":
    unittest.main()
