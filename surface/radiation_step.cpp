// The step of the radiation correction: the night copy of the temperature, the
// sub-intervals with their sun, cast shadows and slope beam, the factor, the
// corrected temperature and the outputs.
#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/parallel_rows.h"
#include "surface/radiation_correction.h"
#include "surface/shadows.h"

// Sums the direct beam on each computed cell over the sub-intervals of a step and divides it by
// the same sum for a flat, open surface. RunTimeStep picks one of three routes: sweeps side by
// side, sweeps one after the other, or a single pass without shadows. Each route calls
// ComputeSubInterval in time order, which leaves the sun in members and adds to horizontalSum. The
// factor grid holds Wh/m2 until ApplyRow turns it into a ratio, so the division must come after
// the last sub-interval and run once per computed step.
void expokorrklasse::RunTimeStep(long hour, long day, long month, long year) {
    // 1. The night copy is kept even when the module is off.
    CopyNightTemperature();
    if (flowControl == 0) return;
    // 2. Only every n-th step is computed; in between the corrected temperature follows
    // the step's temperature and sunshine with the kept factor.
    if (stepCounter < stepPeriod) {
        // With n = 3 the counter is 1 after a computed step, the next two steps raise it to 2 and
        // 3, and the step that finds 3 computes again.
        ++stepCounter;
        CorrectTemperature();
        return;
    }
    stepCounter = 1;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    // ComputeSubInterval only adds to this sum, so it has to start from zero before any of the
    // three routes runs.
    horizontalSum = 0;
    GetSunriseSunset(day, month, sunrise, sunset, latitude, longitude);

    // Times in clock hours: E the step end, D its length, h a sub-interval's length.
    const double E = static_cast<double>(hour) + hourShift + timeShift;
    const double D = timeInterval / 60.0;
    const double part = 1.0 / splittings;
    subIntervalHours = D / splittings;
    // Middle of the first sub-interval. For E = 24, D = 24 and 4 splittings this is 24 - 0.875 *
    // 24 = 3, and the loops then step by 6 hours to 9, 15 and 21.
    double centre = E - (1 - 0.5 / splittings) * D;
    // Sweeps need the instance to cover the whole domain (region 0) and to work on cells rather
    // than response units. Otherwise methods 1 and 2 also take the route without shadows.
    const bool sweeps = (method == 1 || method == 2) && !hruMode && regionNumber == 0;
    if (sweeps && !masterHruGrid && !ShadowGridWritten()) {
        CastShadowsSideBySide(day, month, centre, D * part);
    } else if (sweeps) {
        // Each sub-interval casts its own shadows before its beam is added.
        for (int k = 0; k < splittings; ++k, centre += D * part) {
            // The order inside this loop matters: the sun must be known before the sweep, old
            // marks must be gone before new ones are cast, and the beam must be added while the
            // shadow grid still holds this sub-interval's marks.
            ComputeSubInterval(day, month, centre);
            ResetShadows();
            if (!sub.dark) {
                const shadows::sweep s = shadows::MakeSweep(sunAzimuth, sunElevation, cellsize, nrows, ncols);
                shadows::CastShadows(s, elevation, zoneGrid, nodata, shadowGrid, shadowFirstRow, shadowLastRow,
                                     ncols, &sweepWork);
                shadowsMarked = true;
            }
            AccumulateRadiationFactor(k == 0);
            ProcessGridOutput(shadowIndex, 1, k + 1 < splittings ? 1 : 0);
        }
        ApplyRadiationCorrection();
    } else {
        // Without shadows the sub-intervals only differ by their sun: one pass over
        // the cells adds them all in their order and forms the factor.
        litParts.clear();
        for (int k = 0; k < splittings; ++k, centre += D * part) {
            ComputeSubInterval(day, month, centre);
            // A dark sub-interval or one with a very low sun has beam 0 and would add nothing, so
            // it is left out. With no parts at all the sums are 0 and the factor becomes 0.
            if (beamWeight != 0) litParts.push_back({beamWeight, sunAzimuth, cosZenith, sinZenith});
        }
        AccumulateAndApply();
        for (int k = 0; k < splittings; ++k) ProcessGridOutput(shadowIndex, 1, k + 1 < splittings ? 1 : 0);
    }
    ProcessGridOutput(factorIndex, 1, 0);
    if (correctedTemperature) ProcessGridOutput(correctedIndex, 1, 0);
}

