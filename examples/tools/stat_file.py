#!/usr/bin/env python3
"""Reading the statistics files of a run (one dated row per step, one column per
sub-basin), shared by the example's tools. Run on a file, it prints the file's title,
its period and per column the sum and the mean of its rows:

    stat_file.py <statistics file>
"""
import os
import sys


def read_stat(path):
    """Column names, area shares of the header and dated rows ((year, month, day,
    hour), values) of a statistics file; the criteria blocks that follow the rows of
    a routed-discharge file are skipped."""
    lines = open(path).read().splitlines()
    if len(lines) < 3 or len(lines[0].split("\t")) < 5:
        raise ValueError(f"{path}: no statistics file (three header lines, the first with YY MM DD HH and the "
                         "column names)")
    names = [n.strip('"') for n in lines[0].split("\t")[4:]]
    shares = [float(v) for v in lines[2].split("\t")[4:]]
    rows = []
    for line in lines[3:]:
        f = line.split()
        if len(f) > 4 and f[0].isdigit():
            rows.append((tuple(int(float(v)) for v in f[:4]), [float(v) for v in f[4:]]))
    return names, shares, rows


def main(path):
    if not os.path.isfile(path):
        sys.exit(f"stat_file.py: {path} not found: a statistics file of a run")
    try:
        names, shares, rows = read_stat(path)
    except ValueError as e:
        sys.exit(f"stat_file.py: {e}")
    title = open(path).read().splitlines()[1].strip()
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
