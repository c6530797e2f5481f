#!/usr/bin/env bash
# Runs examples in one process and under mpirun with RANKS processes
# (oversubscribed), each in a scratch copy of its folder (an example's
# make_data.py, when there, makes its input first), shortened to at most
# STEPS time steps per time step interval, and compares the results of the
# last output step (VTU pieces against the serial .vtu node by node, every
# CSV table, the mass budget, the CF-NetCDF series, units.csv) with
# tools/compare_results.py. Prints one line per example and a table at the
# end; exits 1 when an example fails to run or does not match.
#
#   tools/compare-partitioned.sh BUILD_DIR [RANKS] [STEPS] [DESCRIPTION...]
#
# Without descriptions, every examples/*/*.toml. QUARN_COMPARE_TOLERANCE sets
# the relative tolerance (default 1e-6; velocities 1e-3), QUARN_COMPARE_KEEP a
# folder to keep the runs in, QUARN_COMPARE_JOBS how many examples run at once
# (default 1: each partitioned run already takes RANKS cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: tools/compare-partitioned.sh BUILD_DIR [RANKS] [STEPS] [DESCRIPTION...]}" && pwd)
ranks=${2:-4}
steps=${3:-10}
shift $(( $# >= 3 ? 3 : $# ))
descriptions=("$@")
[ ${#descriptions[@]} -gt 0 ] || descriptions=(examples/*/*.toml)
tolerance=${QUARN_COMPARE_TOLERANCE:-1e-6}
if [ -n "${QUARN_COMPARE_KEEP:-}" ]; then
  scratch=$QUARN_COMPARE_KEEP
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
fi
tools=$(pwd)/tools
# Under the sanitizers the partitioned processes keep the address checks but
# not the leak checks (MPI's run-time keeps blocks of its own).
mpirun=(env "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0" mpirun --oversubscribe --bind-to none -n "$ranks")
[ "$(id -u)" = 0 ] && mpirun+=(--allow-run-as-root)
# Processes waiting for a message give their core to the others.
export OMPI_MCA_mpi_yield_when_idle=1

compareexample() {
  local description=$1 example copy model verdict
  example=$(basename "$(dirname "$description")")
  [ "$example" = "$(basename "$description" .toml)" ] || example="$example/$(basename "$description" .toml)"
  copy="$scratch/${example//\//-}"
  rm -rf "$copy"
  cp -r "$(dirname "$description")" "$copy"
  model="$copy/$(basename "$description")"
  if [ -f "$copy/make_data.py" ]; then /usr/bin/python3 "$copy/make_data.py" >/dev/null; fi
  /usr/bin/python3 - "$model" "$steps" <<'PY'
import re, sys
path, steps = sys.argv[1], int(sys.argv[2])
text = open(path).read()
def shorten(m):
    values = [min(int(v), steps) for v in re.findall(r"\d+", m.group(2))]
    return m.group(1) + "[" + ", ".join(str(v) for v in values) + "]"
text = re.sub(r'("Timestep Intervals"\s*=\s*)\[([^\]]*)\]', shorten, text)
open(path, "w").write(text)
PY
  local started serialtime partitionedtime
  started=$(date +%s)
  if ! "$build/quarn" run "$model" --output "$copy/serial" >"$copy/serial.log" 2>&1; then
    verdict="serial run fails: $(grep -m1 'error' "$copy/serial.log" || tail -n1 "$copy/serial.log")"
  else
    serialtime=$(( $(date +%s) - started ))
    started=$(date +%s)
    if ! timeout 1200 "${mpirun[@]}" "$build/quarn" run "$model" --output "$copy/partitioned" \
        >"$copy/partitioned.log" 2>&1; then
      verdict="partitioned run fails: $(grep -m1 'error' "$copy/partitioned.log" || tail -n1 "$copy/partitioned.log")"
    else
      partitionedtime=$(( $(date +%s) - started ))
      /usr/bin/python3 "$tools/compare_results.py" "$copy/serial" "$copy/partitioned" --tolerance "$tolerance" \
        >"$copy/compare.txt" 2>&1 || true
      verdict="$(tail -n1 "$copy/compare.txt") (serial ${serialtime} s, $ranks processes ${partitionedtime} s)"
    fi
  fi
  echo "$example | $verdict" >"$copy.verdict"
  echo "example $example: $verdict"
}

jobs=${QUARN_COMPARE_JOBS:-1}
for description in "${descriptions[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  compareexample "$description" &
done
wait
echo
echo "example | serial against $ranks processes"
status=0
for description in "${descriptions[@]}"; do
  example=$(basename "$(dirname "$description")")
  [ "$example" = "$(basename "$description" .toml)" ] || example="$example/$(basename "$description" .toml)"
  verdict="$scratch/${example//\//-}.verdict"
  if [ -f "$verdict" ]; then cat "$verdict"; else echo "$example | no verdict"; status=1; fi
  grep -q '| match ' "$verdict" 2>/dev/null || status=1
done
exit $status
