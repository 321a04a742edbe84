// Dump mode: snapshot, checks, repair, file names and contents (pure or file-only), and
// the module's dump event under the program's critical section.
#include "unsatzone/dump_mode.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "framework/output_files.h"
#include "unsatzone/unsatzone_module.h"

namespace soildump {

// The layer counts must be set before the arrays are sized, since width() is computed from them.
// With n = 31 and m = 3 each array takes 35 values and layer 0 sits at offset 3. Without heat,
// heatArrays stays empty and heatArray() must not be called.
Snapshot::Snapshot(int layers, int snowLayers, int vegetationLayers, bool withHeat)
    : n(layers), m(snowLayers), L(vegetationLayers), heat(withHeat) {
    transpiration.assign(static_cast<size_t>(L) + 1, 0.0);
    arrays.assign(static_cast<size_t>(A_COUNT * width()), 0.0);
    if (heat) heatArrays.assign(static_cast<size_t>(H_COUNT * width()), 0.0);
}

// Overwrites the same snapshot at each call, so it holds one inner step only. The caller's layer
// counts must match the workspace, and transpiration must hold L + 1 values.
void TakeSnapshot(Snapshot& s, const ColumnWorkspace& w, const soilcolumn::ColumnState& st,
                  const soilcolumn::ColumnFluxes& previous, const soilheat::HeatWorkspace* h,
                  const double* transpiration, double heatStep_s) {
    s.rootLayers = previous.rootLayers;
    s.meanSuction = previous.meanSuction;
    s.infiltrationRate = previous.infiltrationRate;
    s.baseflow = st.baseflow;
    for (int v = 0; v <= s.L; ++v) s.transpiration[static_cast<size_t>(v)] = transpiration[v];
    // The order must follow the snapshotarray enum, because the index into this table is also the
    // array's place in the snapshot and in the dump file.
    const double* from[A_COUNT] = {w.riverIn, w.riverOut, w.psi0,  w.theta0, w.thetaD,   w.h,        w.z,
                                   w.q,       w.lateral,  w.thetaSat, w.dz,  w.thetaT,   w.thetaRes, w.theta};
    const size_t count = static_cast<size_t>(s.width());
    // The pointers address layer 0, so stepping back by m reaches the first stored value, layer
    // -m.
    for (int a = 0; a < A_COUNT; ++a) std::copy(from[a] - s.m, from[a] - s.m + count, s.array(a) - s.m);
    if (s.heat && h) {
        const double* hf[H_COUNT] = {h->f, h->T, h->lambda, h->latent, h->C, h->qh, h->Tnew};
        for (int a = 0; a < H_COUNT; ++a) std::copy(hf[a] - s.m, hf[a] - s.m + count, s.heatArray(a) - s.m);
        s.heatStep_s = heatStep_s;
        s.surfaceTemperature = previous.heatSurfaceTemperature;
    }
}

// Collects start-of-step and current temperatures, so a layer may follow a neighbour from either
// time. The top layer gets four values, with the surface in place of a layer above; the others get
// five. At k = n the bottom temperature stands in for layer n + 1, which is not read.
HeatNeighbours NeighboursOf(int k, int top, int n, const double* T, const double* Tsnap, double surface,
                            double bottom) {
    HeatNeighbours nb;
    const double belowSnap = k == n ? bottom : Tsnap[k + 1], below = k == n ? bottom : T[k + 1];
    nb.v[nb.count++] = Tsnap[k];
    if (k == top) {
        nb.v[nb.count++] = surface;
    } else {
        nb.v[nb.count++] = Tsnap[k - 1];
        nb.v[nb.count++] = T[k - 1];
    }
    nb.v[nb.count++] = belowSnap;
    nb.v[nb.count++] = below;
    return nb;
}

namespace {
// +1 when t lies more than the tolerance above every neighbour, -1 below every one.
int Outside(double t, const HeatNeighbours& nb) {
    // Both start true and a single neighbour is enough to clear either. With neighbours from 4 to
    // 6 degrees, 6.0005 is within the tolerance and gives 0, while 6.01 gives 1.
    bool above = true, below = true;
    for (int i = 0; i < nb.count; ++i) {
        above = above && t > nb.v[i] + kTemperatureTolerance;
        below = below && t < nb.v[i] - kTemperatureTolerance;
    }
    return above ? 1 : below ? -1 : 0;
}
}  // namespace

// Each layer loop ends at its first hit, so a flag carries the uppermost offending layer and says
// nothing about the ones below it.
Flags CheckColumn(const ColumnWorkspace& w, const soilcolumn::ColumnState& st, const Snapshot& s,
                  const soilheat::HeatWorkspace* h, double surface, double bottom) {
    Flags f;
    const int n = s.n, m = s.m;
    f.dgw = st.baseflow < -kBaseflowLimit || st.baseflow > kBaseflowLimit;
    // Starts at 1 - m, the uppermost snow layer. The lower bound on t keeps the marker of an empty
    // snow layer from counting as a negative content. With a saturation of 0.45, 0.4505 passes and
    // 0.452 is flagged.
    for (int k = 1 - m; k <= n && !f.theta; ++k) {
        const double t = w.theta[k];
        if ((t < 0 && t > kAbsentLayer) || t > w.thetaSat[k] + kThetaTolerance) f.theta = true, f.thetaLayer = k;
    }
    // Looks for a hole in the snow pack: an empty layer directly under one that holds water. It
    // starts at 2 - m so that k - 1 is still a snow layer.
    for (int k = 2 - m; k <= 0 && !f.thetaSnow; ++k)
        if (w.theta[k - 1] > 0 && w.theta[k] <= kAbsentLayer) f.thetaSnow = true, f.thetaSnowLayer = k;
    if (h && s.heat) {
        const double* Tsnap = s.heatArray(H_T);
        int top = 0;
        for (int k = 1 - m; k <= n && !f.heat; ++k) {
            const double t = h->T[k];
            if (!(t > kAbsentLayer)) continue;
            if (top == 0) top = k;
            // Heat conduction alone should not push a layer past all its neighbours, so a value
            // can be flagged well inside the absolute limits.
            const bool bad = t < -kTemperatureLimit || t > kTemperatureLimit ||
                             Outside(t, NeighboursOf(k, top, n, h->T, Tsnap, surface, bottom)) != 0;
            if (bad) f.heat = true, f.heatLayer = k;
        }
    }
    return f;
}

// Goes over all soil layers for a set flag, not just the layer it names. Snow layers are left as
// they are, and thetaSnow triggers no change.
void RepairColumn(const Flags& f, ColumnWorkspace& w, soilcolumn::ColumnState& st, const Snapshot& s,
                  soilheat::HeatWorkspace* h, double surface, double bottom) {
    if (f.dgw) st.baseflow = st.baseflow < -kBaseflowLimit ? -kBaseflowLimit : kBaseflowLimit;
    for (int k = 1; k <= s.n; ++k) {
        if (f.theta) {
            if (w.theta[k] < 0)
                w.theta[k] = 0;
            else if (w.theta[k] > w.thetaSat[k] + kThetaTolerance)
                w.theta[k] = w.thetaSat[k];
        }
        if (f.heat && h) {
            double& t = h->T[k];
            if (t < -kTemperatureLimit) {
                t = -kTemperatureLimit;
            } else if (t > kTemperatureLimit) {
                t = kTemperatureLimit;
            } else {
                // The loop runs downwards and changes T in place, so the layer above enters with
                // its repaired value and the layer below with its unrepaired one.
                const HeatNeighbours nb = NeighboursOf(k, 1, s.n, h->T, s.heatArray(H_T), surface, bottom);
                const int side = Outside(t, nb);
                // Moves the value to the nearest end of the neighbours' range: 9 degrees among
                // neighbours of 4, 5 and 6 becomes 6.
                if (side > 0) t = *std::max_element(nb.v, nb.v + nb.count);
                if (side < 0) t = *std::min_element(nb.v, nb.v + nb.count);
            }
        }
    }
}

// A hot layer 2 in region 0 at hour 7 on 3 November 2020 gives
// "MPI_0_heat(2)_dump_row_5_col_7_substep_3_2020110307" for row 5, column 7, inner step 3.
std::string BaseName(int region, const Flags& f, int row, int column, int innerStep, const long date[4]) {
    std::string b = "MPI_" + std::to_string(region) + "_";
    if (f.heat) b += "heat(" + std::to_string(f.heatLayer) + ")_";
    if (f.theta) b += "theta(" + std::to_string(f.thetaLayer) + ")_";
    if (f.dgw) b += "dgw_";
    if (f.thetaSnow) b += "thetasnow(" + std::to_string(f.thetaSnowLayer) + ")_";
    char d[64];
    // The date array runs from hour to year, so it is read backwards to make names sort by time.
    std::snprintf(d, sizeof d, "%ld%02ld%02ld%02ld", date[3], date[2], date[1], date[0]);
    return b + "dump_row_" + std::to_string(row) + "_col_" + std::to_string(column) + "_substep_" +
           std::to_string(innerStep) + "_" + d;
}

namespace {
// Appends values in native byte order.
struct binarywriter {
    std::FILE* f;
    // Once false it stays false and later writes are skipped, so they cannot replace the errno of
    // the first failure.
    bool ok = true;
    void i32(int v) {
        const int32_t x = v;
        ok = ok && std::fwrite(&x, sizeof x, 1, f) == 1;
    }
    // A count of 0 is a success, since fwrite then returns 0.
    void f64(const double* v, size_t count) { ok = ok && std::fwrite(v, sizeof(double), count, f) == count; }
    void f64(double v) { f64(&v, 1); }
};
}  // namespace

// The file carries no header, lengths or layer counts: a reader must already know n, m, L and
// whether heat is on. The order and width of these writes are the format.
bool WriteSnapshotFile(const std::string& path, const Snapshot& s, const CellContext& cell, const long date[4],
                       double surfaceNow) {
    std::FILE* file = OpenOutputFile(path, "wb", "dump file");
    if (!file) return false;
    binarywriter o{file};
    const size_t width = static_cast<size_t>(s.width());
    o.i32(s.rootLayers);
    o.f64(s.meanSuction);
    o.f64(s.infiltrationRate);
    o.f64(s.baseflow);
    o.f64(s.transpiration.data(), s.transpiration.size());
    for (int a = 0; a < A_COUNT; ++a) o.f64(s.array(a) - s.m, width);
    if (s.heat) {
        for (int a = 0; a < H_COUNT; ++a) o.f64(s.heatArray(a) - s.m, width);
        o.f64(s.heatStep_s);
    }
    o.i32(cell.soilIndex);
    // Only layers 1..L are written here, L values, whereas the transpiration above has L + 1.
    o.f64(cell.landuse + 1, static_cast<size_t>(s.L));
    for (int i = 0; i < 4; ++i) o.i32(static_cast<int>(date[i]));
    o.f64(cell.N);
    o.f64(cell.dt);
    o.i32(0);  // top layer index - 1 (no snow layers)
    if (s.heat) {
        o.f64(cell.totalHeatSteps);
        o.i32(cell.heatStepsPerInner);
        o.f64(cell.airTemperature);
        o.f64(surfaceNow);
    }
    // (A failed write leaves its reason in errno; a failed close its own.)
    const bool closed = std::fclose(file) == 0;
    // The file is closed even after a failed write. The close counts too, as buffered data may
    // reach the disk only then.
    return o.ok && closed;
}

// Needs a snapshot taken with heat on, because it reads the heat arrays without testing for them.
bool WriteTextFile(const std::string& path, const Snapshot& s, const ColumnWorkspace& w,
                   const soilheat::HeatWorkspace& h, double surfaceNow) {
    std::ostringstream out;
    out << "this file contains some values in human readabel format for layered snow model and heat transfer model\n";
    // Prints current values above the snapshot's; the five blanks match the width of "dump." so
    // the two rows line up. Index -m is left out.
    auto pair = [&](const char* name, const double* now, const double* before) {
        out << "     " << name << " ";
        for (int k = 1 - s.m; k <= s.n; ++k) out << now[k] << "\t";
        out << "\n" << "dump." << name << " ";
        for (int k = 1 - s.m; k <= s.n; ++k) out << before[k] << "\t";
        out << "\n";
    };
    pair("theta_sl", w.theta, s.array(A_THETA));
    pair("SE_sl", h.f, s.heatArray(H_F));
    pair("temper_sl", h.T, s.heatArray(H_T));
    pair("lambda_sl", h.lambda, s.heatArray(H_LAMBDA));
    pair("dEOverdT_sl", h.latent, s.heatArray(H_DEDT));
    pair("heatcap_sl", h.C, s.heatArray(H_C));
    out << "    Tsurf " << surfaceNow << "\t\n" << "dump.Tsurf " << s.surfaceTemperature << "\t\n";
    std::FILE* file = OpenOutputFile(path, "w", "dump file");
    if (!file) return false;
    return WriteAndClose(file, out.str()).empty();
}

void SnapshotOperation(void* context, const ColumnWorkspace& w, const soilcolumn::ColumnState& st,
                       const soilcolumn::ColumnFluxes& previous) {
    CellContext& c = *static_cast<CellContext*>(context);
    // Counted before anything else, so the check later in the same inner step names its files with
    // this step's number.
    ++c.innerStep;
    double transpiration[soilcolumn::kMaxVegetationLayers + 1];
    for (int v = 0; v <= c.snapshot->L; ++v) transpiration[v] = c.transpirationBase[v] + c.transpirationSum[v];
    TakeSnapshot(*c.snapshot, w, st, previous, c.heat, transpiration, c.heatStep_s);
}

// Relies on SnapshotOperation having run for the same inner step. The dump comes before the
// repair, so the text file shows the offending values. An exception from the dump event passes
// through and skips the repair.
void CheckOperation(void* context, ColumnWorkspace& w, soilcolumn::ColumnState& st,
                    const soilcolumn::ColumnFluxes& current) {
    CellContext& c = *static_cast<CellContext*>(context);
    // The checks use the scaled surface temperature, while the dump files get the unscaled one.
    const double surface = current.heatNFactor * current.heatSurfaceTemperature;
    const Flags f = CheckColumn(w, st, *c.snapshot, c.heat, surface, c.lowerBoundary);
    if (!f.any()) return;
    if (c.module->HandleDumpEvent(c, w, f, current.heatSurfaceTemperature))
        RepairColumn(f, w, st, *c.snapshot, c.heat, surface, c.lowerBoundary);
}

}  // namespace soildump