// Sets the sun members for one sub-interval. A dark one returns early with beamWeight 0 and leaves
// the angles of an earlier sub-interval in place, so callers must test sub.dark before using them.
void expokorrklasse::ComputeSubInterval(long day, long month, double centre) {
    const double h = subIntervalHours;
    sub = radiationkernel::SplitSubInterval(centre - h / 2, centre + h / 2, sunrise, sunset);
    beamWeight = 0;
    if (sub.dark) return;
    GetSunAzimuth(day, month, sunAzimuth, sunElevation, latitude, longitude, sub.sunTime);
    zenith = pi / 2 - sunElevation;
    cosZenith = std::cos(zenith);
    sinZenith = std::sin(zenith);
    // Near the horizon cosZenith approaches 0 and the air mass in the exponent grows without
    // bound, so the beam counts only above about one degree. A lower sun can still be lit, and
    // then casts shadows with beam 0.
    if (sunElevation > 0.017) beamWeight = radiationkernel::HorizontalBeam(cosZenith, h, sub.lightFraction);
    // The weight cosZenith matches what SlopeIncidence returns for a flat cell (cosine 1, sine 0),
    // so an unshaded flat cell ends with a factor of 1.
    horizontalSum += beamWeight * cosZenith;
}

// Nothing is copied when the night grid is the temperature grid itself, or when no temperature is
// bound.
void expokorrklasse::CopyNightTemperature() {
    if (!ownsNightTemperature || !temperature) return;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        int c0, c1;
        ColumnRange(r, c0, c1);
        for (int c = c0; c <= c1; ++c)
            if (IsComputed(r, c)) nightTemperature[r][c] = temperature[r][c];
    });
}

void expokorrklasse::ResetShadows() {
    // Cells a sweep may have marked go back to lit; only a sweep sets them to 1.
    if (!shadowsMarked) return;
    shadowsMarked = false;
    // A sweep over the whole domain can mark cells of any region, so in that case the region test
    // below must not keep marks from being cleared.
    const bool wholeDomain = regionNumber == 0 && (method == 1 || method == 2);
    ParallelRows(shadowFirstRow, shadowLastRow, ncols / 4, [&](int r) {
        int c0, c1;
        ColumnRange(r, c0, c1);
        double* s = shadowGrid[r];
        for (int c = c0; c <= c1; ++c) {
            if (zoneGrid[r][c] == nodata) continue;
            if (!wholeDomain && mpiRegions && mpiRegions[r][c] != regionNumber) continue;
            if (masterHruGrid && masterHruGrid[r][c] == nodata) continue;
            s[c] = 0;
        }
    });
}

// True forces the sequential route, because the output call after each sub-interval needs that
// sub-interval's marks in the shadow grid. The side-by-side route makes no output call for
// shadows.
bool expokorrklasse::ShadowGridWritten() const {
    if (!gridTable || shadowIndex < 1 || shadowIndex > GRIDTABLE_LAST + 1) return false;
    const gridtableentry& e = gridTable->entries[shadowIndex];
    return e.grid && (e.units || e.tens || e.minFlag || e.maxFlag || e.thousands);
}

