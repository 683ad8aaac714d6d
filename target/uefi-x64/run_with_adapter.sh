#!/usr/bin/env bash
# Boots OVMF on q35 under TCG with PCI Express root ports (hot-plug slots), a switch and an endpoint,
# loads the board's DXE driver and then the q35 platform adapter, which dumps every PCI function's
# configuration space to the debug console and powers the machine off. Checks that both images ran,
# that the machine powered off, and that lspci reads the dump as QEMU's hierarchy.
# Usage: run_with_adapter.sh QEMU OVMF_CODE OVMF_VARS DRIVER ADAPTER WORK_DIR
set -euo pipefail
qemu=$1 code=$2 vars_template=$3 driver=$4 adapter=$5 work=$6
fail() { echo "run_with_adapter: $*" >&2; tr -cd '\11\12\15\40-\176' < "$work/console.log" | tail -15 >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work"
truncate -s 8M "$work/fat.img"
mformat -i "$work/fat.img" -v BOARD ::
printf 'load fs0:\\%s\r\nload fs0:\\%s\r\nreset -s\r\n' "$(basename "$driver")" "$(basename "$adapter")" > "$work/startup.nsh"
mcopy -i "$work/fat.img" "$driver" "$adapter" "$work/startup.nsh" ::
cp "$vars_template" "$work/vars.fd"
status=0
# Native PCI Express hot-plug, so that slots report presence and links their state. The endpoint
# carries no option ROM, so the boot manager tries no network boot before the shell.
timeout 150 "$qemu" -machine q35,accel=tcg -m 256 -smp 1 \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive if=none,id=disk0,format=raw,file="$work/fat.img" -device virtio-blk-pci,drive=disk0 \
  -nic none -global ICH9-LPC.acpi-pci-hotplug-with-bridge-support=off \
  -device pcie-root-port,id=rp1,bus=pcie.0,chassis=1,slot=1,addr=0x10 \
  -device pcie-root-port,id=rp2,bus=pcie.0,chassis=2,slot=2,addr=0x11 \
  -device x3130-upstream,id=up1,bus=rp2 \
  -device xio3130-downstream,id=dn1,bus=up1,chassis=3,slot=3 \
  -device e1000e,bus=dn1,romfile= \
  -debugcon file:"$work/debug.log" -global isa-debugcon.iobase=0x402 \
  -nographic -no-reboot > "$work/console.log" 2>&1 < /dev/null || status=$?

grep -aq "Image 'FS0:\\\\$(basename "$driver")' loaded at [0-9A-F]* - Success" "$work/console.log" ||
  fail "the firmware did not load $(basename "$driver") with success"
grep -q '^QemuPlatformAdapter: powering off' "$work/debug.log" || fail "the adapter did not run to its end"
[ "$status" -eq 0 ] || fail "QEMU ended with status $status instead of powering off"

sed -n '/^=== pci ===$/,/^=== end ===$/p' "$work/debug.log" | sed '1d;$d' > "$work/pci.lspci"
listing=$(lspci -F "$work/pci.lspci" -n 2>/dev/null)
for id in 8086:29c0 1b36:000c 104c:8232 104c:8233 8086:10d3; do
  grep -q " $id" <<<"$listing" || { echo "$listing" >&2; fail "lspci finds no $id in the adapter's dump"; }
done
[ "$(grep -c ' 1b36:000c' <<<"$listing")" -eq 2 ] || fail "expected both root ports in the dump"
decoded=$(lspci -F "$work/pci.lspci" -vvv 2>/dev/null)
grep -q 'Advanced Error Reporting' <<<"$decoded" || fail "lspci decodes no AER capability from the dump"
echo "OVMF on q35 ran $(basename "$driver") and the adapter; lspci reads its dump of $(grep -c . <<<"$listing") functions"
