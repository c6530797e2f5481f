#!/usr/bin/env python3
"""Surface velocity of ISMIP-HOM runs over x/L, one curve per run.

    tools/plot_ismiphom.py --output PNG --title TITLE [--y-over-l 0.25] LABEL=CSV:L ...

Each CSV is a surface table that `quarn run` wrote (columns x, y and
"Flow Solution 1", the along-flow velocity); L is the wavelength in metres.
With --y-over-l the rows at y = that fraction of L are taken (a 3D run).
"""
import argparse
import csv

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def profile(path, wavelength, yfraction):
    rows = list(csv.DictReader(open(path)))
    if yfraction is not None:
        target = yfraction * wavelength
        rows = [r for r in rows if abs(float(r["y"]) - target) < 1e-6 * wavelength]
    rows.sort(key=lambda r: float(r["x"]))
    return [float(r["x"]) / wavelength for r in rows], [float(r["Flow Solution 1"]) for r in rows]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--title", default="")
    parser.add_argument("--y-over-l", type=float, default=None)
    parser.add_argument("runs", nargs="+", help="LABEL=CSV:L")
    args = parser.parse_args()
    fig, ax = plt.subplots(figsize=(7, 4.5))
    for run in args.runs:
        label, rest = run.rsplit("=", 1)
        path, wavelength = rest.rsplit(":", 1)
        x, u = profile(path, float(wavelength), args.y_over_l)
        ax.plot(x, u, marker=".", label=label)
    ax.set_xlabel("x / L")
    ax.set_ylabel("surface velocity u (m/a)")
    ax.set_title(args.title)
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(args.output, dpi=110)


if __name__ == "__main__":
    main()