void expokorrklasse::CastShadowsSideBySide(long day, long month, double centre, double step) {
    // The suns of the sub-intervals in their order, as the sub-interval loop takes them.
    subSuns.assign(static_cast<size_t>(splittings), subsun{});
    int lit = 0;
    for (int k = 0; k < splittings; ++k, centre += step) {
        ComputeSubInterval(day, month, centre);
        subsun& u = subSuns[static_cast<size_t>(k)];
        // litBefore is taken before lit is raised, so it refers to earlier sub-intervals only.
        u = {beamWeight, sunAzimuth, cosZenith, sinZenith, sub.dark, lit > 0, -1, {}};
        if (!sub.dark) {
            u.plane = lit++;
            u.sweep = shadows::MakeSweep(sunAzimuth, sunElevation, cellsize, nrows, ncols);
        }
    }
    // The first sub-interval's reset; after it a computed cell that no ray marks reads
    // 0 once an earlier sub-interval has swept, else what the shadow grid holds.
    ResetShadows();
    const int planeRows = shadowLastRow - shadowFirstRow + 1;
    // Columns count from 1, so each row has one extra byte and column c sits at offset c.
    const size_t stride = static_cast<size_t>(ncols) + 1;
    const size_t planeSize = static_cast<size_t>(planeRows) * stride;
    // Sized by splittings rather than by lit, so the room does not depend on how many
    // sub-intervals are lit on a given day.
    shadowPlanes.Resize(planeSize * static_cast<size_t>(splittings));
    // Row pointers from row 0 of each plane, as the sweep indexes rows by number.
    shadowPlaneRows.resize(static_cast<size_t>(lit) * (static_cast<size_t>(shadowLastRow) + 1));
    for (int p = 0; p < lit; ++p)
        for (int r = shadowFirstRow; r <= shadowLastRow; ++r)
            shadowPlaneRows[static_cast<size_t>(p) * (static_cast<size_t>(shadowLastRow) + 1) + r] =
                shadowPlanes.get() + static_cast<size_t>(p) * planeSize +
                static_cast<size_t>(r - shadowFirstRow) * stride;
    // One workspace per plane keeps parallel sweeps from sharing scratch data. The vector must
    // reach its size before the parallel loop, since growing it there could move the elements.
    if (sweepWorks.size() < static_cast<size_t>(lit)) sweepWorks.resize(static_cast<size_t>(lit));
    // Entry p is the sun of plane p, as planes were numbered in the same order. The pointers lead
    // into subSuns, which must not be resized while they are in use.
    std::vector<const subsun*> litSuns;
    for (const subsun& u : subSuns)
        if (u.plane >= 0) litSuns.push_back(&u);
    // A sweep visits each cell about once or twice, some ns a visit: a quarter of a light cell.
    const int threads = lit > 1 ? LoopThreads(static_cast<double>(planeRows) * ncols * lit / 4) : 1;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (int p = 0; p < lit; ++p) {
        unsigned char* plane = shadowPlanes.get() + static_cast<size_t>(p) * planeSize;
        // The filler has to differ from 0, because a cell that no ray wrote may have to fall back
        // on the shadow grid instead of counting as lit.
        std::fill(plane, plane + planeSize, static_cast<unsigned char>(2));
        shadows::CastShadows(litSuns[static_cast<size_t>(p)]->sweep, elevation, zoneGrid, nodata,
                             shadowPlaneRows.data() + static_cast<size_t>(p) * (static_cast<size_t>(shadowLastRow) + 1),
                             shadowFirstRow, shadowLastRow, ncols, &sweepWorks[static_cast<size_t>(p)]);
    }

    const double H = horizontalSum;
    // Must be set before the rows run, since ApplyRow may go on to the temperature correction,
    // which reads it.
    sunUp = H > 0 ? 1.0 : 0.0;
    const bool withTemperature = correctedTemperature && temperature;
    const double toRadians = pi / 180.0;
    const subsun* suns = subSuns.data();
    const int count = splittings;
    ParallelRows(firstRow, lastRow, static_cast<long>(ncols) * (lit + 1), [&](int r) {
        int c0, c1;
        ColumnRange(r, c0, c1);
        double* f = factorGrid[r];
        // Only read in this pass. The last marks are copied in afterwards, because the first lit
        // sub-interval still needs the grid's earlier content for unmarked cells.
        const double* shade = shadowGrid[r];
        const double* sun = sunshine ? sunshine[r] : nullptr;
        const size_t at = static_cast<size_t>(r - shadowFirstRow) * stride;
        for (int c = c0; c <= c1; ++c) {
            if (!IsComputed(r, c)) continue;
            double slope, aspect;
            CellSlope(r, c, slope, aspect);
            const double s = slope * toRadians;
            const double cs = std::cos(s), ss = std::sin(s), a = aspect * toRadians;
            const bool overcast = sun && sun[c] < 0.1;
            double sum = 0;
            for (int k = 0; k < count; ++k) {
                const subsun& u = suns[k];
                // Adding Q = 0 changes nothing after the first sub-interval.
                if (k > 0 && u.beam == 0) continue;
                double m = 0;
                if (!u.dark) {
                    const unsigned char mark = shadowPlanes[static_cast<size_t>(u.plane) * planeSize + at + c];
                    // Suppose the first sub-interval is dark and the next two are lit. A cell
                    // unmarked in both reads the shadow grid for the second one and 0 for the
                    // third, just as a reset between the sweeps would give.
                    const double shaded = mark != 2 ? mark : (u.litBefore ? 0.0 : shade[c]);
                    if (shaded < 0.5)
                        m = radiationkernel::SlopeIncidence(cs, ss, a, u.azimuth, u.cosZenith, u.sinZenith, overcast);
                }
                sum = k == 0 ? m * u.beam : sum + m * u.beam;
            }
            f[c] = sum;
        }
        ApplyRow(r, H, withTemperature);
    });

    // The shadow grid as the last sub-interval leaves it: reset when an earlier one
    // swept, then the last one's marks.
    const subsun& last = subSuns.back();
    if (last.litBefore) {
        // ResetShadows returns at once unless this flag is set. The earlier sweeps wrote to their
        // planes and not to the grid, so the flag is raised by hand to get the clearing done.
        shadowsMarked = true;
        ResetShadows();
    }
    if (last.plane >= 0) {
        const unsigned char* plane = shadowPlanes.get() + static_cast<size_t>(last.plane) * planeSize;
        ParallelRows(shadowFirstRow, shadowLastRow, ncols / 4, [&](int r) {
            const unsigned char* m = plane + static_cast<size_t>(r - shadowFirstRow) * stride;
            double* s = shadowGrid[r];
            for (int c = 1; c <= ncols; ++c)
                if (m[c] != 2) s[c] = m[c];
        });
        // The grid now holds marks that the next computed step has to clear.
        shadowsMarked = true;
    }
}

