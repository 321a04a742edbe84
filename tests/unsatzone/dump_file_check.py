"""Reads a soil ".dmp" file with numpy by the documented field order (native byte order,
no heat-free variant: heat transport on, no snow layers) and compares it with the
values the test put into the snapshot. Exit code 0 when everything matches."""
import json
import sys

import numpy as np


def main():
    path, expected_path = sys.argv[1], sys.argv[2]
    e = json.load(open(expected_path))
    n, L = e["n"], e["L"]
    w = n + 1  # layers 0..n (m = 0)
    fields = [("root", "i4"), ("suction", "f8"), ("I", "f8"), ("baseflow", "f8"), ("transp", "f8", (L + 1,))]
    fields += [(a, "f8", (w,)) for a in ["R", "X", "psi0", "theta0", "thetaD", "h", "z", "q", "L", "thetaS", "dz",
                                         "thetaT", "thetaR", "theta"]]
    fields += [(a, "f8", (w,)) for a in ["f", "T", "lambda", "dEdT", "C", "qh", "Ttrial"]]
    fields += [("heatStep", "f8"), ("soil", "i4"), ("landuse", "f8", (L,)), ("date", "i4", (4,)), ("N", "f8"),
               ("dt", "f8"), ("top", "i4"), ("heatSteps", "f8"), ("perInner", "i4"), ("air", "f8"),
               ("surface", "f8")]
    dtype = np.dtype(fields)  # packed: no padding between fields
    raw = open(path, "rb").read()
    bad = []
    if len(raw) != dtype.itemsize:
        bad.append("file has %d bytes, the field order %d" % (len(raw), dtype.itemsize))
    else:
        rec = np.frombuffer(raw, dtype=dtype)[0]
        for key in ["root", "suction", "I", "baseflow", "heatStep", "soil", "N", "dt", "top", "heatSteps", "perInner",
                    "air", "surface"]:
            if rec[key] != e[key]:
                bad.append("%s: %r, expected %r" % (key, rec[key], e[key]))
        for key in ["transp", "landuse", "date"]:
            if list(rec[key]) != e[key]:
                bad.append("%s: %r, expected %r" % (key, list(rec[key]), e[key]))
        # The arrays were filled with 1.5 steps from "first", array after array, layer after layer.
        arrays = ["R", "X", "psi0", "theta0", "thetaD", "h", "z", "q", "L", "thetaS", "dz", "thetaT", "thetaR",
                  "theta", "f", "T", "lambda", "dEdT", "C", "qh", "Ttrial"]
        v = e["first"]
        for a in arrays:
            want = v + 1.5 * np.arange(w)
            v += 1.5 * w
            if not np.array_equal(rec[a], want):
                bad.append("%s: %r, expected %r" % (a, list(rec[a]), list(want)))
    for b in bad:
        print(b)
    print("%d differences" % len(bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
