# Example basin: Maunga Whau terrain scaled to 50 m cells, three sub-basins.
# Symbols: $set lines define values used below as $name.
$set $inpath = ./
$set $outpath = ./
$set $time = 60

[output_interval]
24          # output interval in hours
1           # warn when no station lies within the search radius
0           # second switch
0           # min_to_int_end: minutes from the meteo hour stamp to the step end
WriteAsciiGrids = 1
DefaultOutputDirectory = $outpath

[output_list]
3   # number of sub-basins listed
1
2
3

[coordinates]
-36.88   # geographic latitude
174.76   # geographic longitude
180.0    # reference meridian
0        # time shift of data time to local time

[meteo_data_count]
3     # daily inputs from NOAA stations (see README.md)

[meteo_names]
temperature
precipitation
wind_speed

[model_time]
24      # start hour: daily rows are stamped with hour 24, the end of the day
1       # start day
1       # start month
2012    # start year
24      # end hour
31      # end day
12      # end month
2015    # end year

[zone_grid]
$inpath//zones.asc

[elevation_model]
$inpath//dem.asc

[standard_grids]
1
dem.asc elevation 1 writecode = 0

[radiation_correction]
0     # switch
$time # interval

[evapotranspiration]
0
$time

[snow_model]
0
$time

[interception_model]
0
$time

[SiltingUpModel]
0
$time

[unsatzon_model]
0
$time

[SurfaceRoutingModel]
0
$time

[irrigation]
0
$time

[groundwater_flow]
0
$time

[routing_model]
0
$time

[RegionalSuperposition]
0
$time

[precipitation_correction]
1       # gauge under-catch correction on (0: off)
0       # threshold temperature [deg C]: rain above, snow at or below
1.05    # rain: constant
0.01    # rain: slope per m/s of wind
1.2     # snow: constant
0.05    # snow: slope per m/s of wind

[variable_grids]
0     # number of variable grids

[region_transition_distance]
500   # transition distance between regression regions [m]

[soil_surface_groundwater_substeps]
1

[substance_transport]
0     # number of tracers

[landuse_table]
1     # number of land uses (one-line entry: code name albedo rsc[12] JulDays[4] LAI[4] Z0[4] VCF[4] RootDepth[4] RootDist HReduDry)
1 meadow 0.2 80 80 70 60 50 50 50 50 60 70 80 80 60 120 240 300 1 2 4 1 0.02 0.05 0.1 0.02 0.5 0.8 0.9 0.5 0.2 0.3 0.3 0.2 0.3 150

[soil_table]
1     # number of soil types (one-line entry: code name FCap mSB ksat suction method theta_sat theta_res alpha n layers thickness maxratio kReduction)
1 loam 25 35 1e-5 300 1 0.45 0.05 2.0 1.4 4 0.2 1000 1

# Meteorological inputs. Values are positional, one per line:
# method, data file, regression file (methods 1-8) or method parameters (9-12),
# result grid, writecode, scaling factor, statistics file and statcode, nodata
# bound N, IDW exponent, IDW fraction, maximum distance [m], anisotropy slope [deg]
# and b/a, lower limit and replacement, upper limit and replacement, scenario use.

[temperature]
12                              # nearest station moved by a lapse rate
$inpath//temperature_daily.txt  # Seattle, daily mean of max and min
-0.0065                         # lapse rate [K/m], one rate at all heights
temperature.asc                 # result grid
73                              # monthly means; the grid of the last day
1.0                             # scaling factor
temperature.stat 5001           # sub-basins of the output list and total, daily
9999                            # station values outside -9999..9999 are missing
2                               # IDW exponent (not used by this method)
0.5                             # IDW fraction (not used)
100000                          # maximum distance (not used)
0                               # anisotropy slope
1                               # anisotropy b/a
-60                             # lower limit
-60                             # its replacement
60                              # upper limit
60                              # its replacement
0                               # no climate scenario

[precipitation]
1                               # inverse distance weighting
$inpath//precipitation_daily.txt  # Seattle and New York
none                            # regression file (not used by this method)
precipitation.asc               # result grid
33                              # monthly sums; the grid of the last day
1.0                             # scaling factor
precipitation.stat 5001         # sub-basins of the output list and total, daily
9999                            # station values outside -9999..9999 are missing
2                               # IDW exponent
0.5                             # IDW fraction (not used)
100000                          # maximum distance [m]
0                               # anisotropy slope [deg]
1                               # anisotropy b/a: isotropic
0                               # lower limit: no negative precipitation
0                               # its replacement
1000                            # upper limit
1000                            # its replacement
0                               # no climate scenario

[wind_speed]
4                               # nearest station (Thiessen)
$inpath//wind_daily.txt         # Seattle and New York
none                            # regression file (not used by this method)
wind_speed.asc                  # result grid
53                              # mean over the run; the grid of the last day
1.0                             # scaling factor
wind_speed.stat 5001            # sub-basins of the output list and total, daily
9999                            # station values outside -9999..9999 are missing
2                               # IDW exponent (not used)
0.5                             # IDW fraction (not used)
100000                          # maximum distance (not used)
0                               # anisotropy slope
1                               # anisotropy b/a
0                               # lower limit
0                               # its replacement
100                             # upper limit
100                             # its replacement
0                               # no climate scenario
