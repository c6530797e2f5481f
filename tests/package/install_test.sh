#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix (the install
# must not depend on where it was made), builds a plug-in outside the source
# tree against it with find_package(quarn), and runs a model that loads the
# plug-in through QUARN_PLUGIN_PATH and the installed Varnholt from the
# installed plug-in folder. Arguments: the build folder, the source folder.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/made" >"$work/install.log"
mv "$work/made" "$work/prefix"
prefix=$work/prefix
for f in bin/quarn lib/libquarn_host.so lib/quarn/plugins/libVarnholt.so lib/quarn/plugins/libSkarvel.so \
         include/quarn/lists.h lib/cmake/quarn/quarnConfig.cmake share/quarn/quarn_plot.py; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

cmake -S "$source/tests/package/outside" -B "$work/outside" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/outside" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

mkdir "$work/model"
cp "$source/tests/package/model.toml" "$work/model/"
# Without the path the plug-in is not found, and the message says where quarn looked.
if "$prefix/bin/quarn" check "$work/model/model.toml" 2>"$work/err"; then
  echo "the outside plug-in was found without QUARN_PLUGIN_PATH"; exit 1
fi
grep -q "Library \"OutsideLaws\" not found" "$work/err" || { cat "$work/err"; exit 1; }
grep -q "$prefix/lib/quarn/plugins" "$work/err" || { echo "installed plug-in folder not searched:"; cat "$work/err"; exit 1; }

QUARN_PLUGIN_PATH="$work/nothing-here:$work/outside" "$prefix/bin/quarn" run "$work/model/model.toml" \
  --output "$work/out" >/dev/null
# Last step (t = 2): Shifted = 10 + 2; Balance = 0.01 (1000 + x - 1500) at x = 0, 250, ..., 1000.
awk -F, '
  NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
  { x = $col["x"]; shifted = $col["Shifted"]; balance = $col["Balance"]
    if (shifted != 12) { print "Shifted " shifted " at x " x; bad = 1 }
    want = 0.01 * (1000 + x - 1500)
    if (balance - want > 1e-9 || want - balance > 1e-9) { print "Balance " balance " at x " x ", want " want; bad = 1 }
    n++ }
  END { if (n != 5) { print n " rows"; bad = 1 } exit bad }' "$work/out/line_0002.csv"

# The installed Varnholt is found from the installed command alone.
cat >"$work/model/varnholt.toml" <<'TOML'
[mesh]
kind = "flowline"
x = [0.0, 1.0]
divisions = 1
[[body]]
"Material" = 1
[[material]]
"Viscosity Factor" = { procedure = ["Varnholt", "getViscosityFactor"], variable = "Coordinate 1" }
TOML
"$prefix/bin/quarn" check "$work/model/varnholt.toml" >/dev/null
echo "install, outside plug-in and run: ok"
