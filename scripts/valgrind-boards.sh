#!/usr/bin/env bash
# Boots the built-in board, every example board and a few boards made for memcheck's eyes (a Setup
# variable too short for the bytes the firmware reads, a BMC whose read-backs bring no data) under
# valgrind's memcheck, and fails when memcheck reports anything: an uninitialised value steering the
# firmware shows here even where the result happens to look right.
set -euo pipefail
build_dir="${1:-build}"
boardsim="$build_dir/tools/boardsim/boardsim"
[ -x "$boardsim" ] || { echo "valgrind-boards: $boardsim not built; run make build first" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cat > "$scratch/short-setup.json" <<'BOARD'
{"name": "short-setup", "setup": {"size": 10}}
BOARD
cat > "$scratch/empty-read-back.json" <<'BOARD'
{"name": "empty-read-back",
 "bmc": {"item_0x51": {"read_back_answers": [{"completion": "0xC0", "data": "01"}, {"data": ""}, {"data": ""}]}}}
BOARD
cat > "$scratch/no-variable-ppi.json" <<'BOARD'
{"name": "no-variable-ppi", "boot": {"variable_ppi": "never"}}
BOARD

boards=("" "$root"/boards/*.json "$scratch"/*.json)
failed=0
for board in "${boards[@]}"; do
  name="${board:-(built-in default board)}"
  args=(boot)
  [ -n "$board" ] && args+=(--board "$board")
  status=0
  valgrind --tool=memcheck --error-exitcode=99 --quiet --log-file="$scratch/memcheck.log" \
    "$boardsim" "${args[@]}" > /dev/null 2>&1 || status=$?
  # 0: boot completed; 3: the firmware halted, which some example boards are made to do.
  if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
    echo "valgrind-boards: $name: exit $status"
    cat "$scratch/memcheck.log"
    failed=1
  else
    echo "valgrind-boards: $name: clean"
  fi
done
exit "$failed"
