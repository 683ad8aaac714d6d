#!/usr/bin/env python3
"""Holds the simulator against QEMU: the same firmware on the same machine must leave the same
registers.

From a q35 run's files (run_with_adapter.sh): the adapter's board description and its
configuration dump taken just before ready to boot become a board the simulator boots, with the
dump as its lspci capture. Every configuration register the firmware wrote in the simulator (its
trace), and every one QEMU shows changed, must then read the same in the simulator's export as in
QEMU's dump after the boot. A disagreement names the function, the register and both values. The
known ones, where QEMU's device model departs from the PCI Express specification, are listed with
both values and the reason in KNOWN_DIFFERENCES; each must still occur with those values, so the list
never outlives the fault. The two EBDA tables must also stand at the same offsets in both EBDAs, the
switch port table byte for byte the same; the Setup form calls the adapter reported must be the ones
the simulator's Setup menu received, in order; and the ready-to-boot BMC messages ipmi_sim received
must be those the simulator's BMC received.
Usage: compare_with_simulator.py BOARDSIM WORK_DIR KNOWN_DIFFERENCES
"""
import json
import re
import subprocess
import sys
from pathlib import Path

boardsim, work, known_file = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
FUNCTION = re.compile(r"^(?:0000:)?([0-9a-f]{2}:[0-9a-f]{2}\.[0-7]) ")
ROW = re.compile(r"^([0-9a-f]{2,3}): ((?:[0-9a-f]{2} ?){16})$")


def read_lspci(path):
    """Configuration space by function, from lspci -xxxx text."""
    spaces, current = {}, None
    for line in path.read_text().splitlines():
        if (match := FUNCTION.match(line)):
            current = spaces.setdefault(match.group(1), bytearray())
        elif current is not None and (match := ROW.match(line)):
            current[int(match.group(1), 16):] = bytes.fromhex(match.group(2))
    return spaces


