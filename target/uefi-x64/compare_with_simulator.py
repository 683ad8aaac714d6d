#!/usr/bin/env python3
"""Holds the simulator against QEMU: the same firmware on the same machine must leave the same
registers.

From a q35 run's files (run_firmware_image.sh): the adapter's board description and its
configuration dump taken just before ready to boot become a board the simulator boots, with the
dump as its lspci capture, the SMBIOS table as the firmware held it before pruning as its SMBIOS
dump, QEMU's FADT flags before the driver ran, no Setup variable and no CMOS signature (OVMF has
neither), a riser PPI that changes nothing (as the PEI adapter's), and the BMC answering every
request as ipmi_sim answered it. Every configuration register the firmware wrote in the simulator (its
trace), and every one QEMU shows changed, must then read the same in the simulator's export as in
QEMU's dump after the boot. A disagreement names the function, the register and both values. The
known ones, where QEMU's device model departs from the PCI Express specification, are listed with
both values and the reason in KNOWN_DIFFERENCES; each must still occur with those values, so the list
never outlives the fault. The two EBDA tables must also stand at the same offsets in both EBDAs, the
switch port table byte for byte the same; the Setup form calls the adapter reported must be the ones
the simulator's Setup menu received, in order; every BMC message ipmi_sim received, PEI's and DXE's,
must be one the simulator's BMC received, in the same order; tokens 123 to 126 and the board-flags
HOB DXE found must be the simulator's; the SMBIOS records pruned and the table left, and both
FADTs' flags, must be the same.
Usage: compare_with_simulator.py BOARDSIM WORK_DIR KNOWN_DIFFERENCES
"""
import json
import re
import struct
import subprocess
import sys
import uuid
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


def ipmi_sim_exchanges():
    """(request frame, answer frame) pairs of ipmi_sim's log: sequence, netfn/LUN, command, data
    (and for answers the completion code before the data), checksum."""
    lines = [line.strip() for line in (work / "ipmi_sim.log").read_bytes().decode(errors="replace").split("\n")]
    frames = [(line.split(":", 1)[0], lines[i + 1].split()) for i, line in enumerate(lines[:-1])
              if line.startswith("Raw serial receive:") or line.startswith("Raw serial send:")]
    exchanges, pending = [], None
    for kind, frame in frames:
        if kind == "Raw serial receive":
            pending = frame
        elif pending is not None and len(frame) >= 6 and frame[0] == pending[0]:
            exchanges.append((pending, frame))
            pending = None
    return exchanges


def scripted_bmc():
    """The board's bmc section that answers every request as ipmi_sim did, in order."""
    answers = {"item_0x51": {"write_answers": [], "read_back_answers": [], "confirm_after_reads": None},
               "phase_mark_answers": [], "i2c_write_answers": []}
    for request, answer in ipmi_sim_exchanges():
        netfn, command, data = int(request[1], 16) >> 2, int(request[2], 16), request[3:-1]
        # An answer: sequence, netfn/LUN, command, completion code, data, checksum, end marker.
        scripted = {"completion": f"0x{answer[3]}", "data": " ".join(answer[4:-2])}
        if netfn == 0x06 and command == 0x52:
            answers["i2c_write_answers"].append(scripted)
        elif netfn == 0x30 and command == 0x70 and data[0] == "df":
            answers["phase_mark_answers"].append(scripted)
        elif netfn == 0x30 and command == 0x70 and data[0] == "c2":
            answers["item_0x51"]["write_answers"].append(scripted)
        elif netfn == 0x30 and command == 0x70 and data[0] == "c3":
            answers["item_0x51"]["read_back_answers"].append(scripted)
    return {"present": True, **answers}


def fadt_flags_before():
    return int.from_bytes((work / "fadt-before.bin").read_bytes()[112:116], "little")


def pei_segment_table_base():
    """The ECAM base the PEI adapter put in segment 0 of the table token 6 points at."""
    for line in (work / "debug.log").read_text(errors="replace").splitlines():
        if (match := re.match(r"^QemuPeiAdapter: token 6 segment table base (0x[0-9a-f]+)$", line)):
            return match.group(1)
    sys.exit("compare_with_simulator: the PEI adapter did not report token 6's segment table")


def boot_in_simulator():
    board = json.loads((work / "board.json").read_text())
    board["tokens"]["6"] = {"segment_table": [{"base": pei_segment_table_base()}]}
    board["description"] = "QEMU's q35 machine as the platform adapter left it just before ready to boot"
    board["pci"]["lspci_dump"] = "pci-before.lspci"
    board["setup"] = None
    board["cmos"] = {"signature": None}
    board["silicon"] = {"riser": {"present": True}}
    board["bmc"] = scripted_bmc()
    board["smbios"] = {"dump": "smbios-before.bin"}
    board["acpi"] = {"fadt": {"flags": f"0x{fadt_flags_before():08X}"}}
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
    """Every request ipmi_sim received, as netfn, command and data."""
    return [(int(request[1], 16) >> 2, int(request[2], 16), " ".join(request[3:-1]).upper())
            for request, _ in ipmi_sim_exchanges()]


def simulated_bmc_messages(report):
    return [(message["netfn"], message["cmd"], message["data"]) for message in report["bmc"]["messages"]]


