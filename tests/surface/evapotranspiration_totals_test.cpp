// Snow evaporation out of a stand-in snow storage and the real-evapotranspiration
// totals at the end of a step.
#include <gtest/gtest.h>

#include "evapotranspiration_fixture.h"

using namespace ettest;

namespace {

// Three cells, Hamon (no vegetation grids needed); the potentials are set by hand
// after the potential-evapotranspiration step.
struct SnowCells {
    // One row of three cells. Grid elements are addressed [row][column] counted from 1, so the
    // loops run c from 1 to 3.
    Domain d{1, 3};
    gridmatrix storage, glacierFraction;
    std::unique_ptr<verdunstungsmodellklasse> et;

    // With glacierGrids set, the three on-glacier grids exist and hold 3 units of snow per cell;
    // without them there is just the glacier fraction, which is 0 until a test changes it.
    explicit SnowCells(bool glacierGrids = false) {
        d.AddGrid("landuse1", 1);
        d.AddGrid("temperature", 5);
        glacierFraction = d.AddGrid("GlacierizedCells", 0.0);
        if (glacierGrids) {
            d.AddGrid("SnowEvaporation_onGlacier", 0.0);
            d.AddGrid("TotalSnowStorage_onGlacier", 3.0);
            d.AddGrid("SolidSnowStorage_onGlacier", 3.0);
        }
        storage = d.AddGrid("stand-in snow storage", 0.0);
        Section s;
        s.method = "2";
        et = d.Make(s);
        et->SetSnowStorageGrid(storage);
        // This step has to run before the loop below, which replaces its potentials with fixed
        // numbers. The other way round, the expected values would depend on the temperature and
        // the date.
        et->RunPotentialEvapotranspiration(24, 15, 1, 2000);
        for (int c = 1; c <= 3; ++c) {
            d.Grid("pot_transpiration1")[1][c] = 1.5;
            d.Grid("potential_evaporation")[1][c] = 1.0;
        }
    }
    double At(const char* id, int c) { return d.Grid(id)[1][c]; }
};

}  // namespace

// The two potentials allow 1.5 + 1.0 = 2.5 per cell, and pot_transpiration1 is used up first. Cell
// 1 stores 2.0: 1.5 clears the transpiration and the other 0.5 halves the evaporation. Cell 2
// stores 0.5, so transpiration drops to 1.0 and evaporation keeps its 1.0.
TEST(EvapotranspirationTotals, SnowEvaporationTakesThePotentialsOutOfTheStorage) {
    SnowCells s(true);
    s.storage[1][1] = 2.0;
    s.storage[1][2] = 0.5;
    s.storage[1][3] = 2.0;
    s.glacierFraction[1][3] = 1.0;  // fully glacierised: the cell's own storage stays
    // The run lowers the storage in place, so the start values are repeated here. Element 0 is
    // padding for the cell numbers that start at 1.
    const double before[] = {0, 2.0, 0.5, 2.0};
    s.et->RunSnowEvaporation(24, 15, 1, 2000);
    // Per cell: storage lost = snow evaporation (its water balance).
    for (int c = 1; c <= 3; ++c)
        EXPECT_DOUBLE_EQ(before[c] - s.storage[1][c], s.At("snow_evaporation", c)) << c;
    EXPECT_DOUBLE_EQ(s.At("snow_evaporation", 1), 2.0);
    EXPECT_DOUBLE_EQ(s.At("pot_transpiration1", 1), 0.0);
    EXPECT_DOUBLE_EQ(s.At("potential_evaporation", 1), 0.5);
    EXPECT_DOUBLE_EQ(s.storage[1][1], 0.0);
    EXPECT_DOUBLE_EQ(s.At("pot_transpiration1", 2), 1.0);
    EXPECT_DOUBLE_EQ(s.At("potential_evaporation", 2), 1.0);
    EXPECT_DOUBLE_EQ(s.At("snow_evaporation", 3), 0.0);
    EXPECT_DOUBLE_EQ(s.storage[1][3], 2.0);
    // The glacier part evaporates 1.5 + 1 out of its storage of 3; the potentials stay.
    EXPECT_DOUBLE_EQ(s.At("SnowEvaporation_onGlacier", 3), 2.5);
    EXPECT_DOUBLE_EQ(s.At("SolidSnowStorage_onGlacier", 3), 0.5);
    EXPECT_DOUBLE_EQ(s.At("pot_transpiration1", 3), 1.5);
}

TEST(EvapotranspirationTotals, EnergyBalanceSnowAndNoSnowModel) {
    {
        SnowCells s;
        s.storage[1][1] = 2.0;
        // With snow method 6, a cell with snow has both potentials set to zero, but nothing is
        // booked as snow evaporation and the storage keeps its 2.0.
        s.et->SetSnowMethod(6);
        s.et->RunSnowEvaporation(24, 15, 1, 2000);
        EXPECT_EQ(s.At("pot_transpiration1", 1), 0.0);
        EXPECT_EQ(s.At("potential_evaporation", 1), 0.0);
        EXPECT_EQ(s.At("snow_evaporation", 1), 0.0);
        EXPECT_EQ(s.storage[1][1], 2.0);
        EXPECT_EQ(s.At("pot_transpiration1", 2), 1.5);  // no snow: untouched
    }
    {
        SnowCells s;
        s.storage[1][1] = 2.0;
        // A null storage grid switches the step off, so the potentials stay as set. The grid
        // itself still lives in the domain and can be checked through s.storage.
        s.et->SetSnowStorageGrid(nullptr);
        s.et->RunSnowEvaporation(24, 15, 1, 2000);
        EXPECT_EQ(s.At("pot_transpiration1", 1), 1.5);
        EXPECT_EQ(s.storage[1][1], 2.0);
    }
}

