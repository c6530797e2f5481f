#!/usr/bin/env python3
"""Draw a flowline run's surface and bed over time as a PNG.

Reads the CSV series a quarn run wrote (NAME_0000.csv, NAME_0010.csv, ...:
columns time, node, x, y, z and the chosen variables) and draws the bed and
the surface of every output step, coloured by time.

    quarn plot RUNDIR [--csv NAME] [--surface VAR] [--bed VAR] [--output FILE.png]
"""
import argparse
import csv
import glob
import os
import re
import sys


def series(rundir, name):
    pattern = re.compile(r"^(.*)_(\d{4,})\.csv$")
    found = {}
    for path in glob.glob(os.path.join(rundir, "*.csv")):
        m = pattern.match(os.path.basename(path))
        if m:
            found.setdefault(m.group(1), []).append((int(m.group(2)), path))
    if name is None:
        if len(found) != 1:
            names = ", ".join(sorted(found)) or "none"
            sys.exit(f"quarn plot: choose a CSV series with --csv (series in {rundir}: {names})")
        name = next(iter(found))
    if name not in found:
        sys.exit(f"quarn plot: no CSV series {name} in {rundir}")
    return name, [p for _, p in sorted(found[name])]


def readstep(path, surface, bed):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    if not rows:
        return None
    for column in (surface, bed):
        if column not in rows[0]:
            sys.exit(f"quarn plot: {path} has no column {column} (columns: {', '.join(rows[0])})")
    rows = [r for r in rows if r[surface] != "" and r[bed] != ""]
    if not rows:
        # Every row of a column without a value (a variable of other nodes).
        sys.exit(f"quarn plot: {path}: the columns {surface} and {bed} hold no value on a common node")
    try:
        x = [float(r["x"]) for r in rows]
        values = [float(r[surface]) for r in rows], [float(r[bed]) for r in rows]
    except ValueError as e:
        sys.exit(f"quarn plot: {path}: not a number in the table ({e})")
    return float(rows[0]["time"]), x, values[0], values[1]


def main():
    parser = argparse.ArgumentParser(prog="quarn plot", description="Surface and bed of a flowline run over time.")
    parser.add_argument("rundir")
    parser.add_argument("--csv", dest="name", default=None, help="CSV series name (default: the only one)")
    parser.add_argument("--surface", default="FreeSurf", help="surface variable (default FreeSurf)")
    parser.add_argument("--bed", default="Bed", help="bed variable (default Bed)")
    parser.add_argument("--output", default=None, help="PNG file (default RUNDIR/NAME.png)")
    args = parser.parse_args()

    name, paths = series(args.rundir, args.name)
    steps = [s for s in (readstep(p, args.surface, args.bed) for p in paths) if s]
    if not steps:
        sys.exit("quarn plot: the CSV series is empty")

    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib import cm, colors
    except ImportError:
        sys.exit("quarn plot: needs matplotlib for python3 (Debian: apt-get install python3-matplotlib)")
    times = [s[0] for s in steps]
    norm = colors.Normalize(vmin=min(times), vmax=max(times) if max(times) > min(times) else min(times) + 1)
    cmap = cm.viridis

    fig, ax = plt.subplots(figsize=(9, 4.5))
    _, x, _, b = steps[-1]
    ax.fill_between(x, [min(b) - 0.05 * (max(b) - min(b) + 1)] * len(x), b, color="0.75", label="bed")
    ax.plot(x, b, color="0.3", lw=1)
    for t, xs, s, _ in steps:
        ax.plot(xs, s, color=cmap(norm(t)), lw=1.2)
    sm = cm.ScalarMappable(norm=norm, cmap=cmap)
    fig.colorbar(sm, ax=ax, label="time")
    ax.set_xlabel("x")
    ax.set_ylabel("elevation")
    ax.set_title(f"{name}: {args.surface} over time ({len(steps)} output steps)")
    ax.legend(loc="upper right")
    fig.tight_layout()
    out = args.output or os.path.join(args.rundir, name + ".png")
    tmp = out + ".partial.png"
    fig.savefig(tmp, dpi=120)
    os.replace(tmp, out)
    print(f"quarn plot: wrote {out}")


if __name__ == "__main__":
    main()
