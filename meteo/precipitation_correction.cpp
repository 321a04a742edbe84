// Gauge under-catch correction of station amounts.
#include "meteo/precipitation_correction.h"

namespace precipitationcorrection {

void CorrectValues(const coefficients& k, int n, double* p, double nP, const double* t, double nT, const double* u,
                   double nU) {
    for (int s = 1; s <= n; ++s) {
        if (p[s] < -nP) continue;
        p[s] *= Factor(k, t != nullptr, t ? t[s] : 0, nT, u != nullptr, u ? u[s] : 0, nU);
    }
}

}  // namespace precipitationcorrection
