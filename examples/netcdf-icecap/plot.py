#!/usr/bin/env python3
"""Draws the ice cap of a run from its CF-NetCDF series: the ice thickness
at the start and at the end of the run over the bed, and the change of the
ice volume over time from the mass-budget series. Usage: python3 plot.py OUTPUT_DIR [PICTURE.png]
(default picture: OUTPUT_DIR/icecap.png)."""
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import matplotlib.tri as mtri
import numpy as np
import xarray

out = sys.argv[1]
picture = sys.argv[2] if len(sys.argv) > 2 else os.path.join(out, "icecap.png")
ds = xarray.open_dataset(os.path.join(out, "icecap.nc"))
x = ds["x"].values / 1000.0
y = ds["y"].values / 1000.0
bed = ds["Bed"].isel(time=-1).values
triangles = mtri.Triangulation(x, y)
years = ds["time"].values

fig, axes = plt.subplots(1, 3, figsize=(15, 4.5))
levels = np.linspace(0.0, 700.0, 15)
for ax, record, label in ((axes[0], 0, "start"), (axes[1], -1, "end")):
    thickness = np.maximum(ds["FreeSurf"].isel(time=record).values - bed, 0.0)
    filled = ax.tricontourf(triangles, thickness, levels=levels, cmap="Blues", extend="max")
    ax.tricontour(triangles, bed, levels=10, colors="0.4", linewidths=0.6)
    ax.set_title("ice thickness (m), %s: %g years" % (label, years[record]))
    ax.set_xlabel("x (km)")
    ax.set_ylabel("y (km)")
    ax.set_aspect("equal")
fig.colorbar(filled, ax=axes[:2], shrink=0.8, label="thickness (m); grey: bed contours")

# The volume change since the start, step by step from the mass budget.
budget = xarray.open_dataset(os.path.join(out, "freesurf_budget.nc"))
axes[2].plot(np.concatenate([[0.0], budget["time"].values]),
             np.concatenate([[0.0], np.cumsum(budget["volume_change"].values)]) / 1.0e9, "-")
axes[2].set_xlabel("time (years)")
axes[2].set_ylabel("ice volume change since the start (km$^3$)")
axes[2].set_title("volume as the mass balance falls")
fig.savefig(picture, dpi=90, bbox_inches="tight")
print("wrote", picture)
