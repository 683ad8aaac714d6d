"""Pieces every format module shares: where an error lies, checksums, GUID text, alignment."""

import struct
import uuid


class Where:
    """The frame offsets are reported in.

    Offsets in the outer volumes are image offsets; a volume that only exists once decompressed has
    no image offset, so its offsets count from its own start and the message names it. The set of
    names is shared by every frame of one image so that two nested volumes never get the same name.
    """

    def __init__(self, label=None, origin=0, names=None):
        self.label = label
        self.origin = origin
        self.names = names if names is not None else set()

    def frame(self, label, origin):
        return Where(label, origin, self.names)

    def describe(self, offset):
        text = f"offset {offset - self.origin:#x}"
        return text if self.label is None else f"{text} in {self.label}"

    def unique(self, name):
        candidate, n = name, 2
        while candidate in self.names:
            candidate, n = f"{name}#{n}", n + 1
        self.names.add(candidate)
        return candidate


class FormatError(Exception):
    """A malformed input: where it is and what was expected, shown as one line.

    `path` is filled in by whoever knows which file the bytes came from (the image, or a PE image a
    manifest names).
    """

    def __init__(self, where, offset, message, path=None):
        super().__init__(message)
        self.where, self.offset, self.message, self.path = where, offset, message, path

    def __str__(self):
        return f"{self.where.describe(self.offset)}: {self.message}"


class InputError(Exception):
    """A bad input that is not a binary format (the manifest, the command line)."""

    def __init__(self, path, message):
        super().__init__(message)
        self.path, self.message = path, message

    def __str__(self):
        return self.message


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def sum8(data):
    return sum(data) & 0xFF


def sum16(data):
    # Volume header checksums are over 16-bit little-endian words; header lengths are even.
    return sum(struct.unpack(f"<{len(data) // 2}H", data)) & 0xFFFF


def guid_text(raw):
    return str(uuid.UUID(bytes_le=bytes(raw))).upper()


def guid_bytes(text):
    return uuid.UUID(text).bytes_le


def is_power_of_two(value):
    return value > 0 and value & (value - 1) == 0
