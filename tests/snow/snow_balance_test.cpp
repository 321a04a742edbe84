// Water balance of the snow model per cell and step over all fourteen methods,
// hourly and daily, on 60 days from cold to warm: snowfall, rain on snow,
// refreezing, sublimation and melt-out.
#include <cmath>

#include <gtest/gtest.h>

#include "snow_fixture.h"

using snowtest::Domain;
using snowtest::Section;

namespace {

// Columns 1 and 2 are zone 1 and columns 3 to 5 zone 2. Cell (1, 5) is left out, so 19 of the 20
// cells are computed and the loops below must skip the NODATA one.
double Zone(int r, int c) { return (r == 1 && c == 5) ? NODATA : (c <= 2 ? 1 : 2); }
double Dem(int r, int c) { return 1500 - 100 * r - 30 * c; }

// Air temperature of step k (steps per day spd) in cell (r, c): from -10 to +12 over
// 60 days with a daily swing; precipitation on two days of three.
double AirT(int k, double spd, int r, int c) {
    // The fraction of the day survives only in hourly runs. With spd 1 day is a whole number and
    // the sine is practically zero, so the daily run sees the trend without the swing.
    const double day = k / spd;
    return -10 + 22 * day / 60 + 4 * std::sin(2 * M_PI * day) - 0.3 * r + 0.2 * c;
}
// Dividing by spd keeps the daily total the same for both intervals: cell (1, 1) gets 8 mm in one
// daily step or 24 times 8 / 24 mm.
double Precip(int k, double spd, int r, int c) {
    const int day = static_cast<int>(k / spd);
    return day % 3 == 2 ? 0.0 : (6.0 + r + c) / spd;
}

// Runs each method on a fresh domain, so no storage carries over from one method to the next. The
// ASSERT macros return from this function, so the first step that does not balance also ends the
// methods after it.
void CheckBalance(double interval) {
    {
        for (int method = 1; method <= 14; ++method) {
            Domain d(4, 5, Zone, Dem);
            d.AddInputs();
            Section s;
            s.method = method;
            s.interval = interval;
            s.minSlideSlope = 20;
            s.slideMassFrac = 0.2;
            auto m = d.MakeOk(s);
            ASSERT_TRUE(m);
            m->SetWaterInputGrid(false);
            const double spd = 1440 / interval;
            // Looked up after MakeOk because the storages and the outflow are not among the grids
            // of AddInputs, and Grid gives a null pointer for an unknown identifier.
            gridmatrix P = d.Grid("precipitation"), T = d.Grid("temperature"), Tn = d.Grid("temperature_night");
            gridmatrix S = d.Grid("snowstorage_solid"), L = d.Grid("snowstorage_liquid"),
                       Q = d.Grid("snowcover_outflow"), E = d.Grid("snow_evaporation");
            const bool slides = snowkernel::IsSlideMethod(method);
            const bool energy = snowkernel::IsEnergyBalanceMethod(method);
            double maxStore = 0, sumOut = 0, sumEvap = 0;
            for (int k = 0; k < static_cast<int>(60 * spd); ++k) {
                double before[5][6] = {};
                double totalBefore = 0;
                for (int r = 1; r <= 4; ++r)
                    for (int c = 1; c <= 5; ++c) {
                        if (d.zone[r][c] == NODATA) continue;
                        T[r][c] = AirT(k, spd, r, c);
                        Tn[r][c] = T[r][c] - 3;
                        P[r][c] = Precip(k, spd, r, c);
                        // Cleared so that evaporation left from the step before cannot enter this
                        // step's balance.
                        E[r][c] = 0;
                        before[r - 1][c - 1] = S[r][c] + L[r][c];
                        totalBefore += before[r - 1][c - 1];
                    }
                // A calendar of 28-day months keeps each date valid: hourly step 672 is day 1 of
                // month 2, and the 60 days end on day 4 of month 3.
                const long day = 1 + (k / static_cast<int>(spd)) % 28, month = 1 + k / static_cast<int>(28 * spd);
                m->RunSnowStep(interval == 60 ? k % 24 + 1 : 24, day, month, 2000);
                m->FinishTimeStep(interval == 60 ? k % 24 + 1 : 24, day, month, 2000);
                double totalAfter = 0, totalIn = 0, totalOut = 0;
                for (int r = 1; r <= 4; ++r)
                    for (int c = 1; c <= 5; ++c) {
                        if (d.zone[r][c] == NODATA) continue;
                        ASSERT_GE(S[r][c], 0) << method << " step " << k;
                        ASSERT_GE(L[r][c], 0) << method << " step " << k;
                        const double evap = energy ? E[r][c] : 0.0;
                        const double change = S[r][c] + L[r][c] - before[r - 1][c - 1];
                        // Snow that slides from one cell to another changes both storages without
                        // a matching term in P, Q or evap. It cancels in the sum over the domain,
                        // so slide methods are held to the total below only.
                        if (!slides) {
                            ASSERT_NEAR(P[r][c], change + Q[r][c] + evap, 1e-9)
                                << "method " << method << " interval " << interval << " step " << k << " cell " << r
                                << "," << c;
                        }
                        totalAfter += S[r][c] + L[r][c];
                        totalIn += P[r][c];
                        totalOut += Q[r][c] + evap;
                        maxStore = std::max(maxStore, S[r][c] + L[r][c]);
                        sumOut += Q[r][c];
                        // Absolute values keep deposition (negative) from cancelling sublimation,
                        // as the sum only has to show that the term took part.
                        sumEvap += std::fabs(evap);
                    }
                ASSERT_NEAR(totalIn, totalAfter - totalBefore + totalOut, 1e-9)
                    << "method " << method << " interval " << interval << " step " << k;
            }
            // The fixture is meant to build a pack and melt it.
            EXPECT_GT(maxStore, 20) << method;
            // maxStore is the peak of a single cell, while sumOut adds up all computed cells and
            // steps.
            EXPECT_GT(sumOut, 20) << method;
            if (energy) {
                EXPECT_GT(sumEvap, 0) << method;
            }
            m->ReleaseModule();
        }
    }
}

}  // namespace

TEST(SnowBalance, ClosesPerCellAndStepDaily) { CheckBalance(1440); }
TEST(SnowBalance, ClosesPerCellAndStepHourly) { CheckBalance(60); }
