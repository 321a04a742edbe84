// File names of per-layer grids and statistics files of the vegetation layers.
#pragma once

#include <string>

// The name of vegetation layer k (k >= 1) derived from the cell-total name: "_Layer_"
// and k go before the last '.' of the file part (after the last '/'), or at the end
// when the file part has none; "../out/etp" gives "../out/etp_Layer_1". Layer 0
// keeps the name unchanged.
std::string LayerFileName(const std::string& name, int k);
