#!/usr/bin/env bash
# Checks what the firmware's image loader requires of an image: PE32+ for x86-64 or PE32 for IA-32,
# the subsystem given (10 application, 11 boot-service driver), relocations kept, entry at the named
# function, no imported DLLs (nothing outside the image resolves them) and no static constructors.
# Usage: check_image.sh OBJDUMP IMAGE ENTRY SUBSYSTEM x64|ia32
set -euo pipefail
objdump=$1 image=$2 entry=$3 subsystem=$4 arch=$5
headers=$("$objdump" -p "$image")
fail() { echo "check_image: $image: $*" >&2; exit 1; }

case $arch in
  x64) format=pei-x86-64 magic=020b kind="PE32+ x86-64" ;;
  ia32) format=pei-i386 magic=010b kind="PE32 IA-32" ;;
  *) fail "unknown architecture $arch (expected x64 or ia32)" ;;
esac
grep -q "file format $format" <<<"$headers" || fail "expected a PE image of format $format"
grep -Eq "^Magic[[:space:]]+$magic" <<<"$headers" || fail "expected the optional header magic $magic"
grep -Eq "^Subsystem[[:space:]]+$(printf '%08x' "$subsystem")" <<<"$headers" || fail "expected subsystem $subsystem"
! grep -q 'DLL Name' <<<"$headers" || fail "imports a DLL: $(grep 'DLL Name' <<<"$headers" | head -1)"
"$objdump" -h "$image" | grep -q ' \.reloc ' || fail "has no relocation section; the loader cannot place it"
# Nothing runs a freestanding image's static constructors: it must have none.
! "$objdump" -h "$image" | grep -Eq ' \.(ctors|CRT)' || fail "has static constructors (.ctors or .CRT), which nothing would run"

entry_rva=$(awk '/^AddressOfEntryPoint/ {print $2}' <<<"$headers")
image_base=$(awk '/^ImageBase/ {print $2}' <<<"$headers")
# IA-32 symbols carry the C compiler's leading underscore.
symbol=$("$objdump" -t "$image" | awk -v name="$entry" '$NF == name || $NF == "_" name {print $NF}' | head -1)
[ -n "$symbol" ] || fail "has no symbol $entry"
# objdump prints the symbol as an offset from the start of its section; find its address instead.
address=$("$objdump" -d --start-address=0x$(printf '%x' $((0x$image_base + 0x$entry_rva))) \
          --stop-address=0x$(printf '%x' $((0x$image_base + 0x$entry_rva + 1))) "$image" | awk -F'[<>]' '/^[0-9a-f]+ </ {print $2}')
[ "$address" = "$symbol" ] || fail "enters at RVA 0x$entry_rva ($address), expected $entry"
echo "$image: $kind subsystem $subsystem image, entry $entry, relocatable, no imports"
