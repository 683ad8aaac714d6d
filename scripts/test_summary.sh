#!/usr/bin/env bash
# The one line `make test` ends with: each suite's count, from what scripts/ctest_suite.sh kept.
# Usage: test_summary.sh NAME=BUILD_DIR...
set -euo pipefail
parts=() total=0
for suite in "$@"; do
  name=${suite%%=*} build=${suite#*=}
  count=$(grep -oE 'out of [0-9]+' "$build/ctest-summary.txt" | grep -oE '[0-9]+$')
  parts+=("$name $count")
  total=$((total + count))
done
(IFS=,; echo "make test: all $total tests passed (${parts[*]// / })" | sed 's/,/, /g')
