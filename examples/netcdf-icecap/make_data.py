#!/usr/bin/env python3
"""Writes the gridded input of the example as NetCDF files, in the form of
the usual ice-sheet data sets (a projected grid, CF attributes):

  bed.nc      topg(y, x)        bedrock elevation, m
  surface.nc  usurf(y, x)       initial ice surface elevation, m
  smb.nc      smb(time, y, x)   surface mass balance, mm ice equivalent per
                                year (converted by the description's scale),
                                two records: the start and 2000 years later

on a 0.5 km grid over [-20 km, 20 km]^2, its y axis running from north to
south as in many rasterised data sets. Run it in the example's folder (it
writes beside itself): python3 make_data.py
"""
import os
import numpy as np
from netCDF4 import Dataset

here = os.path.dirname(os.path.abspath(__file__))
x = np.arange(-20000.0, 20000.0 + 1.0, 500.0)
y = np.arange(20000.0, -20000.0 - 1.0, -500.0)  # north to south
X, Y = np.meshgrid(x, y)
R = np.hypot(X, Y)

# A bed that rises to the east, with two hills and a trough to the south-west.
bed = (150.0 + 0.004 * X + 120.0 * np.exp(-((X - 6000.0) ** 2 + (Y - 5000.0) ** 2) / 4.0e7)
       + 80.0 * np.exp(-((X + 8000.0) ** 2 + (Y - 9000.0) ** 2) / 2.5e7)
       - 100.0 * np.exp(-((X + 9000.0) ** 2 + (Y + 8000.0) ** 2) / 5.0e7))
# A small dome of the Vialov shape, 400 m high and 10 km in radius, on that bed.
dome = 400.0 * np.clip(1.0 - (R / 10000.0) ** (4.0 / 3.0), 0.0, None) ** (3.0 / 8.0)
surface = np.maximum(bed, bed + dome)
# Mass balance in mm/a: 400 at the centre, falling with distance, the
# equilibrium line at 12 km; 2000 years later 300 mm/a less everywhere.
smb0 = 400.0 * (1.0 - (R / 12000.0) ** 2)
smb = np.stack([smb0, smb0 - 300.0])
# The corners lie beyond the data: marked missing, filled by the description.
missing = -9999.0
smb[:, R > 27000.0] = missing


def coordinates(nc):
    nc.createDimension("x", x.size)
    nc.createDimension("y", y.size)
    vx = nc.createVariable("x", "f8", ("x",))
    vx.units = "m"
    vx.standard_name = "projection_x_coordinate"
    vx.axis = "X"
    vx[:] = x
    vy = nc.createVariable("y", "f8", ("y",))
    vy.units = "m"
    vy.standard_name = "projection_y_coordinate"
    vy.axis = "Y"
    vy[:] = y


def write(name, variable, values, units, long_name, standard_name, timed=False, fill=None):
    with Dataset(os.path.join(here, name), "w", format="NETCDF4_CLASSIC") as nc:
        nc.Conventions = "CF-1.8"
        nc.title = "Synthetic ice cap input: " + long_name
        coordinates(nc)
        dims = ("y", "x")
        if timed:
            nc.createDimension("time", None)
            t = nc.createVariable("time", "f8", ("time",))
            t.units = "years since start"  # read in the model's time unit (years)
            t.axis = "T"
            t[:] = [0.0, 2000.0]
            dims = ("time",) + dims
        v = nc.createVariable(variable, "f4", dims, fill_value=fill)
        v.units = units
        v.long_name = long_name
        v.standard_name = standard_name
        v[:] = values


write("bed.nc", "topg", bed, "m", "bedrock elevation", "bedrock_altitude")
write("surface.nc", "usurf", surface, "m", "ice surface elevation", "surface_altitude")
write("smb.nc", "smb", smb, "mm year-1", "surface mass balance, ice equivalent",
      "land_ice_surface_specific_mass_balance", timed=True, fill=missing)
print("wrote bed.nc, surface.nc, smb.nc in", here)
