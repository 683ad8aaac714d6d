#!/usr/bin/env python3
"""Checks, from Linux's side and with the field's tools, what the board's firmware left, from the
files run_linux_image.sh wrote: the firmware's dumps of this boot from its debug console
(pci-before.lspci, smbios-before.bin, fadt-high-before.bin, debug.log) and what Linux's init read
(pci.lspci, ebda.bin, bios-data-area.bin, smbios.bin, acpi-*.bin, dimm-locate.json). The checks of
the firmware's own run are imported and held against Linux's view: the quiesce as lspci -F decodes
Linux's configuration dump (except Bridge Control, which Linux sets itself), the EBDA tables, the
SMBIOS table after pruning (dmidecode), and Linux's FADT (iasl); then the boot manager's moments the
DXE adapter marked, and dimm-locate's answers through the real SMI against boardsim's for the same
memory and addresses. Prints one line per failed check and exits 1 if there is any.
Then the SMI mailbox cases (the fuzz corpus and the run's attacks) as Linux placed them through the
real SMI, line for line against smi-replay-simulated on the same memory description; two clients
asking at once; a client asking while a hostile process keeps overwriting the block; and a last
client asking alone afterwards.
Usage: check_linux_run.py WORK_DIR BOARDSIM MEMORY_BOARD ADDRESS_LIST SMI_REPLAY_SIMULATED MAILBOX_CASES
"""
import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "uefi-x64"))
import check_firmware_run as firmware  # noqa: E402

work, boardsim, memory_board, address_list = Path(sys.argv[1]), sys.argv[2], sys.argv[3], Path(sys.argv[4])
# Each address with the answer the board's rules give, as the list states it (not the firmware's
# nor the simulator's, which run the same driver sources and would share a fault).
listed = [line.split("#", 1)[0].split() for line in address_list.read_text().splitlines()]
listed = [fields for fields in listed if fields]
addresses = [fields[0] for fields in listed]
stated = {int(fields[0], 16): fields[1] for fields in listed}
smi_replay_simulated, mailbox_cases = sys.argv[5], Path(sys.argv[6])
firmware.work = work
check = firmware.check


def check_boot_moments():
    # With -kernel the firmware's boot manager starts the kernel itself; the adapter marks ready to
    # boot, and the before-boot protocol (on which the driver sets the FADT's flags) once the boot
    # manager loads the image it boots.
    lines = firmware.debug_lines()
    ready = "QemuPlatformAdapter: ready to boot"
    before_boot = "QemuPlatformAdapter: before-boot protocol installed"
    if check(ready in lines, "the DXE adapter never saw ready to boot"):
        after = [line for line in lines[lines.index(ready):] if line.startswith("QemuPlatformAdapter: ")]
        check(before_boot in after, "the DXE adapter did not install the before-boot protocol after ready to boot (no image "
              f"was loaded after it); its last line: {after[-1]!r}")


def check_fadt():
    # Linux takes the FADT the XSDT lists, the copy above 4 GiB: the driver's edit must be there.
    fadts = sorted(work.glob("acpi-FACP-*.bin"))
    if not check(len(fadts) == 1, f"Linux lists FADTs {[path.name for path in fadts]}; expected one"):
        return
    address = int(fadts[0].stem.rsplit("-", 1)[1], 16)
    where = f"Linux's FADT at {address:#x}"
    check(address >= 1 << 32, f"{where}: Linux should have taken the XSDT's copy above 4 GiB")
    firmware.check_fadt_edit((work / "fadt-high-before.bin").read_bytes(), fadts[0].read_bytes(), where)


def check_dimm_locate():
    answers_file = work / "dimm-locate.json"
    console = (work / "console.log").read_text(errors="replace").replace("\r", "").splitlines()
    said = [line for line in console if line.startswith("linux-run: ")]
    if not check(answers_file.exists() and answers_file.read_text().strip(), f"dimm-locate printed no answers: {said}"):
        return
    linux = json.loads(answers_file.read_text())
    simulated = json.loads(subprocess.run([boardsim, "locate", "--board", memory_board, "--json", *addresses],
                                          capture_output=True, text=True, check=True).stdout)
    check(len(linux) == len(addresses), f"dimm-locate answered {len(linux)} of {len(addresses)} addresses")
    for on_linux in linux:
        want = stated.get(on_linux["address"])
        got = on_linux["label"] if on_linux["status"] == 0 else f"0x{on_linux['status']:08X}"
        check(got == want, f"dimm-locate on Linux, address {on_linux['address']:#x}: {got}; the board's rules give {want}")
    for on_linux, in_boardsim in zip(linux, simulated):
        check(on_linux == in_boardsim,
              f"dimm-locate on Linux, address {on_linux['address']:#x}: {answer(on_linux)}; boardsim: {answer(in_boardsim)}")


