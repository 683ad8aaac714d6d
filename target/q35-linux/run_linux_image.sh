#!/usr/bin/env bash
# Boots Debian's Linux on the board's firmware image: the same q35 machine with SMM as the
# firmware's own run (target/uefi-x64/q35_machine.sh: the BMC, the devices, the injected errors),
# with 8 GiB of memory (the memory q35-memory.json describes), the kernel and the initramfs given
# to QEMU, which the firmware's boot manager starts as its boot. The initramfs's init prints what
# Linux finds to the serial console, asks the board's DIMM locator about each address of
# ADDRESSES through /dev/mem and SMI 0x18, and powers off. Linux is asked to leave the PCI Express
# ports' services (AER, hot-plug, PME) alone, so that the error reporting it sees is the
# firmware's. The sections of both consoles land in WORK_DIR as files, which check_linux_run.py
# reads.
# Usage: run_linux_image.sh QEMU FIRMWARE_IMAGE OVMF_VARS BMC_OEM_MODULE KERNEL INITRAMFS ADDRESSES BOARDSIM
#                           MEMORY_BOARD WORK_DIR SMI_REPLAY_SIMULATED MAILBOX_CASES
set -euo pipefail
qemu=$1 image=$2 vars_template=$3 bmc_oem_module=$4 kernel=$5 initramfs=$6 address_list=$7 boardsim=$8
memory_board=$9 work=${10} smi_replay_simulated=${11} mailbox_cases=${12}
here=$(cd "$(dirname "$0")" && pwd)
uefi_x64=$here/../uefi-x64
fail() {
  echo "run_linux_image: $*" >&2
  [ -f "$work/console.log" ] && tr -cd '\11\12\15\40-\176' < "$work/console.log" | tail -15 >&2
  [ -f "$work/debug.log" ] && tail -5 "$work/debug.log" >&2
  exit 1
}

rm -rf "$work" && mkdir -p "$work"
source "$uefi_x64/q35_machine.sh"
# A blank disk where the firmware's own run has its boot disk, so that the machine is the same
# (the same PCI functions at the same addresses) and the boot manager finds nothing else to boot;
# QEMU makes the kernel it is given the first boot device.
truncate -s 1M "$work/blank.img"
addresses=$(sed 's/#.*//' "$address_list" | awk 'NF {print $1}' | paste -sd,)

start_bmc "$bmc_oem_module"
q35_machine_arguments "$image" "$vars_template" "$work/blank.img" 8192
status=0
inject_errors &
injector=$!
SECONDS=0
timeout 120 "$qemu" "${q35_machine[@]}" -kernel "$kernel" -initrd "$initramfs" \
  -append "console=ttyS0 pcie_ports=compat panic=-1 dimm_addresses=$addresses" \
  > "$work/console.log" 2>&1 < /dev/null || status=$?
echo "run_linux_image: QEMU ran $SECONDS s"
kill "$injector" 2>/dev/null || true
wait "$injector" 2>/dev/null || true
stop_bmc

if grep -q '^Qemu[A-Za-z]*Adapter: .* failed' "$work/debug.log"; then fail "$(grep '^Qemu[A-Za-z]*Adapter: .* failed' "$work/debug.log" | head -3)"; fi
tr -d '\r' < "$work/console.log" | grep -q '^linux-run: powering off' || fail "Linux's init did not run to its end"
[ "$status" -eq 0 ] || fail "QEMU ended with status $status instead of powering off"
python3 "$uefi_x64/split_debug_log.py" "$work/debug.log" "$work"
python3 "$uefi_x64/split_debug_log.py" "$work/console.log" "$work"
python3 "$here/check_linux_run.py" "$work" "$boardsim" "$memory_board" "$address_list" "$smi_replay_simulated" "$mailbox_cases"
echo "Linux booted on the board's firmware image; what it finds of the firmware checks out"
