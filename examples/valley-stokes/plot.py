#!/usr/bin/env python3
"""Picture of the valley glacier run: the surface over the bed at a few
times, and, at the last step, the mass balance diagnostic of
computeMassBalance against Skarvel's own change of the surface.

    quarn run examples/valley-stokes/valley.toml --output out
    python3 examples/valley-stokes/plot.py out valley.png
"""
import csv
import glob
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def table(path):
    rows = list(csv.DictReader(open(path)))
    rows.sort(key=lambda r: float(r["x"]))
    return rows


def column(rows, name):
    return [float(r[name]) for r in rows]


def accumulation(s):
    # The example's "FreeSurfAccumulation", m/a of ice.
    return min(0.006 * (s - 1900.0), 1.0)


def main():
    folder, output = sys.argv[1], sys.argv[2]
    steps = sorted(glob.glob(os.path.join(folder, "surface_[0-9][0-9][0-9][0-9].csv")))
    beds = sorted(glob.glob(os.path.join(folder, "bed_[0-9][0-9][0-9][0-9].csv")))
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 7.5))
    bed = table(beds[-1])
    top.fill_between(column(bed, "x"), column(bed, "y"), min(column(bed, "y")) - 50, color="0.75")
    top.plot(column(bed, "x"), column(bed, "y"), color="k", lw=1, label="bed")
    for path in [steps[0], steps[len(steps) // 2], steps[-1]]:
        rows = table(path)
        top.plot(column(rows, "x"), column(rows, "FreeSurf"), label="surface, t = %g a" % float(rows[0]["time"]))
    top.set_ylabel("elevation (m)")
    top.set_title("Valley glacier: Stokes, Skarvel and the mesh update")
    top.legend()
    top.grid(True, alpha=0.3)

    before, after = table(steps[-2]), table(steps[-1])
    dt = float(after[0]["time"]) - float(before[0]["time"])
    x = column(after, "x")
    change = [(a - b) / dt - accumulation(a) for a, b in zip(column(after, "FreeSurf"), column(before, "FreeSurf"))]
    bottom.plot(x, change, "o", mfc="none", label="Skarvel: (s - s_prev)/dt - a")
    bottom.plot(x, [-m for m in column(after, "Surface Mass Balance")], "-", label="computeMassBalance: -(u ds/dx - w)")
    bottom.set_xlabel("x (m)")
    bottom.set_ylabel("m/a")
    bottom.set_title("Surface change at t = %g a without the accumulation" % float(after[0]["time"]))
    bottom.legend()
    bottom.grid(True, alpha=0.3)
    fig.tight_layout()
    fig.savefig(output, dpi=110)


if __name__ == "__main__":
    main()
