// Division of the domain among model instances: the region grid "MPIRegions" with its
// run-length helper and halo grids, the river links and their cell lists.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "settings/defaultini.h"

void RiverLink::SetCells(std::vector<riverlinkcell> newCells) {
    std::vector<riverlinkcell>().swap(cells);
    cells = std::move(newCells);
}

void RiverLink::AddCell(const riverlinkcell& cell) {
    cells.push_back(cell);
    ++cellCount;
}

void defaultini::ReadRiverLinksGrid() {
    const int e = GetGridIndex("river_links", true);
    if (e <= 2) return;
    gridtableentry& entry = Entry(e);
    if (entry.grid) return;
    const standardgridinfo& info = Info(e);
    gridmatrix g = nullptr;
    if (info.readCode > 0) {
        ReadGrid(entry.fileName, &g, info.fillCode, true, true, info.defaultValue, true, true, false);
    } else {
        gridmatrix zoneGrid = Entry(1).grid;
        g = matrix(1, nrows, 1, ncols, nrows);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                g[r][c] = (zoneGrid && zoneGrid[r] && zoneGrid[r][c] != nodata) ? info.defaultValue : nodata;
    }
    std::string file = entry.fileName, ident = entry.identifier;
    RegisterGrid(e, file, g, nullptr, 0, ident, info.writecode, 1, nrows);
}

