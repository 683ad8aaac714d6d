#!/usr/bin/env bash
# Boots the board's firmware image (OVMF's SMM build with BoardHooksPei, BoardHooksDxe and the q35
# adapter's images in its own volumes) on q35 with SMM under TCG, more than 4 GiB of memory, the
# board's parts as QEMU has them and an external BMC on KCS served by OpenIPMI's ipmi_sim with the board BMC's OEM items. The
# firmware's own cores dispatch the modules; its boot manager signals ready to boot and starts the
# one boot option, BoardBootDump on the disk, which dumps what the firmware left to the debug
# console and powers the machine off. The topology: a root port at the hub's place (00:1c.0) with a
# switch below (two downstream ports with an endpoint each, one empty hot-plug slot), a PCI Express
# expander bridge whose root bus stands in for socket 0's IIO stack (a root port at device 0 with an
# endpoint; a second root port on each root bus where no walk starts). Once the adapter has switched
# error reporting on, an uncorrectable error is injected through QEMU's monitor into the endpoint
# below the stack's root port and the one below the switch, so that status bits are pending where
# the driver must clear them. The dumps land in WORK_DIR as files.
# Usage: run_firmware_image.sh QEMU FIRMWARE_IMAGE OVMF_VARS BOOT_APPLICATION BMC_OEM_MODULE WORK_DIR
set -euo pipefail
qemu=$1 image=$2 vars_template=$3 boot_application=$4 bmc_oem_module=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "run_firmware_image: $*" >&2
  [ -f "$work/console.log" ] && tr -cd '\11\12\15\40-\176' < "$work/console.log" | tail -15 >&2
  [ -f "$work/debug.log" ] && tail -5 "$work/debug.log" >&2
  exit 1
}

rm -rf "$work" && mkdir -p "$work"
source "$here/q35_machine.sh"
# The removable-media path the boot manager boots from a disk with no boot options of its own.
truncate -s 8M "$work/fat.img"
mformat -i "$work/fat.img" -v BOARD ::
mmd -i "$work/fat.img" ::/EFI ::/EFI/BOOT
mcopy -i "$work/fat.img" "$boot_application" ::/EFI/BOOT/BOOTX64.EFI

start_bmc "$bmc_oem_module"
q35_machine_arguments "$image" "$vars_template" "$work/fat.img" 6144 0
status=0
inject_errors &
injector=$!
timeout 170 "$qemu" "${q35_machine[@]}" > "$work/console.log" 2>&1 < /dev/null || status=$?
kill "$injector" 2>/dev/null || true
wait "$injector" 2>/dev/null || true

# Everything the BMC received is in its log once it has ended.
stop_bmc
if grep -q '^Qemu[A-Za-z]*Adapter: .* failed' "$work/debug.log"; then fail "$(grep '^Qemu[A-Za-z]*Adapter: .* failed' "$work/debug.log" | head -3)"; fi
grep -q '^BoardBootDump: powering off' "$work/debug.log" || fail "the boot option did not run to its end"
[ "$status" -eq 0 ] || fail "QEMU ended with status $status instead of powering off"
python3 "$here/split_debug_log.py" "$work/debug.log" "$work"
python3 "$here/check_firmware_run.py" "$work"
echo "the board's firmware image booted on q35 with SMM; what it left checks out"
