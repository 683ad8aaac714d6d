#!/bin/sh
# /init of the Linux run: what Linux finds of the board's firmware, printed to the serial console in
# the sections the host splits (as the firmware's own dumps on its debug console: "=== NAME
# 0xADDRESS 0xLENGTH ===", hex bytes, "=== end ==="), then the DIMM locator asked through the real
# SMI, then power off. The addresses to ask come from the kernel command line
# (dimm_addresses=A,B,...), which hands unknown parameters to init as variables.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Kernel messages from here on would break into a section: only emergencies.
echo 1 > /proc/sys/kernel/printk
echo "linux-run: init started"

hex() { hexdump -v -e '16/1 "%02x " "\n"'; }
section() { printf '=== %s 0x%x 0x%08x ===\n' "$1" "$2" "$3"; }

# Physical memory below 1 MiB through /dev/mem (all Debian's kernel lets it read): LENGTH bytes at
# ADDRESS, both multiples of 16.
physical() { dd if=/dev/mem bs=16 skip=$(($1 / 16)) count=$(($2 / 16)) 2>/dev/null; }
dump_physical() { section "$1" "$2" "$3"; physical "$2" "$3" | hex; echo "=== end ==="; }

# The BIOS data area, and the EBDA its word at 0x40E points to, as long as its first byte says (KiB).
dump_physical bios-data-area 0x400 0x100
segment=$(physical 0x400 16 | od -An -tu2 -j14 -N2 | tr -d ' ')
ebda=$((segment * 16))
kib=$(physical "$ebda" 16 | od -An -tu1 -N1 | tr -d ' ')
dump_physical ebda "$ebda" $((kib * 1024))

# Every ACPI table Linux has, named by its file, at the address the kernel logged when it found it.
for table in /sys/firmware/acpi/tables/*; do
  [ -f "$table" ] || continue
  name=${table##*/}
  signature=$(echo "$name" | sed 's/[0-9]*$//')
  address=$(dmesg | sed -n "s/.*ACPI: $signature 0x\([0-9A-Fa-f]*\) .*/\1/p" | head -1)
  section "acpi-$name" "0x${address:-0}" "$(wc -c < "$table")"
  hex < "$table"
  echo "=== end ==="
done

# The SMBIOS entry point, at the address the EFI system table gave, and the table it points to.
entry=/sys/firmware/dmi/tables/smbios_entry_point
table=/sys/firmware/dmi/tables/DMI
entry_address=$(dmesg | sed -n 's/.* SMBIOS\( 3.0\)*=\(0x[0-9a-fA-F]*\).*/\2/p' | head -1)
if [ "$(head -c 5 "$entry")" = "_SM3_" ]; then
  table_address=0x$(od -An -tx8 -j16 -N8 "$entry" | tr -d ' ')
else
  table_address=0x$(od -An -tx4 -j24 -N4 "$entry" | tr -d ' ')
fi
section smbios-entry "${entry_address:-0}" "$(wc -c < "$entry")"; hex < "$entry"; echo "=== end ==="
section smbios-table "$table_address" "$(wc -c < "$table")"; hex < "$table"; echo "=== end ==="

# Every PCI function's configuration space, all 4096 bytes (root reads them whole), as lspci -xxxx
# prints it, so that lspci -F reads it on the host.
echo "=== pci ==="
for function in /sys/bus/pci/devices/*; do
  echo "${function##*/} Class $(sed 's/^0x\(....\).*/\1/' "$function/class"): Device $(sed 's/^0x//' "$function/vendor"):$(sed 's/^0x//' "$function/device")"
  hexdump -v -e '"%02_ax:" 16/1 " %02x" "\n"' "$function/config"
  echo
done
echo "=== end ==="

# The board's DIMM locator through the EBDA block and SMI 0x18, as the field runs it.
dimm-locate --json $(echo "$dimm_addresses" | tr ',' ' ') > /tmp/answers 2> /tmp/errors
status=$?
echo "=== dimm-locate ==="
cat /tmp/answers
echo "=== end ==="
sed 's/^/linux-run: /' /tmp/errors
echo "linux-run: dimm-locate exit status $status"

# The SMI mailbox corpus and the run's attacks (odd values in every field the handler reads or
# must overwrite, the block moved by the segment word), each placed as a kernel would and answered
# through the real SMI; the host replays the same cases on the simulated board.
echo "=== smi-replay ==="
smi-replay /cases/* 2>&1
echo "=== end ==="

# Two clients at once take turns through the mailbox lock: each gets the answers to its own addresses.
dimm-locate --json $(echo "$dimm_addresses" | tr ',' ' ') > /tmp/first 2>&1 &
first=$!
dimm-locate --json $(echo "$dimm_addresses" | tr ',' ' ') > /tmp/second 2>&1 &
wait $first $!
echo "=== dimm-locate-first ==="; cat /tmp/first; echo "=== end ==="
echo "=== dimm-locate-second ==="; cat /tmp/second; echo "=== end ==="

# A hostile process that takes no lock keeps writing an address of its own into RequestAddress
# while a client asks, the two on the machine's two processors: every answer the client reports is
# its own address's, or says the block was overwritten.
smi-replay --overwrite-request 0x40000100 3 > /tmp/writes 2>&1 &
writer=$!
dimm-locate --json $(echo "$dimm_addresses" | tr ',' ' ') $(echo "$dimm_addresses" | tr ',' ' ') > /tmp/raced 2>&1
wait $writer
echo "linux-run: the hostile writer wrote RequestAddress $(cat /tmp/writes) times"
echo "=== dimm-locate-raced ==="; cat /tmp/raced; echo "=== end ==="
# The attacks leave the service as it was: a client asks again, alone.
dimm-locate --json $(echo "$dimm_addresses" | tr ',' ' ') > /tmp/after 2>&1
echo "=== dimm-locate-after ==="; cat /tmp/after; echo "=== end ==="

echo "linux-run: powering off"
poweroff -f
