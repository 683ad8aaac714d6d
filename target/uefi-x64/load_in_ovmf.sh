#!/usr/bin/env bash
# Boots open UEFI firmware (Debian's OVMF) on QEMU's q35 machine under TCG, has its shell load the
# driver image from a FAT disk and power the machine off, and checks that the firmware's loader took
# the image and the driver's entry returned EFI_SUCCESS.
# Usage: load_in_ovmf.sh QEMU OVMF_CODE OVMF_VARS IMAGE WORK_DIR
set -euo pipefail
qemu=$1 code=$2 vars_template=$3 image=$4 work=$5
name=$(basename "$image")
rm -rf "$work" && mkdir -p "$work"
truncate -s 8M "$work/fat.img"
mformat -i "$work/fat.img" -v BOARD ::
printf 'load fs0:\\%s\r\nreset -s\r\n' "$name" > "$work/startup.nsh"
mcopy -i "$work/fat.img" "$image" "$work/startup.nsh" ::
cp "$vars_template" "$work/vars.fd"
status=0
timeout 120 "$qemu" -machine q35,accel=tcg -m 256 -smp 1 \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive if=none,id=disk0,format=raw,file="$work/fat.img" -device virtio-blk-pci,drive=disk0 \
  -nic none -debugcon file:"$work/debug.log" -global isa-debugcon.iobase=0x402 \
  -nographic -no-reboot > "$work/console.log" 2>&1 < /dev/null || status=$?
# The console carries the shell's escape sequences; the lines themselves are plain.
if ! grep -aq "Image 'FS0:\\\\$name' loaded at [0-9A-F]* - Success" "$work/console.log"; then
  echo "load_in_ovmf: the firmware did not load $name with success (QEMU exit $status); its console:" >&2
  tr -cd '\11\12\15\40-\176' < "$work/console.log" | tail -20 >&2
  exit 1
fi
[ "$status" -eq 0 ] || { echo "load_in_ovmf: QEMU ended with status $status instead of powering off" >&2; exit 1; }
echo "$name loaded by OVMF on q35; its entry returned EFI_SUCCESS"
