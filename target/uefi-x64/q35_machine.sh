# The q35 machine both runs of the board's firmware image boot (sourced by run_firmware_image.sh and
# target/q35-linux/run_linux_image.sh), so that both boot the same machine: the BMC (OpenIPMI's
# ipmi_sim with the board BMC's OEM items), QEMU's devices, and the errors injected once the adapter
# has switched error reporting on. The caller sets `work` (the run's folder) and defines `fail`.
q35_machine_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The BMC: ipmi_sim with one management controller, its system interface on a local port that
# QEMU's external-BMC device connects to. -d logs every message it receives; its console must be a
# pipe (it polls standard input), held open until the end. The port is a free one; another program
# may take it first, so the one listening must be ipmi_sim's own socket, else a new port is tried.
# Sets `port`; stop_bmc ends it (on exit too).
bmc=
stop_bmc() {
  [ -n "$bmc" ] || return 0
  kill "$bmc" 2>/dev/null || true
  wait "$bmc" 2>/dev/null || true
  bmc=
}
# Whether ipmi_sim listens on the port, on a socket of its own (matched by the socket's inode).
bmc_listens() {
  local inode
  inode=$(awk -v local="$(printf '0100007F:%04X' "$1")" '$2 == local && $4 == "0A" {print $10}' /proc/net/tcp)
  [ -n "$inode" ] && ls -l "/proc/$bmc/fd" 2>/dev/null | grep -q "socket:\[$inode\]"
}
try_start_bmc() {
  local oem_module=$1
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$work/lan.conf" <<CONF
name "board"
loadlib "$oem_module" ""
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
# Usage: start_bmc BMC_OEM_MODULE
start_bmc() {
  mkdir -p "$work/ipmi-state"
  cat > "$work/bmc.emu" <<EMU
mc_setbmc 0x20
mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02
mc_enable 0x20
EMU
  mkfifo "$work/bmc-console"
  trap stop_bmc EXIT
  for _ in 1 2 3; do try_start_bmc "$1" && return 0; done
  cat "$work/ipmi_sim.log" >&2
  fail "ipmi_sim did not listen on a port of its own"
}

# Once the adapter says error reporting is on and it waits for errors, an uncorrectable error into
# the endpoint below the stack's root port and the one below the switch, so that status bits are
# pending where the driver must clear them. Run in the background while QEMU runs.
inject_errors() {
  for _ in $(seq 1500); do
    grep -q '^QemuPlatformAdapter: waiting for injected errors' "$work/debug.log" 2>/dev/null && break
    sleep 0.1
  done
  python3 "$q35_machine_dir/qemu_monitor.py" "$work/monitor.sock" "OK id:" \
    "pcie_aer_inject_error nic_stack COMP_ABORT" "pcie_aer_inject_error nic_switch COMP_ABORT" > "$work/monitor.log" 2>&1
}

# QEMU's arguments for the machine, into the array q35_machine: q35 with SMM under TCG, the image
# as secure code flash with a writable copy of the variable store, a virtio disk (with a boot index
# when given one), the board's parts, the BMC on KCS at `port`, the monitor the injection talks to, and the
# debug console (port 0x402) into debug.log. The topology: a root port at the hub's place (00:1c.0)
# with a switch below (two downstream ports with an endpoint each, one empty hot-plug slot), a PCI
# Express expander bridge whose root bus stands in for socket 0's IIO stack (a root port at device 0
# with an endpoint; a second root port on each root bus where no walk starts). Native PCI Express
# hot-plug, so that slots report presence and links their state. Endpoints carry no option ROM, so
# the boot manager tries no network boot. Two processors, so that an operating system's processes
# really run beside one another and beside an SMI (the firmware's SMM rendezvous included).
# Usage: q35_machine_arguments FIRMWARE_IMAGE OVMF_VARS DISK_IMAGE MEMORY_MIB [DISK_BOOT_INDEX]
q35_machine_arguments() {
  cp "$2" "$work/vars.fd"
  local boot_index=${5:+,bootindex=$5}
  q35_machine=(-machine q35,smm=on,accel=tcg -m "$4" -smp 2
    -global driver=cfi.pflash01,property=secure,value=on
    -drive if=pflash,format=raw,unit=0,readonly=on,file="$1"
    -drive if=pflash,format=raw,unit=1,file="$work/vars.fd"
    -drive if=none,id=disk0,format=raw,file="$3" -device virtio-blk-pci,drive=disk0$boot_index
    -nic none -global ICH9-LPC.acpi-pci-hotplug-with-bridge-support=off
    -device pcie-root-port,id=hub,bus=pcie.0,chassis=1,slot=1,addr=0x1c,multifunction=on
    -device pcie-root-port,id=side,bus=pcie.0,chassis=2,slot=2,addr=0x1c.1
    -device x3130-upstream,id=up1,bus=hub
    -device xio3130-downstream,id=dn1,bus=up1,chassis=3,slot=3
    -device e1000e,id=nic_switch,bus=dn1,romfile=
    -device xio3130-downstream,id=dn2,bus=up1,chassis=4,slot=4
    -device xio3130-downstream,id=dn3,bus=up1,chassis=8,slot=8
    -device e1000e,bus=dn3,romfile=
    -device pxb-pcie,id=stack,bus_nr=0x40,bus=pcie.0,addr=0x10
    -device pcie-root-port,id=rp1,bus=stack,chassis=5,slot=5,addr=0x0
    -device e1000e,id=nic_stack,bus=rp1,romfile=
    -device pcie-root-port,id=rp2,bus=stack,chassis=6,slot=6,addr=0x1
    -chardev socket,id=ipmi0,host=127.0.0.1,port="$port",reconnect=10
    -device ipmi-bmc-extern,id=bmc0,chardev=ipmi0 -device isa-ipmi-kcs,bmc=bmc0
    -monitor unix:"$work/monitor.sock",server=on,wait=off
    -debugcon file:"$work/debug.log" -global isa-debugcon.iobase=0x402
    -nographic -no-reboot)
}
