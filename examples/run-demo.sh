#!/usr/bin/env bash
# Runs pluvo on the bundled example basin, a daily and an hourly run, then the
# daily run with two invented glaciers, and says where the outputs are.
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
out="$(cd "$here/.." && pwd)/build/demo"
rm -rf "$out"
mkdir -p "$out"
cp "$here"/basin/* "$out"/
cd "$out"
python3 "$here/tools/make_hourly_control.py" control.txt control_hourly.txt
status=0
"$bin" control.txt control_hourly.txt -diagfile:Pluvo_Diag.xml || status=$?
echo
if [ $status -eq 0 ]; then
  echo "== the surface of the daily run"
  python3 "$here/tools/summarize_daily.py" "$out"
  echo
  echo "== snow of the daily run"
  python3 "$here/tools/snow_balance.py" "$out" || status=$?
  echo
  echo "== soil and runoff of the daily run"
  python3 "$here/tools/soil_balance.py" "$out" || status=$?
  echo
  echo "== river routing of the daily run"
  python3 "$here/tools/routing_balance.py" "$out" "$out/control.txt" || status=$?
  echo
fi
if [ $status -eq 0 ]; then
  # Third run: the daily run on the terrain raised by 2500 m, with glaciers.
  python3 "$here/tools/make_glacier_control.py" control.txt control_glacier.txt
  mkdir -p glacier
  "$bin" control_glacier.txt -diagfile:Pluvo_Diag_glacier.xml || status=$?
  echo
  if [ $status -eq 0 ]; then
    echo "== glaciers of the glacier run"
    python3 "$here/tools/glacier_summary.py" "$out/glacier" "$out/glacier_codes.asc" || status=$?
    echo
  fi
fi
echo "demo finished with exit code $status"
echo "outputs in $out:"
echo "  compiled control files control.txt.\$\$\$ and control_hourly.txt.\$\$\$, diagnostics Pluvo_Diag.xml"
echo "  derived grids zones.\$*, dem.\$*"
echo "  daily run 2012-2015: temperature_YYMM.mit (monthly means), precipitation_YYMM.sum (monthly sums),"
echo "    radiation_factor_YYMM.mit (monthly mean radiation-correction factor), etp_YYMM.sum and"
echo "    throughfall_YYMM.sum (monthly sums of potential evapotranspiration and throughfall),"
echo "    etp.stat, eip.stat, ei.stat, si.stat, throughfall.stat, global_radiation.stat (daily sub-basin values),"
echo "    wind_speed.mit (mean), temperature.asc, precipitation.asc, wind_speed.asc (last day),"
echo "    temperature.stat, precipitation.stat, wind_speed.stat (daily sub-basin means)"
echo "    snow: snow_storage_total_YYYYMMDD.024 (storage at each month end), snow_storage.stat,"
echo "    snow_outflow.stat, p_snow.stat, p_rain.stat (daily sub-basin means)"
echo "    soil: qd.stat, qi.stat, qb.stat, qg.stat (daily runoff per sub-basin), sb_2.stat (soil water),"
echo "    pond.stat (ponded water), etr.stat (all evapotranspiration), modell_0.log (soil water at start and end)"
echo "    river routing: Qstat.txt (daily discharge of each sub-basin in m3/s, routed through 1 -> 2 -> 3),"
echo "    wq_table.001, wq_table.002 (channel tables), storage.txt_0 (routing and soil state at the end)"
echo "  glacier run 2012-2015 (control_glacier.txt, outputs in glacier/): glacier_melt_ice.stat,"
echo "    glacier_melt_firn.stat, glacier_melt_snow.stat (daily melt per sub-basin), glacier_runoff.stat"
echo "    (glacier runoff per sub-basin), glacier_mass_balance*.stat, firn.stat, and the glacier grids"
echo "    glacier_cells_YYYYMMDD.024, glacier_codes_YYYYMMDD.024 at every month end"
echo "  hourly run 2010: temperature_hourly.mit, wind_speed_hourly.mit (means over the year),"
echo "    temperature_hourly.stat, wind_speed_hourly.stat (daily means of the hours)"
exit $status
