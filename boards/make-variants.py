#!/usr/bin/env python3
"""Writes the variant-*.json example boards: the built-in default board with one thing changed each.

Run from the repository root after building: python3 boards/make-variants.py
It reads the default board from `boardsim show-default`, so the variants follow it when it changes.
"""
import copy
import json
import subprocess

BOARDSIM = "build/tools/boardsim/boardsim"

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


def main():
    default = json.loads(subprocess.run([BOARDSIM, "show-default"], check=True, capture_output=True, text=True).stdout)
    for name, (description, change) in VARIANTS.items():
        board = copy.deepcopy(default)
        board["name"] = name
        board["description"] = description
        board.setdefault("boot", {})
        change(board)
        with open(f"boards/{name}.json", "w") as out:
            json.dump(board, out, indent=2)
            out.write("\n")


if __name__ == "__main__":
    main()