def value(space, offset, width):
    return int.from_bytes(space[offset:offset + width // 8], "little")


def boot_in_simulator():
    board = json.loads((work / "board.json").read_text())
    board["description"] = "QEMU's q35 machine as the platform adapter left it just before ready to boot"
    board["pci"]["lspci_dump"] = "pci-before.lspci"
    (work / "simulated-board.json").write_text(json.dumps(board, indent=1) + "\n")
    result = subprocess.run([boardsim, "boot", "--board", str(work / "simulated-board.json"), "--trace",
                             "--export", str(work / "simulated")], capture_output=True, text=True)
    (work / "simulated-report.txt").write_text(result.stdout + result.stderr)
    if result.returncode != 0 or "Simulator errors: none" not in result.stdout:
        sys.exit(f"compare_with_simulator: boardsim did not boot the q35 board cleanly (exit {result.returncode}); "
                 f"see {work / 'simulated-report.txt'}")
    return int(board["pci"]["ecam"][0]["base"], 16)


def written_registers(ecam):
    """(function, offset, width) of every configuration write in the simulator's trace."""
    registers = set()
    for line in (work / "simulated" / "trace.txt").read_text().splitlines():
        # time, kind, address, width, value, then the module function and what the access reached
        fields = line.split()
        if not line.startswith("#") and len(fields) >= 5 and fields[1] == "mem-write":
            offset = int(fields[2], 16) - ecam
            if 0 <= offset < 256 << 20:
                bdf = f"{offset >> 20:02x}:{offset >> 15 & 0x1F:02x}.{offset >> 12 & 7}"
                registers.add((bdf, offset & 0xFFF, int(fields[3])))
    return registers


def changed_in_qemu(before, after):
    return {(bdf, offset, 32) for bdf in after if bdf in before
            for offset in range(0, len(after[bdf]), 4) if value(before[bdf], offset, 32) != value(after[bdf], offset, 32)}


def known_differences():
    """(function, offset) -> (QEMU's value, the simulator's value, the reason)."""
    known = {}
    for line in known_file.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            bdf, offset, in_qemu, in_simulator, reason = line.split(maxsplit=4)
            known[(bdf, int(offset, 16))] = (int(in_qemu, 16), int(in_simulator, 16), reason)
    return known


def qemu_setup_calls():
    """What the adapter's form customization protocol was asked, by form set."""
    calls = {}
    pattern = re.compile(r'^form customization: (hide|label) "([^"]*)" question 0x([0-9a-f]{4})(?: "(.*)")?$')
    for line in (work / "debug.log").read_text(errors="replace").splitlines():
        if (match := pattern.match(line)):
            form = calls.setdefault(match.group(2), {"hidden": [], "labels": {}})
            if match.group(1) == "hide":
                form["hidden"].append(int(match.group(3), 16))
            else:
                form["labels"][str(int(match.group(3), 16))] = match.group(4)
    return calls


def simulated_setup_calls(report):
    return {name: {"hidden": form["hidden"], "labels": form["labels"]} for name, form in report["setup"].items()}


def qemu_bmc_messages():
    """The ready-to-boot requests ipmi_sim received, as netfn, command and data."""
    lines = [line.strip() for line in (work / "ipmi_sim.log").read_bytes().decode(errors="replace").split("\n")]
    frames = [lines[i + 1].split() for i, line in enumerate(lines[:-1]) if line.startswith("Raw serial receive:")]
    return [(int(frame[1], 16) >> 2, int(frame[2], 16), " ".join(frame[3:-1]).upper()) for frame in frames]


def simulated_bmc_messages(report):
    return [(message["netfn"], message["cmd"], message["data"]) for message in report["bmc"]["messages"]
            if message["function"] == "OnReadyToBoot"]


def ebda_tables(path):
    """Offsets of the translation request block and the switch port table, and the table's bytes."""
    ebda = path.read_bytes()
    block, table = ebda.find(b"TLDIGET$"), ebda.find(b"DIPIGET$")
    length = int.from_bytes(ebda[table + 10:table + 14], "little") if table >= 0 else 0
    return block, table, ebda[table:table + length] if table >= 0 else b""


def main():
    ecam = boot_in_simulator()
    qemu_before, qemu_after = read_lspci(work / "pci-before.lspci"), read_lspci(work / "pci.lspci")
    simulated = read_lspci(work / "simulated" / "pci.lspci")
    registers = written_registers(ecam) | changed_in_qemu(qemu_before, qemu_after)
    known, seen, unexpected = known_differences(), set(), []
    lines = []
    for bdf, offset, width in sorted(registers):
        if bdf not in qemu_after or bdf not in simulated:
            unexpected.append(f"{bdf} is in only one of the two machines")
            continue
        in_qemu, in_simulator = value(qemu_after[bdf], offset, width), value(simulated[bdf], offset, width)
        row = f"{bdf} 0x{offset:03x} {width:2} bits: QEMU 0x{in_qemu:0{width // 4}x}, simulator 0x{in_simulator:0{width // 4}x}"
        if in_qemu == in_simulator:
            lines.append(f"  same     {row}")
        elif (bdf, offset) in known and known[(bdf, offset)][:2] == (in_qemu, in_simulator):
            seen.add((bdf, offset))
            lines.append(f"  known    {row}  ({known[(bdf, offset)][2]})")
        else:
            lines.append(f"  DIFFERS  {row}")
            unexpected.append(f"{row}: the models disagree")
    qemu_ebda, simulated_ebda = ebda_tables(work / "ebda.bin"), ebda_tables(work / "simulated" / "ebda.bin")
    lines.append(f"  EBDA: QEMU block at +0x{qemu_ebda[0]:x}, table at +0x{qemu_ebda[1]:x} ({qemu_ebda[2].hex(' ')}); "
                 f"simulator block at +0x{simulated_ebda[0]:x}, table at +0x{simulated_ebda[1]:x} ({simulated_ebda[2].hex(' ')})")
    if qemu_ebda != simulated_ebda or qemu_ebda[0] < 0 or qemu_ebda[1] < 0:
        unexpected.append("the EBDA tables differ between QEMU and the simulator")
    unexpected += [f"{bdf} 0x{offset:03x} is listed as a known difference, but not with these values or not at all"
                   for bdf, offset in sorted(set(known) - seen)]
    report = json.loads((work / "simulated" / "report.json").read_text())
    qemu_setup, simulated_setup = qemu_setup_calls(), simulated_setup_calls(report)
    lines.append(f"  Setup: QEMU {json.dumps(qemu_setup)}")
    if qemu_setup != simulated_setup:
        unexpected.append(f"the Setup form calls differ: QEMU {qemu_setup}, simulator {simulated_setup}")
    qemu_bmc, simulated_bmc = qemu_bmc_messages(), simulated_bmc_messages(report)
    lines.append(f"  BMC at ready to boot: QEMU {qemu_bmc}, simulator {simulated_bmc}")
    if qemu_bmc != simulated_bmc:
        unexpected.append(f"the BMC messages differ: ipmi_sim received {qemu_bmc}, the simulator's BMC {simulated_bmc}")
    summary = "\n".join([f"{len(registers)} registers written by the firmware or changed in QEMU:"] + lines)
    (work / "simulator-vs-qemu.txt").write_text(summary + "\n")
    print(summary)
    for problem in unexpected:
        print(f"compare_with_simulator: {problem}", file=sys.stderr)
    sys.exit(1 if unexpected else 0)


main()
