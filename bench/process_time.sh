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

# Runs of the default board beside --help, as whole processes: the mean of many runs each, so that
# a boot's few milliseconds are not lost in one run's noise.
mean_ms() {
  local runs=$1; shift
  local start=$EPOCHREALTIME
  for ((run = 0; run < runs; ++run)); do "$@" > /dev/null; done
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v n="$runs" 'BEGIN { printf "%.2f", (e - s) * 1000 / n }'
}
help_ms=$(mean_ms 100 "$boardsim" --help)
for command in boot "boot --json"; do
  # shellcheck disable=SC2086
  ms=$(mean_ms 100 "$boardsim" $command)
  beyond=$(awk -v a="$ms" -v b="$help_ms" 'BEGIN { printf "%.2f", a - b }')
  verdict=$(awk -v d="$beyond" 'BEGIN { print (d <= 2) ? "met" : "NOT met" }')
  printf '  boardsim %-12s (default board)  %s ms, %s ms beyond --help (%s ms)   goal: within 2 ms: %s\n' \
    "$command" "$ms" "$beyond" "$help_ms" "$verdict" >&2
done

# Exports of segment 0 populated over 16, 64 and 256 buses (4,096 to 65,536 functions), a board made
# back from each export, and a diff of two reports of each size (N and N - 1 buses, so that the lists
# differ in length). The full segment: export under 5 s and 1 GiB, from-export under 5 s, diff under
# 2 s, in elapsed time; and each linear as the in-process benchmarks judge it: the tool's own work
# (its user CPU time) fits a straight line through zero within 10% RMS of its mean. System time is
# shown beside it but not fitted: it is the kernel's, and writing 1.8 GB of page cache costs this
# virtual machine between 0.3 and 1.1 s for the same export (a profile puts 43% of a slow run in the
# kernel's init_pages_in_batches, which initialises memory the first time it is handed out).
scratch=$(mktemp -d)
trap 'rm -f "$measured"; rm -rf "$scratch"' EXIT
# "functions seconds" pairs on standard input; prints the RMS as a percentage.
fit_rms() {
  awk '{ n[NR] = $1; t[NR] = $2; nt += $1 * $2; nn += $1 * $1; sum += $2 }
       END { k = nt / nn; for (i = 1; i <= NR; ++i) { d = t[i] - k * n[i]; sq += d * d }
             printf "%.1f", sqrt(sq / NR) / (sum / NR) * 100 }'
}
# Elapsed, user and system seconds (to the microsecond) and peak KB of a command, whatever its exit
# status: /usr/bin/time rounds CPU time to 10 ms, a fifth of the smallest export's.
timed() {
  # The command's own usage, from wait4: the interpreter's children before it would count too.
  python3 - "$@" <<'PYTHON'
import os, subprocess, sys, time
start = time.monotonic()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
_, _, usage = os.wait4(child.pid, 0)
elapsed = time.monotonic() - start
print(f"{elapsed:.3f} {usage.ru_utime:.3f} {usage.ru_stime:.3f} {usage.ru_maxrss}")
PYTHON
}
report_line() {  # what, functions, elapsed, user, system, KB
  printf '  boardsim %-16s (%5d functions) %6.3f s (user %6.3f s, system %6.3f s)  %s KB\n' "$@" >&2
}
exports="" from_exports="" diffs=""
for buses in 16 64 256; do
  functions=$((buses * 256))
  populated="$build/bench/populated-buses-$buses.json"
  read -r seconds user system kilobytes < <(timed "$boardsim" boot --board "$populated" --export "$scratch/export")
  exports+="$functions $user"$'\n'
  report_line "boot --export" "$functions" "$seconds" "$user" "$system" "$kilobytes"
  [ "$buses" = 256 ] && export_verdict=$(awk -v s="$seconds" -v k="$kilobytes" 'BEGIN { print (s < 5 && k < 1048576) ? "met" : "NOT met" }')
  read -r seconds user system kilobytes < <(timed "$boardsim" from-export "$scratch/export" --output "$scratch/from-export.json")
  from_exports+="$functions $user"$'\n'
  report_line "from-export" "$functions" "$seconds" "$user" "$system" "$kilobytes"
  [ "$buses" = 256 ] && from_export_verdict=$(awk -v s="$seconds" 'BEGIN { print (s < 5) ? "met" : "NOT met" }')
  rm -rf "$scratch/export"
  "$boardsim" boot --json --board "$populated" > "$scratch/a.json"
  "$build/bench/board_bench" --print-buses=$((buses - 1)) > "$scratch/fewer.json"
  "$boardsim" boot --json --board "$scratch/fewer.json" > "$scratch/b.json"
  read -r seconds user system kilobytes < <(timed "$boardsim" diff "$scratch/a.json" "$scratch/b.json")
  diffs+="$functions $user"$'\n'
  report_line "diff" "$functions" "$seconds" "$user" "$system" "$kilobytes"
  [ "$buses" = 256 ] && diff_verdict=$(awk -v s="$seconds" 'BEGIN { print (s < 2) ? "met" : "NOT met" }')
done
report_check() {  # name, "functions user-seconds" lines, the full segment's verdict, its goal
  local rms linear
  rms=$(printf '%s' "$2" | fit_rms)
  linear=$(awk -v r="$rms" 'BEGIN { print (r <= 10) ? "met" : "NOT met" }')
  printf '  %-12s full segment goal %s: %s; user time %s%% RMS off a cost linear in the functions, goal <= 10%%: %s\n' "$1" "$4" "$3" "$rms" "$linear" >&2
}
report_check export "$exports" "$export_verdict" "< 5 s and < 1048576 KB"
report_check from-export "$from_exports" "$from_export_verdict" "< 5 s"
report_check diff "$diffs" "$diff_verdict" "< 2 s"
