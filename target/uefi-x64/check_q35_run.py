#!/usr/bin/env python3
"""Checks what the board's DXE driver left on the q35 machine, from the files run_with_adapter.sh
wrote: the BMC messages as ipmi_sim received them, QEMU's PCI Express functions as lspci decodes
the adapter's dumps, the EBDA tables, the FADT as iasl disassembles it, the SMBIOS table as
dmidecode reads it, and the Setup form calls the adapter reported. Prints one line per failed check
and exits 1 if there is any.
Usage: check_q35_run.py WORK_DIR
"""
import re
import struct
import subprocess
import sys
from pathlib import Path

work = Path(sys.argv[1])
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(*command, cwd=None):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, check=True).stdout


def bmc_messages():
    """The requests ipmi_sim received, with the time it logged for each: VM-codec frames of sequence,
    netfn/LUN, command, data and checksum."""
    # ipmi_sim ends its lines with a line feed and starts them with a carriage return.
    lines = [line.strip() for line in (work / "ipmi_sim.log").read_bytes().decode(errors="replace").split("\n")]
    return [(float(line.split(":", 1)[1]), " ".join(lines[i + 1].split()[1:-1]))
            for i, line in enumerate(lines[:-1]) if line.startswith("Raw serial receive:")]


def lspci_functions(dump):
    """Each function's lspci -vvv text, by its address."""
    text = run("lspci", "-F", str(work / dump), "-vvv")
    blocks = re.split(r"\n(?=[0-9a-f]{2}:[0-9a-f]{2}\.[0-7] )", text.strip())
    return {block[:7]: block for block in blocks}


def check_bmc():
    expected = ["c0 70 c2 51 00 00 00", "c0 70 df 01"]
    received = bmc_messages()
    if check([message for _, message in received] == expected,
             f"ipmi_sim received {received}; expected item 0x51 written 0 and the ready-to-boot mark, {expected}"):
        # The firmware gives the BMC half a second between the two.
        gap = received[1][0] - received[0][0]
        check(gap >= 0.5, f"the ready-to-boot mark followed the item write after {gap:.3f} s; expected at least 0.5 s")


# The hub's root port and the stack's, and everything below them, are the driver's to quiesce.
QUIESCED = ["00:1c.0", "01:00.0", "02:00.0", "02:01.0", "02:02.0", "03:00.0", "05:00.0", "40:00.0", "41:00.0"]
ROOT_PORTS = ["00:1c.0", "40:00.0"]
BRIDGES = ["00:1c.0", "01:00.0", "02:00.0", "02:01.0", "02:02.0", "40:00.0"]
PORTS = ["00:1c.0", "00:1c.1", "02:00.0", "02:01.0", "02:02.0", "40:00.0", "40:01.0"]
# Function 1 of the hub's device and the stack bus's second root port: no walk starts there.
LEFT_ALONE = ["00:1c.1", "40:01.0"]


def check_pci():
    before, after = lspci_functions("pci-before.lspci"), lspci_functions("pci.lspci")
    for address in QUIESCED + LEFT_ALONE:
        if not check(address in after and address in before, f"{address} is missing from the adapter's dumps"):
            return
    for address in QUIESCED:
        text = after[address]
        check(re.search(r"^\tControl: .*SERR-", text, re.M), f"{address}: SERR# still enabled in the command register")
        check(re.search(r"DevCtl:\s+CorrErr- NonFatalErr- FatalErr-", text), f"{address}: error reporting still enabled in Device Control")
        check("CEMsk:\tRxErr+ BadTLP+ BadDLLP+ Rollover+ Timeout+ AdvNonFatalErr+" in text,
              f"{address}: the correctable errors are not masked in AER")
    # Device Control's unsupported-request enable is not the driver's: it stays as the platform set it.
    for address in ROOT_PORTS:
        check("UnsupReq+" in re.search(r"DevCtl:.*", after[address]).group(0), f"{address}: Device Control lost its UR enable")
        check("RootCtl: ErrCorrectable- ErrNon-Fatal- ErrFatal-" in after[address], f"{address}: Root Control still raises system errors")
        check("RootCmd: CERptEn- NFERptEn- FERptEn-" in after[address], f"{address}: AER root error reporting still enabled")
    for address in BRIDGES:
        check("BridgeCtl: Parity- SERR-" in after[address], f"{address}: parity or SERR# still enabled in Bridge Control")
    for address in LEFT_ALONE:
        check(after[address] == before[address], f"{address} is outside the walked hierarchies but changed")
        check("RootCtl: ErrCorrectable+ ErrNon-Fatal+ ErrFatal+" in after[address], f"{address}: the platform's enables are gone")
    # The switch's empty downstream port ends with its slot powered off, the occupied ones powered.
    # QEMU switches an empty slot off itself, and the board's slot policy is for its own switch
    # (vendor 0x11F8), which QEMU has not: no port's Slot Control may change.
    check(re.search(r"SltSta:\s+Status:.*PresDet-", after["02:01.0"]) and re.search(r"Control:.*Power\+", after["02:01.0"]),
          "02:01.0: the empty slot is not powered off")
    for address in ["02:00.0", "02:02.0"]:
        check(re.search(r"Control:.*PwrInd \w+, Power-", after[address]), f"{address}: the occupied slot lost its power")
    for address in PORTS:
        slot_control = lambda text: re.search(r"SltCtl:.*\n.*", text)
        check(slot_control(before[address]) and slot_control(after[address]).group(0) == slot_control(before[address]).group(0),
              f"{address}: Slot Control changed on a port that is not the board's switch")


