# Lake level/volume table: every volume of the table file equals numpy's
# sum of a * (H - z)+ over the lake cells, to the file's six digits.
# Args: cells file ("a" then one ground per line), exact levels file, table file.
import sys
import numpy as np

cells = [float(x) for x in open(sys.argv[1]).read().split()]
a, z = cells[0], np.array(cells[1:])
levels = [float(x) for x in open(sys.argv[2]).read().split()]
rows = open(sys.argv[3]).read().split("\n")
assert rows[0].startswith("waterlevel-volume-table lake "), rows[0]
assert rows[1] == "Level[m a.s.l.]\tVolume[m^3]", rows[1]
body = [r.split("\t") for r in rows[2:] if r]
assert len(body) == len(levels), (len(body), len(levels))
bad = 0
for k, (H, (lt, vt)) in enumerate(zip(levels, body)):
    v = 0.0 if k == len(levels) - 1 else float(np.sum(a * np.clip(H - z, 0, None)))
    if "%g" % H != lt or "%g" % v != vt:
        bad += 1
        if bad < 5:
            print("row", k, lt, vt, "want", "%g" % H, "%g" % v)
print(len(body), "rows checked")
sys.exit(1 if bad else 0)
