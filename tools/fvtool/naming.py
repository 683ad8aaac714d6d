"""Names for volumes, which carry none of their own in the format.

An FV's extended header holds a name GUID, but people know OVMF's volumes by the names of its build
description. The tool names them by position, the way the OVMF image is laid out: two volumes in
the image are FVMAIN_COMPACT (first) and SECFV (the one at the top); the FV-image sections inside a
compressed section are PEIFV and DXEFV, in that order. Anything else gets a positional name.
"""

OUTER_PAIR = ("FVMAIN_COMPACT", "SECFV")
COMPRESSED_INNER = ("PEIFV", "DXEFV")


def outer_names(count):
    if count == 2:
        return list(OUTER_PAIR)
    return [f"FV{i}" for i in range(count)]


def compressed_inner_name(index):
    return COMPRESSED_INNER[index] if index < len(COMPRESSED_INNER) else f"FV{index}"


def nested_name(parent_label, index):
    return f"{parent_label or 'image'}.FV{index}"
