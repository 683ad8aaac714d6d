#!/usr/bin/env bash
# Checks what the firmware's image loader requires of a driver image: PE32+ for x86-64, subsystem 11
# (EFI boot-service driver), relocations kept, entry at the named function, and no imported DLLs
# (nothing outside the image resolves them).
set -euo pipefail
objdump=$1 image=$2 entry=$3
headers=$("$objdump" -p "$image")
fail() { echo "check_driver_image: $image: $*" >&2; exit 1; }

grep -q 'file format pei-x86-64' <<<"$headers" || fail "expected a PE image for x86-64"
grep -Eq '^Magic[[:space:]]+020b' <<<"$headers" || fail "expected the PE32+ optional header (magic 020b)"
grep -Eq '^Subsystem[[:space:]]+0000000b' <<<"$headers" || fail "expected subsystem 11, an EFI boot service driver"
! grep -q 'DLL Name' <<<"$headers" || fail "imports a DLL: $(grep 'DLL Name' <<<"$headers" | head -1)"
"$objdump" -h "$image" | grep -q ' \.reloc ' || fail "has no relocation section; the loader cannot place it"

entry_rva=$(awk '/^AddressOfEntryPoint/ {print $2}' <<<"$headers")
image_base=$(awk '/^ImageBase/ {print $2}' <<<"$headers")
symbol=$("$objdump" -t "$image" | awk -v name="$entry" '$NF == name {print $(NF-5)}' | head -1)
[ -n "$symbol" ] || fail "has no symbol $entry"
# objdump prints the symbol as an offset from the start of its section; find its address instead.
address=$("$objdump" -d --start-address=0x$(printf '%x' $((0x$image_base + 0x$entry_rva))) \
          --stop-address=0x$(printf '%x' $((0x$image_base + 0x$entry_rva + 1))) "$image" | awk -F'[<>]' '/^[0-9a-f]+ </ {print $2}')
[ "$address" = "$entry" ] || fail "enters at RVA 0x$entry_rva ($address), expected $entry"
echo "$image: PE32+ x86-64 EFI boot service driver, entry $entry, relocatable, no imports"