// Returns true when the caller is to repair the column. With neither option set the run goes on
// with the values unchanged.
bool unsatzonmodellklasse::HandleDumpEvent(const soildump::CellContext& cell, const ColumnWorkspace& w,
                                           const soildump::Flags& flags, double surfaceNow) {
    const soildump::Snapshot& s = *cell.snapshot;
    bool close = false, repair = false;
    // The count against the limit, the files and the entry: one event at a time.
#pragma omp critical
    {
        // A limit of 0 means no limit. With a limit of 2 the first two events write files and
        // later ones are only counted.
        if (maxDumpFiles == 0 || dumpCount < maxDumpFiles) {
            const std::string base =
                soildump::BaseName(processRank, flags, cell.row, cell.column, cell.innerStep, stepDate);
            if (!soildump::WriteSnapshotFile(base + ".dmp", s, cell, stepDate, surfaceNow)) {
                // Saved at once, because the message output may itself change errno.
                const int error = errno;
                *msg << "WARNING: in modul " << ModuleName << ": the dump file " << base << ".dmp"
                     << " could not be written" << SystemReason(error) << "[end-entry]";
            }
            if (s.heat && cell.heat && !soildump::WriteTextFile(base + ".dmp_asc", s, w, *cell.heat, surfaceNow)) {
                const int error = errno;
                *msg << "WARNING: in modul " << ModuleName << ": the dump file " << base << ".dmp_asc"
                     << " could not be written" << SystemReason(error) << "[end-entry]";
            }
        }
        // Counts events, including those whose files failed or were over the limit.
        ++dumpCount;
        if (closeAfterDump) {
            *msg << "FATAL: \n\n -------- command line option -closeAfterDump active! "
                    "---------------------------------------------\n\n"
                 << " a dumpfile has been written and Pluvo aborts now.\n"
                 << "-------------------------------------------------------------\n\n" << "[end-entry]";
            close = true;
        } else if (repairAfterDump) {
            repair = true;
            // The count already includes this event: with a limit of 2, events 1 and 2 report, the
            // second announces the silence, and event 3 is repaired without a message. Without a
            // limit no message appears.
            if (maxDumpFiles > 0 && dumpCount <= maxDumpFiles) {
                *msg << "DEBUG: \n ---- command line option -repairAfterDump active! --------\n"
                     << "setting the misbehaving parameter back to what is expected of it :-)";
                if (dumpCount == maxDumpFiles) *msg << "\n continuing from now on without that message...";
                *msg << "[end-entry]";
            }
        }
    }
    // Thrown only here because OpenMP does not allow an exception to leave a critical region.
    if (close) throw 199;
    return repair;
}
