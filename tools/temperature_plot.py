#!/usr/bin/env python3
"""Pictures of the temperature examples, from the CSV tables a quarn run wrote.

    temperature_plot.py bed CSV PNG        bed temperature and melting point,
                                           melting velocity, slip coefficient
                                           along x
    temperature_plot.py column CSV PNG --ts TS --g G --kappa K --rhoc RC --b B --height H
                                           temperature over height against the
                                           error-function profile of a column
                                           with w(z) = -b z / H
    temperature_plot.py bedseries PNG CSV...  homologous temperature and melting
                                           along the bed at several times
    temperature_plot.py section CSV PNG [--vertical y|z]
                                           temperature and homologous
                                           temperature over a vertical section

Columns read: x, y, z, Temperature, Temperature Homologous, Basal Melting
Velocity, Slip Coefficient (those that exist).
"""
import argparse
import csv
import math
import sys


def rows(path):
    with open(path, newline="") as f:
        table = list(csv.DictReader(f))
    if not table:
        sys.exit(f"temperature_plot: {path} has no rows")
    return table


def column(table, name):
    if name not in table[0]:
        return None
    return [float(r[name]) if r[name] != "" else math.nan for r in table]


def plt_module():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def bed(args):
    t = sorted(rows(args.csv), key=lambda r: float(r["x"]))
    x = [v / 1000.0 for v in column(t, "x")]
    temperature = column(t, "Temperature")
    theta = column(t, "Temperature Homologous")
    melting = column(t, "Basal Melting Velocity")
    slip = column(t, "Slip Coefficient")
    panels = 1 + (melting is not None) + (slip is not None)
    plt = plt_module()
    fig, axes = plt.subplots(panels, 1, figsize=(7, 2.6 * panels), sharex=True)
    axes = axes if panels > 1 else [axes]
    axes[0].plot(x, temperature, "o-", ms=3, label="bed temperature")
    if theta is not None:
        axes[0].plot(x, [a - b for a, b in zip(temperature, theta)], "k--", label="pressure melting point")
    axes[0].set_ylabel("T (K)")
    axes[0].legend(loc="best", fontsize=8)
    i = 1
    if melting is not None:
        axes[i].plot(x, [v * 3.15576e10 for v in melting], "o-", ms=3, color="tab:red")
        axes[i].set_ylabel("melting (mm/a)")
        i += 1
    if slip is not None:
        axes[i].semilogy(x, slip, "o-", ms=3, color="tab:green")
        axes[i].set_ylabel("slip coefficient")
    axes[-1].set_xlabel("x (km)")
    fig.tight_layout()
    fig.savefig(args.png, dpi=110)


def columnplot(args):
    t = rows(args.csv)
    z = column(t, "z") if args.vertical == "z" else column(t, "y")
    temperature = column(t, "Temperature")
    l = math.sqrt(2.0 * args.kappa * args.height / (args.rhoc * args.b))
    zs = [args.height * i / 200.0 for i in range(201)]
    exact = [args.ts + args.g / args.kappa * math.sqrt(math.pi) * l / 2.0 *
             (math.erf(args.height / l) - math.erf(v / l)) for v in zs]
    conduction = [args.ts + args.g * (args.height - v) / args.kappa for v in zs]
    plt = plt_module()
    fig, ax = plt.subplots(figsize=(5, 5))
    ax.plot(exact, zs, "k-", label="closed form (error function)")
    ax.plot(conduction, zs, "k:", label="conduction only")
    ax.plot(temperature, z, "o", ms=4, color="tab:blue", label="quarn Temperature")
    ax.set_xlabel("T (K)")
    ax.set_ylabel("height above bed (m)")
    ax.legend(loc="best", fontsize=8)
    fig.tight_layout()
    fig.savefig(args.png, dpi=110)


def bedseries(args):
    plt = plt_module()
    from matplotlib import cm
    fig, axes = plt.subplots(2, 1, figsize=(7, 5.5), sharex=True)
    tables = [sorted(rows(p), key=lambda r: float(r["x"])) for p in args.csvs]
    times = [float(t[0]["time"]) for t in tables]
    span = max(times) - min(times) or 1.0
    for t, time in zip(tables, times):
        colour = cm.viridis((time - min(times)) / span)
        x = [v / 1000.0 for v in column(t, "x")]
        axes[0].plot(x, column(t, "Temperature Homologous"), color=colour, label=f"{time:g}")
        melting = column(t, "Basal Melting Velocity")
        if melting is not None:
            axes[1].plot(x, melting, color=colour)
    axes[0].set_ylabel("T - T_pm at the bed (K)")
    axes[0].legend(title="time", fontsize=7, ncol=2)
    axes[1].set_ylabel("melting (m/a)")
    axes[1].set_xlabel("x (km)")
    fig.tight_layout()
    fig.savefig(args.png, dpi=110)


def section(args):
    t = rows(args.csv)
    x = [v / 1000.0 for v in column(t, "x")]
    z = column(t, "y") if args.vertical == "y" else column(t, "z")
    plt = plt_module()
    names = [n for n in ("Temperature", "Temperature Homologous") if n in t[0]]
    fig, axes = plt.subplots(len(names), 1, figsize=(8, 2.8 * len(names)), sharex=True)
    axes = axes if len(names) > 1 else [axes]
    for ax, name in zip(axes, names):
        c = ax.tricontourf(x, z, column(t, name), levels=20, cmap="coolwarm")
        fig.colorbar(c, ax=ax, label=name + " (K)")
        ax.set_ylabel("z (m)")
    axes[-1].set_xlabel("x (km)")
    fig.tight_layout()
    fig.savefig(args.png, dpi=110)


def main():
    parser = argparse.ArgumentParser(description="Pictures of the temperature examples.")
    sub = parser.add_subparsers(dest="kind", required=True)
    p = sub.add_parser("bedseries")
    p.add_argument("png")
    p.add_argument("csvs", nargs="+")
    for name in ("bed", "column", "section"):
        p = sub.add_parser(name)
        p.add_argument("csv")
        p.add_argument("png")
        p.add_argument("--vertical", default="y")
        if name == "column":
            for key in ("ts", "g", "kappa", "rhoc", "b", "height"):
                p.add_argument("--" + key, type=float, required=True)
    args = parser.parse_args()
    {"bed": bed, "bedseries": bedseries, "column": columnplot, "section": section}[args.kind](args)


if __name__ == "__main__":
    main()
