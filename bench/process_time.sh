#!/usr/bin/env bash
# Whole boardsim processes, timed by /usr/bin/time: the start-up floor (--help), validating a one-line
# board, a boot of the default board, a boot of the generated board with 4096 PCI functions, and
# boots of segment 0 populated over 16, 64 and 256 buses (4096 to 65,536 functions: a full segment).
set -euo pipefail
build=${1:-build}
boardsim="$build/tools/boardsim/boardsim"
board="$build/bench/endpoints-4096.json"
one_line="$build/bench/one-line.json"
echo '{"name": "one-line"}' > "$one_line"
"$build/bench/board_bench" --print-board=4096 > "$board"

echo "Whole processes" >&2
/usr/bin/time -f "  boardsim --help                          %e s  %M KB" "$boardsim" --help > /dev/null
/usr/bin/time -f "  boardsim validate (one-line board)       %e s  %M KB   goal: within 2 ms of --help" "$boardsim" validate "$one_line" > /dev/null
/usr/bin/time -f "  boardsim boot (default board)            %e s  %M KB" "$boardsim" boot > /dev/null
/usr/bin/time -f "  boardsim boot (4096 PCI functions)       %e s  %M KB   goal < 0.2 s" "$boardsim" boot --board "$board" > /dev/null

# A full segment: under 2 s and 1 GiB, and the cost per function no higher than at 4096.
measured=$(mktemp)
trap 'rm -f "$measured"' EXIT
for buses in 16 64 256; do
  populated="$build/bench/populated-buses-$buses.json"
  "$build/bench/board_bench" --print-buses=$buses > "$populated"
  functions=$((buses * 256))
  /usr/bin/time -o "$measured" -f "%e %M" "$boardsim" boot --board "$populated" > /dev/null
  read -r seconds kilobytes < "$measured"
  per_function=$(awk -v s="$seconds" -v n="$functions" 'BEGIN { printf "%.1f", s * 1e6 / n }')
  line=$(printf '  boardsim boot (%5d functions, %3d buses) %s s  %s KB  %s us per function' "$functions" "$buses" "$seconds" "$kilobytes" "$per_function")
  if [ "$buses" = 256 ]; then
    verdict=$(awk -v s="$seconds" -v k="$kilobytes" 'BEGIN { print (s < 2 && k < 1048576) ? "met" : "NOT met" }')
    line="$line   goal < 2 s and < 1048576 KB: $verdict"
  fi
  echo "$line" >&2
done
