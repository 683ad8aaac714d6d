"""A flash image as a run of firmware volumes from offset 0 to its end (OVMF's CODE images), and the
volumes nested in them."""

import struct

import naming
import sections as sect
import volume as fv
from common import FormatError, Where


class Image:
    def __init__(self, volumes, where):
        self.volumes, self.where = volumes, where

    def serialize(self):
        return b"".join(v.serialize() for v in self.volumes)

    def all_volumes(self):
        """Every volume, each followed by those nested in its files, in image order."""
        for v in self.volumes:
            yield from walk(v)

    def find(self, name):
        return next((v for v in self.all_volumes() if v.name == name), None)


def walk(volume):
    yield volume
    for f in volume.files:
        for child in nested_volumes(f):
            yield from walk(child)


def nested_volumes(ffs_file):
    sections = ffs_file.sections()
    if sections is None:
        return []
    return [s.volume for s in sections.walk() if isinstance(s, sect.FvImage)]


def container_of(image, volume):
    """The section list that holds `volume`'s FV-image section, or None for an outer volume."""
    for outer in image.all_volumes():
        for f in outer.files:
            sections = f.sections()
            if sections is None:
                continue
            lists = [sections] + [s.inner for s in sections.walk()
                                  if isinstance(s, sect.GuidDefined) and s.inner is not None]
            for section_list in lists:
                if any(isinstance(s, sect.FvImage) and s.volume is volume for s in section_list):
                    return section_list
    return None


def _volume_starts(data, where):
    """The offsets of the volumes, read from each header's length, so that they can be named
    before their contents are parsed (names appear in the errors found inside)."""
    starts, pos = [], 0
    while pos < len(data):
        if len(data) - pos < fv.FIXED_HEADER:
            raise FormatError(where, pos, f"truncated: {len(data) - pos:#x} bytes remain, shorter "
                              f"than a volume header ({fv.FIXED_HEADER:#x} bytes)")
        length = struct.unpack_from("<Q", data, pos + 32)[0]
        if data[pos + 40:pos + 44] != fv.SIGNATURE:
            raise FormatError(where, pos, f"volume signature (at +0x28) is "
                              f"{bytes(data[pos + 40:pos + 44])!r}, expected {fv.SIGNATURE!r} "
                              "(the image must be volumes end to end)")
        starts.append(pos)
        if length == 0:
            raise FormatError(where, pos, "volume length is 0, expected the volume's size")
        pos += length
    return starts


def parse(data):
    where = Where()
    starts = _volume_starts(data, where)
    names = naming.outer_names(len(starts))
    volumes = []
    for start, name in zip(starts, names):
        where.unique(name)
        volumes.append(fv.parse(data, start, len(data), where, name, f"offset {start:#x} in the image"))
    return Image(volumes, where)
