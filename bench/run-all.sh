#!/usr/bin/env bash
# Runs every benchmark binary built in the given build directory.
set -euo pipefail
dir=${1:-build/bench}
found=0
for b in "$dir"/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ $found -eq 1 ] || echo "no benchmarks built in $dir"
