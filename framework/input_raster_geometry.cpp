// Geometry of raster files that a model object resamples onto the model grid.
#include "framework/input_raster_geometry.h"

void SetInputRasterGeometry(modelobject& object, gridmatrix reference, double xllcorner, double yllcorner,
                            double cellsize) {
    object.inXll = xllcorner;
    object.inYll = yllcorner;
    object.inCellsize = cellsize;
    object.inputMask = reference;
    object.inRasterRef = reference;
}
