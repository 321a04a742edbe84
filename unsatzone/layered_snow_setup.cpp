// The layered snow model's set-up in the unsaturated zone: "[LayeredSnowModel]", the
// snow types of "[LayeredSnowProperties]", the snow stacks (read from files or created
// empty), the first-step snow temperatures and the getters the snow model reads.
#include <algorithm>
#include <vector>

#include "framework/parallel_rows.h"
#include "framework/switch_sets.h"
#include "framework/value_ranges.h"
#include "settings/table_text.h"
#include "unsatzone/unsatzone_module.h"
#include "framework/output_files.h"

// Returns the switch as CheckSwitch passes it, or 0 when the control file has no such section. The
// values are read one after another, so the order of the calls is the order of the entries in the
// section. With the switch at 0 reading stops after the first entry and the rest of snowSetup
// stays as it was.
int unsatzonmodellklasse::ReadLayeredSnowModel() {
    layeredsnowsetup& s = snowSetup;
    OpenControlFile();
    if (!FindSection("[LayeredSnowModel]", false)) {
        CloseControlFile();
        return 0;
    }
    controlfile& f = controlFile;
    ReadControlValue(f, "%d", &s.switchValue, "");
    s.switchValue = CheckSwitch(msg, f, "[LayeredSnowModel]", "switch", s.switchValue, ERR_CONTROLFILE);
    // Tests heat.on(), so the heat transfer settings have to be read before this method runs.
    // InitLayeredSnowGrids builds on this check: with the layered model on, there is a snow
    // temperature stack to register.
    if (s.switchValue > 0 && !heat.on()) {
        *msg << "ERROR:\n-----------------\n Error in model configuration: when using [LayeredSnowModel], "
                "[heat_transfer] must be used as well.\n"
             << "It is currently not implemented to rout water through the snow without accounting\n"
             << "for the temperature of the snow pack. So you need to either switch heat_transfer on or "
                "LayeredSnowModel off\n-----------------\n"
             << "[end-entry]";
        throw 1041;
    }
    if (s.switchValue > 0) {
        ReadControlValue(f, "%d", &s.method, " method of layered snow model ");
        ReadControlValue(f, "%lf", &s.maxDensity[0], " dLayeredSnowMaxDensity");
        ReadControlValue(f, "%lf", &s.maxDensity[1], " dLayeredSnowMaxDensity");
        ReadControlValue(f, "%lf", &s.tOffsetFreshSnow, " dTOffsetFreshSnow");
        ReadControlValue(f, "%lf", &s.drainageDensity, " dDrainageDensitiySnow");
        ReadControlValue(f, "%lf", &s.waterHoldingCapacity, " dWaterHoldingCapacity");
        ReadControlValue(f, "%lf", &s.seEffectiveness, " dSEeffectiveness");
        ReadControlValue(f, "%lf", &s.seEffectivenessSoil, " dSEeffectivenessSoil");
        // The rows stand in the order of the snowstackitem values, because the loop below stores
        // row i in files[i] and writecodes[i] while InitLayeredSnowGrids picks them by item. A new
        // item needs its row at the same position, and the file name comes before the writecode in
        // each pair.
        static const char* const labels[SNOW_ITEM_COUNT][2] = {
            {"name of the SWES-stack in ", "Writecode swes-stack in "},
            {"name of the SWEL-stack in ", "Writecode swel-stack in "},
            {"name of the temperSnow-stack in ", "Writecode temperSnow-stack in "},
            {"name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
            {"name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
            {"name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
            {"name of the quSnow-stack in ", "Writecode quSnow-stack in "},
            {"name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
            {"name of the densSnow-stack in ", "Writecode densSnow-stack in "},
            {"name of the upperIndexSnow_grid in ", "Writecode upperIndexSnow_writegrid in "}};
        for (int i = 0; i < SNOW_ITEM_COUNT; ++i) {
            ReadControlValue(f, "%s", &s.files[static_cast<size_t>(i)], labels[i][0]);
            ReadControlValue(f, "%d", &s.writecodes[static_cast<size_t>(i)], labels[i][1]);
        }
    }
    CloseControlFile();
    return s.switchValue;
}

// Fills s.types and, from it, the level count s.m and the thermal table. It has to run before
// InitLayeredSnowGrids, which sizes its stacks by s.m and takes thicknesses and residual contents
// from a snow type, and after the heat settings are known, since the density check and the thermal
// table use them.
void unsatzonmodellklasse::ReadLayeredSnowProperties() {
    layeredsnowsetup& s = snowSetup;
    OpenControlFile();
    FindSection("[LayeredSnowProperties]", true);
    controlfile& f = controlFile;
    int count = 0;
    ReadControlValue(f, "%d", &count, "number of snow types in [LayeredSnowProperties]");
    if (count < 1) {
        *msg << "FATAL: [LayeredSnowProperties] in " << f.name() << " line " << f.tokenLine()
             << ": the number of snow types must be at least 1 (here " << count << ")" << "[end-entry]";
        throw static_cast<int>(ERR_SOIL_ONELINE);
    }
    // Slot 0 holds an empty record so that snow type j lies at index j. Loops over the types
    // therefore start at 1, and the list has count + 1 entries at the end.
    s.types.assign(1, soiltyperecord{});
    std::string text;
    for (int j = 1; j <= count; ++j) {
        if (!tabletext::ReadTableLine(*this, text)) {
            *msg << "FATAL: [LayeredSnowProperties]: the control file " << f.name() << " ends after " << (j - 1)
                 << " of the " << count << " snow types" << "[end-entry]";
            throw static_cast<int>(ERR_SOIL_ONELINE);
        }
        // Taken before CompleteBlock reads on to the closing brace, so that the messages name the
        // line on which the block begins and not the one reached when the error is found.
        const long firstLine = f.tokenLine();
        // An entry is turned away only if it contains none of the three marks; a single one is
        // enough to let it through to the block reader.
        if (text.find("MultipleHorizons") == std::string::npos && text.find("method") == std::string::npos &&
            text.find('{') == std::string::npos) {
            *msg << "FATAL: entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no "
                    "very-old-style soil table entries are allowed here\n\n"
                 << "[end-entry]";
            tabletext::ReportLine(*this, firstLine);
            throw static_cast<int>(ERR_SOIL_ONELINE);
        }
        if (!tabletext::CompleteBlock(*this, text)) {
            *msg << "FATAL: [LayeredSnowProperties]: the block of snow type " << j << " beginning on line "
                 << firstLine << " of the control file " << f.name() << " is not closed by \"}\" before the end of "
                 << "the file" << "[end-entry]";
            throw static_cast<int>(ERR_SOIL_BLOCK);
        }
        soiltyperecord record(j);
        record.SetLabel("snow type", " of [LayeredSnowProperties]");
        const valuesource where{f.name(), firstLine, ""};
        // The parser reports its errors as int codes. The handler adds the place in the control
        // file to the log and passes the same code on, so the caller still sees the original error
        // number.
        try {
            record.ReadSoilEntryMultipleHorizons(msg, text, &where);
        } catch (int) {
            tabletext::ReportLine(*this, firstLine);
            throw;
        }
        // The values are judged as the soil table's are (the bands of real soils aside);
        // a snow layer is at most as dense as water.
        SoilTable::CheckRanges(msg, where, record, true, false);
        CheckSnowDensities(record, where);
        // Comparing with the type just before is enough, as that one already matched its own
        // predecessor: with 3, 3 and 2 layers, reading stops at type 3. Type 1 is exempt because
        // only the empty record of slot 0 precedes it. Equal counts let one level count m serve
        // the stacks of all cells.
        if (j >= 2 && record.layerCount != s.types.back().layerCount) {
            const soiltyperecord& before = s.types.back();
            *msg << "FATAL: the numbers of snow layers has to be equal for all snow types\n(here: snow type "
                 << record.code << ": " << record.layerCount << " layers, but snow type " << before.code << ": "
                 << before.layerCount << " layers)\n\n"
                 << "[end-entry]";
            throw static_cast<int>(ERR_SOIL_ONELINE);
        }
        s.types.push_back(std::move(record));
    }
    CloseControlFile();
    for (size_t t = 1; t < s.types.size(); ++t) {
        CompleteThermalValues(s.types[t]);
        s.m = std::max(s.m, s.types[t].layerCount);
    }
    // Built after the loop, since it is made from type 1 once CompleteThermalValues has worked on
    // that record.
    s.thermal = soilheat::MakeThermalTypeTable(s.types[1], heatParams);
}

// A negative DryDensity stands for "not given". A given value is checked against the range up to
// 1000 kg/m3; for a missing one the fallback dTModRhoDrySoil is judged instead, which leads to a
// warning and not to an error code. The bound matters because the kernel divides DryDensity by
// 1000 to get a share of water density and turns water equivalents into thicknesses with it.
void unsatzonmodellklasse::CheckSnowDensities(const soiltyperecord& type, const valuesource& where) const {
    static constexpr valuerange density{"DryDensity", 0, 1000, true, false, "kg/m3"};
    valuesource w = where;
    for (int k = 1; k <= type.layerCount; ++k) {
        w.context = type.Label() + ", layer " + std::to_string(k);
        const double given = type.DryDensity[static_cast<size_t>(k)];
        if (given >= 0) {
            CheckValueRange(msg, w, density, given, ERR_SOIL_BLOCK);
        } else if (!InRange(heat.rhoDrySoil, density)) {
            // Without DryDensity the layer takes the dry soil's density of [heat_transfer].
            *msg << "WARNING: control file " << w.file << ", line " << w.line << ": " << w.context
                 << ": no DryDensity given: the layer takes dTModRhoDrySoil = " << ValueText(heat.rhoDrySoil)
                 << " kg/m3 of [heat_transfer], denser than water; give the snow's DryDensity (at most 1000 kg/m3)"
                 << "[end-entry]";
            return;
        }
    }
}

// Sets up the snow stacks in one of two ways: start modes 1 and 3 read them from files, the others
// create a column without snow. Both register the same ids with the same level count. The geodetic
// heads of the soil have to be filled before, since the snow heights are built on the soil
// surface.
void unsatzonmodellklasse::InitLayeredSnowGrids() {
    layeredsnowsetup& s = snowSetup;
    // Index 0 means that the grid does not exist; the pointer is then null, so code using these
    // grids has to test it first.
    auto find = [&](const char* id) -> gridmatrix {
        const int i = GetGridIndex(id, true);
        return i ? Entry(i).grid : nullptr;
    };
    s.surftemp = find("surftemp");
    s.energyBalance = find("EnergyBalance");
    s.rainFraction = find("rain_fraction");
    s.snowSolid = find("snowstorage_solid");
    s.snowLiquid = find("snowstorage_liquid");
    s.snowTotal = find("snow_storage_total");
    s.meltFromSnowcover = find("melt_from_snowcover");

    const int m = s.m;
    const soiltyperecord& type = s.type();
    // Levels run from 0 to m, hence the m + 1 values filled per cell. Cells outside the region get
    // nodata whatever start value is asked for.
    auto newStack = [&](double inside) {
        gridstack st = matrix3d(firstRow, lastRow, 1, ncols, m, nrows);
        ownedStacks.push_back({st, firstRow, lastRow});
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) std::fill(st[r][c], st[r][c] + m + 1, InRegion(r, c) ? inside : nodata);
        return st;
    };
    auto reg = [&](snowstackitem item, gridstack st, const char* id) {
        const size_t i = static_cast<size_t>(item);
        Register(s.files[i], NewGrid(0), st, m, id, s.writecodes[i]);
    };
    const bool readMode = config.startStateMode == 1 || config.startStateMode == 3;
    // Order of reading and registration.
    const struct {
        // One list drives reading, registering and restart marking. Its order differs from that of
        // the snowstackitem values, so file names and writecodes are looked up by item and not by
        // the position in this list.
        snowstackitem item;
        gridstack* stack;
        const char* id;
    } order[7] = {{SNOW_THETA, &s.theta, "theta_Snow"},
                  {SNOW_HEIGHTS, &s.heights, "geodetic_height_Snow"},
                  {SNOW_HEADS, &s.heads, "hydraulic_heads_Snow"},
                  {SNOW_SWES, &s.swes, "SnowWaterEquivalentSolid"},
                  {SNOW_SWEL, &s.swel, "SnowWaterEquivalentLiquid"},
                  {SNOW_THICKNESS, &s.thickness, "SnowLayerThickness"},
                  {SNOW_DENSITY, &s.density, "SnowDensity"}};
    if (readMode) {
        // The stack is entered in ownedStacks before its levels are checked, so it is already on
        // record when a wrong level count throws 13. The flag "first" changes only the wording of
        // the message.
        auto readStack = [&](snowstackitem item, bool first) {
            const std::string& name = s.files[static_cast<size_t>(item)];
            gridstack st = nullptr;
            const int levels = ReadStack(name, &st, false);
            NoteStateInputFile(InputPath(name));  // written again at the end of the run
            ownedStacks.push_back({st, firstRow, lastRow});
            if (levels != m) {
                *msg << (first ? "FATAL: wrong number of snow levels in stack " : "FATAL: wrong number of levels in stack ")
                     << name << " (there are " << levels << " level, it must be " << m << "[end-entry]";
                throw 13;
            }
            return st;
        };
        for (int i = 0; i < 7; ++i) {
            *order[i].stack = readStack(order[i].item, i == 0);
            reg(order[i].item, *order[i].stack, order[i].id);
        }
        gridmatrix read = nullptr;
        ReadGrid(s.files[SNOW_UPPER_INDEX], &read, 1, true, false, nodata, false, false, false);
        NoteStateInputFile(InputPath(s.files[SNOW_UPPER_INDEX]));
        s.upperIndex = NewGrid(0);
        // The file's matrix spans rows 1..nrows, but just the rows firstRow..lastRow are copied
        // into the module's own grid. The matrix is freed right after, so the registered grid has
        // to be the copy.
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) s.upperIndex[r][c] = read[r][c];
        free_matrix(read, 1, nrows, 1, ncols);
        Register(s.files[SNOW_UPPER_INDEX], s.upperIndex, nullptr, 0, "upperIndexSnow", s.writecodes[SNOW_UPPER_INDEX]);
        if (heat.on()) {
            s.temperature = readStack(SNOW_TEMPERATURE, false);
            reg(SNOW_TEMPERATURE, s.temperature, "Temperature_Stack_Snow");
        }
    } else {
        s.theta = newStack(0);
        s.heights = newStack(0);
        s.heads = newStack(0);
        s.swes = newStack(0);
        s.swel = newStack(0);
        // Nodata in thickness and density makes PrepareSnowLayers derive both once a level holds
        // solid snow; a 0 would be taken as a real value there and end up as a divisor.
        s.thickness = newStack(nodata);
        s.density = newStack(nodata);
        s.upperIndex = NewGrid(m);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!InRegion(r, c)) continue;
                double* e = s.heights[r][c];
                // Level j lies between e[j] below and e[j - 1] above, with e[m] at the soil
                // surface. With the surface at 500 m, m = 3 and layers of 0.2 m, e[3] to e[0] are
                // 500, 500.2, 500.4 and 500.6.
                e[m] = geodeticHeads[r][c][0];
                for (int j = m - 1; j >= 0; --j) e[j] = e[j + 1] + type.thickness[static_cast<size_t>(j + 1)];
                double* th = s.theta[r][c];
                double* h = s.heads[r][c];
                for (int j = 1; j <= m; ++j) th[j] = type.theta_res[static_cast<size_t>(j)];
                for (int j = m; j >= 1; --j)
                    h[j] = 0.5 * (e[j - 1] + e[j]) - type.GetSuctionFromTheta(j, type.theta_res[static_cast<size_t>(j)]);
                // Level 0 stands for the top face: the head of level 1 is raised by half a layer,
                // which keeps the suction of level 1 at the higher elevation.
                h[0] = h[1] + 0.5 * type.thickness[1];
            }
        for (int i = 0; i < 7; ++i) reg(order[i].item, *order[i].stack, order[i].id);
        Register(s.files[SNOW_UPPER_INDEX], s.upperIndex, nullptr, 0, "upperIndexSnow", s.writecodes[SNOW_UPPER_INDEX]);
        if (heat.on()) {
            s.temperature = newStack(nodata);
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 1; c <= ncols; ++c) std::fill(s.temperature[r][c], s.temperature[r][c] + m + 1, nodata);
            reg(SNOW_TEMPERATURE, s.temperature, "Temperature_Stack_Snow");
            // The start temperatures depend on air and soil temperatures, so they are left to
            // InitSnowTemperatureCells, which clears this flag. After a restart the temperatures
            // read from the file stand and the flag is not set here.
            s.temperaturesPending = true;
        }
    }
    // The pack a restart reads.
    for (const auto& o : order) SetRestartState(OwnIndex(o.id));
    SetRestartState(OwnIndex("upperIndexSnow"));
    SetRestartState(OwnIndex("Temperature_Stack_Snow"));
    // The fluxes start at 0 in both modes: they are neither read from a file nor marked as restart
    // state, although they have a file name and a writecode like the other stacks.
    s.fluxes = newStack(0);
    reg(SNOW_FLUXES, s.fluxes, "q_down_Snow");
    s.stepInput = NewGrid(0);
}

