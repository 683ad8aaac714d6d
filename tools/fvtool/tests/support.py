"""What the fvtool tests share: the OVMF images they read, hand-made PE headers, and running the
command in the test's own process (and once as a real process, for the exit status)."""

import contextlib
import io
import os
import struct
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL_DIR = os.path.dirname(HERE)
FVTOOL = os.path.join(TOOL_DIR, "fvtool.py")
SECBOOT = "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"
PLAIN = "/usr/share/OVMF/OVMF_CODE_4M.fd"

import fvtool  # noqa: E402  (the test runner puts tools/fvtool on the path)


def require(path):
    if not os.path.exists(path):
        raise unittest.SkipTest(f"{path} is not installed (Debian's ovmf package provides it)")
    with open(path, "rb") as stream:
        return stream.read()


def run(*args):
    """fvtool's main in this process: (status, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = fvtool.main([str(a) for a in args])
        except SystemExit as exit_:  # argparse's own exits
            status = exit_.code
    return status, out.getvalue(), err.getvalue()


def run_process(*args):
    return subprocess.run([sys.executable, "-B", FVTOOL, *map(str, args)], capture_output=True,
                          text=True, timeout=120)


PE32, PE32PLUS = 0x10B, 0x20B
I386, X64 = 0x14C, 0x8664


def make_pe(magic=PE32, machine=I386, section_alignment=0x1000, code=b"\xc3", pad_to=0):
    """A PE/COFF image with one section, right in every header field fvtool reads; `pad_to` makes
    it at least that big (the padding is incompressible, for the tests of room)."""
    file_alignment = min(0x200, section_alignment)
    optional_size = 0xE0 if magic == PE32 else 0xF0
    headers = 0x40 + 24 + optional_size + 40
    size_of_headers = -(-headers // file_alignment) * file_alignment
    raw = code + (os.urandom(pad_to) if pad_to else b"")
    raw_size = -(-len(raw) // file_alignment) * file_alignment
    text_rva = section_alignment if section_alignment >= 0x1000 else size_of_headers
    text_rva = -(-text_rva // section_alignment) * section_alignment
    image_size = text_rva + -(-raw_size // section_alignment) * section_alignment
    dos = bytearray(0x40)
    dos[:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x40)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, optional_size, 0x0102)
    if magic == PE32:
        optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", magic, 2, 0, raw_size, 0, 0,
                               text_rva, text_rva, 0, 0x10000, section_alignment, file_alignment,
                               0, 0, 0, 0, 0, 0, 0, image_size, size_of_headers, 0, 11, 0,
                               0x10000, 0x1000, 0x10000, 0x1000, 0, 16)
    else:
        optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", magic, 2, 0, raw_size, 0, 0,
                               text_rva, text_rva, 0x10000, section_alignment, file_alignment,
                               0, 0, 0, 0, 0, 0, 0, image_size, size_of_headers, 0, 11, 0,
                               0x10000, 0x1000, 0x10000, 0x1000, 0, 16)
    optional += bytes(16 * 8)
    assert len(optional) == optional_size
    section = struct.pack("<8sIIIIIIHHI", b".text", len(raw), text_rva, raw_size, size_of_headers,
                          0, 0, 0, 0, 0x60000020)
    header = bytes(dos) + coff + optional + section
    return header.ljust(size_of_headers, b"\0") + raw.ljust(raw_size, b"\0")
