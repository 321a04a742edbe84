// Canopy interception of one cell: one bucket per vegetation layer, from the top
// layer down. No I/O, no grids, no threads: the model's cell loop, the one-column
// tests and the benchmark all call these functions.
//
// Water amounts are mm per step, storages mm, the covered fraction 0..1.
#pragma once

namespace interception {

// Glacier share from which a cell counts as fully glacierised.
constexpr double kFullGlacierShare = 0.99999;

// Methods 1 and 11 limit the evaporation of held water by the layer's potential
// transpiration, 2 and 12 by its potential interception evaporation; any other
// method evaporates nothing. Methods above 10 run before the snow model.
inline bool LimitedByTranspiration(int method) { return method == 1 || method == 11; }
inline bool LimitedByInterceptionEvaporation(int method) { return method == 2 || method == 12; }
// On a fully glacierised cell methods 11 and 12 pass their input (precipitation)
// on to the snow model; 1 and 2 pass nothing.
inline bool PassesInputOnGlacier(int method) { return method == 11 || method == 12; }

// Storage capacity H (mm) of a layer: the land use's capacity per unit of leaf area
// when it gives one (>= 0), else the section's maximum water layer thickness, times
// the leaf area index. A negative or missing leaf area index holds nothing.
inline double BucketCapacity(double capacityPerLai, double lai, double maxThickness) {
    const double h = capacityPerLai >= 0 ? capacityPerLai * lai : lai * maxThickness;
    return h > 0 ? h : 0.0;
}

// What one bucket did in a step.
struct bucketflux {
    double throughfall = 0;           // T: water leaving the layer downwards
    double evaporation = 0;           // E: held water evaporated
    double held = 0;                  // c·v: input caught by the covered fraction
    double overflow = 0;              // o: water above the capacity, part of T
    double storageAfterCatch = 0;     // storage after adding c·v, before the overflow
    double transpirationUsed = 0;     // amount taken off the potential transpiration
};

// One layer's bucket with input v. storage (mm) and potTranspiration (mm per step)
// are updated in place. A covered fraction outside 0..1 is limited to it; a
// potential rate below 0 (or missing) evaporates nothing.
inline bucketflux Bucket(int method, double input, double cover, double capacity, double potInterceptionEvap,
                         double& storage, double& potTranspiration) {
    cover = cover > 0 ? (cover < 1 ? cover : 1.0) : 0.0;
    bucketflux f;
    f.throughfall = (1.0 - cover) * input;
    f.held = cover * input;
    storage += f.held;
    f.storageAfterCatch = storage;
    if (storage > capacity) {
        f.overflow = storage - capacity;
        f.throughfall += f.overflow;
        storage = capacity;
    }
    if (LimitedByTranspiration(method)) {
        const double p = potTranspiration > 0 ? potTranspiration : 0.0;
        f.evaporation = storage < p ? storage : p;
        f.transpirationUsed = f.evaporation;
        storage -= f.evaporation;
    } else if (LimitedByInterceptionEvaporation(method)) {
        const double q = potInterceptionEvap > 0 ? potInterceptionEvap : 0.0;
        f.evaporation = storage < q ? storage : q;
        storage -= f.evaporation;
        if (potTranspiration > 0) f.transpirationUsed = potTranspiration < f.evaporation ? potTranspiration : f.evaporation;
    }
    potTranspiration -= f.transpirationUsed;
    return f;
}

// One vegetation layer at one cell: inputs, the state carried from step to step and
// the step's results.
struct layercell {
    bool present = false;             // the layer has a land use at the cell
    double capacity = 0;              // H, mm
    double cover = 0;                 // covered fraction 0..1
    double potInterceptionEvap = 0;   // mm per step
    double storage = 0;               // mm, in and out
    double potTranspiration = 0;      // mm per step, in and out (reduced by the evaporation)
    double throughfall = 0;           // out, mm per step
    double evaporation = 0;           // out, mm per step
    bucketflux flux;                  // out, details for the tracers
};

// The cell totals (layer 0).
struct columntotals {
    double storage = 0;               // sum of the layer storages, mm
    double evaporation = 0;           // sum of the layer evaporations, mm per step
    double throughfall = 0;           // water leaving the canopy, mm per step
    double potTranspiration = 0;      // in and out: reduced by what each layer used
};

// Routes input (mm per step) through the layers layers[0..n-1], top first. A layer
// without land use holds and passes nothing; the next present layer takes the
// throughfall of the nearest present layer above (the input for the first), and the
// canopy's throughfall is that of the lowest present layer (the input when no layer
// is present). glacierShare (0..1): at 1 the buckets are skipped; from
// kFullGlacierShare on storages and evaporation are 0 and the canopy passes the
// input (methods 11, 12) or nothing (other methods).
inline void InterceptColumn(int method, double input, double glacierShare, int n, layercell* layers,
                            columntotals& total) {
    total.storage = 0;
    total.evaporation = 0;
    total.throughfall = input;
    if (glacierShare < 1) {
        double v = input;
        for (int k = 0; k < n; ++k) {
            layercell& L = layers[k];
            if (!L.present) {
                L.storage = L.evaporation = L.throughfall = 0;
                L.flux = bucketflux{};
                continue;
            }
            L.flux = Bucket(method, v, L.cover, L.capacity, L.potInterceptionEvap, L.storage, L.potTranspiration);
            total.potTranspiration -= L.flux.transpirationUsed;
            L.throughfall = L.flux.throughfall;
            L.evaporation = L.flux.evaporation;
            total.evaporation += L.evaporation;
            total.storage += L.storage;
            total.throughfall = L.throughfall;
            v = L.throughfall;
        }
    } else {
        for (int k = 0; k < n; ++k) {
            layers[k].throughfall = 0;
            layers[k].flux = bucketflux{};
        }
    }
    if (glacierShare >= kFullGlacierShare) {
        for (int k = 0; k < n; ++k) layers[k].storage = layers[k].evaporation = 0;
        total.storage = total.evaporation = 0;
        total.throughfall = PassesInputOnGlacier(method) ? input : 0.0;
    }
}

// Concentration of two mixed water amounts; 0 when both are empty.
inline double MixConcentrations(double c1, double c2, double a1, double a2) {
    return a1 + a2 == 0 ? 0.0 : (c1 * a1 + c2 * a2) / (a1 + a2);
}

// A tracer that evaporates with the water, carried as concentrations: the held
// water mixes into the storage, an overflow carries storage water into the
// throughfall. storageBefore: storage (mm) before the catch. Returns the
// throughfall concentration; storageConc is updated in place.
inline double MixEvaporatingTracer(double inflowConc, double storageBefore, const bucketflux& f,
                                   double& storageConc) {
    double fluxConc = inflowConc;
    storageConc = MixConcentrations(storageConc, inflowConc, storageBefore, f.held);
    if (f.overflow > 0)
        fluxConc = MixConcentrations(storageConc, fluxConc, f.overflow, f.throughfall - f.overflow);
    return fluxConc;
}

// A tracer that stays behind when water evaporates, carried as a mass in the
// storage: the held water brings its mass in, an overflow takes the smaller of its
// volume at the maximum concentration and its share of the storage (the storage
// after the catch) out. Returns the throughfall concentration (0 without
// throughfall); storageMass is updated in place.
inline double CarryTracerMass(double inflowConc, double maxConc, const bucketflux& f, double& storageMass) {
    double fluxMass = inflowConc * (f.throughfall - f.overflow);
    storageMass += inflowConc * f.held;
    if (f.overflow > 0) {
        double moved = 0;
        if (f.storageAfterCatch > 0) {
            const double share = f.overflow / f.storageAfterCatch * storageMass;
            const double limit = f.overflow * maxConc;
            moved = limit < share ? limit : share;
            // An overflow of all the water moves all the mass, not a rounding more.
            if (moved > storageMass && storageMass >= 0) moved = storageMass;
        }
        storageMass -= moved;
        fluxMass += moved;
    }
    return f.throughfall > 0 ? fluxMass / f.throughfall : 0.0;
}

}  // namespace interception
