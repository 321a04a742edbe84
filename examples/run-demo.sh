#!/usr/bin/env bash
# Runs pluvo on the bundled example basin and says where the outputs are.
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../build/demo"
mkdir -p "$out"
cd "$out"
rm -f Pluvo_Diag.xml
status=0
"$bin" "$here/basin/control.txt" -diagfile:"$out/Pluvo_Diag.xml" || status=$?
echo
echo "demo finished with exit code $status"
echo "outputs: $out (diagnostics: $out/Pluvo_Diag.xml, run log: $out/modell_0.log)"
exit $status
