// The twelve values at the start of every binary grid and stack file, kept by the
// model object for the last grid or stack file it wrote or read.
#pragma once

struct gridheader {
    // Positions of the values (0-based; the file order).
    enum field {
        NCOLS = 0,
        NROWS = 1,
        XLLCORNER = 2,
        YLLCORNER = 3,
        CELLSIZE = 4,
        NODATA_VALUE = 5,
        COUNT = 6,     // weighted count of data cells (grids), 0 (stacks)
        MINIMUM = 7,
        MAXIMUM = 8,
        SUM = 9,       // weighted sum
        MEAN = 10,
        STDDEV = 11,   // grids: standard deviation
        LEVELS = 11    // stacks: highest level index n
    };
    static constexpr int size = 12;

    double value[size] = {};

    double& operator[](int i) { return value[i]; }
    double operator[](int i) const { return value[i]; }

    // Geometry values 1 to 6 and zeros in values 7 to 12.
    void SetGeometry(int ncols, int nrows, double xll, double yll, double cs, double nodata) {
        value[NCOLS] = ncols;
        value[NROWS] = nrows;
        value[XLLCORNER] = xll;
        value[YLLCORNER] = yll;
        value[CELLSIZE] = cs;
        value[NODATA_VALUE] = nodata;
        for (int i = COUNT; i < size; ++i) value[i] = 0;
    }
};
