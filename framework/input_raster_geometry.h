// Geometry of raster files that a model object resamples onto the model grid
// (grids read by a meteorological input from a grid list).
#pragma once

#include "framework/modelobject.h"

// Stores the lower-left corner and cell size of the rasters an object reads, and
// the reference grid whose nodata cells stay nodata in what is read. The value
// 9999 in all three leaves the rasters in the model's own geometry.
void SetInputRasterGeometry(modelobject& object, gridmatrix reference, double xllcorner, double yllcorner,
                            double cellsize);
