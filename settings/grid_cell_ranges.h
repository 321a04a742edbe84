// The range of a grid's quantity, the same for its defaultValue and for every cell of
// its file, whichever list or exchange reads it: "aquifer_thickness_2" has the range of
// aquifer_thickness declared for [standard_grids] in the one table of control ranges.
#pragma once

#include <string>

struct controlrange;

// The quantity of an identifier: the identifier without a trailing "_<number>".
std::string GridQuantity(const std::string& identifier);

// The range declared for the quantity of identifier; null when none is.
const controlrange* GridQuantityRange(const std::string& identifier);

// What a cell below 0 of the identifier's quantity means, for the quantities that read
// 0 or less as none in the cell ("no stream there" for river_depth); null for the
// others. A value below 0 runs with this reading and one WARNING per grid names it.
const char* BelowZeroReading(const std::string& identifier);
