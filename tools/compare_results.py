#!/usr/bin/python3
"""Compares the result folder of a partitioned run with that of the same
run in one process: the last step of the VTU series (the partition pieces
joined by their .pvtu against the one .vtu, node by node at the same
position), every CSV table both runs wrote, the mass budget tables and the
CF-NetCDF series.

    compare_results.py SERIAL_DIR PARTITIONED_DIR [--tolerance T]

A value matches when it differs from the one-process value by at most T
(default 1e-6) times the largest magnitude of its field (of a vector's
components: of the whole vector); the shallow-ice and
Stokes velocities ("Flow Solution"), whose margins grow as a power of a
thickness that is round-off there, by at most 1e-3 of theirs; a residual
("... Residual", nonzero exactly at the nodes held at a bound) where it is
zero in the other run too. A budget's columns are terms of one sum, each
measured against the largest of them. Prints one line per file and a last
line "match" or "differs: ..." and exits 0 when everything matches, 1 when
something differs or is missing.
"""
import argparse
import csv
import glob
import math
import os
import re
import sys


def tolerancefor(name, tolerance):
    return 1e-3 if name.startswith("Flow Solution") or name.startswith("Flow_Solution") else tolerance


def isresidual(name):
    return name.endswith("Residual")


class Report:
    def __init__(self):
        self.problems = []
        self.lines = []

    def note(self, what, worst, ok):
        self.lines.append(f"  {what}: largest difference {worst:.3g} times the tolerance" + ("" if ok else "  DIFFERS"))
        if not ok:
            self.problems.append(what)

    def missing(self, what):
        self.lines.append(f"  {what}: MISSING")
        self.problems.append(what + " missing")


def vectorof(name):
    """The vector a component column belongs to ("Temperature Internal Heat
    Flux 2", "..._Flux_2"): its components share one scale, so that a
    component that is round-off everywhere (the horizontal heat flux of a
    column) is measured against the vector. The flow solution holds the
    pressure beside the velocity and keeps a scale per component."""
    if name.startswith("Flow Solution") or name.startswith("Flow_Solution"):
        return name
    return re.sub(r"[ _][0-9]+$", "", name)


def compare_columns(report, what, a, b, tolerance, scale=None):
    """a, b: {name: [values]} of the same rows."""
    ok = True
    worst = 0.0
    shared = {}
    for name, x in a.items():
        finite = [abs(v) for v in x if v is not None and math.isfinite(v)]
        shared[vectorof(name)] = max([shared.get(vectorof(name), 0.0)] + finite)
    for name, x in a.items():
        if name not in b:
            report.missing(f"{what} column {name}")
            ok = False
            continue
        y = b[name]
        if len(x) != len(y):
            report.missing(f"{what} column {name} (rows {len(x)} vs {len(y)})")
            ok = False
            continue
        s = scale if scale is not None else shared[vectorof(name)]
        s = s if s > 0 else 1e-300
        t = tolerancefor(name, tolerance)
        for u, v in zip(x, y):
            if (u is None) != (v is None) or (u is not None and math.isnan(u) != math.isnan(v)):
                ok = False
                worst = math.inf
                continue
            if u is None or math.isnan(u):
                continue
            if isresidual(name):
                if (u == 0.0) != (v == 0.0):
                    ok = False
                    worst = math.inf
                continue
            d = abs(u - v) / s
            worst = max(worst, d / t)
            if d > t:
                ok = False
    report.note(what, worst, ok)


def readcsv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    header, body = rows[0], rows[1:]

    def num(text):
        if text == "":
            return None
        try:
            return float(text)
        except ValueError:
            return float("nan")

    return header, {h: [num(r[i]) if i < len(r) else None for r in body] for i, h in enumerate(header)}


def compare_csv(report, a, b, tolerance):
    ha, ca = readcsv(a)
    hb, cb = readcsv(b)
    name = os.path.basename(a)
    if ha != hb:
        report.missing(f"{name} header")
        return
    scale = None
    if name.endswith("_budget.csv"):
        terms = [abs(v) for h in ha[3:] for v in ca[h] if v is not None and math.isfinite(v)]
        scale = max(terms) if terms else 0.0
        ca = {h: v for h, v in ca.items() if h not in ("step",)}
    compare_columns(report, name, ca, cb, tolerance, scale)


def readvtk(path):
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy

    reader = vtk.vtkXMLPUnstructuredGridReader() if path.endswith(".pvtu") else vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(path)
    reader.Update()
    grid = reader.GetOutput()
    points = vtk_to_numpy(grid.GetPoints().GetData())
    data = grid.GetPointData()
    fields = {}
    for i in range(data.GetNumberOfArrays()):
        array = data.GetArray(i)
        values = vtk_to_numpy(array)
        if values.ndim == 1:
            fields[array.GetName()] = values
        else:
            for c in range(values.shape[1]):
                fields[f"{array.GetName()} {c + 1}"] = values[:, c]
    return points, fields


