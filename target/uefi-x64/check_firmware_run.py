#!/usr/bin/env python3
"""Checks what the board's modules left on the q35 machine, from the files run_firmware_image.sh
wrote: the BMC messages as ipmi_sim received them (PEI's handshake before DXE's messages), what the
PEI adapter's silicon initialisation saw of the hook table, the tokens and the board-flags HOB as
DXE sees them, QEMU's PCI Express functions as lspci decodes the dumps taken before and after ready
to boot, the EBDA tables, both FADTs as iasl disassembles them, the whole SMBIOS table before and
after pruning as dmidecode reads it, and the Setup form calls the adapter reported. Prints one line
per failed check and exits 1 if there is any.
Usage: check_firmware_run.py WORK_DIR
The Linux run (target/q35-linux/check_linux_run.py) imports the checks, setting `work` itself.
"""
import json
import re
import struct
import subprocess
import sys
import uuid
from pathlib import Path

work = Path(sys.argv[1]) if __name__ == "__main__" else None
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


# The board's firmware talks to the BMC in this order: PEI's handshake when the IPMI transport PPI
# is installed (the early phase mark, the I2C register write, item 0x51 written 1 and read back),
# the item confirmed again when the silicon initialisation calls the board's IIO hook, then DXE's
# ready-to-boot messages (item 0x51 written 0, and half a second later the ready-to-boot mark).
PHASE_MARK_EARLY = "c0 70 df 00"
I2C_WRITE = "18 52 0d 62 00 0f 26"
ITEM_WRITE_ONE = "c0 70 c2 51 00 01 00"
ITEM_READ_BACK = "c0 70 c3 51 00 00 00"
ITEM_WRITE_ZERO = "c0 70 c2 51 00 00 00"
PHASE_MARK_READY = "c0 70 df 01"


def check_bmc():
    received = bmc_messages()
    messages = [message for _, message in received]
    i2c_writes = 0
    while i2c_writes < len(messages) - 1 and messages[1 + i2c_writes] == I2C_WRITE:
        i2c_writes += 1
    expected_pei = [PHASE_MARK_EARLY] + [I2C_WRITE] * max(i2c_writes, 1) + [ITEM_WRITE_ONE, ITEM_READ_BACK] * 2
    expected = expected_pei + [ITEM_WRITE_ZERO, PHASE_MARK_READY]
    if check(messages == expected and i2c_writes <= 5,
             f"ipmi_sim received {messages}; expected PEI's handshake and the hook's confirmation, then DXE's two "
             f"messages: {expected}"):
        gap = received[-1][0] - received[-2][0]
        check(gap >= 0.5, f"the ready-to-boot mark followed the item write after {gap:.3f} s; expected at least 0.5 s")
    answers = bmc_answers()
    check(answers.count("c4 70 00 01 00 00") == 2,
          f"the BMC's answers {answers}: the read-backs of item 0x51 should have confirmed the value 1 twice")


def pei_report():
    """The PEI adapter's lines, without their prefix."""
    return [line[len("QemuPeiAdapter: "):] for line in debug_lines() if line.startswith("QemuPeiAdapter: ")]


def debug_lines():
    return (work / "debug.log").read_text(errors="replace").splitlines()