TEST(EvapotranspirationTotals, RealEvapotranspirationTotal) {
    for (bool interception : {false, true}) {
        SCOPED_TRACE(interception ? "with interception" : "without interception");
        SnowCells s;
        // This is less than the transpiration potential of 1.5, so all of it evaporates and
        // becomes the snow term expected below. Cells 2 and 3 have no snow.
        s.storage[1][1] = 0.4;
        s.glacierFraction[1][2] = 0.25;
        // The grid is added after the model was made, so the model has to pick it up later than
        // its construction. In the other pass ie is null and must not be read.
        gridmatrix ie = interception ? s.d.AddGrid("interception_evaporation0", 0.3) : nullptr;
        s.et->RunSnowEvaporation(24, 15, 1, 2000);
        s.et->BeginTimeStep(24, 15, 1, 2000);
        // What the soil writes during the sub-steps.
        for (int c = 1; c <= 3; ++c) {
            s.d.Grid("real_transpiration1")[1][c] = 0.7;
            s.d.Grid("real_evaporation")[1][c] = 0.2;
            s.d.Grid("real_transpiration0")[1][c] = 0.05;
        }
        s.et->FinishTimeStep(24, 15, 1, 2000);
        const double snow = 0.4;
        if (interception) {
            // With interception the total is built anew from its parts, 0.3 + 0.4 + 0.2 + 0.7 =
            // 1.6, and the 0.05 written above is dropped.
            EXPECT_DOUBLE_EQ(s.At("real_transpiration0", 1), ie[1][1] + snow + 0.2 + 0.7);
            // The glacier fraction of 0.25 does not scale the grid's total: 0.3 + 0.2 + 0.7 = 1.2.
            EXPECT_DOUBLE_EQ(s.At("real_transpiration0", 2), ie[1][2] + 0.2 + 0.7);
        } else {
            // Without interception the value already in the total is kept and the snow is added to
            // it: 0.05 + 0.4 = 0.45.
            EXPECT_DOUBLE_EQ(s.At("real_transpiration0", 1), 0.05 + snow);
            EXPECT_DOUBLE_EQ(s.At("real_transpiration0", 2), 0.05);
        }
    }
}

TEST(EvapotranspirationTotals, GlacierFractionWeightsTheTotalStatistic) {
    // A fully glacierised cell counts its glacier snow evaporation only; the step's
    // zone sums are read back from the statistic's accumulators.
    Domain d(1, 2);
    d.AddGrid("landuse1", 1);
    d.AddGrid("temperature", 5);
    gridmatrix gf = d.AddGrid("GlacierizedCells", 0.0);
    gf[1][2] = 1.0;
    d.AddGrid("SnowEvaporation_onGlacier", 0.0);
    d.AddGrid("TotalSnowStorage_onGlacier", 1.0);
    d.AddGrid("SolidSnowStorage_onGlacier", 1.0);
    gridmatrix storage = d.AddGrid("stand-in snow storage", 5.0);
    Section s;
    s.method = "2";
    s.etrStat = "etr.stat 1001";
    auto et = d.Make(s);
    et->SetSnowStorageGrid(storage);
    et->RunPotentialEvapotranspiration(24, 15, 7, 2000);
    et->RunSnowEvaporation(24, 15, 7, 2000);
    const double glacierSnow = d.Grid("SnowEvaporation_onGlacier")[1][2];
    const double cellSnow = d.Grid("snow_evaporation")[1][1];
    // The potentials come from the model here, so both amounts are first shown to be above zero.
    // With zeros the sums below would hold even if a term were missing.
    EXPECT_GT(glacierSnow, 0);
    EXPECT_GT(cellSnow, 0);
    EXPECT_EQ(d.Grid("snow_evaporation")[1][2], 0);  // nothing from the glacier cell's own storage
    EXPECT_EQ(storage[1][2], 5.0);
    et->BeginTimeStep(24, 15, 7, 2000);
    et->FinishTimeStep(24, 15, 7, 2000);
    const zonerecord& zone = et->realTranspirationStat[0].zones[1];
    // Despite its name, cellCount holds the weighted sum of the values here: the total of cell 1
    // plus the glacier snow of cell 2, each with weight 1.
    EXPECT_DOUBLE_EQ(zone.cellCount, d.Grid("real_transpiration0")[1][1] + glacierSnow);
    EXPECT_DOUBLE_EQ(d.Grid("real_transpiration0")[1][1], cellSnow);
    // Two cells of weight 1 each; the fully glacierised cell still counts as a whole cell.
    EXPECT_DOUBLE_EQ(zone.weightSum, 2.0);
}
