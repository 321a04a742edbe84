#!/usr/bin/env bash
# Runs pluvo on the bundled example basin, a daily and an hourly run, then a year of
# the daily run with groundwater flow, the daily run with two invented glaciers, then
# the gauged Maine basin against its observed discharge, and says where the outputs are.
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
# Prints a headed summary from a tool; a failing tool fails the demo.
report() {
  echo "== $1"
  shift
  python3 "$@" || status=$?
  echo
}
"$bin" control.txt control_hourly.txt -diagfile:Pluvo_Diag.xml || status=$?
echo
if [ $status -eq 0 ]; then
  report "the surface of the daily run" "$here/tools/summarize_daily.py" "$out"
  report "snow of the daily run" "$here/tools/snow_balance.py" "$out"
  report "irrigation of the daily run" "$here/tools/irrigation_summary.py" "$out"
  report "surface routing, river routing, the reservoir and the abstraction of the daily run" "$here/tools/routing_summary.py" "$out"
  report "balance of surface routing in the daily run" "$here/tools/surface_routing_balance.py" "$out" --control control.txt
  report "the daily temperature wave in the soil of the hourly run (heat transport, implicit)" "$here/tools/soil_temperature_wave.py" "$out" \
    --control control_hourly.txt
fi
if [ $status -eq 0 ]; then
  # The daily run in two parts: 2012-2013 writes every state at its end, exactly, and
  # 2014-2015 starts from those files (the soil in start-state mode 1 with its block of
  # the storage content file, river routing with its block, snow, interception and
  # silting-up from their grids). Its runoff and discharge equal the daily run's.
  mkdir -p restart/first restart/second
  cp "$here"/basin/* restart/first/
  cp "$here"/basin/* restart/second/
  python3 "$here/tools/make_restart_controls.py" control.txt restart/first/control_first.txt \
    restart/second/control_rerun.txt
  (cd restart/first && "$bin" control_first.txt -diagfile:Pluvo_Diag_first.xml > run.log) || status=$?
  if [ $status -eq 0 ]; then
    for f in $(python3 "$here/tools/make_restart_controls.py" --state-files restart/first/control_first.txt); do cp "restart/first/$f" restart/second/; done
    (cd restart/second && "$bin" control_rerun.txt -diagfile:Pluvo_Diag_rerun.xml > run.log) || status=$?
  fi
  echo
  if [ $status -eq 0 ]; then
    echo "== restart: 2014-2015 from the state at the end of 2013 against the daily run"
    echo "   (diff of the daily values of 2014-2015; nothing below a file name: equal)"
    for f in qd.stat qi.stat qb.stat qg.stat Qstat.txt; do
      echo "-- $f ($(awk '$1 ~ /^[0-9]+$/ && $1 >= 2014' restart/second/$f | wc -l) days)"
      diff <(awk '$1 ~ /^[0-9]+$/ && $1 >= 2014' "$f") <(awk '$1 ~ /^[0-9]+$/ && $1 >= 2014' "restart/second/$f") ||
        status=1
    done
    echo
  fi
  if [ $status -eq 0 ]; then
    # The balance needs the stores at the period's start and end: the state files the
    # two parts wrote at their ends (the statistics hold means over the sub-steps).
    report "soil and runoff of the daily run, 2014-2015 (stores from the state at the end of 2013 and of 2015)" \
      "$here/tools/soil_balance.py" "$out/restart/first" "$out/restart/second"
  fi
fi
if [ $status -eq 0 ]; then
  # The daily run with groundwater flow in two aquifer layers, over 2012.
  python3 "$here/tools/make_groundwater_control.py" control.txt control_groundwater.txt
  mkdir -p groundwater
  "$bin" control_groundwater.txt -diagfile:Pluvo_Diag_groundwater.xml || status=$?
  echo
  if [ $status -eq 0 ]; then
    report "groundwater of the groundwater run" "$here/tools/groundwater_summary.py" "$out/groundwater"
  fi
fi
if [ $status -eq 0 ]; then
  # The daily run over 2012 with two tracers in the rain, at 1 mg/l at both stations:
  # one carried as a concentration (1 mg/l at the start, it must stay 1 mg/l from the
  # rain to the outlet), one as a mass that stays behind where water evaporates.
  python3 "$here/tools/make_tracer_control.py" control.txt control_tracer.txt
  mkdir -p tracer
  "$bin" control_tracer.txt -diagfile:Pluvo_Diag_tracer.xml > tracer/run.log || status=$?
  echo
  if [ $status -eq 0 ]; then
    report "tracers of the tracer run" "$here/tools/tracer_balance.py" "$out/tracer"
  fi
fi
if [ $status -eq 0 ]; then
  # Third run: the daily run on the terrain raised by 2500 m, with glaciers.
  python3 "$here/tools/make_glacier_control.py" control.txt control_glacier.txt
  mkdir -p glacier
  "$bin" control_glacier.txt -diagfile:Pluvo_Diag_glacier.xml || status=$?
  echo
  if [ $status -eq 0 ]; then
    report "glaciers of the glacier run" "$here/tools/glacier_summary.py" "$out/glacier"
  fi
fi
if [ $status -eq 0 ]; then
  # The gauged example: the Narraguagus River in Maine, 2000-2002, on its own weather,
  # routed to the outlet and compared with the observed discharge there.
  mkdir -p maine
  cp "$here"/maine/* maine/
  (cd maine && "$bin" control.txt -diagfile:Pluvo_Diag.xml) || status=$?
  echo
  if [ $status -eq 0 ]; then
    report "Narraguagus River at Cherryfield, Maine (USGS 01022500), 2000-2002: not calibrated" "$here/tools/gauge_criteria.py" "$out/maine" "$out/maine/control.txt" \
      --gauge-area 573.6 --long-term-ratio 0.60
  fi
fi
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
echo "    irrigation: irrigation_groundwater.stat, irrigation_river.stat (daily per sub-basin),"
echo "    irrig_YYMM.sum (monthly sums of the grid irrigation_amounts); river routing: Qstat.txt"
echo "  restart (restart/first, restart/second): the daily run in two parts, 2012-2013 writing its state at"
echo "    the end (storage.txt_0 and the grids of make_restart_controls.py --state-files), 2014-2015 from it"
echo "  groundwater run 2012 (control_groundwater.txt, outputs in groundwater/): per layer k = 1, 2"
echo "    gw_head_k.asc (heads of the last day), gw_head_k_old.asc, gw_head_k_1200.mit and gw_head_k_old_1200.mit"
echo "    (means of 2012), gw_flow_x_k.asc, gw_flow_y_k.asc (last day)"
echo "    and gw_flow_x_k.mit, gw_flow_y_k.mit (means), gw_balance_k.asc (last day) and gw_balance_k.sum (sum"
echo "    over the run), gw_control.txt (daily fluxes of the control cell), gw_boundary.stat (what the fixed"
echo "    heads exchange with outside, daily per sub-basin), gw_storage.stat (change of the groundwater below"
echo "    the soil, daily per sub-basin), and the soil's files of the run"
echo "    surface routing: qdsr.stat, qisr.stat, qbsr.stat, qgsr.stat (runoff it forms per sub-basin, daily),"
echo "    sr_storage.stat (water on the surface per sub-basin), sr_velocity.stk (velocities and water surface"
echo "    at the end of the run)"
echo "    river routing: Qstat.txt (routed discharge per sub-basin), reservoir_1.txt (the reservoir at the"
echo "    outlet, daily balance), abstraction_1.txt (the extern abstraction), storage.txt_0 (state at the end)"
echo "  tracer run 2012 (control_tracer.txt, outputs in tracer/): tracers \"con\" (a concentration) and \"mas\""
echo "    (a mass), 1 mg/l in the rain (tracer_con_daily.txt, tracer_mas_daily.txt); tr_<tracer><module>.sta*"
echo "    (daily concentrations per sub-basin of each module), reservoir_1.txt (both at the outlet)"
echo "  glacier run 2012-2015 (control_glacier.txt, outputs in glacier/): glacier_melt_ice.stat,"
echo "    glacier_melt_firn.stat, glacier_melt_snow.stat (daily melt per sub-basin), glacier_runoff.stat"
echo "    (glacier runoff per sub-basin), glacier_mass_balance*.stat, firn.stat, and the glacier grids"
echo "    glacier_cells_YYYYMMDD.024, glacier_codes_YYYYMMDD.024 at every month end"
echo "  gauged run 2000-2002 in maine/ (Narraguagus River, Maine; README.md): Qstat.txt (discharge per"
echo "    sub-basin in m3/s, the outlet is 3; the criteria per time shift follow the data), qg.stat, qd.stat,"
echo "    qi.stat, qb.stat (runoff per sub-basin), etr.stat, etp.stat, snow_storage.stat, sb_2.stat, precipitation.stat"
echo "  hourly run 1-12 July 2010: temperature_hourly.mit, wind_speed_hourly.mit (means over the run),"
echo "    temperature_hourly.stat, wind_speed_hourly.stat (daily means of the hours); the soil with heat"
echo "    transport: soil_temperature_hourly.txt (the control cell's layer temperatures every hour), the"
echo "    soil's and evapotranspiration's files with \"_hourly\" in their names; the derived inputs"
echo "    precipitation_hourly.txt (zero), vapor_pressure_hourly.txt, global_radiation_hourly.txt"
echo
echo "demo finished with exit code $status"
exit $status