def check_pei():
    lines = pei_report()
    text = "\n".join(lines)
    check("done" in lines, f"the PEI adapter did not finish: {lines[-5:]}")
    check(not any("failed" in line for line in lines), f"PEI adapter steps failed: {[l for l in lines if 'failed' in l]}")
    # The fixed answers of the other hooks, into buffers the stand-in filled with 0xA5: exactly the
    # bytes each hook owns are written.
    for pattern, what in ((r"^slot 0 returned 0x0$", "slot 0 answers false"),
                          (r"^slot 3 returned 0x0 settings 01,1b,01,01,a5,a5,a5,a5 enable 01,a5,a5,a5$", "slot 3 writes 01 1B 01 01 and 1"),
                          (r"^slot 4 returned 0x1$", "slot 4 answers true"),
                          (r"^slot 5 returned 0x1 count 6 table 00,03,01,00,00,00,3f,34,39,2e,3f,00,03,02,00,00,00,3f,35,39,2f,3f,"
                           r"00,03,04,00,00,00,3f,35,34,2a,3f,01,03,01,00,00,00,3f,35,37,2d,3f,01,03,02,00,00,00,3f,34,3a,2f,3f,"
                           r"01,03,04,00,00,00,3f,37,32,2a,3f$", "slot 5 points at the six socket links"),
                          (r"^slot 6 returned 0x0 settings 01,01,01,01,01,a5,a5,a5$", "slot 6 writes five ones")):
        check(re.search(pattern, text, re.M), f"the hook table as the silicon initialisation found it: {what} did not hold")
    # The silicon initialisation called slot 7 with all ten split codes unset and got the board's
    # policy back: socket 0's port group 1 split x8x8, every other code the x16 default.
    after = re.search(r"^split codes after (.*)$", text, re.M)
    check(after and after.group(1).startswith("socket0=04,03,04,04,04 socket1=04,04,04,04,04"),
          f"the split codes after slot 7: {after.group(1) if after else 'not reported'}")
    check(re.search(r"^slot 7 returned 0x0+$", text, re.M), "slot 7 did not return success")
    check(re.search(r"^record outside the split codes unchanged$", text, re.M),
          "slot 7 wrote outside the ten split codes of sockets 0 and 1")
    token_sets = re.findall(r"^token set (\d+) = (0x[0-9a-f]+)$", text, re.M)
    check([(int(n), int(v, 16)) for n, v in token_sets] == [(123, 0x110000), (124, 0x210000), (125, 0x220000), (126, 0)],
          f"the tokens PEI's hook wrote, in order: {token_sets}")
    # The module asks for 25 bytes; the PEI core rounds a HOB's length up to a multiple of 8.
    check(re.search(r"^board flags HOB length 32 data 0x00$", text, re.M), "PEI's board-flags HOB is not one of 32 bytes holding 0")


def hobs():
    """(type, bytes) of every HOB in the list DXE was handed."""
    data, found, offset = (work / "hob-list.bin").read_bytes(), [], 0
    while offset + 8 <= len(data):
        kind, length = struct.unpack_from("<HH", data, offset)
        if kind == 0xFFFF or length < 8:
            break
        found.append((kind, data[offset:offset + length]))
        offset += length
    return found


def guid_bytes(text):
    return uuid.UUID(text).bytes_le


BOARD_FLAGS_HOB = guid_bytes("8437D8F7-A0E3-4F34-B597-38D4D13C4C2B")
BOARD_TOKEN_HOB = guid_bytes("15482F4B-E881-46AF-8F61-F71E09F68974")


