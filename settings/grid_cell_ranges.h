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
