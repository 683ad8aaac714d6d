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

rm -rf "$work" && mkdir -p "$work/ipmi-state"
# The removable-media path the boot manager boots from a disk with no boot options of its own.
truncate -s 8M "$work/fat.img"
mformat -i "$work/fat.img" -v BOARD ::
mmd -i "$work/fat.img" ::/EFI ::/EFI/BOOT
mcopy -i "$work/fat.img" "$boot_application" ::/EFI/BOOT/BOOTX64.EFI
cp "$vars_template" "$work/vars.fd"

# The BMC: ipmi_sim with one management controller, its system interface on a local port that
# QEMU's external-BMC device connects to. -d logs every message it receives; its console must be a
# pipe (it polls standard input), held open until the end. The port is a free one; another program
# may take it first, so the one listening must be ipmi_sim's own socket, else a new port is tried.
cat > "$work/bmc.emu" <<EMU
mc_setbmc 0x20
mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02
mc_enable 0x20
EMU
mkfifo "$work/bmc-console"
bmc=
stop_bmc() {
  [ -n "$bmc" ] || return 0
  kill "$bmc" 2>/dev/null || true
  wait "$bmc" 2>/dev/null || true
  bmc=
}
trap stop_bmc EXIT
# Whether ipmi_sim listens on the port, on a socket of its own (matched by the socket's inode).
bmc_listens() {
  local inode
  inode=$(awk -v local="$(printf '0100007F:%04X' "$1")" '$2 == local && $4 == "0A" {print $10}' /proc/net/tcp)
  [ -n "$inode" ] && ls -l "/proc/$bmc/fd" 2>/dev/null | grep -q "socket:\[$inode\]"
}
start_bmc() {
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$work/lan.conf" <<CONF
name "board"
loadlib "$bmc_oem_module" ""
set_working_mc 0x20
  serial kcs 127.0.0.1 $port codec VM
CONF
  ipmi_sim -c "$work/lan.conf" -f "$work/bmc.emu" -s "$work/ipmi-state" -d < "$work/bmc-console" > "$work/ipmi_sim.log" 2>&1 &
  bmc=$!
  exec 3> "$work/bmc-console"
  # QEMU connects once at start and then only every 10 s: wait until the BMC listens (without
  # connecting to it, which would take its one system-interface connection).
  for _ in $(seq 100); do
    bmc_listens "$port" && return 0
    kill -0 "$bmc" 2>/dev/null || break
    sleep 0.1
  done
  stop_bmc
  exec 3>&-
  return 1
}
for _ in 1 2 3; do start_bmc && break; done
[ -n "$bmc" ] || { cat "$work/ipmi_sim.log" >&2; fail "ipmi_sim did not listen on a port of its own"; }

# The injection waits until the adapter says error reporting is on and it waits for errors.
inject_errors() {
  for _ in $(seq 1500); do
    grep -q '^QemuPlatformAdapter: waiting for injected errors' "$work/debug.log" 2>/dev/null && break
    sleep 0.1
  done
  python3 "$here/qemu_monitor.py" "$work/monitor.sock" "OK id:" \
    "pcie_aer_inject_error nic_stack COMP_ABORT" "pcie_aer_inject_error nic_switch COMP_ABORT" > "$work/monitor.log" 2>&1
}

status=0
inject_errors &
injector=$!
# Native PCI Express hot-plug, so that slots report presence and links their state. Endpoints carry
# no option ROM, so the boot manager tries no network boot before the disk.
timeout 170 "$qemu" -machine q35,smm=on,accel=tcg -m 6144 -smp 1 \
  -global driver=cfi.pflash01,property=secure,value=on \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$image" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -drive if=none,id=disk0,format=raw,file="$work/fat.img" -device virtio-blk-pci,drive=disk0,bootindex=0 \
  -nic none -global ICH9-LPC.acpi-pci-hotplug-with-bridge-support=off \
  -device pcie-root-port,id=hub,bus=pcie.0,chassis=1,slot=1,addr=0x1c,multifunction=on \
  -device pcie-root-port,id=side,bus=pcie.0,chassis=2,slot=2,addr=0x1c.1 \
  -device x3130-upstream,id=up1,bus=hub \
  -device xio3130-downstream,id=dn1,bus=up1,chassis=3,slot=3 \
  -device e1000e,id=nic_switch,bus=dn1,romfile= \
  -device xio3130-downstream,id=dn2,bus=up1,chassis=4,slot=4 \
  -device xio3130-downstream,id=dn3,bus=up1,chassis=8,slot=8 \
  -device e1000e,bus=dn3,romfile= \
  -device pxb-pcie,id=stack,bus_nr=0x40,bus=pcie.0,addr=0x10 \
  -device pcie-root-port,id=rp1,bus=stack,chassis=5,slot=5,addr=0x0 \
  -device e1000e,id=nic_stack,bus=rp1,romfile= \
  -device pcie-root-port,id=rp2,bus=stack,chassis=6,slot=6,addr=0x1 \
  -chardev socket,id=ipmi0,host=127.0.0.1,port="$port",reconnect=10 \
  -device ipmi-bmc-extern,id=bmc0,chardev=ipmi0 -device isa-ipmi-kcs,bmc=bmc0 \
  -monitor unix:"$work/monitor.sock",server=on,wait=off \
  -debugcon file:"$work/debug.log" -global isa-debugcon.iobase=0x402 \
  -nographic -no-reboot > "$work/console.log" 2>&1 < /dev/null || status=$?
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
