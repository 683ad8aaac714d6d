#!/usr/bin/env bash
# Builds every fuzz target as an OSS-Fuzz or ClusterFuzzLite builder runs a project's build script:
# the compiler, its flags and the fuzzing engine come from the builder's environment ($CC, $CXX,
# $CFLAGS, $CXXFLAGS, $LIB_FUZZING_ENGINE), and $OUT receives, for each target NAME,
#   NAME_fuzzer                      the fuzzer,
#   NAME_fuzzer_seed_corpus.zip      its seeds (fuzz/corpus/NAME),
#   NAME_fuzzer.options              libFuzzer's options for it,
#   NAME_fuzzer.dict                 a dictionary, where one helps (fuzz/dictionaries/NAME.dict).
# $WORK (default: a temporary folder) holds the build; $SRC is where the builder put the sources and
# need not be this checkout.
set -euo pipefail
: "${CC:?set by the builder}" "${CXX:?set by the builder}" "${OUT:?set by the builder}"
: "${LIB_FUZZING_ENGINE:?set by the builder (-fsanitize=fuzzer for libFuzzer)}"
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -n "${WORK:-}" ]; then
  work=$WORK
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
build="$work/board-fuzz-build"
mkdir -p "$OUT"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="${CFLAGS:-}" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" \
  -DBOARD_FUZZING_ENGINE="$LIB_FUZZING_ENGINE" -DBOARD_INLINE_BACKEND=OFF
cmake --build "$build" -j "$(nproc)" --target fuzzers

# The longest input each target reads: board descriptions and dumps grow costly to parse beyond
# a few KiB, and the seeds are split to fit (fuzz/run.sh says more).
declare -A max_len=([board_description]=2048 [lspci_dump]=4096)
for fuzzer in "$build"/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  cp "$fuzzer" "$OUT/${name}_fuzzer"
  rm -f "$OUT/${name}_fuzzer_seed_corpus.zip"
  (cd "$repo/fuzz/corpus/$name" && zip -q -r "$OUT/${name}_fuzzer_seed_corpus.zip" .)
  {
    echo "[libfuzzer]"
    echo "timeout = 10"
    echo "rss_limit_mb = 2048"
    if [ -n "${max_len[$name]:-}" ]; then echo "max_len = ${max_len[$name]}"; fi
    if [ -f "$repo/fuzz/dictionaries/$name.dict" ]; then
      cp "$repo/fuzz/dictionaries/$name.dict" "$OUT/${name}_fuzzer.dict"
      echo "dict = ${name}_fuzzer.dict"
    fi
  } > "$OUT/${name}_fuzzer.options"
done
