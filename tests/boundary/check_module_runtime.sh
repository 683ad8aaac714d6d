#!/usr/bin/env bash
# Checks that a firmware module's static library needs no C++ runtime: its only undefined symbols
# are the hardware access API and the compiler's memory helpers, and nothing runs before the entry
# point (no static constructors).
set -euo pipefail
library="$1"

allowed='^(Mmio(Read|Write)(8|16|32|64)|Io(Read|Write)(8|16|32)|CpuDeadLoop|AsmReadIdtr|SmmIsBufferOutsideSmram|memcpy|memset|memmove|_GLOBAL_OFFSET_TABLE_)$'
# Undefined in some member and defined in none: what the library needs from outside. Read from the
# members' ELF symbol tables, not through nm: for objects that also carry link-time optimisation
# code, nm shows that code's symbol table, which leaves out calls to built-in functions (malloc).
symbols=$(readelf --syms --wide "$library")
defined=$(printf '%s\n' "$symbols" |
  awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $8 != "" { print $8 }' | sort -u)
undefined=$(printf '%s\n' "$symbols" | awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" && $8 != "" { print $8 }' | sort -u |
  comm -23 - <(printf '%s\n' "$defined"))
unexpected=$(printf '%s\n' "$undefined" | c++filt | sed "s/(.*//" | grep -Ev "$allowed" | grep -v '^$' || true)
if [ -n "$unexpected" ]; then
  echo "$library needs symbols outside the platform boundary:"
  printf '%s\n' "$unexpected" | sed 's/^/  /'
  exit 1
fi

constructors=$(objdump --section-headers "$library" | grep -E '\.(init_array|ctors)' || true)
if [ -n "$constructors" ]; then
  echo "$library has static constructors:"
  echo "$constructors"
  exit 1
fi
echo "$library: no runtime needed; undefined: $(printf '%s ' $undefined)"