def compare_vtk(report, serialfile, partitionedfile, tolerance):
    import numpy

    p1, f1 = readvtk(serialfile)
    p2, f2 = readvtk(partitionedfile)
    # The pieces hold the nodes of partition boundaries in each partition
    # that shares them: every piece point is matched with the serial node
    # at its position (to round-off of the mesh's size).
    size = float(numpy.max(numpy.abs(p1))) if p1.size else 1.0
    key = lambda p: tuple(numpy.round(p / (size * 1e-7)).astype(numpy.int64))
    index = {}
    for i, p in enumerate(p1):
        index.setdefault(key(p), i)
    match = []
    for p in p2:
        i = index.get(key(p))
        if i is None:
            d = numpy.sum((p1 - p) ** 2, axis=1)
            i = int(numpy.argmin(d))
            if math.sqrt(d[i]) > 1e-6 * size:
                report.missing(f"{os.path.basename(partitionedfile)}: a point at {p} that the serial mesh lacks")
                return
        match.append(i)
    covered = len(set(match))
    if covered != len(p1):
        report.missing(f"{os.path.basename(partitionedfile)}: {len(p1) - covered} serial nodes in no piece")
    a = {n: [float(v) for v in f1[n][match]] for n in f1}
    b = {n: [float(v) for v in f2[n]] for n in f2 if n in f1}
    # A node on a partition boundary has no value of a boundary field in a
    # piece whose elements there hold none of that boundary (NaN): the
    # value of another piece at the node stands for it.
    for n, values in b.items():
        given = {}
        for i, v in zip(match, values):
            if not math.isnan(v):
                given.setdefault(i, v)
        b[n] = [given.get(i, v) if math.isnan(v) else v for i, v in zip(match, values)]
    for n in f1:
        if n not in f2:
            report.missing(f"{os.path.basename(partitionedfile)} field {n}")
    compare_columns(report, os.path.basename(partitionedfile), a, b, tolerance)


def compare_netcdf(report, a, b, tolerance):
    import netCDF4

    with netCDF4.Dataset(a) as x, netCDF4.Dataset(b) as y:
        x.set_auto_mask(False)
        y.set_auto_mask(False)
        ca, cb = {}, {}
        for name, v in x.variables.items():
            if name not in y.variables:
                report.missing(f"{os.path.basename(a)} variable {name}")
                continue
            u, w = v[:].ravel(), y.variables[name][:].ravel()
            fill = getattr(v, "_FillValue", None)
            ca[name] = [None if fill is not None and t == fill else float(t) for t in u]
            cb[name] = [None if fill is not None and t == fill else float(t) for t in w]
        if os.path.basename(a).endswith("_budget.nc"):
            # The budget's terms, against the largest of them.
            axes = ("step", "time", "dt")
            terms = [abs(t) for n, v in ca.items() if n not in axes for t in v if t is not None]
            compare_columns(report, os.path.basename(a), {n: ca[n] for n in axes if n in ca}, cb, tolerance)
            compare_columns(report, os.path.basename(a) + " terms", {n: v for n, v in ca.items() if n not in axes},
                            cb, tolerance, max(terms) if terms else 0.0)
            return
        compare_columns(report, os.path.basename(a), ca, cb, tolerance)


def laststep(folder):
    """The .vtu (serial) or .pvtu (partitioned) of the last output step."""
    files = [f for f in glob.glob(os.path.join(folder, "*_[0-9][0-9][0-9][0-9].vtu")) +
             glob.glob(os.path.join(folder, "*_[0-9][0-9][0-9][0-9].pvtu"))]
    if not files:
        return None
    return max(files, key=lambda f: int(re.search(r"_(\d{4,})\.p?vtu$", f).group(1)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("serial")
    parser.add_argument("partitioned")
    parser.add_argument("--tolerance", type=float, default=1e-6)
    args = parser.parse_args()
    report = Report()

    s, p = laststep(args.serial), laststep(args.partitioned)
    if s and p:
        compare_vtk(report, s, p, args.tolerance)
    elif s:
        report.missing("VTU series of the partitioned run")
    for a in sorted(glob.glob(os.path.join(args.serial, "*.csv"))):
        b = os.path.join(args.partitioned, os.path.basename(a))
        if os.path.basename(a) == "units.csv":
            if not os.path.exists(b) or open(a).read() != open(b).read():
                report.missing("units.csv (the same file)")
            continue
        if not os.path.exists(b):
            report.missing(os.path.basename(a))
            continue
        compare_csv(report, a, b, args.tolerance)
    for a in sorted(glob.glob(os.path.join(args.serial, "*.nc"))):
        b = os.path.join(args.partitioned, os.path.basename(a))
        if not os.path.exists(b):
            report.missing(os.path.basename(a))
            continue
        compare_netcdf(report, a, b, args.tolerance)
    print("\n".join(report.lines))
    if report.problems:
        print("differs: " + "; ".join(report.problems[:6]) + (" ..." if len(report.problems) > 6 else ""))
        return 1
    print("match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
