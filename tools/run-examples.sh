#!/usr/bin/env bash
# Runs every example under examples/ with a built quarn command, shortened to
# at most STEPS time steps per time step interval (default 100), each in a
# scratch copy of its folder (meshes and other files beside the description
# come along; an example's make_data.py, when there, makes its input first).
# Any run that does not end with exit status 0 fails.
#
#   tools/run-examples.sh BUILD_DIR [STEPS] [WRAPPER...]
#
# WRAPPER, when given, is put before the command (e.g. valgrind and its
# options).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: tools/run-examples.sh BUILD_DIR [STEPS] [WRAPPER...]}" && pwd)
steps=${2:-100}
shift $(( $# >= 2 ? 2 : 1 ))
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# One example in its own scratch copy; its verdict goes to its own file.
runexample() {
  local description=$1 example copy model started
  example=$(basename "$(dirname "$description")")
  [ "$example" = "$(basename "$description" .toml)" ] || example="$example/$(basename "$description" .toml)"
  copy="$scratch/${example//\//-}"
  cp -r "$(dirname "$description")" "$copy"
  model="$copy/$(basename "$description")"
  # An example whose input an own script makes (gridded data) makes it first.
  if [ -f "$copy/make_data.py" ]; then /usr/bin/python3 "$copy/make_data.py" >/dev/null; fi
  python3 - "$model" "$steps" <<'PY'
import re, sys
path, steps = sys.argv[1], int(sys.argv[2])
text = open(path).read()
def shorten(m):
    values = [min(int(v), steps) for v in re.findall(r"\d+", m.group(2))]
    return m.group(1) + "[" + ", ".join(str(v) for v in values) + "]"
text = re.sub(r'("Timestep Intervals"\s*=\s*)\[([^\]]*)\]', shorten, text)
open(path, "w").write(text)
PY
  started=$(date +%s)
  if "${wrapper[@]}" "$build/quarn" run "$model" --output "$copy/out" >"$copy/run.log" 2>&1; then
    echo "example $example: ran in $(( $(date +%s) - started )) s" >"$copy/verdict"
  else
    { echo "example $example: FAILED"; tail -n 40 "$copy/run.log"; } >"$copy/verdict"
  fi
}

# The examples run side by side, QUARN_EXAMPLE_JOBS at a time (default: one
# per core); each is one process (a serial run).
wrapper=("$@")
jobs=${QUARN_EXAMPLE_JOBS:-$(nproc)}
for description in examples/*/*.toml; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  runexample "$description" &
done
wait
status=0
for verdict in "$scratch"/*/verdict; do
  cat "$verdict"
  if grep -q ': FAILED$' "$verdict"; then status=1; fi
done
exit $status
