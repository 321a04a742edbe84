#!/usr/bin/env bash
# Runs every benchmark binary built in the given build directory, then the whole chain.
set -euo pipefail
dir=${1:-build/bench}
here=$(cd "$(dirname "$0")" && pwd)
found=0
for b in "$dir"/bench_*; do
  [ -x "$b" ] || continue
  # The whole chain needs its basin and thread counts: whole_chain.sh runs it below.
  [ "$(basename "$b")" = bench_whole_chain ] && continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ $found -eq 1 ] || echo "no benchmarks built in $dir"
if [ -x "$dir/bench_whole_chain" ]; then
  echo "== whole chain"
  "$here/whole_chain.sh" "$dir"
fi
