#!/usr/bin/env bash
# fuzz/build.sh as an OSS-Fuzz or ClusterFuzzLite builder runs it, here with clang and libFuzzer:
# every target lands in a temporary $OUT with its seed corpus, options and any dictionary, and each
# fuzzer then runs once over every seed.
set -euo pipefail
repo=${1:?usage: check_fuzz_build.sh REPO}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
flags="-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address,undefined -fsanitize=fuzzer-no-link"
CC=clang CXX=clang++ CFLAGS="$flags" CXXFLAGS="$flags" LIB_FUZZING_ENGINE=-fsanitize=fuzzer \
  OUT="$scratch/out" WORK="$scratch/work" bash "$repo/fuzz/build.sh" > "$scratch/build.log" 2>&1 ||
  { tail -40 "$scratch/build.log"; echo "check_fuzz_build: fuzz/build.sh failed"; exit 1; }

targets=$(ls "$repo/fuzz/corpus")
for name in $targets; do
  fuzzer="$scratch/out/${name}_fuzzer"
  for file in "$fuzzer" "$fuzzer.options" "${fuzzer}_seed_corpus.zip"; do
    [ -f "$file" ] || { echo "check_fuzz_build: $(basename "$file") is missing from \$OUT"; exit 1; }
  done
  if [ -f "$repo/fuzz/dictionaries/$name.dict" ]; then
    grep -qx "dict = ${name}_fuzzer.dict" "$fuzzer.options" || { echo "check_fuzz_build: $name's options name no dictionary"; exit 1; }
    [ -f "$fuzzer.dict" ] || { echo "check_fuzz_build: ${name}_fuzzer.dict is missing"; exit 1; }
  fi
  seeds="$scratch/seeds/$name"
  mkdir -p "$seeds"
  (cd "$seeds" && unzip -q "${fuzzer}_seed_corpus.zip")
  count=$(find "$seeds" -type f | wc -l)
  [ "$count" -eq "$(find "$repo/fuzz/corpus/$name" -type f | wc -l)" ] || { echo "check_fuzz_build: $name's seed zip lacks seeds"; exit 1; }
  # -runs=0: each seed once, then stop; a crash or a broken property fails the run.
  dict_flag=()
  [ -f "$fuzzer.dict" ] && dict_flag=(-dict="$fuzzer.dict")
  "$fuzzer" -runs=0 -timeout=60 -rss_limit_mb=4096 "${dict_flag[@]}" "$seeds" > "$scratch/$name.log" 2>&1 ||
    { tail -30 "$scratch/$name.log"; echo "check_fuzz_build: $name failed on its seeds"; exit 1; }
  echo "check_fuzz_build: $name ran its $count seeds"
done