def check_dxe_view_of_pei():
    guid_hobs = [hob for kind, hob in hobs() if kind == 4]
    flags = [hob for hob in guid_hobs if hob[8:24] == BOARD_FLAGS_HOB]
    check(len(flags) == 1 and len(flags[0]) >= 25 and flags[0][24] == 0,
          f"DXE's HOB list holds {len(flags)} board-flags HOBs {[hob.hex() for hob in flags]}; expected one whose byte is 0")
    tokens = [hob for hob in guid_hobs if hob[8:24] == BOARD_TOKEN_HOB]
    if check(len(tokens) == 1, f"DXE's HOB list holds {len(tokens)} board-token HOBs; expected one"):
        entries = {number: (size, value) for number, size, value in struct.iter_unpack("<IIQ", tokens[0][24:24 + (len(tokens[0]) - 24) // 16 * 16])}
        seen = {number: entries.get(number) for number in (123, 124, 125, 126)}
        check(seen == {123: (4, 0x110000), 124: (4, 0x210000), 125: (4, 0x220000), 126: (4, 0)},
              f"tokens 123 to 126 as DXE finds them: {seen}")
    board = json.loads((work / "board.json").read_text())
    served = {number: board["tokens"].get(str(number)) for number in (123, 124, 125, 126)}
    check(served == {123: "0x00110000", 124: "0x00210000", 125: "0x00220000", 126: "0x00000000"},
          f"tokens 123 to 126 as the DXE adapter serves them to the driver: {served}")


def check_smm():
    # The firmware's SMM core loaded the adapter's MM driver and then the board's into SMRAM; the
    # board's registered S5 entry, the power button and software SMI 0x18, in that order, each once.
    lines = [line[len("QemuMmAdapter: "):] for line in debug_lines() if line.startswith("QemuMmAdapter: ")]
    check(not any("failed" in line for line in lines), f"MM adapter steps failed: {[l for l in lines if 'failed' in l]}")
    board = [line for line in lines if line in ("Sx handler registered for S5 entry", "power-button handler registered for entry",
                                                "software SMI 0x18 registered")]
    check(board == ["Sx handler registered for S5 entry", "power-button handler registered for entry", "software SMI 0x18 registered"],
          f"the SMM driver's registrations, in order: {board}")
    check(any(line.startswith("SMRAM 0x") for line in lines), "the MM adapter reported no SMRAM range")


def bmc_answers():
    lines = [line.strip() for line in (work / "ipmi_sim.log").read_bytes().decode(errors="replace").split("\n")]
    # An answer frame: sequence, netfn/LUN, command, completion code, data, checksum, end marker 0xA0.
    return [" ".join(lines[i + 1].split()[1:-2]) for i, line in enumerate(lines[:-1])
            if line.startswith("Raw serial send:") and len(lines[i + 1].split()) >= 6]


# The hub's root port and the stack's, and everything below them, are the driver's to quiesce.
QUIESCED = ["00:1c.0", "01:00.0", "02:00.0", "02:01.0", "02:02.0", "03:00.0", "05:00.0", "40:00.0", "41:00.0"]
ROOT_PORTS = ["00:1c.0", "40:00.0"]
BRIDGES = ["00:1c.0", "01:00.0", "02:00.0", "02:01.0", "02:02.0", "40:00.0"]
PORTS = ["00:1c.0", "00:1c.1", "02:00.0", "02:01.0", "02:02.0", "40:00.0", "40:01.0"]
# Function 1 of the hub's device and the stack bus's second root port: no walk starts there.
LEFT_ALONE = ["00:1c.1", "40:01.0"]


# Where the run injects an uncorrectable error through QEMU's monitor once error reporting is on:
# the endpoint below the stack's root port and the one below the switch's first downstream port.
INJECTED = ["41:00.0", "03:00.0"]
# Status register bits that record errors: parity, signaled and received aborts, system error.
STATUS_ERRORS = 0xF900


def status_register(path):
    """The 16-bit status register of every function in an lspci -xxxx dump."""
    registers, current = {}, None
    for line in path.read_text().splitlines():
        if (match := re.match(r"^(?:0000:)?([0-9a-f]{2}:[0-9a-f]{2}\.[0-7]) ", line)):
            current = match.group(1)
        elif current and line.startswith("00: "):
            data = bytes.fromhex(line[4:])
            registers[current] = data[6] | data[7] << 8
    return registers


def check_pci(bridge_control=True):
    """bridge_control=False where the dump after is an operating system's that sets Bridge Control itself."""
    before, after = lspci_functions("pci-before.lspci"), lspci_functions("pci.lspci")
    for address in QUIESCED + LEFT_ALONE:
        if not check(address in after and address in before, f"{address} is missing from the dumps"):
            return
    # The driver writes the command register's 32 bits with the status half as read: that clears
    # the error bits the injection left pending, where a 16-bit write of the command alone would not.
    status_before, status_after = status_register(work / "pci-before.lspci"), status_register(work / "pci.lspci")
    for address in INJECTED:
        check(status_before.get(address, 0) & STATUS_ERRORS, f"{address}: no error pending in its status register before "
              f"ready to boot ({status_before.get(address, 0):#06x}); the injection did not land")
    for address in QUIESCED:
        check(status_after.get(address, 0) & STATUS_ERRORS == 0,
              f"{address}: status register {status_after.get(address, 0):#06x} still records errors after ready to boot")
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
    for address in BRIDGES if bridge_control else []:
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
    bda = (work / "bios-data-area.bin").read_bytes()
    start = struct.unpack_from("<H", bda, 0x0E)[0] * 16
    base_memory_kib = struct.unpack_from("<H", bda, 0x13)[0]
    top = next((int(m.group(1), 16) + 0x400 for line in debug_lines()
                if (m := re.match(r"^QemuPlatformAdapter: EBDA of 1 KiB at ([0-9a-f]+),", line))), None)
    # The EBDA began as 1 KiB below its top and grew down by the driver's two 1 KiB areas; the
    # segment at 0x40E, the base memory size at 0x413 and the EBDA's size byte must all say so.
    check(top is not None and start == top - 3 * 1024 and ebda[0] == 3 and base_memory_kib * 1024 == start,
          f"the BIOS data area puts the EBDA at {start:#x} with base memory {base_memory_kib} KiB and the EBDA's size byte "
          f"says {ebda[0]} KiB; expected 3 KiB ending at the EBDA's top {top:#x}" if top else "the adapter reported no EBDA")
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


def acpi_tables(signature):
    """{address: bytes} of every table of that signature the boot option found."""
    return {int(path.stem.rsplit("-", 1)[1], 16): path.read_bytes() for path in work.glob(f"acpi-{signature}-*.bin")}


def check_fadt():
    # The adapter left two FADTs with both button flags clear: the firmware's own, which the RSDT
    # lists, and a copy above 4 GiB, which only the XSDT lists.
    rsdp = next(iter(acpi_tables("rsdp").values()))
    xsdt_address = struct.unpack_from("<Q", rsdp, 24)[0]
    check(xsdt_address >= 1 << 32, f"the XSDT is at {xsdt_address:#x}; the adapter should have moved it above 4 GiB")
    fadts = acpi_tables("FACP")
    high = [address for address in fadts if address >= 1 << 32]
    low = [address for address in fadts if address < 1 << 32]
    if not check(len(high) == 1 and len(low) == 1, f"FADTs at {[hex(a) for a in fadts]}; expected one below 4 GiB and one above"):
        return
    for address, before_name, boot_name in ((low[0], "fadt-before.bin", "fadt-at-boot-start.bin"),
                                            (high[0], "fadt-high-before.bin", "fadt-high-at-boot-start.bin")):
        before, fadt = (work / before_name).read_bytes(), fadts[address]
        where = f"the FADT at {address:#x}"
        # Untouched through ready to boot: the driver edits it only once the boot option starts.
        check((work / boot_name).read_bytes() == before,
              f"{where} changed between ready to boot and the start of the boot option; the driver edits it only when a boot starts")
        check_fadt_edit(before, fadt, where)


def check_fadt_edit(before, fadt, where):
    """The driver's edit of one FADT, from the table before ready to boot to the one a boot finds."""
    flags_before, flags = struct.unpack_from("<I", before, 112)[0], struct.unpack_from("<I", fadt, 112)[0]
    check(flags_before & 0x30 == 0, f"{where} had button flags {flags_before & 0x30:#x} before the driver ran; the adapter clears both")
    check(sum(fadt) % 256 == 0, f"{where}: the checksum does not sum to 0")
    check(flags == flags_before | 0x30,
          f"{where}: flags went from {flags_before:#x} to {flags:#x}; expected PWR_BUTTON and SLP_BUTTON added, nothing else")
    check(fadt[:9] + fadt[10:112] + fadt[116:] == before[:9] + before[10:112] + before[116:],
          f"{where} changed beyond its flags and checksum")
    (work / "facp.dat").write_bytes(fadt)
    run("iasl", "-d", "facp.dat", cwd=work)
    dsl = (work / "facp.dsl").read_text()
    check(re.search(r"Control Method Power Button \(V1\) : 1", dsl), f"iasl: {where}: the power button is not a control-method device")
    check(re.search(r"Control Method Sleep Button \(V1\) : 1", dsl), f"iasl: {where}: the sleep button is not a control-method device")
    check("Incorrect checksum" not in dsl and "should be" not in dsl, f"iasl: {where}: the checksum is wrong")


def smbios_records(path):
    """(handle, type, bytes) of every structure in a dmidecode dump, formatted area and strings."""
    data = path.read_bytes()[0x20:]
    records, offset = [], 0
    while offset + 4 <= len(data):
        kind, length, handle = struct.unpack_from("<BBH", data, offset)
        end = data.find(b"\0\0", offset + length)
        if end < 0:
            break
        records.append((handle, kind, data[offset:end + 2]))
        offset = end + 2
        if kind == 127:
            break
    return records


# What the driver's pruning takes away on this board: the I/O module's second slot (0x0904) and the
# additional information that refers to it (0x2800, 0x2802).
PRUNED = {0x0904, 0x2800, 0x2802}


def check_smbios():
    # The driver prunes when the trigger appears at the end of DXE: its deletions follow the trigger
    # and come before ready to boot.
    lines = debug_lines()
    marks = [index for index, line in enumerate(lines)
             if line in ("QemuPlatformAdapter: SMBIOS trigger installed", "QemuPlatformAdapter: ready to boot")]
    requests = [(index, match.group(1), match.group(2)) for index, line in enumerate(lines)
                if (match := re.match(r"^QemuPlatformAdapter: SMBIOS record (\w+) (removed|not removed)$", line))]
    check(len(marks) == 2 and requests and all(marks[0] < index < marks[1] for index, _, _ in requests),
          "the driver's SMBIOS deletions did not come between the trigger's installation and ready to boot")
    # Every deletion the driver asked for, failed ones included: exactly the pruned records, each once.
    asked = sorted((handle, outcome) for _, handle, outcome in requests)
    check(asked == [("0904", "removed"), ("2800", "removed"), ("2802", "removed")],
          f"the driver asked the SMBIOS edit protocol to delete {asked}; expected 0904, 2800 and 2802, each removed once")
    before, after = smbios_records(work / "smbios-before.bin"), smbios_records(work / "smbios.bin")
    expected = [record for record in before if record[0] not in PRUNED]
    check(len(before) > len(PRUNED) + 8 and {handle for handle, _, _ in before} >= PRUNED,
          f"the SMBIOS table before pruning holds {len(before)} records; the board's slot records are missing")
    if after != expected:
        gone = sorted({h for h, _, _ in before} - {h for h, _, _ in after})
        changed = [f"{h:#06x}" for (h, _, data) in after for (h2, _, data2) in before if h == h2 and data != data2]
        check(False, f"the SMBIOS table after pruning: records gone {[f'{h:#06x}' for h in gone]} (expected only "
                     f"{sorted(f'{h:#06x}' for h in PRUNED)}), records changed {changed}")
def check_smbios_with_dmidecode():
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


if __name__ == "__main__":
    for step in (check_bmc, check_pei, check_dxe_view_of_pei, check_smm, check_pci, check_ebda, check_fadt, check_smbios,
                 check_smbios_with_dmidecode, check_setup_forms):
        step()
    for failure in failures:
        print(f"check_firmware_run: {failure}", file=sys.stderr)
    sys.exit(1 if failures else 0)