// Gives each snow layer a temperature on the straight line between the air temperature at the top
// of the pack and that of soil layer 1 at its base, capped at 0 degrees C. Air and soil
// temperatures have to be loaded before. Rows run in parallel, so the work arrays belong to one
// row and a row writes only its own cells.
void unsatzonmodellklasse::InitSnowTemperatureCells() {
    layeredsnowsetup& s = snowSetup;
    const int m = s.m;
    const soiltyperecord& type = s.type();
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        std::vector<double> d(static_cast<size_t>(m) + 1), e(static_cast<size_t>(m) + 1);
        for (int c = 1; c <= ncols; ++c) {
            double* T = s.temperature[r][c];
            if (!InRegion(r, c)) {
                if (s.upperIndex[r]) s.upperIndex[r][c] = nodata;
                std::fill(T, T + m + 1, nodata);
                continue;
            }
            const double* swes = s.swes[r][c];
            // Finds the top of the unbroken snow above the soil. With m = 3 and solid water of 0,
            // 4 and 6 mm in levels 1 to 3, g becomes 2; without snow it stays at m + 1 = 4, and
            // the whole column is then marked absent.
            int g = m + 1;
            while (g - 1 >= 1 && swes[g - 1] > 0) --g;
            s.upperIndex[r][c] = g;
            for (int l = 0; l < std::min(g, m + 1); ++l) T[l] = nodata;
            if (g > m) continue;
            // Thicknesses not yet derived from the water equivalents are derived as the cell
            // preparation derives them, and the elevations summed up from the soil surface.
            for (int l = g; l <= m; ++l) {
                const size_t L = static_cast<size_t>(l);
                d[L] = s.thickness[r][c][l];
                if (d[L] <= nodata) {
                    double dens = s.density[r][c][l];
                    if (dens <= nodata) dens = type.DryDensity[L] / 1000;
                    // Water in mm over the density share gives mm of snow, and 1000 turns it into
                    // m: 30 mm at 0.3 make 0.1 m. The result stays in the local array, and the
                    // stack keeps its nodata for PrepareSnowLayers to resolve.
                    d[L] = (swes[l] + s.swel[r][c][l]) / dens / 1000;
                }
            }
            auto D = [&](int l) { return d[static_cast<size_t>(l)]; };
            auto E = [&](int l) { return e[static_cast<size_t>(l)]; };
            e[static_cast<size_t>(m)] = geodeticHeads[r][c][0];
            for (int l = m - 1; l >= g - 1; --l) e[static_cast<size_t>(l)] = E(l + 1) + D(l + 1);
            const double H = E(g) + D(g) - E(m);
            const double Ta = airTemperature[r][c], T1 = soilTemperature[r][c][1];
            for (int l = g; l <= m; ++l) {
                // Here w is the depth of the layer's middle below the snow surface, and w / H the
                // weight of the soil. For layers of 0.1 m over 0.3 m, H is 0.4 and the weights are
                // 0.125 and 0.625; with air at -10 and soil at -2 the layers get -9 and -5. A pack
                // without height takes the air temperature, which avoids dividing by 0.
                const double w = l == g ? D(g) / 2 : E(g) + D(g) - (E(l) + E(l - 1)) / 2;
                T[l] = H > 0 ? std::min(0.0, (w / H) * T1 + (1 - w / H) * Ta) : std::min(0.0, Ta);
            }
        }
    });
    s.temperaturesPending = false;
}