// The first call must run even when the sun is down: it overwrites the factors left from the
// previous computed step, and later calls add to that.
void expokorrklasse::AccumulateRadiationFactor(bool first) {
    // Adding Q = 0 changes nothing after the first sub-interval.
    if (!first && beamWeight == 0) return;
    const double Q = beamWeight, cz = cosZenith, sz = sinZenith, az = sunAzimuth;
    const bool dark = sub.dark;
    const double toRadians = pi / 180.0;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        int c0, c1;
        ColumnRange(r, c0, c1);
        double* f = factorGrid[r];
        const double* shade = shadowGrid[r];
        const double* sun = sunshine ? sunshine[r] : nullptr;
        for (int c = c0; c <= c1; ++c) {
            if (!IsComputed(r, c)) continue;
            double m = 0;
            // A dark or shaded cell keeps m = 0, which also saves the slope's sine and cosine.
            if (!dark && shade[c] < 0.5) {
                double slope, aspect;
                CellSlope(r, c, slope, aspect);
                const double s = slope * toRadians;
                m = radiationkernel::SlopeIncidence(std::cos(s), std::sin(s), aspect * toRadians, az, cz, sz,
                                                    sun && sun[c] < 0.1);
            }
            f[c] = first ? m * Q : f[c] + m * Q;
        }
    });
}

void expokorrklasse::AccumulateAndApply() {
    const double H = horizontalSum;
    sunUp = H > 0 ? 1.0 : 0.0;
    const bool withTemperature = correctedTemperature && temperature;
    const double toRadians = pi / 180.0;
    const radiationkernel::sunpart* parts = litParts.data();
    const int count = static_cast<int>(litParts.size());
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        int c0, c1;
        ColumnRange(r, c0, c1);
        double* f = factorGrid[r];
        const double* sun = sunshine ? sunshine[r] : nullptr;
        for (int c = c0; c <= c1; ++c) {
            if (!IsComputed(r, c)) continue;
            double slope, aspect;
            CellSlope(r, c, slope, aspect);
            f[c] = radiationkernel::SlopeBeamSum(parts, count, aspect * toRadians, slope * toRadians,
                                                 sun && sun[c] < 0.1);
        }
        ApplyRow(r, H, withTemperature);
    });
}

void expokorrklasse::CorrectTemperatureRow(int r) {
    int c0, c1;
    ColumnRange(r, c0, c1);
    double* out = correctedTemperature[r];
    const double* t = temperature[r];
    const double* f = factorGrid[r];
    const double* sun = sunshine ? sunshine[r] : nullptr;
    for (int c = c0; c <= c1; ++c) {
        if (!IsComputed(r, c)) {
            // Cells outside the computation get nodata here, whereas the factor and beam grids
            // leave such cells untouched.
            out[c] = nodata;
            continue;
        }
        // Without a sunshine grid half of the possible sunshine is assumed. With t = 10, factor 2
        // and scaling 2 the result is 10 + 2 * 0.5 * ln 2, about 10.69.
        const double A = sun ? sun[c] : 0.5;
        out[c] = radiationkernel::CorrectedTemperature(t[c], f[c], A, temperatureScaling, sunUp);
    }
}

// Starts from the uncorrected temperature each time, so repeated calls with the same factor do not
// build up.
void expokorrklasse::CorrectTemperature() {
    if (!correctedTemperature || !temperature) return;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) { CorrectTemperatureRow(r); });
}

void expokorrklasse::ApplyRow(int r, double H, bool withTemperature) {
    int c0, c1;
    ColumnRange(r, c0, c1);
    double* f = factorGrid[r];
    double* ieff = effectiveGrid[r];
    for (int c = c0; c <= c1; ++c) {
        if (!IsComputed(r, c)) continue;
        // The beam sum has to be saved before the next line overwrites it with the ratio: 3000 on
        // the slope and 4000 on the horizontal leave 3000 here and a factor of 0.75.
        ieff[c] = f[c];
        // A step without beam gets factor 0 instead of a division by zero. sunUp is then 0 too, so
        // the temperature stays unchanged.
        f[c] = H > 0 ? f[c] / H : 0.0;
    }
    // Comes after the loop because it reads the finished factors of this row.
    if (withTemperature) CorrectTemperatureRow(r);
}

void expokorrklasse::ApplyRadiationCorrection() {
    const double H = horizontalSum;
    sunUp = H > 0 ? 1.0 : 0.0;
    const bool withTemperature = correctedTemperature && temperature;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) { ApplyRow(r, H, withTemperature); });
}
