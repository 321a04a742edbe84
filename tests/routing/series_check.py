"""Reference parser of dated series tables, compared with the records our reader gave.

Arguments: table file, records file (one record per line: year month day hour values,
then a last line "END <error>" with 1 when reading stopped at an unreadable record).
Header: lines before the first line beginning with a digit. k: the numbers that can
be read one after the other behind the date of the first data line. A record is read
while more than 9 bytes remain after the previous one; nan and inf read as -9999.
Prints OK or the first difference and exits with 1.
"""
import math
import re
import sys

data = open(sys.argv[1], "rb").read()
got = open(sys.argv[2]).read().split("\n")
pos = 0
while pos < len(data) and not data[pos:pos + 1].isdigit():
    nl = data.find(b"\n", pos)
    if nl < 0:
        pos = len(data)
        break
    pos = nl + 1


def value(tok):
    v = float(tok)
    return -9999.0 if math.isnan(v) or math.isinf(v) else v


records, error = [], 0
if pos < len(data):
    nl = data.find(b"\n", pos)
    first = data[pos:nl if nl >= 0 else len(data)].split()
    k = 0
    for tok in first[4:]:
        try:
            value(tok)
        except ValueError:
            break
        k += 1
    words = [(m.group(), m.end()) for m in re.finditer(rb"\S+", data[pos:])]
    w, cur = 0, pos
    while len(data) - cur > 9:
        toks = words[w:w + 4 + k]
        try:
            if len(toks) < 4 + k:
                raise ValueError
            rec = [int(t) for t, _ in toks[:4]] + [value(t) for t, _ in toks[4:]]
        except ValueError:
            error = 1
            break
        records.append(rec)
        w += 4 + k
        cur = pos + toks[-1][1]

lines = [l for l in got if l]
if lines[-1] != "END %d" % error:
    print("end marker %r, reference END %d" % (lines[-1], error))
    sys.exit(1)
lines = lines[:-1]
if len(lines) != len(records):
    print("%d records, reference %d" % (len(lines), len(records)))
    sys.exit(1)
for i, (l, r) in enumerate(zip(lines, records)):
    f = l.split()
    mine = [int(x) for x in f[:4]] + [float(x) for x in f[4:]]
    if mine != r:
        print("record %d: %r, reference %r" % (i, mine, r))
        sys.exit(1)
print("OK %d" % len(records))
