#!/usr/bin/env bash
# Runs pluvo on the bundled example basin and says where the outputs are.
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../build/demo"
rm -rf "$out"
mkdir -p "$out"
cp "$here"/basin/* "$out"/
cd "$out"
status=0
"$bin" control.txt -diagfile:Pluvo_Diag.xml || status=$?
echo
echo "demo finished with exit code $status"
echo "outputs in $out: compiled control file control.txt.\$\$\$, diagnostics Pluvo_Diag.xml, derived grids zones.\$*"
exit $status
