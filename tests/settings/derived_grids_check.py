"""Compares slope and aspect grids written by the settings object with gdaldem.

Usage: derived_grids_check.py DEM OUR_SLOPE OUR_ASPECT WORKDIR
Prints "cells N aspectcells M slope X aspect Y": the number of interior cells compared
and the largest absolute differences in degrees (aspect differences taken round the
circle). Cells gdaldem leaves without a value are skipped, for the aspect also
slopes below 2 degrees.
"""
import subprocess
import sys

import numpy as np
from osgeo import gdal

dem, our_slope, our_aspect, work = sys.argv[1:5]
for kind in ("slope", "aspect"):
    subprocess.run(["gdaldem", kind, "-q", "-alg", "ZevenbergenThorne", dem, f"{work}/gdal_{kind}.tif"], check=True)


def read(path):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    return band.ReadAsArray().astype(float), band.GetNoDataValue()


gs, gs_nd = read(f"{work}/gdal_slope.tif")
ga, ga_nd = read(f"{work}/gdal_aspect.tif")
os_, _ = read(our_slope)
oa, _ = read(our_aspect)
inner = np.zeros(gs.shape, bool)
inner[1:-1, 1:-1] = True
valid = inner & (gs != gs_nd)
# gdaldem works in float32: on gentle slopes its aspect is only good to a few 1e-3
# degrees, so aspects are compared where the slope is at least 2 degrees.
steep = valid & (ga != ga_nd) & (gs >= 2)
slope_diff = np.abs(os_[valid] - gs[valid]).max() if valid.any() else -1
d = np.abs(oa[steep] - ga[steep]) % 360
aspect_diff = np.minimum(d, 360 - d).max() if steep.any() else -1
print(f"cells {valid.sum()} aspectcells {steep.sum()} slope {slope_diff:.6g} aspect {aspect_diff:.6g}")
