"""The LZMA GUID-defined section (EE4E5898-3914-4259-9D6E-DC7BD79403CF): its payload is LZMA in the
"alone" layout, a 13-byte header (properties byte, 32-bit dictionary size, 64-bit uncompressed size)
and the compressed stream."""

import lzma
import struct

from common import FormatError, is_power_of_two

GUID_TEXT = "EE4E5898-3914-4259-9D6E-DC7BD79403CF"
HEADER = 13
# The settings every LZMA decoder accepts, and the ones firmware decompressors are built around.
LC, LP, PB = 3, 0, 2
DEFAULT_DICTIONARY = 1 << 24


def _properties(lc, lp, pb):
    return (pb * 5 + lp) * 9 + lc


def decompress(payload, where, offset):
    """The uncompressed bytes and the dictionary size the header names; `offset` is where the
    13-byte header starts."""
    if len(payload) < HEADER:
        raise FormatError(where, offset, f"LZMA data is {len(payload)} bytes, shorter than its "
                          f"{HEADER}-byte header")
    props, dictionary, declared = struct.unpack_from("<BIQ", payload, 0)
    if props >= 9 * 5 * 5:
        raise FormatError(where, offset, f"LZMA properties byte is {props:#x}, expected below 0xe1 "
                          "((pb * 5 + lp) * 9 + lc)")
    if declared == (1 << 64) - 1:
        raise FormatError(where, offset + 5, "LZMA header leaves the uncompressed size unknown "
                          "(-1), expected the real size: firmware decompressors size their output "
                          "from it")
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
    try:
        plain = decoder.decompress(payload)
    except lzma.LZMAError as error:
        raise FormatError(where, offset, _diagnose(payload, props, dictionary, declared, error)) from None
    if len(plain) != declared:
        raise FormatError(where, offset, f"LZMA data ends after {len(plain):#x} bytes of output, "
                          f"expected the {declared:#x} bytes its header declares")
    return plain, dictionary


def _diagnose(payload, props, dictionary, declared, error):
    # The "alone" decoder only says "corrupt" when the stream holds more than the header declares;
    # a raw decode that ignores the declared size tells that case apart from damaged data.
    lc, rest = props % 9, props // 9
    filters = [{"id": lzma.FILTER_LZMA1, "lc": lc, "lp": rest % 5, "pb": rest // 5,
                "dict_size": max(dictionary, 4096)}]
    try:
        raw = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=filters)
        longer = len(raw.decompress(payload[HEADER:], max_length=declared + 1)) > declared
    except (lzma.LZMAError, ValueError):
        longer = False
    if longer:
        return f"LZMA data decompresses to more than the {declared:#x} bytes its header declares"
    return f"LZMA data does not decompress ({error}), expected a valid LZMA stream"


def compress(plain, dictionary):
    """Compress with lc=3 lp=0 pb=2 and a power-of-two dictionary (the original's when it is one),
    and put the real uncompressed size in the header: liblzma writes -1 there and ends the stream
    with an end marker, which decoders accept when the size is known too."""
    if not is_power_of_two(dictionary) or dictionary < 4096:
        dictionary = DEFAULT_DICTIONARY
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": dictionary,
                "lc": LC, "lp": LP, "pb": PB}]
    out = bytearray(lzma.compress(plain, format=lzma.FORMAT_ALONE, filters=filters))
    assert out[0] == _properties(LC, LP, PB)
    struct.pack_into("<Q", out, 5, len(plain))
    return bytes(out)
