#!/usr/bin/env bash
# The whole model chain on the example basin resampled to about 85,000 cells of 12 m
# (bench/make_large_basin.py): January 2012 daily and a week of July hourly, each at 1
# and at 8 threads, printing cell-steps per second, the speed-up, each module's share of
# the step time, and whether the outputs are the same at both thread counts. Then the
# example itself (its daily run over BUSY_MONTHS months of 2012, default 3) at the default thread count beside one
# thread while every core is kept busy by other processes, and the ratio of the two.
#
# The cores of a shared or virtual machine are not equal, and which one is fast changes
# from minute to minute, so a one-thread run's time depends on its core. Each one-thread
# run is therefore pinned to a core (a different one in each repeat), and
# bench_core_speed measures that core alone before and after it, and all cores together
# before and after the eight-thread run. Their ratio is the speed-up the cores allowed
# perfectly parallel compute-bound work over that core; the speed-up the pair would show
# on 8 equal cores is 8 times the measured one over that ratio. A perfectly parallel
# compute loop (bench_core_speed loop), measured the same way on the same cores, shows
# what the machine gives any program. Beside each pair, an eight-thread run with
# OMP_WAIT_POLICY=active set by hand gives the speed-up the run time's spinning waits
# allow, to compare with the run time's default.
#
# Last, when this user may make a control group with a CPU quota (cgroup v2 or v1 cpu
# controller), the example under a quota of one CPU at the default thread count beside
# one thread.
#
#   bench/whole_chain.sh <build dir with pluvo and bench_whole_chain>
#
# CELLSIZE (m, default 12), HOURLY_DAYS (default 7), BUSY_MONTHS, REPEATS (runs at
# each thread count, default 3) and BUSY_REPEATS (pairs on the busy machine, default 9)
# shorten a trial run.
set -euo pipefail
build=$(realpath "${1:-build/bench}")
here=$(cd "$(dirname "$0")" && pwd)
work="$build/whole_chain"
busy_months=${BUSY_MONTHS:-3}
repeats=${REPEATS:-3}
busy_repeats=${BUSY_REPEATS:-9}
rm -rf "$work"
mkdir -p "$work"
cellsize=${CELLSIZE:-12}
cells=$(python3 "$here/make_large_basin.py" "$work/basin" "$cellsize" 2012 1 "${HOURLY_DAYS:-7}")
echo "whole chain: example basin at $cellsize m, $cells active cells; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

# Runs one control file at a thread count in a fresh copy of the basin, pinned to a core
# when one is given; prints the bench lines.
# With WAIT set, the run has OMP_WAIT_POLICY=$WAIT (its folder is named after it).
run_at() {  # control threads [core]
  local dir="$work/$1.$2${WAIT:+.$WAIT}"
  local pin=()
  [ -n "${3:-}" ] && pin=(taskset -c "$3")
  rm -rf "$dir"
  cp -r "$work/basin" "$dir"
  (cd "$dir" && env ${WAIT:+OMP_WAIT_POLICY=$WAIT} OMP_NUM_THREADS="$2" "${pin[@]}" "$build/bench_whole_chain" "$1" > bench.out) || {
    echo "the run of $1 at $2 threads failed:" >&2; tail -5 "$dir/whole_chain.log" >&2; exit 1; }
  cat "$dir/bench.out"
}

