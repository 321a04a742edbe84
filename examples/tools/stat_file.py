#!/usr/bin/env python3
"""Reading the statistics files of a run (one dated row per step, one column per
sub-basin), shared by the example's tools. Run on a file, it prints the file's title,
its period and per column the sum and the mean of its rows:

    stat_file.py <statistics file>
"""
import math
import os
import sys

from run_files import fail


def read_stat(path):
    """Column names, area shares of the header and dated rows ((year, month, day,
    hour), values) of a statistics file; the criteria blocks that follow the rows of
    a routed-discharge file are skipped. Ends the tool naming the file and line of a
    value that is not a finite number."""
    if not os.path.isfile(path):
        fail(f"{path} is not a file: a statistics file of a run is expected")
    lines = open(path, encoding="latin-1").read().splitlines()
    if len(lines) < 3 or len(lines[0].split("\t")) < 5:
        fail(f"{path}: no statistics file (three header lines, the first with YY MM DD HH and the column names)")

    def values(texts, n):
        try:
            v = [float(x) for x in texts]
        except ValueError:
            v = [math.nan]
        if not all(math.isfinite(x) for x in v):
            fail(f"{path}, line {n}: a value is not a finite number in {' '.join(texts)[:80]!r}")
        return v

    names = [n.strip('"') for n in lines[0].split("\t")[4:]]
    shares = values(lines[2].split("\t")[4:], 3)
    rows = []
    last = max((n for n, line in enumerate(lines, start=1) if line.strip()), default=0)
    for n, line in enumerate(lines[3:], start=4):
        f = line.split()
        if n == last and 0 < len(f) <= 4 and f[0].isdigit():
            # A last row that ends within its date: a cut file.
            fail(f"{path}, line {n}: the file ends inside the date of a row ({line.strip()[:40]!r}), so it does not "
                 "cover the run's period: the run was stopped while writing it, is still running, or the file was cut; use the file of a run that has "
                 "ended")
        if len(f) > 4 and f[0].isdigit():
            date = values(f[:4], n)
            if any(d != int(d) for d in date):
                fail(f"{path}, line {n}: the date {' '.join(f[:4])} is not four whole numbers")
            row = values(f[4:], n)
            if len(row) < len(names):
                # The last row of a run that was stopped (or is still writing), or a cut file.
                fail(f"{path}, line {n}: the row holds {len(row)} of the {len(names)} values of its columns: the "
                     "file ends inside a row (the run was stopped while writing it, or is still running) or the "
                     "row was cut; use the file of a run that has ended")
            rows.append((tuple(int(d) for d in date), row))
    return names, shares, rows


def main(path):
    if not os.path.isfile(path):
        sys.exit(f"stat_file.py: {path} not found: a statistics file of a run")
    names, shares, rows = read_stat(path)
    title = open(path, encoding="latin-1").read().splitlines()[1].strip()
    print(f"{path}: {title}")
    if not rows:
        print("  no rows")
        return
    first, last = rows[0][0], rows[-1][0]
    print(f"  {len(rows)} rows, {first[0]}-{first[1]:02d}-{first[2]:02d} {first[3]}h to "
          f"{last[0]}-{last[1]:02d}-{last[2]:02d} {last[3]}h")
    print(f"  {'column':>12} {'share':>10} {'sum':>14} {'mean':>14}")
    for k, name in enumerate(names):
        values = [v[k] for _, v in rows if k < len(v)]
        share = f"{shares[k]:10.4f}" if k < len(shares) else f"{'':>10}"
        print(f"  {name:>12} {share} {sum(values):14.6g} {sum(values) / max(len(values), 1):14.6g}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
