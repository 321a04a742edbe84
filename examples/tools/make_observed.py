"""Observed-discharge table of a gauged example from a CAMELS USGS streamflow file.

  make_observed.py streamflow_usgs.txt first_year last_year out.txt

Input rows: gauge id, year, month, day, discharge [cfs], quality flag. Output: a
header line, then "year month day 24 Q" with Q in m3/s (1 cfs = 0.028316846592
m3/s); missing values (negative) become -9999. Rows are stamped with hour 24,
the end of the day, as the daily runs of the examples are.
"""
import sys

CFS = 0.028316846592

src, first, last, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
lines = ["YY MM DD HH Q[m3/s] (USGS daily discharge, converted from cfs)"]
for row in open(src):
    f = row.split()
    if len(f) < 5:
        continue
    y, m, d, q = int(f[1]), int(f[2]), int(f[3]), float(f[4])
    if first <= y <= last:
        lines.append("%d %02d %02d 24 %.4f" % (y, m, d, q * CFS if q >= 0 else -9999))
open(out, "w").write("\n".join(lines) + "\n")
print("%s: %d days" % (out, len(lines) - 1))
