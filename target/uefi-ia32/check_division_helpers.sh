#!/usr/bin/env bash
# Builds the images' 64-bit division helpers into a host IA-32 program (g++ -m32, where the helpers
# take libgcc's place) with their test, and runs it.
# Usage: check_division_helpers.sh HOST_CXX SOURCE_DIR WORK_DIR
set -euo pipefail
cxx=$1 source=$2 work=$3
mkdir -p "$work"
"$cxx" -m32 -std=c++20 -O2 -Wall -Wextra -Werror -I "$source/platform" \
  "$source/target/uefi-ia32/division_helpers_test.cpp" "$source/target/uefi-common/compiler_helpers.cpp" \
  -o "$work/division_helpers_test"
# A kernel without IA-32 emulation runs it under QEMU's user-mode emulator, as the IA-32 suite does.
run=("$work/division_helpers_test")
"${run[@]}" probe 2>/dev/null || run=(qemu-i386 "${run[@]}")
"${run[@]}"
