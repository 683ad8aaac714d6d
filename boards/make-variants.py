#!/usr/bin/env python3
"""Writes the variant-*.json example boards: the built-in default board with one thing changed each.

It reads the default board from `boardsim show-default`, so the variants follow it when it changes:
after changing the default board, run `python3 boards/make-variants.py` from the repository root
(after building) and commit what changed. --check writes nothing and says which committed variant
is not what it would write (the test suite runs it so).
"""
import argparse
import copy
import json
import subprocess
import sys
from pathlib import Path

VARIANTS = {
    "variant-split-io-module": (
        "The default board on its split I/O-module variant (GPIO board strap 9): socket 1's I/O module port "
        "becomes two x8 links, token 126 names the second, and the fifth slot's SMBIOS records stay",
        lambda board: board["gpio"].update({"board_strap": 9})),
    "variant-no-button-flags": (
        "The default board with Setup byte 301 set: the FADT keeps its power and sleep button flags",
        lambda board: board["setup"]["bytes"].update({"301": 1})),
    "variant-bmc-never-confirms": (
        "The default board with a BMC that never reads item 0x51 back as 1: every confirmation runs to its limit",
        lambda board: board["bmc"]["item_0x51"].update({"confirm_after_reads": None})),
    "variant-early-form-customization": (
        "The default board with the Setup browser's form customization protocol installed before the DXE driver "
        "starts: a protocol notification fires only for installations after it is registered, so the driver never "
        "adjusts the Setup form",
        lambda board: board["boot"].update({"form_customization": "before-entry"})),
    "variant-smm-before-legacy-bios": (
        "The default board with DimmLocatorSmm loaded before the legacy BIOS extension appears: the SMI handler "
        "finds no EBDA offset recorded yet",
        lambda board: board["boot"].update({"smm_driver": "before-legacy-bios-ext"})),
}


def variant_text(default, name, description, change):
    board = copy.deepcopy(default)
    board["name"] = name
    board["description"] = description
    board.setdefault("boot", {})
    change(board)
    return json.dumps(board, indent=2) + "\n"


def main():
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("--boardsim", default=str(here.parent / "build/tools/boardsim/boardsim"),
                        help="the boardsim to take the default board from (default: the build's, %(default)s)")
    parser.add_argument("--boards", default=str(here), help="the folder of the example boards (default: %(default)s)")
    parser.add_argument("--check", action="store_true", help="write nothing; exit 1 naming each variant that differs")
    arguments = parser.parse_args()
    shown = subprocess.run([arguments.boardsim, "show-default"], capture_output=True, text=True)
    if shown.returncode != 0:
        sys.exit(f"make-variants: {arguments.boardsim} show-default failed: {shown.stderr.strip()}")
    default = json.loads(shown.stdout)
    stale = []
    for name, (description, change) in VARIANTS.items():
        text = variant_text(default, name, description, change)
        path = Path(arguments.boards) / f"{name}.json"
        if arguments.check:
            if not path.exists() or path.read_text() != text:
                stale.append(path.name)
        else:
            path.write_text(text)
    if stale:
        sys.exit(f"make-variants: {', '.join(stale)} differ from what boards/make-variants.py writes; run it and commit")


if __name__ == "__main__":
    main()
