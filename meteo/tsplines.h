// Bicubic spline interpolation of a regular station mesh onto the model grid: a
// natural cubic spline along every mesh column (north-south) onto the rows of a
// fine regular matrix, then one along every fine row (west-east), after which each
// model cell takes the value of the fine cell it falls into. All positions are in
// the input's rotated frame, where the mesh columns run along the y axis.
#pragma once

#include <vector>

#include "framework/memory_handling.h"

class TSplines final : public memory_handling {
public:
    // nodeX, nodeY: positions of the mesh nodes (rows 1..nR from the north, columns
    // 1..nC from the west), owned by the caller like the cell-coordinate grids cellX,
    // cellY and the zone grid (may be null). (x0, y0): the south-west node. Node
    // values below nodeNodata + 0.01 are missing.
    TSplines(gridmatrix nodeX, gridmatrix nodeY, gridmatrix cellX, gridmatrix cellY, int nR, double x0, double y0,
             double dx, double dy, double nodeNodata, double xllcorner, double yllcorner, double cellsize, int nC,
             int modelRows, int modelCols, double gridNodata, double alpha, int refinement, gridmatrix zoneGrid);
    ~TSplines() override;
    TSplines(const TSplines&) = delete;
    TSplines& operator=(const TSplines&) = delete;

    // Turns (x, y) about the grid's lower-left corner by minus angle (radians).
    virtual void RotatePoint(double x, double y, double angle, double& rx, double& ry) const;
    // Second derivatives y2[k1..k2] of the cubic spline through the knots
    // (x[k], y[k]); an end slope above 9.9e29 makes that end natural. work: k2 + 1
    // doubles. Two knots at the same position: error 82.
    virtual void SplineSecondDerivatives(const double* x, const double* y, int k1, int k2, double* y2, double slope1,
                                         double slope2, double* work) const;
    // Spline value at t from the knots 1..n, resuming the bracket search at lo; hi
    // receives the upper bracket index. outNodata when t lies outside the knots or
    // the bracket touches a missing value or second derivative.
    virtual void SplineEvaluate(const double* x, const double* y, int& lo, int& hi, const double* y2, double t,
                                double nodeNodataValue, double outNodata, int n, double* out) const;
    // Per mesh column, the second derivatives Y2 of every run of valid nodes of V
    // (missing nodes get the grid nodata value).
    virtual void PrepareColumnSplines(gridmatrix V, gridmatrix Y2);
    // Both spline passes, then every model cell of target takes its fine cell's value.
    virtual void InterpolateMesh(gridmatrix V, gridmatrix Y2, gridmatrix target);
    virtual void ComputeTargetRanges();
    virtual void SampleOntoModelGrid(gridmatrix target);
    virtual void MarkValidCells();

    // --- derived geometry (read by the tests)
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // mesh extent
    double fine = 0;                                // fine cell size
    int nFR = 0, nFC = 0;                           // fine rows and columns
    int rowmin = 0, rowmax = 0, colmin = 0, colmax = 0;  // target window
    bool windowEmpty = true;

private:
    // Fine row and column of a position (may lie outside 1..nFR, 1..nFC).
    void FineCell(double x, double y, long& row, long& col) const;
    // Whether model cell (i, j) takes part, and its rotated position.
    bool CellPosition(int i, int j, double& x, double& y) const;
    bool InWindow(long row, long col) const { return row >= rowmin && row <= rowmax && col >= colmin && col <= colmax; }
    // Second derivatives of every run of valid values among knots 1..n.
    void RunSecondDerivatives(const double* x, const double* y, int n, double* y2, double* work) const;
    [[noreturn]] void CoincidentKnots(double xlo, int lo, double xhi, int hi) const;

    gridmatrix nodeX_, nodeY_, cellX_, cellY_, zone_;
    int nR_, nC_, modelRows_, modelCols_, refinement_;
    double x0_, y0_, dx_, dy_, nodeNodata_, xll_, yll_, cellsize_, gridNodata_, alpha_;
    double originX_ = 0, originY_ = 0;  // the south-west node turned by -alpha

    int windowRows_ = 0, windowCols_ = 0;
    gridmatrix fineValues_ = nullptr;   // window rows x window columns (relative, from 1)
    std::vector<unsigned char> flags_;  // fine cells holding a model cell, same layout
    // Window fine cell of each model cell, (row, column) relative from 1; row 0 where
    // the cell takes no value. Rows 1..modelRows, columns 1..modelCols.
    struct finecell {
        int row = 0, col = 0;
    };
    std::vector<finecell> cellSource_;
    gridmatrix columnValues_ = nullptr;  // column-spline value per window fine row and mesh column
    gridmatrix columnX_ = nullptr;       // x of each mesh column at each window fine row
    std::vector<double> rowY_;           // y of each window fine row
    std::vector<double> knotX_, knotV_, knotY2_, work_;  // column pass scratch (nR + 2)
};