def qemu_guid_hobs():
    data, found, offset = (work / "hob-list.bin").read_bytes(), [], 0
    while offset + 8 <= len(data):
        kind, length = struct.unpack_from("<HH", data, offset)
        if kind == 0xFFFF or length < 8:
            break
        if kind == 4:
            found.append((str(uuid.UUID(bytes_le=data[offset + 8:offset + 24])).upper(), data[offset + 24:offset + length]))
        offset += length
    return found


def qemu_pei_results():
    hobs = qemu_guid_hobs()
    tokens = {}
    for guid, data in hobs:
        if guid == "15482F4B-E881-46AF-8F61-F71E09F68974":
            tokens = {number: value for number, _, value in struct.iter_unpack("<IIQ", data[:len(data) // 16 * 16])}
    flags = [data[0] for guid, data in hobs if guid == "8437D8F7-A0E3-4F34-B597-38D4D13C4C2B"]
    return {"tokens": {n: tokens.get(n) for n in (123, 124, 125, 126)}, "board_flags": flags}


def simulated_pei_results(report):
    return {"tokens": {n: report["tokens"].get(str(n)) for n in (123, 124, 125, 126)},
            "board_flags": [int(hob["data"][:2], 16) for hob in report["pei"]["hobs"] if hob["name"] == "BoardFlagsHob"]}


def smbios_structures(path):
    """(handle, bytes) of each structure of a dmidecode dump but the end-of-table one, whose handle
    each SMBIOS module picks for itself (OVMF 0xFEFF, the simulator the next free one)."""
    data = path.read_bytes()
    table = data[0x20:] if data[:4] in (b"_SM_", b"_SM3") else data
    structures, offset = [], 0
    while offset + 4 <= len(table):
        kind, length, handle = struct.unpack_from("<BBH", table, offset)
        end = table.find(b"\0\0", offset + length)
        if end < 0 or kind == 127:
            break
        structures.append((handle, table[offset:end + 2]))
        offset = end + 2
    return structures


def qemu_fadt_results():
    """Flags before and after, and whether the checksum holds, of each FADT the boot option found."""
    before = {"low": fadt_flags_before(), "high": int.from_bytes((work / "fadt-high-before.bin").read_bytes()[112:116], "little")}
    results = []
    for path in sorted(work.glob("acpi-FACP-*.bin")):
        fadt = path.read_bytes()
        where = "high" if int(path.stem.rsplit("-", 1)[1], 16) >= 1 << 32 else "low"
        results.append((before[where], int.from_bytes(fadt[112:116], "little"), sum(fadt) % 256 == 0))
    return sorted(results)


def simulated_fadt_results(report):
    return sorted((fadt["flags_before"], fadt["flags_after"], fadt["checksum_ok"]) for fadt in report["acpi"]["fadt"])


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
    lines.append(f"  BMC, PEI and DXE: QEMU {qemu_bmc}")
    lines.append(f"                    simulator {simulated_bmc}")
    if qemu_bmc != simulated_bmc:
        unexpected.append(f"the BMC messages differ: ipmi_sim received {qemu_bmc}, the simulator's BMC {simulated_bmc}")
    qemu_pei, simulated_pei = qemu_pei_results(), simulated_pei_results(report)
    lines.append(f"  PEI's tokens and board flags as DXE found them: QEMU {qemu_pei}, simulator {simulated_pei}")
    if qemu_pei != simulated_pei:
        unexpected.append(f"PEI's results differ: QEMU {qemu_pei}, simulator {simulated_pei}")
    qemu_smbios, simulated_smbios = smbios_structures(work / "smbios.bin"), smbios_structures(work / "simulated" / "smbios.bin")
    same_smbios = qemu_smbios == simulated_smbios
    lines.append(f"  SMBIOS: the simulator deleted {[f'{h:#06x}' for h in sorted(report['smbios']['deleted'])]}; "
                 f"the {len(qemu_smbios)} structures left are {'the same' if same_smbios else 'DIFFERENT'}")
    if not same_smbios:
        unexpected.append(f"the SMBIOS structures left after pruning differ: QEMU {[f'{h:#06x}' for h, _ in qemu_smbios]}, "
                          f"simulator {[f'{h:#06x}' for h, _ in simulated_smbios]}")
    qemu_fadt, simulated_fadt = qemu_fadt_results(), simulated_fadt_results(report)
    lines.append(f"  FADT flags (before, after, checksum holds): QEMU {qemu_fadt}, simulator {simulated_fadt}")
    # The simulated board has the one FADT (with QEMU's flags before the driver ran); each of QEMU's
    # two, the firmware's and the copy above 4 GiB, must end as it does.
    if len(simulated_fadt) != 1 or len(qemu_fadt) != 2 or any(result != simulated_fadt[0] for result in qemu_fadt):
        unexpected.append(f"the FADT results differ: QEMU {qemu_fadt}, simulator {simulated_fadt}")
    summary = "\n".join([f"{len(registers)} registers written by the firmware or changed in QEMU:"] + lines)
    (work / "simulator-vs-qemu.txt").write_text(summary + "\n")
    print(summary)
    for problem in unexpected:
        print(f"compare_with_simulator: {problem}", file=sys.stderr)
    sys.exit(1 if unexpected else 0)


main()
