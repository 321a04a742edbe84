// Division of the domain among model instances: the river links of the grid
// "river_links", whose cells stay together in one region, and the cell lists the
// settings object hands to the modules.
#pragma once

#include <cstdint>
#include <vector>

// One cell of a river link.
struct riverlinkcell {
    int32_t row = 0;       // 1-based
    int32_t column = 0;    // 1-based
    int32_t linkId = 0;    // the cell's "river_links" value, truncated
    int32_t region = 0;    // the cell's "MPIRegions" value
    int32_t instance = 0;  // the instance the whole link is assigned to
    double elevation = 0;  // the cell's value in the elevation model
    int32_t position = 0;  // 0-based index of the cell within its link
};

// One river link with its cells in row-major order of the grid.
class RiverLink {
public:
    RiverLink() = default;
    explicit RiverLink(int32_t id) : linkId(id) {}
    virtual ~RiverLink() = default;
    RiverLink(const RiverLink&) = default;
    RiverLink& operator=(const RiverLink&) = default;
    RiverLink(RiverLink&&) = default;
    RiverLink& operator=(RiverLink&&) = default;

    // Replaces the cell vector; the old one is emptied and freed.
    virtual void SetCells(std::vector<riverlinkcell> newCells);
    virtual std::vector<riverlinkcell>& GetCells() { return cells; }
    virtual const std::vector<riverlinkcell>& GetCells() const { return cells; }
    // The last cell; the link must have at least one cell.
    virtual const riverlinkcell& GetLastCell() const { return cells.back(); }
    // Appends a copy of the cell and counts it.
    virtual void AddCell(const riverlinkcell& cell);

    int32_t linkId = 0;
    int32_t instance = 0;
    int32_t cellCount = 0;

private:
    std::vector<riverlinkcell> cells;
};

// Everything the process division produces beyond its grids. The first three members
// are the process-region items every model object receives; the rest goes to the
// unsaturated zone.
struct processregionlists {
    std::vector<int64_t> cellsPerInstance;                    // domain cells per instance
    std::vector<std::vector<riverlinkcell>> firstFurther;     // created empty
    std::vector<std::vector<riverlinkcell>> secondFurther;    // created empty
    // River links by descending cell count, equal counts by ascending link id.
    std::vector<RiverLink> riverLinks;
    // Per link instance: the cells of every link that lie in this process's region.
    std::vector<std::vector<riverlinkcell>> linkCellsByInstance;
    // Per region: the cells of the links assigned to this process that lie in it.
    std::vector<std::vector<riverlinkcell>> linkCellsByRegion;
    int firstRow = 1, lastRow = 0;  // rows this process computes
};
