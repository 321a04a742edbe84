#!/usr/bin/env bash
# Runs the soil-column benchmark and the whole chain (with "all": every benchmark binary
# built in the given build directory, which takes much longer), and ends with the
# headline figures on a few plain lines: the soil column's time per layer-iteration and
# its cell-substeps per second, the whole chain's cell-steps per second at 1 and 8
# threads with the speed-up (also as it would be on 8 equal cores: see whole_chain.sh),
# the speed-up with OMP_WAIT_POLICY=active set by hand beside it, and each module's
# share; the busy machine's ratio of the default thread count to one thread, and the
# same ratio under a CPU quota of one CPU. Each benchmark's full output is also kept in
# <build dir>/bench-logs.
#
#   bench/run-all.sh [build dir (build/bench)] [all]
set -euo pipefail
dir=${1:-build/bench}
which=${2:-figures}
here=$(cd "$(dirname "$0")" && pwd)
logs="$dir/bench-logs"
rm -rf "$logs"
mkdir -p "$logs"
found=0
for b in "$dir"/bench_*; do
  [ -x "$b" ] || continue
  # The whole chain needs its basin and thread counts: whole_chain.sh runs it below.
  [ "$(basename "$b")" = bench_whole_chain ] && continue
  [ "$which" = all ] || [ "$(basename "$b")" = bench_soil_column ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" | tee "$logs/$(basename "$b").txt"
done
[ $found -eq 1 ] || echo "no benchmarks built in $dir"
if [ -x "$dir/bench_whole_chain" ]; then
  echo "== whole chain"
  "$here/whole_chain.sh" "$dir" | tee "$logs/whole_chain.txt"
fi

echo
echo "== figures ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end)"
soil="$logs/bench_soil_column.txt"
if [ -s "$soil" ]; then
  awk '
    /^1 thread :/ { one = $6 }
    /^8 threads:/ { eight = $5 }
    /^ns per layer-iteration/ { sub(/;$/, "", $6); ns = $6 }
    /^theta checksum/ { same = $NF }
    END {
      printf "soil column: %s ns per layer-iteration (1 thread); %s M cell-substeps/s at 8 threads, %s at 1; results %s at 1, 2 and 8 threads\n", ns, eight, one, same
    }' "$soil"
fi
chain="$logs/whole_chain.txt"
if [ -s "$chain" ]; then
  awk '
    /^== / && / steps of / { sub(/^== /, ""); sub(/:.*/, ""); run = $0; next }
    # The number just before a word on the line.
    function before(word,   i) { for (i = 2; i <= NF; ++i) if ($i == word) return $(i - 1); return "?" }
    /^   1 thread :/ && run != "" { one = before("M") }
    /^   8 threads:/ && run != "" { eight = before("M") }
    /^   speed-up at 8 threads:/ && run != "" { speedup = $5; next }
    /^   with OMP_WAIT_POLICY=active/ && run != "" { active = before("(median"); next }
    /^   fastest runs:/ && run != "" {
      printf "whole chain, %s: %s M cell-steps/s at 1 thread, %s at 8 (medians); speed-up %s (median of pairs), %s (fastest runs)\n", run, one, eight, speedup, $NF
      printf "   speed-up at 8 threads with the run time'"'"'s default waiting %s, with OMP_WAIT_POLICY=active set by hand %s (medians of pairs)\n", speedup, active
      next }
    /^   the cores allowed/ && run != "" { sub(/^ +/, ""); printf "   %s\n", $0; next }
    /^   speed-up on 8 equal cores:/ && run != "" { sub(/^ +/, ""); printf "   %s\n", $0; next }
    /^   a perfectly parallel compute loop/ && run != "" { sub(/^ +/, ""); printf "   %s\n", $0; next }
    /^   share of the step time/ { shares = 1; print; next }
    shares && /%/ { print; next }
    /^   statistics files/ || /^   DIFFERENT/ { shares = 0; line = $0; sub(/^ +/, "", line); printf "   %s\n", line; next }
    /^== the example/ && /busy processes/ { busy = 1; quota = 0; run = ""; next }
    /^== the example under a CPU quota/ { sub(/^== /, ""); print; next }
    /^== the example/ && /under a CPU quota/ { quota = 1; busy = 0; run = ""; next }
    (busy || quota) && /default \/ one thread/ {
      split($0, part, /thread: |; default thread count: | s \(medians\); default \/ one thread: | \(median/)
      printf "%s: the example at the default thread count %s s, at one thread %s, medians; ratio %s (median of pairs)\n", busy ? "busy machine (every core taken by another program)" : "under a CPU quota of one CPU", part[3], part[2], part[4] }
    quota && /throttled for/ { sub(/^ +/, ""); printf "   %s\n", $0 }
  ' "$chain"
fi
