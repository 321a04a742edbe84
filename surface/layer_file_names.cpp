/*
 * Builds layer file names by string search alone, without touching the file system.
 */
#include "surface/layer_file_names.h"

std::string LayerFileName(const std::string& name, int k) {
    if (k < 1) return name;
    const size_t slash = name.find_last_of('/');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.find_last_of('.');
    // In "run.1/etp" the last dot belongs to the directory, so the suffix goes at the end.
    if (dot == std::string::npos || dot < from) dot = name.size();
    return name.substr(0, dot) + "_Layer_" + std::to_string(k) + name.substr(dot);
}