def check_ebda():
    ebda = (work / "ebda.bin").read_bytes()
    check(ebda[0] * 1024 == len(ebda), f"the EBDA's size byte says {ebda[0]} KiB, the EBDA holds {len(ebda)} bytes")
    # The switch port table's area was reserved first (offset 0x400 of the grown EBDA), the block's
    # second (0x800).
    block = ebda.find(b"TLDIGET$")
    check(block == 0x800, f"the translation request block \"TLDIGET$\" is at offset {block:#x} of the EBDA; expected 0x800")
    table = ebda.find(b"DIPIGET$")
    if not check(table == 0x400, f"the switch port table \"DIPIGET$\" is at offset {table:#x} of the EBDA; expected 0x400"):
        return
    revision, length, count = struct.unpack_from("<BII", ebda, table + 9)
    check(revision == 1 and length == 18 + 2 * count and count in (0, 24, 48),
          f"the switch port table's header: revision {revision}, length {length}, count {count}")
    # QEMU has no switch of the board's vendor below a socket's root port: no entries.
    check(count == 0, f"the switch port table lists {count} ports; QEMU has none of the board's switches")
    check(sum(ebda[table:table + length]) % 256 == 0, "the switch port table's checksum does not sum to 0")


def check_fadt():
    before, fadt = (work / "fadt-before.bin").read_bytes(), (work / "fadt.bin").read_bytes()
    check(sum(fadt) % 256 == 0, "the FADT's checksum does not sum to 0")
    flags_before, flags = struct.unpack_from("<I", before, 112)[0], struct.unpack_from("<I", fadt, 112)[0]
    check(flags == flags_before | 0x30,
          f"the FADT's flags went from {flags_before:#x} to {flags:#x}; expected PWR_BUTTON and SLP_BUTTON added, nothing else")
    check(fadt[:9] + fadt[10:112] + fadt[116:] == before[:9] + before[10:112] + before[116:],
          "the FADT changed beyond its flags and checksum")
    (work / "facp.dat").write_bytes(fadt)
    run("iasl", "-d", "facp.dat", cwd=work)
    dsl = (work / "facp.dsl").read_text()
    check(re.search(r"Control Method Power Button \(V1\) : 1", dsl), "iasl: the power button is not a control-method device")
    check(re.search(r"Control Method Sleep Button \(V1\) : 1", dsl), "iasl: the sleep button is not a control-method device")
    check("Incorrect checksum" not in dsl and "should be" not in dsl, "iasl: the FADT's checksum is wrong")


def check_smbios():
    slots = run("dmidecode", "--from-dump", str(work / "smbios.bin"), "-t", "9")
    designations = re.findall(r"Designation: (.*)", slots)
    check(designations == ["CHIPSET M.2 SLOT", "TLV-Q-38-B SLOT1", "TLV-Q-38-B SLOT2", "VARDO: CPU2 PCI-E 3.0"],
          f"dmidecode finds the slots {designations}; the I/O module's second port should be gone")
    information = run("dmidecode", "--from-dump", str(work / "smbios.bin"), "-t", "40")
    handles = re.findall(r"Handle (0x[0-9A-F]+), DMI type 40", information)
    check(handles == ["0x2801"], f"dmidecode finds additional information {handles}; only 0x2801 refers to a slot that stays")


def check_setup_forms():
    calls = [line for line in (work / "debug.log").read_text(errors="replace").splitlines() if line.startswith("form customization:")]
    platform = [call for call in calls if '"Platform Configuration"' in call]
    labels = [call for call in calls if call.startswith('form customization: label "Setup"')]
    check(len(platform) == 16 and all("hide" in call for call in platform),
          f"{len(platform)} calls on \"Platform Configuration\"; expected 16 questions hidden")
    check(len(labels) == 4 and 'question 0x053b "CHIPSET M.2 SLOT OPROM"' in labels[0],
          f"the Setup form's option-ROM labels: {labels}")


for step in (check_bmc, check_pci, check_ebda, check_fadt, check_smbios, check_setup_forms):
    step()
for failure in failures:
    print(f"check_q35_run: {failure}", file=sys.stderr)
sys.exit(1 if failures else 0)
