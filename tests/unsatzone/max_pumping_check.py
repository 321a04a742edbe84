"""Independent evaluation of "Max_Pumping": per cell the sum over the layers from the
groundwater layer to the second-last of 1000 * d * (theta_s - theta_fc), theta_fc the van
Genuchten water content at a suction of 3.45 m. Reads the JSON of lake_cells_test.cpp;
exit code 0 when every cell matches to 1e-12 mm."""
import json
import sys

import numpy as np


def main():
    data = json.load(open(sys.argv[1]))
    bad = 0
    for cell in data["cells"]:
        layers = np.array(cell["layers"])
        d, ts, tr, a, n, m = layers.T
        fc = tr + (ts - tr) * (1.0 / (1.0 + (a * 3.45) ** n)) ** m
        first = cell["level"] - 1
        expected = float(np.sum(1000 * d[first:-1] * (ts[first:-1] - fc[first:-1])))
        if abs(expected - cell["max"]) > 1e-12:
            print("level %d: Max_Pumping %.17g, numpy %.17g" % (cell["level"], cell["max"], expected))
            bad += 1
    print("%d cells checked, %d differences" % (len(data["cells"]), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
