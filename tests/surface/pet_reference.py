#!/usr/bin/python3
"""Daily potential evapotranspiration (mm/d) of the one-layer methods, written from
their published forms with numpy, as an oracle for the model's kernels.

  hamon    T latitude day_of_year pec        Lu et al. (2005): 0.1651 Ld RHOSAT KPEC,
                                             Ld the daytime length in units of 12 h
  haude    T rh fh                           Haude: fh (es(T14) - e14), at most 7 mm/d
  wendling T Rg albedo fk                    Wendling: (Rg' (1.1 - a) + 93 fk) (T + 22) / (150 (T + 123)),
                                             Rg' the global radiation in J/cm2 (Rg in Wh/m2)
Prints the value with 6 decimals.
"""
import sys

import numpy as np


def hamon(T, latitude, doy, pec):
    # Daytime length from the sunset hour angle (FAO-56 eqs. 24, 25).
    decl = 0.409 * np.sin(2 * np.pi / 365 * doy - 1.39)
    ws = np.arccos(np.clip(-np.tan(np.radians(latitude)) * np.tan(decl), -1, 1))
    Ld = 24 / np.pi * ws / 12
    esat = 6.108 * np.exp(17.26939 * T / (T + 237.3))
    rhosat = 216.7 * esat / (T + 273.3)
    return 0.1651 * Ld * rhosat * pec


def haude(T, rh, fh):
    es = 6.11 * np.exp(17.62 * T / (243.12 + T))
    return min(7.0, fh * (es - rh * es))


def wendling(T, rg, albedo, fk):
    rg_jcm2 = rg * 3600 / 1e4
    return (rg_jcm2 * (1.1 - albedo) + 93 * fk) * (T + 22) / (150 * (T + 123))


def main(argv):
    kind, values = argv[1], [float(v) for v in argv[2:]]
    f = {"hamon": hamon, "haude": haude, "wendling": wendling}[kind]
    print("%.6f" % f(*values))


if __name__ == "__main__":
    main(sys.argv)
