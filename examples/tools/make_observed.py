"""Observed-discharge table of a gauged example from a CAMELS USGS streamflow file.

  make_observed.py streamflow_usgs.txt first_year last_year out.txt

Input rows: gauge id, year, month, day, discharge [cfs], quality flag. Output: a
header line, then "year month day 24 Q" with Q in m3/s (1 cfs = 0.028316846592
m3/s); missing values (negative) become -9999. Rows are stamped with hour 24,
the end of the day, as the daily runs of the examples are.
"""
from run_files import arguments, fail, read_text

CFS = 0.028316846592

(src, first, last, out), _ = arguments(__doc__, 4, 4)
try:
    first, last = int(first), int(last)
except ValueError:
    fail(f"the first and the last year are whole numbers, not {first} and {last}")
lines = ["YY MM DD HH Q[m3/s] (USGS daily discharge, converted from cfs)"]
for n, row in enumerate(read_text(src, "the CAMELS USGS streamflow file").splitlines(), start=1):
    f = row.split()
    if len(f) < 5:
        continue
    try:
        y, m, d, q = int(f[1]), int(f[2]), int(f[3]), float(f[4])
    except ValueError:
        fail(f"{src}, line {n}: not gauge id, year, month, day and discharge")
    if first <= y <= last:
        lines.append("%d %02d %02d 24 %.4f" % (y, m, d, q * CFS if q >= 0 else -9999))
if len(lines) == 1:
    fail(f"{src}: no day of {first}-{last}")
try:
    open(out, "w").write("\n".join(lines) + "\n")
except OSError as e:
    fail(f"{out} cannot be written ({e.strerror})")
print("%s: %d days" % (out, len(lines) - 1))
