#!/usr/bin/env bash
# Runs the fuzz targets of a QUARN_FUZZ build for a bounded time each.
#
#   tools/fuzz.sh BUILD_DIR [SECONDS]    (default 60 s per target)
#
# First every committed regression input (fuzz/regressions/<target>/) is
# replayed, then each target fuzzes from a scratch copy of its sample inputs
# (fuzz/corpus/<target>/, for the model descriptions also examples/). A
# crash, a sanitizer report, a leak, a timeout of one input (10 s) or memory
# beyond 2 GB fails the run; the input is kept in BUILD_DIR/fuzz-artifacts/
# so that it can be added to fuzz/regressions/<target>/. The number of
# executions of each target is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
summary=()
for target in modeldescription gmshmesh keywords restart; do
  binary="$build/fuzz/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: $binary not built, skipped"
    continue
  fi
  if [ -d "fuzz/regressions/$target" ] && [ -n "$(ls -A "fuzz/regressions/$target")" ]; then
    "$binary" -runs=1 "fuzz/regressions/$target"/* >"$artifacts/$target-regressions.log" 2>&1 ||
      { tail -n 60 "$artifacts/$target-regressions.log"; echo "fuzz: a regression input of $target fails"; exit 1; }
  fi
  work="$build/fuzz-corpus/$target"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds+=("fuzz/corpus/$target")
  [ "$target" = modeldescription ] && seeds+=(examples)
  log="$artifacts/$target.log"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$work" ${seeds[@]+"${seeds[@]}"} >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzz: $target failed; the input is in $artifacts"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary+=("$target: ${runs:-?} executions in ${seconds} s, no crash")
done
printf 'fuzz: %s\n' "${summary[@]}"
