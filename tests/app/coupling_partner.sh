#!/bin/bash
# A coupling partner for the tests: runs the model on c.ctl in the working folder and
# hands it one grid and one semaphore file per command given, each time waiting for
# the model's answer. With WATCH=1 the folder is watched with inotifywait first.
#   coupling_partner.sh <model program> <folder> <command>...
# Prints per exchange "answer k: <model's semaphore text>", the first data row of the
# model's grids (out_*.asc), its coupling statistics (cpl_*.txt, lines joined by '|')
# and the line count of the zone statistics file zonestat.txt; then "exit=<status>".
model=$1
cd "$2" || exit 201
shift 2

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done' EXIT

if [ "$WATCH" = 1 ]; then
  inotifywait -m -e create -e close_write -e moved_to --format '%e %f' . > events.txt 2> watch.err &
  pids+=($!)
  for i in $(seq 200); do grep -q 'Watches established' watch.err && break; sleep 0.05; done
fi

# the model ends itself at the latest after a minute; a kill of this script ends it at once
timeout 60 "$model" c.ctl < /dev/null > out.txt 2>&1 &
model_pid=$!
pids+=($model_pid)
running() { kill -0 "$model_pid" 2>/dev/null && [ "$(awk '{print $3}' /proc/$model_pid/stat 2>/dev/null)" != Z ]; }

grid() {  # the small 4 x 3 domain with value $1 on the zone cells
  printf 'ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n'
  printf '%s\t%s\t%s\t-9999\n%s\t%s\t%s\t%s\n-9999\t%s\t%s\t%s\n' $1 $1 $1 $1 $1 $1 $1 $1 $1 $1
}

k=0
for command in "$@"; do
  k=$((k + 1))
  grid $((k * 10)) > in_gw.tmp && mv in_gw.tmp in_gw.asc
  printf 'Command=%s;\n' "$command" > partner.tmp && mv partner.tmp partner.sem
  while [ ! -e model.sem ] && running; do sleep 0.02; done
  [ -e model.sem ] || break
  echo "answer $k: $(cat model.sem)"
  for f in out_*.asc; do [ -e "$f" ] && echo "$f $k: $(sed -n 7p "$f")"; done
  for f in cpl_*.txt; do [ -e "$f" ] && echo "$f $k: $(tr '\n' '|' < "$f")"; done
  [ -e zonestat.txt ] && echo "zonestat.txt $k: $(wc -l < zonestat.txt) lines"
  rm -f model.sem
done
wait "$model_pid"
echo "exit=$?"
