#!/usr/bin/env python3
"""Writes the run's attacks on the DIMM locator's mailbox as SMI mailbox cases, in the fuzz corpus's
format (so smi-replay places them on the real board and smi-replay-simulated on the simulated one
alike): a hostile kernel's blocks, each with odd values in the fields the handler reads or must
overwrite, and placements of the block the segment word cannot reach.
Usage: make_attack_cases.py OUT_DIR EXPECTATIONS.json
"""
import json
import struct
import sys
from pathlib import Path

SIGNATURE = b"TLDIGET$"
# The block lies where the fuzz input says: segment x 16 + offset. These put it inside the EBDA
# the firmware left (0x9F400 to 0xA0000 on the run's machine), near its top, and where no segment can.
INSIDE_EBDA = (0x9F40, 0x0A00)
AT_EBDA_TOP = (0x9F7D, 0x0800)
ABOVE_ONE_MIB = (0xFFFF, 0x0800)


def case(where, request, status=0, location=b"\0\0\0\0", label=b"\0" * 10, signature=SIGNATURE):
    segment, offset = where
    block = signature + struct.pack("<QI", request, status) + location + label
    assert len(block) == 34
    # SMRAM placement byte, segment, offset, service present, service status "success", its location.
    return struct.pack("<BHIBB", 2, segment, offset, 1, 1) + b"\0\0\0\0" + block


# What each case must leave, by the handler's rules: the block's Status and its ten Label bytes (as
# latin-1 text) after SMI 0x18; a failed translation writes its status and leaves the label.
NOT_FOUND = "0x0000000E"
EXPECTED = {
    "attack-request-in-smram": {"status": "0x00000000", "label": "P1-DIMMA1\0"},
    "attack-request-in-the-hole": {"status": NOT_FOUND, "label": "\0" * 10},
    "attack-request-past-memory": {"status": NOT_FOUND, "label": "\0" * 10},
    "attack-request-all-ones": {"status": NOT_FOUND, "label": "\0" * 10},
    "attack-answer-fields-preset": {"status": "0x00000000", "label": "P1-DIMMD1\0"},
    "attack-failure-keeps-old-answer": {"status": NOT_FOUND, "label": "P2-DIMMD2\0"},
    "attack-signature-gone": {"status": "0x00000000", "label": "P1-DIMMD1\0"},
    "attack-block-at-the-ebda-top": {"status": "0x00000000", "label": "P2-DIMMA2\0"},
    "attack-segment-past-one-mib": "cannot be placed",
}

CASES = {
    # RequestAddress inside SMRAM (TSEG): an address like any other to translate; the block itself
    # stays outside SMRAM, which is all the handler guards.
    "attack-request-in-smram": case(INSIDE_EBDA, 0x7F000000),
    "attack-request-in-the-hole": case(INSIDE_EBDA, 0x90000000),
    "attack-request-past-memory": case(INSIDE_EBDA, 0x280000000),
    "attack-request-all-ones": case(INSIDE_EBDA, 0xFFFFFFFFFFFFFFFF),
    # Every answer field preset with garbage: a success overwrites all of them.
    "attack-answer-fields-preset": case(INSIDE_EBDA, 0x40000100, 0xDEADBEEF, b"\xFF\xFF\xFF\xFF", b"XXXXXXXXXX"),
    # ... and a failure leaves the location and label as they were.
    "attack-failure-keeps-old-answer": case(INSIDE_EBDA, 0x90000000, 0x12345678, b"\x01\x01\x00\x01", b"P2-DIMMD2\0"),
    "attack-signature-gone": case(INSIDE_EBDA, 0x100, signature=b"\0" * 8),
    "attack-block-at-the-ebda-top": case(AT_EBDA_TOP, 0x200000000),
    # A segment word pointing past 1 MiB: the block where no kernel can reach it through /dev/mem.
    "attack-segment-past-one-mib": case(ABOVE_ONE_MIB, 0x0),
}


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, data in CASES.items():
        (out / name).write_bytes(data)
    Path(sys.argv[2]).write_text(json.dumps(EXPECTED, indent=1) + "\n")


main()
