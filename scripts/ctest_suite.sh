#!/usr/bin/env bash
# Runs one build tree's CTest suite as `make test` does and keeps its last line ("100% tests passed,
# 0 tests failed out of N") in the tree, for the one summary line at the end of `make test`.
# Usage: ctest_suite.sh BUILD_DIR JOBS
set -o pipefail
build=$1 jobs=$2
ctest --test-dir "$build" --output-on-failure -j "$jobs" | tee "$build/ctest-output.txt"
status=${PIPESTATUS[0]}
grep -E 'tests passed|tests failed' "$build/ctest-output.txt" | tail -1 > "$build/ctest-summary.txt"
exit "$status"
