# Checks weekdays (Monday 1 .. Sunday 7) of "year month day hour weekday" lines
# against datetime: the weekday of the civil date at hour - 1.
import sys
from datetime import datetime, timedelta

bad = 0
n = 0
for line in open(sys.argv[1]):
    y, m, d, h, wd = map(int, line.split())
    want = (datetime(y, m, d) + timedelta(hours=h - 1)).isoweekday()
    n += 1
    if want != wd:
        bad += 1
        if bad < 5:
            print("mismatch", y, m, d, h, wd, want)
print(n, "hours checked")
sys.exit(1 if bad or n < 8000 else 0)
