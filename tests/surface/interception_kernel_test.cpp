// The buckets of one cell, worked by hand.
#include <gtest/gtest.h>

#include "surface/interception_kernel.h"
#include "surface/layer_file_names.h"

using namespace interception;

namespace {
// Builds a cell from its inputs and leaves the output fields as layercell sets them up. The four
// numbers are all doubles, so two arguments in the wrong order still compile: capacity comes
// before cover, storage before potential transpiration.
layercell Layer(bool present, double capacity, double cover, double storage, double potTranspiration) {
    layercell L;
    L.present = present;
    L.capacity = capacity;
    L.cover = cover;
    L.storage = storage;
    L.potTranspiration = potTranspiration;
    return L;
}
}  // namespace

TEST(InterceptionBucket, HandWorkedCases) {
    struct Case {
        const char* name;
        int method;
        double input, cover, capacity, potIE, storage, potT;
        // The expected values belong to the state after the step, while storage and potT above are
        // the state before it.
        double throughfall, evaporation, storageAfter, potTAfter;
    };
    const Case cases[] = {
        // T = 0.4·5 = 2, S = 1 + 3 = 4 > H = 2.5: T = 3.5; E = min(2.5, 1) = 1
        {"overflow, method 1", 1, 5, 0.6, 2.5, 9, 1, 1, 3.5, 1, 1.5, 0},
        {"same, method 11", 11, 5, 0.6, 2.5, 9, 1, 1, 3.5, 1, 1.5, 0},
        // method 2: E = min(2.5, 9) = 2.5 (the whole storage); P = 1 - min(1, 2.5) = 0
        {"method 2 empties the store, P not below 0", 2, 5, 0.6, 2.5, 9, 1, 1, 3.5, 2.5, 0, 0},
        {"method 12 lowers P by E", 12, 5, 0.6, 2.5, 0.5, 1, 1, 3.5, 0.5, 2, 0.5},
        {"capacity 0 passes everything", 11, 5, 0.6, 0, 9, 0, 1, 5, 0, 0, 1},
        {"no cover passes everything, storage untouched", 1, 5, 0, 2.5, 9, 1.2, 0, 5, 0, 1.2, 0},
        {"other method evaporates nothing", 3, 2, 0.5, 2.5, 9, 0, 9, 1, 0, 1, 9},
        {"negative potential evaporates nothing", 1, 2, 0.5, 2.5, 9, 0, -9999, 1, 0, 1, -9999},
        {"cover above 1 counts as 1", 11, 2, 1.5, 2.5, 0, 0, 0, 0, 0, 2, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Bucket changes storage and potential transpiration in place. It works on copies here, so
        // the row keeps the starting storage for the balance below.
        double s = k.storage, p = k.potT;
        bucketflux f = Bucket(k.method, k.input, k.cover, k.capacity, k.potIE, s, p);
        EXPECT_DOUBLE_EQ(f.throughfall, k.throughfall);
        EXPECT_DOUBLE_EQ(f.evaporation, k.evaporation);
        EXPECT_DOUBLE_EQ(s, k.storageAfter);
        EXPECT_DOUBLE_EQ(p, k.potTAfter);
        // Checks the row against itself as well as against Bucket. In the first row 5 = 3.5
        // throughfall + (1.5 - 1) gained in storage + 1 evaporated.
        EXPECT_NEAR(k.input, f.throughfall + (s - k.storage) + f.evaporation, 1e-12);
    }
}

TEST(InterceptionBucket, CapacityFromLandUseOrSectionThickness) {
    // The first argument is used when it is 0 or more: 0.3 · 4 = 1.2. Zero is a real thickness and
    // gives no capacity. A negative one falls back to the third argument, 4 · 0.2 = 0.8, and a
    // second argument of -9999 gives 0 rather than a negative capacity.
    EXPECT_DOUBLE_EQ(BucketCapacity(0.3, 4, 0.2), 1.2);
    EXPECT_DOUBLE_EQ(BucketCapacity(0, 4, 0.2), 0);
    EXPECT_DOUBLE_EQ(BucketCapacity(-1, 4, 0.2), 0.8);
    EXPECT_DOUBLE_EQ(BucketCapacity(-1, -9999, 0.2), 0);
}

// Three layers, the middle one without land use: layer 3 takes layer 1's throughfall.
TEST(InterceptionColumn, GapLayerPassesTheThroughfallOfTheLayerAbove) {
    layercell L[3];
    L[0] = Layer(true, 1.0, 0.5, 0.2, 0.3);
    L[1] = Layer(false, 5.0, 1.0, 0, 0.7);
    L[2] = Layer(true, 2.0, 0.5, 0, 0.1);
    columntotals t;
    // The column total starts above the layers' sum of 1.1, which shows that it is lowered by what
    // evaporates, 1.5 - 0.4 = 1.1, and not summed anew from the layers.
    t.potTranspiration = 1.5;
    InterceptColumn(11, 4, 0, 3, L, t);
    // layer 1: T = 2, S = 0.2 + 2 = 2.2 > 1: T = 3.2, S = 1; E = 0.3 -> S = 0.7
    EXPECT_DOUBLE_EQ(L[0].throughfall, 3.2);
    EXPECT_DOUBLE_EQ(L[0].storage, 0.7);
    // The gap layer reports 0 although layer 1's 3.2 goes past it to layer 3, and its potential
    // transpiration of 0.7 stays as it was.
    EXPECT_DOUBLE_EQ(L[1].throughfall, 0);
    EXPECT_DOUBLE_EQ(L[1].potTranspiration, 0.7);
    // layer 3: v = 3.2, T = 1.6, S = 1.6 <= 2, E = 0.1
    EXPECT_DOUBLE_EQ(L[2].throughfall, 1.6);
    EXPECT_DOUBLE_EQ(L[2].storage, 1.5);
    EXPECT_DOUBLE_EQ(t.throughfall, 1.6);
    EXPECT_DOUBLE_EQ(t.storage, 2.2);
    EXPECT_DOUBLE_EQ(t.evaporation, 0.4);
    EXPECT_DOUBLE_EQ(t.potTranspiration, 1.1);
    // The 0.2 is what layer 1 held at the start: 1.6 + (2.2 - 0.2) + 0.4 = 4.
    EXPECT_NEAR(4, t.throughfall + (t.storage - 0.2) + t.evaporation, 1e-12);
}

TEST(InterceptionColumn, NoLayerPresentPassesTheInput) {
    layercell L[2];
    // The present flag is left alone, so the test relies on a fresh layercell counting as absent.
    L[0].storage = L[1].storage = 0;
    columntotals t;
    InterceptColumn(1, 3, 0, 2, L, t);
    EXPECT_EQ(t.throughfall, 3);
    EXPECT_EQ(t.storage, 0);
    EXPECT_EQ(t.evaporation, 0);
}

TEST(InterceptionColumn, GlacierShares) {
    struct Case {
        int method;
        double share, throughfall0, storage0;
    };
    // From 0.99999 on nothing is held; methods 11 and 12 hand the input to the snow model.
    const Case cases[] = {{11, 1, 4, 0}, {12, 0.999995, 4, 0}, {1, 1, 0, 0}, {2, 0.999995, 0, 0}, {11, 0.5, 3.5, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "method " << k.method << " share " << k.share);
        layercell L[1];
        // The cell starts with 0.5 in storage to make the emptying visible. At share 0.5 the
        // bucket runs as without ice: T = 2, S = 0.5 + 2 = 2.5 > 1, so T = 3.5 and 1 stays.
        L[0] = Layer(true, 1.0, 0.5, 0.5, 0);
        columntotals t;
        InterceptColumn(k.method, 4, k.share, 1, L, t);
        EXPECT_DOUBLE_EQ(t.throughfall, k.throughfall0);
        EXPECT_DOUBLE_EQ(t.storage, k.storage0);
        EXPECT_DOUBLE_EQ(L[0].storage, k.storage0);
        EXPECT_EQ(t.evaporation, 0);
    }
}

TEST(InterceptionTracers, EvaporatingTracerBalancesItsMass) {
    // S 1 (conc 2), v 4, c 0.5, H 2: held 2, S 3 -> overflow 1, T = 3, then E 0.5.
    double s = 1, p = 0.5;
    bucketflux f = Bucket(1, 4, 0.5, 2, 0, s, p);
    double conc = 2;
    const double cin = 5;
    // The second argument is the storage before the step. It is written as 1 because Bucket has
    // already changed s to 1.5. The call replaces conc with the mixed value (2 + 10) / 3 = 4,
    // which the overflow and the evaporated water then carry.
    const double flux = MixEvaporatingTracer(cin, 1, f, conc);
    EXPECT_DOUBLE_EQ(conc, (2 * 1 + 5 * 2) / 3.0);
    EXPECT_DOUBLE_EQ(flux, (conc * 1 + 5 * 2) / 3.0);
    // mass in = change of stored mass + mass in throughfall + mass evaporated
    EXPECT_NEAR(cin * 4, conc * s - 2 * 1 + flux * f.throughfall + conc * f.evaporation, 1e-12);
}

TEST(InterceptionTracers, MassTracerOverflowUsesTheStorageAfterTheCatch) {
    double s = 1, p = 0;
    bucketflux f = Bucket(1, 4, 0.5, 2, 0, s, p);  // held 2, S 3, overflow 1, T 3
    struct Case {
        double maxConc, moved;
    };
    // stored mass 6 + 5·2 = 16; share 1/3 of it, or at most 1 · maxConc
    for (const Case& k : {Case{100, 16.0 / 3}, Case{4, 4}}) {
        double mass = 6;
        // The overflow takes its share of the mass after the catch, and the mass left behind is
        // written back. With the limit of 4, 1 · 4 moves instead of 16/3, 12 stays, and the
        // concentration is (10 + 4) / 3.
        const double conc = CarryTracerMass(5, k.maxConc, f, mass);
        EXPECT_DOUBLE_EQ(mass, 16 - k.moved);
        EXPECT_DOUBLE_EQ(conc, (5 * 2 + k.moved) / 3.0);
    }
    // Without input there is no throughfall to divide by, and the concentration must come out as
    // 0, not as NaN.
    double mass = 6, s0 = 0, p0 = 0;
    bucketflux none = Bucket(1, 0, 0.5, 2, 0, s0, p0);
    EXPECT_EQ(CarryTracerMass(5, 100, none, mass), 0);
}

// The last dot after the last slash starts the extension, so the dots in "../out" and "out.d" do
// not count and "a.b.mit" splits before ".mit". Layer 0 keeps the name unchanged.
TEST(LayerFileNames, ExtensionOfTheFilePartOnly) {
    const std::pair<std::string, std::string> cases[] = {{"si.asc", "si_Layer_2.asc"},
                                                         {"../out/etp", "../out/etp_Layer_2"},
                                                         {"out.d/a.b.mit", "out.d/a.b_Layer_2.mit"},
                                                         {"storage", "storage_Layer_2"}};
    for (auto& [in, out] : cases) {
        EXPECT_EQ(LayerFileName(in, 2), out);
        EXPECT_EQ(LayerFileName(in, 0), in);
    }
}
