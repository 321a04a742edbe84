"""Reading ESRI ASCII grids, shared by the example's tools."""
import os
import sys


def read_grid(path):
    """The six header lines, the header as a dict (lower-case keys, float values) and
    the rows of values of an ESRI ASCII grid."""
    lines = open(path).read().split("\n")
    head = {}
    for line in lines[:6]:
        key, value = line.split()
        head[key.lower()] = float(value)
    rows = [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]
    return lines[:6], head, rows



if __name__ == "__main__":
    sys.exit(f"{os.path.basename(sys.argv[0])} is no tool of its own: it holds what the example's tools share "
             "(see its first lines). Run one of the tools beside it; examples/README.md lists them.")
