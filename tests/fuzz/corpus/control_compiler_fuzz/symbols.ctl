$set $dir = data/
$set $n = 3
[zone_grid]
$dirzones.asc # the zones
[x]
$n // 4
