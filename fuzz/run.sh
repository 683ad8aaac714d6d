#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build for a set time (or, with FUZZ_RUNS set, for that many
# executions each) on its corpus in fuzz/corpus/NAME,
# where libFuzzer keeps each input that reaches new code. Inputs that break a property are written
# to BUILD/fuzz-findings/; the run goes on to the other targets and fails at the end.
set -uo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]}
seconds=${2:?usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]}
shift 2
source_dir=$(cd "$(dirname "$0")" && pwd)
findings="$build/fuzz-findings"
mkdir -p "$findings"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for fuzzer in "$build"/fuzz/*_fuzzer; do targets+=("$(basename "$fuzzer" _fuzzer)"); done
fi

# Allocation and free stacks two frames deep, and a 16 MiB quarantine of freed memory: the
# targets allocate on every input, and recording 30 frames per allocation or cycling through
# 256 MiB of fresh pages would halve their speed. A finding's input replayed through the
# NAME_replay program of the sanitized build (make test) shows the full stacks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=2:quarantine_size_mb=16}

# Board descriptions stay below 2 KiB and lspci dumps below 4 KiB: parsing costs grow with the
# text (an 8 KiB board parses into a few hundred allocations under the sanitizers). The seeds are
# split so that each fits (a board's sections in groups, its PCI devices in two; a function's first
# KiB of configuration space). The few branches only longer text reaches (a dozen of the board
# parser's, a handful of the lspci parser's) stay covered elsewhere: make test replays the whole
# seeds uncapped, and the end-to-end tests parse the whole example boards.
declare -A target_flags=([board_description]="-max_len=2048" [lspci_dump]="-max_len=4096")

# A count of executions in place of the time limit: a long run that ends after a known number of
# inputs, for instance ten million SMIs of the mailbox target.
limit=(-max_total_time="$seconds")
length="$seconds s"
if [ -n "${FUZZ_RUNS:-}" ]; then
  limit=(-runs="$FUZZ_RUNS")
  length="$FUZZ_RUNS executions"
fi

# Checks every target exists before any runs, so that a typo is found at once, not hours in.
for name in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/${name}_fuzzer" ] || [ ! -d "$source_dir/corpus/$name" ]; then
    echo "fuzz: no target '$name' (expected $build/fuzz/${name}_fuzzer and $source_dir/corpus/$name)" >&2
    exit 2
  fi
done

# One target's run; its summary goes to BUILD/fuzz-NAME.summary, printed when it ends, and its
# exit status says whether it found something.
run_target() {
  local name=$1
  local fuzzer="$build/fuzz/${name}_fuzzer" corpus="$source_dir/corpus/$name" log="$build/fuzz-$name.log"
  local status runs rate
  # Leaks are checked when the corpus is replayed under the sanitizers (make test): the targets'
  # machines live for the whole run, and checking after each input would slow it many times over.
  # shellcheck disable=SC2086 # the flags are words
  "$fuzzer" ${target_flags[$name]:-} "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -detect_leaks=0 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$corpus" > "$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$')
  {
    echo "fuzz: $name: ${runs:-?} runs, ${rate:-?} per second, corpus $(ls "$corpus" | wc -l) inputs (log: $log)"
    if [ $status -ne 0 ]; then
      echo "  FINDING (exit $status): $(grep -m1 -E '^SUMMARY: |property broken' "$log" || tail -n1 "$log")"
    fi
  } > "$build/fuzz-$name.summary"
  return $status
}

# FUZZ_JOBS targets at a time (default one): the long runs of several targets fit one hour on a
# machine with as many cores.
jobs=${FUZZ_JOBS:-1}
failed=()
declare -A running=()
finish_one() {
  local pid name
  wait -n -p pid "${!running[@]}"
  local status=$?
  name=${running[$pid]}
  unset "running[$pid]"
  cat "$build/fuzz-$name.summary"
  [ $status -eq 0 ] || failed+=("$name")
}
for name in "${targets[@]}"; do
  echo "fuzz: $name for $length"
  run_target "$name" &
  running[$!]=$name
  if [ ${#running[@]} -ge "$jobs" ]; then finish_one; fi
done
while [ ${#running[@]} -gt 0 ]; do finish_one; done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}; inputs in $findings" >&2
  exit 1
fi
