"""Reading the statistics files of a run (one dated row per step, one column per
sub-basin), shared by the example's tools."""


def read_stat(path):
    """Column names, area shares of the header and dated rows ((year, month, day,
    hour), values) of a statistics file; the criteria blocks that follow the rows of
    a routed-discharge file are skipped."""
    lines = open(path).read().splitlines()
    names = [n.strip('"') for n in lines[0].split("\t")[4:]]
    shares = [float(v) for v in lines[2].split("\t")[4:]]
    rows = []
    for line in lines[3:]:
        f = line.split()
        if len(f) > 4 and f[0].isdigit():
            rows.append((tuple(int(float(v)) for v in f[:4]), [float(v) for v in f[4:]]))
    return names, shares, rows