void defaultini::MakeMPIRegions(std::vector<int64_t>& cellsPerInstance,
                                std::vector<std::vector<riverlinkcell>>& firstFurther,
                                std::vector<std::vector<riverlinkcell>>& secondFurther, int& firstComputedRow,
                                int& lastComputedRow) {
    firstComputedRow = 1;
    lastComputedRow = nrows;
    if (processRank != 0) return;
    const int instances = std::max(processCount, 1);
    gridmatrix zoneGrid = Entry(1).grid;
    gridmatrix dem = Entry(2).grid;

    // 1. The three grids, in consecutive free entries. "MPIHelper" rows hold element 0
    // and a (value, length) pair per run: a row alternating nodata and data has ncols
    // runs, so 2 ncols + 1 elements are always enough.
    auto registerGrid = [&](const char* id, long lastColumn, gridmatrix& g) {
        const int i = FirstFreeGridIndex();
        if (i > GRIDTABLE_LAST) {
            *msg << "FATAL: when trying to create MPI-Regions: no free grid found in memory (at position "
                 << GRIDTABLE_LAST + 1 << ")" << "[end-entry]";
            throw static_cast<int>(ERR_REGISTRY_FULL);
        }
        g = matrix(1, nrows, 1, lastColumn, nrows);
        RegisterGrid(i, "", g, nullptr, 0, id, 0, 1, nrows);
        ++registeredGridCount;
        return i;
    };
    mpiHelperLastColumn = 2L * ncols + 1;
    gridmatrix regions = nullptr, helper = nullptr, halo = nullptr;
    mpiRegionsIndex = registerGrid("MPIRegions", ncols, regions);
    mpiRegions = regions;
    mpiHelperIndex = registerGrid("MPIHelper", mpiHelperLastColumn, helper);
    mpiHelper = helper;
    mpiHaloIndex = registerGrid("MPIHalo", ncols, halo);
    mpiHalo = halo;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 0; c <= ncols; ++c) regions[r][c] = halo[r][c] = nodata;

    // 2. Regular cells and river cells.
    // Standard grids after it are registered but not read yet: search past them.
    const int linksIndex = GetGridIndex("river_links", true);
    gridmatrix links = linksIndex > 0 ? Entry(linksIndex).grid : nullptr;
    auto inDomain = [&](int r, int c) { return zoneGrid[r] && zoneGrid[r][c] > nodata; };
    auto isRiverCell = [&](int r, int c) { return links && links[r] && links[r][c] > 0; };
    std::vector<riverlinkcell> riverCells;
    long regularCells = 0;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!inDomain(r, c)) continue;
            if (isRiverCell(r, c)) {
                riverlinkcell cell;
                cell.row = r;
                cell.column = c;
                cell.linkId = static_cast<int32_t>(links[r][c]);
                cell.elevation = (dem && dem[r]) ? dem[r][c] : nodata;
                riverCells.push_back(cell);
            } else {
                ++regularCells;
            }
        }
    }

    // 3., 4. Links from runs of equal link id; larger links first, equal sizes by id.
    std::stable_sort(riverCells.begin(), riverCells.end(),
                     [](const riverlinkcell& a, const riverlinkcell& b) { return a.linkId < b.linkId; });
    std::vector<RiverLink>& riverLinks = procLists.riverLinks;
    riverLinks.clear();
    for (const riverlinkcell& cell : riverCells) {
        if (riverLinks.empty() || riverLinks.back().linkId != cell.linkId) riverLinks.emplace_back(cell.linkId);
        riverLinks.back().AddCell(cell);
    }
    std::stable_sort(riverLinks.begin(), riverLinks.end(),
                     [](const RiverLink& a, const RiverLink& b) { return a.cellCount > b.cellCount; });

    // 5.
    *msg << "MPI regular cells: " << regularCells << "\nMPI river cells: " << static_cast<long>(riverCells.size())
         << "[end-entry]";

    // 6. Links to instances. Shares are not configurable: with several instances each
    // earlier instance gets an equal part.
    const long total = regularCells + static_cast<long>(riverCells.size());
    std::vector<long> target(static_cast<size_t>(instances), 0);
    long given = 0;
    size_t nextLink = 0;
    for (int k = 0; k < instances; ++k) {
        long t;
        if (k == instances - 1) {
            t = total - given;
        } else {
            const double share = 1.0 / instances;
            t = static_cast<long>(std::floor(static_cast<double>(total) * share + 0.4999));
        }
        given += t;
        const size_t firstLinkOfInstance = nextLink;
        long linkCells = 0;
        while (nextLink < riverLinks.size()) {
            RiverLink& link = riverLinks[nextLink];
            if (t < 1) t = 1;
            t -= link.cellCount;
            linkCells += link.cellCount;
            link.instance = k;
            for (riverlinkcell& cell : link.GetCells()) cell.instance = k;
            ++nextLink;
            if (t < 1) break;
        }
        target[static_cast<size_t>(k)] = t;
        *msg << "MPI num cells: " << t << " for instance: " << k << "[end-entry]";
        for (size_t l = firstLinkOfInstance; l < nextLink; ++l)
            *msg << " + link cells: " << riverLinks[l].cellCount << " for river link " << riverLinks[l].linkId
                 << "[end-entry]";
        if (linkCells > 0) *msg << "        total: " << t + linkCells << " for instance " << k << "[end-entry]";
    }

    // 7. Regions: the domain cells row by row, from the last instance down; each regular
    // cell counts one down from the instance's target.
    int instance = instances - 1;
    std::vector<int> firstRowOfInstance(static_cast<size_t>(instances), 0);
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!inDomain(r, c)) continue;
            regions[r][c] = instance;
            int& fr = firstRowOfInstance[static_cast<size_t>(instance)];
            if (fr == 0) fr = r;
            if (!isRiverCell(r, c)) {
                long& t = target[static_cast<size_t>(instance)];
                if (--t <= 0 && instance > 0) --instance;
            }
        }
    }

    // 8. Region and position of every link cell.
    for (RiverLink& link : riverLinks) {
        int32_t pos = 0;
        for (riverlinkcell& cell : link.GetCells()) {
            cell.region = static_cast<int32_t>(regions[cell.row][cell.column]);
            cell.position = pos++;
        }
    }

    // 9. Cell lists by link instance and by region.
    procLists.linkCellsByInstance.assign(static_cast<size_t>(instances), {});
    procLists.linkCellsByRegion.assign(static_cast<size_t>(instances), {});
    for (const RiverLink& link : riverLinks) {
        for (const riverlinkcell& cell : link.GetCells()) {
            if (cell.region == processRank && link.instance >= 0 && link.instance < instances)
                procLists.linkCellsByInstance[static_cast<size_t>(link.instance)].push_back(cell);
            if (link.instance == processRank && cell.region >= 0 && cell.region < instances)
                procLists.linkCellsByRegion[static_cast<size_t>(cell.region)].push_back(cell);
        }
    }

    // 10. Run-length code of each row of "MPIRegions": element 0 counts the cells before
    // the first run; each later run is a pair (value, length).
    for (int r = 1; r <= nrows; ++r) {
        double* h = helper[r];
        double current = nodata;
        long k = 0;
        for (int c = 1; c <= ncols; ++c) {
            const double v = regions[r][c];
            if (v == current) {
                h[2 * k] += 1;
            } else {
                h[2 * k + 1] = v;
                h[2 * k + 2] += 1;
                ++k;
                current = v;
            }
        }
    }

    // 11. Halo: cells of other regions touching a cell of this process's region.
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (regions[r][c] != processRank) continue;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    const int rr = r + dr, cc = c + dc;
                    if ((dr == 0 && dc == 0) || rr < 1 || rr > nrows || cc < 1 || cc > ncols) continue;
                    const double v = regions[rr][cc];
                    if (v != regions[r][c] && v != nodata) halo[rr][cc] = v;
                }
            }
        }
    }

    // 12. Domain cells per instance.
    cellsPerInstance.assign(static_cast<size_t>(instances), 0);
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const double v = regions[r][c];
            if (inDomain(r, c) && v > nodata && v >= 0 && v < instances)
                ++cellsPerInstance[static_cast<size_t>(v)];
        }
    }

    // 13.
    firstFurther.clear();
    secondFurther.clear();
}