# The usable cores, where they can be measured and there are 8 of them.
cores=()
if [ -x "$build/bench_core_speed" ] && command -v taskset > /dev/null; then
  read -r -a cores <<<"$("$build/bench_core_speed" list)"
  [ ${#cores[@]} -eq 8 ] || cores=()
fi
# A core alone and all cores together, M iterations/s: "alone together".
speeds() { "$build/bench_core_speed" "$1" | awk '{print $4, $6}'; }

# One pair of runs: `runner 1 core` (one thread pinned to the core) then `runner 8`, each
# printing its seconds, the cores measured before, between and after. Sets a and b (the
# seconds) and cap: all cores together during the eight-thread run over the core alone
# during the one-thread run (empty without a core).
pair() {  # core runner
  local s1="" s2="" s3=""
  [ -n "$1" ] && s1=$(speeds "$1")
  a=$($2 1 "$1")
  [ -n "$1" ] && s2=$(speeds "$1")
  b=$($2 8 "")
  [ -n "$1" ] && s3=$(speeds "$1")
  cap=""
  if [ -n "$1" ]; then cap=$(echo "$s1 $s2 $s3" | awk '{print (($4 + $6) / 2) / (($1 + $3) / 2)}'); fi
}

# The runners: the model chain on $control (its lines kept in $work/$control.<threads>),
# and the perfectly parallel loop (which takes the run-time settings the program takes).
chain_run() {  # threads core
  run_at "$control" "$1" "$2" > /dev/null
  awk '$1 == "step_seconds" {print $2}' "$work/$control.$1${WAIT:+.$WAIT}/bench.out"
}
loop_run() {  # threads core
  local pin=()
  [ -n "$2" ] && pin=(taskset -c "$2")
  OMP_NUM_THREADS=$1 "${pin[@]}" "$build/bench_core_speed" loop
}

# The median of the numbers on stdin.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for control in control.txt control_hourly.txt; do
  case $control in control.txt) what="January 2012, daily" ;; *) what="${HOURLY_DAYS:-7} days of July, hourly" ;; esac
  # One thread and eight in turn, REPEATS times: other work on a shared machine slows
  # single runs by up to half, so the figures are medians and the speed-up is the median
  # of the ratios of runs side by side.
  ones=() eights=() ratios=() equals=() capacities=() pinned=() actives=() active_ratios=()
  for i in $(seq 0 $((repeats - 1))); do
    core=""
    [ ${#cores[@]} -eq 8 ] && core=${cores[$(((i * 3) % 8))]}
    # The eight-thread run with spinning waits before the pair in every other repeat.
    [ $((i % 2)) -eq 1 ] && c=$(WAIT=active chain_run 8 "")
    pair "$core" chain_run
    [ $((i % 2)) -eq 0 ] && c=$(WAIT=active chain_run 8 "")
    actives+=("$c") active_ratios+=("$(awk -v a="$a" -v c="$c" 'BEGIN {print a / c}')")
    ones+=("$a") eights+=("$b") ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN {print a / b}')")
    if [ -n "$cap" ]; then
      pinned+=("$core") capacities+=("$(awk -v c="$cap" 'BEGIN {printf "%.2f", c}')")
      equals+=("$(awk -v a="$a" -v b="$b" -v c="$cap" 'BEGIN {print 8 * a / b / c}')")
    fi
  done
  one=$(cat "$work/$control.1/bench.out")
  eight=$(cat "$work/$control.8/bench.out")
  steps=$(awk '$1 == "steps" {print $2}' <<<"$one")
  t1=$(printf '%s\n' "${ones[@]}" | median)
  t8=$(printf '%s\n' "${eights[@]}" | median)
  speedup=$(printf '%s\n' "${ratios[@]}" | median)
  t8active=$(printf '%s\n' "${actives[@]}" | median)
  speedup_active=$(printf '%s\n' "${active_ratios[@]}" | median)
  fast1=$(printf '%s\n' "${ones[@]}" | sort -g | head -1)
  fast8=$(printf '%s\n' "${eights[@]}" | sort -g | head -1)
  echo "== $what: $steps steps of $cells cells, $repeats runs at each thread count"
  awk -v c="$cells" -v s="$steps" -v a="$t1" -v b="$t8" -v r="$speedup" -v all="${ratios[*]}" -v f1="$fast1" -v f8="$fast8" \
      -v ta="$t8active" -v ra="$speedup_active" -v alla="${active_ratios[*]}" 'BEGIN {
    printf "   1 thread : %8.2f s in the steps, %6.3f M cell-steps/s (medians)\n", a, c * s / a / 1e6
    printf "   8 threads: %8.2f s in the steps, %6.3f M cell-steps/s\n", b, c * s / b / 1e6
    printf "   speed-up at 8 threads: %.2fx (median of %s)\n", r, all
    printf "   with OMP_WAIT_POLICY=active set by hand: %.2f s in the steps; speed-up %.2fx (median of %s)\n", ta, ra, alla
    printf "   fastest runs: %.2f s at 1 thread, %.2f s at 8: %.2fx\n", f1, f8, f1 / f8 }'
  if [ ${#equals[@]} -eq "$repeats" ]; then
    equal=$(printf '%s\n' "${equals[@]}" | median)
    awk -v e="$equal" -v all="${equals[*]}" -v caps="${capacities[*]}" -v on="${pinned[*]}" 'BEGIN {
      printf "   the cores allowed %s times the one-thread run'"'"'s core (one-thread runs on cores %s)\n", caps, on
      printf "   speed-up on 8 equal cores: %.2fx (median of %s)\n", e, all }'
    # The control: a perfectly parallel loop, pairs on the same cores.
    lraw=() lequal=()
    for core in "${pinned[@]}"; do
      pair "$core" loop_run
      lraw+=("$(awk -v a="$a" -v b="$b" 'BEGIN {print a / b}')")
      lequal+=("$(awk -v a="$a" -v b="$b" -v c="$cap" 'BEGIN {print 8 * a / b / c}')")
    done
    awk -v r="$(printf '%s\n' "${lraw[@]}" | median)" -v e="$(printf '%s\n' "${lequal[@]}" | median)" \
        -v all="${lraw[*]}" 'BEGIN {
      printf "   a perfectly parallel compute loop measured the same way: %.2fx (median of %s); on 8 equal cores %.2fx\n", r, all, e }'
  fi
  echo "   share of the step time (last runs)   1 thread   8 threads"
  paste <(awk '$1 == "phase" {print $3, $0}' <<<"$one") <(awk '$1 == "phase" {print $3}' <<<"$eight") |
    awk '{ name = ""; for (i = 5; i < NF; ++i) name = name (name == "" ? "" : " ") $i;
           if ($1 >= 0.05 || $NF >= 0.05) printf "   %-22s %8.1f %% %9.1f %%\n", name, $1, $NF }'
  # Results are the same at any thread count: every statistics file, byte for byte.
  differ=0
  for f in "$work/$control.1"/*.stat "$work/$control.1"/Qstat.txt; do
    [ -e "$f" ] || continue
    cmp -s "$f" "$work/$control.8/$(basename "$f")" || { echo "   DIFFERENT at 8 threads: $(basename "$f")"; differ=1; }
  done
  [ $differ -eq 0 ] && echo "   statistics files identical at 1 and 8 threads"
done

# The example on a machine whose every core is busy with another program.
ex="$work/example"
cp -r "$here/../examples/basin" "$ex"
python3 - "$ex/control.txt" "$busy_months" <<'PY'
import calendar, sys
path, months = sys.argv[1], int(sys.argv[2])
lines = open(path).read().split("\n")
at = lines.index("[model_time]") + 1
lines[at + 4:at + 8] = ["24", str(calendar.monthrange(2012, months)[1]), str(months), "2012"]
open(path, "w").write("\n".join(lines))
PY
pids=()
stop_busy() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap stop_busy EXIT
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  pids+=($!)
done
timed() {  # threads (empty: the default) [control group to run in] -> wall seconds
  local dir="$ex.${2:+quota}$1" group="${2:-}"
  rm -rf "$dir"
  cp -r "$ex" "$dir"
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$dir" && { [ -z "$group" ] || echo $BASHPID > "$group/cgroup.procs"; } &&
    if [ -n "$1" ]; then OMP_NUM_THREADS=$1 "$build/pluvo" control.txt; else env -u OMP_NUM_THREADS "$build/pluvo" control.txt; fi \
    > run.log) || { echo "the example run${2:+ under the quota} failed (threads ${1:-default})" >&2; exit 1; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", b - a}'
}
# Repeats pairs of one-thread and default runs [in a control group], each thread count
# first in every other pair; sets pair_ones, pair_defaults and pair_ratios (default / one).
pairs() {  # repeats [control group]
  pair_ones=() pair_defaults=() pair_ratios=()
  local i one default
  for i in $(seq "$1"); do
    if [ $((i % 2)) -eq 1 ]; then
      one=$(timed 1 "${2:-}")
      default=$(timed "" "${2:-}")
    else
      default=$(timed "" "${2:-}")
      one=$(timed 1 "${2:-}")
    fi
    pair_ones+=("$one") pair_defaults+=("$default") pair_ratios+=("$(awk -v a="$one" -v b="$default" 'BEGIN {print b / a}')")
  done
}
# In turn, BUSY_REPEATS times, each thread count first in every other pair; the ratio is
# the median of the ratios of runs side by side. On a machine shared with eight busy
# processes one pair's ratio varies by a fifth either way.
pairs "$busy_repeats"
busy_ratios=("${pair_ratios[@]}")
one=$(printf '%s\n' "${pair_ones[@]}" | median)
default=$(printf '%s\n' "${pair_defaults[@]}" | median)
ratio=$(printf '%s\n' "${pair_ratios[@]}" | median)
stop_busy
trap - EXIT
echo "== the example, $busy_months months of 2012 daily, with $(nproc) busy processes on $(nproc) cores"
awk -v a="$one" -v b="$default" -v r="$ratio" -v all="${busy_ratios[*]}" 'BEGIN {
  printf "   1 thread: %.2f s; default thread count: %.2f s (medians); default / one thread: %.2f (median of %s)\n", a, b, r, all }'

# The example under a CPU quota of one CPU (a container's or batch job's limit): a control
# group of its own, cgroup v2 where the cpu controller is enabled, else v1. Runs are
# started in the group; the group is removed at the end.
group=""
make_group() {
  local name="pluvo_bench_quota_$$"
  if [ -w /sys/fs/cgroup/cgroup.subtree_control ] && grep -qw cpu /sys/fs/cgroup/cgroup.subtree_control &&
     mkdir "/sys/fs/cgroup/$name" 2>/dev/null; then
    echo "100000 100000" > "/sys/fs/cgroup/$name/cpu.max" && group="/sys/fs/cgroup/$name" && return
    rmdir "/sys/fs/cgroup/$name"
  fi
  for v1 in /sys/fs/cgroup/cpu /sys/fs/cgroup/cpu,cpuacct; do
    [ -e "$v1/cpu.cfs_quota_us" ] && mkdir "$v1/$name" 2>/dev/null || continue
    { echo 100000 > "$v1/$name/cpu.cfs_period_us" && echo 100000 > "$v1/$name/cpu.cfs_quota_us"; } 2>/dev/null &&
      group="$v1/$name" && return
    rmdir "$v1/$name"
  done
}
make_group || true
if [ -z "$group" ]; then
  echo "== the example under a CPU quota of one CPU: skipped (no control group with a CPU quota can be made here)"
  exit 0
fi
trap 'rmdir "$group" 2>/dev/null || true' EXIT
throttled() { awk '$1 == "throttled_usec" {print $2 / 1e6} $1 == "throttled_time" {print $2 / 1e9}' "$group/cpu.stat"; }
quota_repeats=${QUOTA_REPEATS:-3}
th0=$(throttled)
pairs "$quota_repeats" "$group"
th1=$(throttled)
echo "== the example, $busy_months months of 2012 daily, under a CPU quota of one CPU ($group)"
awk -v a="$(printf '%s\n' "${pair_ones[@]}" | median)" -v b="$(printf '%s\n' "${pair_defaults[@]}" | median)" \
    -v r="$(printf '%s\n' "${pair_ratios[@]}" | median)" -v all="${pair_ratios[*]}" -v t="$th0 $th1" 'BEGIN {
  split(t, th, " ")
  printf "   1 thread: %.2f s; default thread count: %.2f s (medians); default / one thread: %.2f (median of %s)\n", a, b, r, all
  printf "   the group was throttled for %.1f s in all its runs\n", th[2] - th[1] }'