def boardsim_answers():
    return json.loads(subprocess.run([boardsim, "locate", "--board", memory_board, "--json", *addresses],
                                     capture_output=True, text=True, check=True).stdout)


def check_smi_replay():
    replayed = work / "smi-replay.txt"
    if not check(replayed.exists(), "Linux printed no SMI mailbox replay"):
        return
    on_linux = [line for line in replayed.read_text().splitlines() if line.strip()]
    cases = sorted(str(path) for path in mailbox_cases.iterdir())
    simulated = subprocess.run([smi_replay_simulated, memory_board, *cases], capture_output=True, text=True, check=True)
    in_simulator = [line for line in simulated.stdout.splitlines() if line.strip()]
    check(len(on_linux) == len(cases), f"Linux replayed {len(on_linux)} of the {len(cases)} mailbox cases: {on_linux[-3:]}")
    for linux_line, simulated_line in zip(on_linux, in_simulator):
        check(linux_line == simulated_line, f"the mailbox case differs: Linux: {linux_line}; simulator: {simulated_line}")
    # The attacks' outcomes as the handler's rules give them (make_attack_cases.py states each): the
    # block's Status and Label after the SMI, or that the case cannot be placed.
    expected = json.loads(mailbox_cases.with_name("attack-expectations.json").read_text())
    outcomes = {line.split()[0]: line for line in on_linux}
    for name, want in expected.items():
        line = outcomes.get(name, "")
        if want == "cannot be placed":
            check(" skipped: " in line, f"the attack {name} should not be placeable here: {line}")
            continue
        if not check(" after " in line, f"the attack {name} did not run: {line}"):
            continue
        block = bytes.fromhex(line.split(" after ", 1)[1])
        status, label = int.from_bytes(block[16:20], "little"), block[24:34]
        check([f"0x{status:08X}", label.hex()] == [want["status"], want["label"].encode("latin-1").hex()],
              f"the attack {name}: Status 0x{status:08X} Label {label!r}; expected {want}")


def check_clients():
    expected = boardsim_answers()
    for name in ("first", "second", "after"):
        path = work / f"dimm-locate-{name}.json"
        if check(path.exists(), f"Linux printed no answers of the {name} client"):
            check(json.loads(path.read_text()) == expected, f"the {name} client's answers differ from boardsim's")
    raced = work / "dimm-locate-raced.json"
    if check(raced.exists(), "Linux printed no answers of the client raced by a hostile writer"):
        # The raced client asks for every address twice, on the other processor than the writer's.
        raced_answers = json.loads(raced.read_text())
        check(any(got["status"] == 0xFFFFFFFE for got in raced_answers),
              "the hostile writer never overwrote the block while the client asked: nothing was raced")
        for got, want in zip(raced_answers, expected + expected):
            check(got == want or got["status"] == 0xFFFFFFFE,
                  f"raced by a hostile writer, address {want['address']:#x} got {answer(got)}; expected {answer(want)} "
                  f"or REQUEST_OVERWRITTEN")


def answer(entry):
    if entry["label"] is None:
        return entry["status_name"]
    return (f"{entry['label']} (socket {entry['socket']}, controller {entry['controller']}, channel {entry['channel']}, "
            f"dimm {entry['dimm']})")


# Linux 6.1 sets SERR# forwarding in every bridge it enumerates: Bridge Control is Linux's by then.
firmware.check_pci(bridge_control=False)
for step in (firmware.check_ebda, firmware.check_smbios, firmware.check_smbios_with_dmidecode,
             check_boot_moments, check_fadt, check_dimm_locate, check_smi_replay, check_clients):
    step()
for failure in firmware.failures:
    print(f"check_linux_run: {failure}", file=sys.stderr)
sys.exit(1 if firmware.failures else 0)
