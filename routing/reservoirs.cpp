#include "routing/reservoirs.h"
#include "framework/output_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "framework/number_parse.h"
#include "routing/routing_step.h"

double outflowrule::Rate(double W, double Qin) const {
    const ruletable& r = *rules;
    double q = 0;
    if (r.flowIndex) {
        if (active && r.N >= 2)
            for (int j = r.N - 1; j >= 1; --j) {
                const double D = RuleBlend(r.col, j, w);
                if (W > D) {
                    q = r.index[j] + (W - D) * RuleBlend(r.slope, j, w);
                    break;
                }
            }
    } else if (W > r.index[r.N]) {
        if (!isLake) {
            q = Qin;
        } else {
            const int N = r.N;
            q = RuleBlend(r.col, N, w) + (N >= 2 ? RuleBlend(r.slope, N - 1, w) : 0.0) * (W - r.index[N]);
            if (Qin > q && table && table->VolumeToLevel(W) > comparisonLevel + 0.5) q = Qin;
        }
    } else if (active) {
        const int j = RuleRowBelow(r, W);
        if (j > 0) q = RuleBlend(r.col, j, w) + RuleBlend(r.slope, j, w) * (W - r.index[j]);
    }
    const double cap = r.targetCap[w.i];
    return cap > 0 ? std::min(q, cap) : q;
}

double RuleOutflow(const outflowrule& r, double V, double Qin, double dt, int S,
                   std::vector<innerabstraction>& abstractions) {
    double W = V, mean = 0;
    for (auto& a : abstractions) a.H = 0;
    for (int k = 0; k < S; ++k) {
        W += Qin * dt;
        double q = r.Rate(W, Qin);
        W -= q * dt;
        if (W < 0) {
            q += W / dt;
            W = 0;
        }
        mean += std::max(q, 0.0);
        for (auto& a : abstractions) a.Take(W, dt);
    }
    return mean / S;  // summed first: a constant rate comes back exactly
}

double ConnectionOutflow(const ruletable& r, double L, double LT, double A, double AT, double V, double Qin,
                         double dt, int S, const levelvolumetable* table, std::vector<innerabstraction>& abstractions) {
    double mean = 0;
    for (auto& a : abstractions) a.H = 0;
    auto levelOf = [&](double dV) {  // level after dV [m3] is added
        if (A > 0) return L + dV / A;
        return table ? table->VolumeToLevel(V) : L;
    };
    for (int k = 0; k < S; ++k) {
        V += Qin * dt;
        L = levelOf(Qin * dt);
        const double h = L - r.channelBottom, s = (L - LT) / r.channelLength;
        double q = 0;
        if (h > 0 && s != 0) {
            const double a = r.channelWidth * h, R = a / (2 * h + r.channelWidth);
            q = r.roughness * a * std::pow(R, 2.0 / 3.0) * std::sqrt(std::fabs(s));
            if (s < 0) q = -q;
        }
        if (A > 0) {
            // Never past equal levels within an inner step: the flow that levels
            // both lakes (the target moves by the water it receives) is the most.
            const double level = (L - LT) / (dt * (1 / A + (AT > 0 ? 1 / AT : 0.0)));
            if (std::fabs(q) > std::fabs(level)) q = level;
            L -= q * dt / A;
            if (AT > 0) LT += q * dt / AT;
            if (L < r.channelBottom) {
                q -= (r.channelBottom - L) * A / dt;
                L = r.channelBottom;
            }
        }
        V -= q * dt;
        if (V < 0) {
            q += V / dt;
            V = 0;
        }
        if (A <= 0 && table) {
            L = table->VolumeToLevel(V);
            if (L < r.channelBottom && q > 0) {  // never drained below the channel bottom
                const double Vb = table->LevelToVolume(r.channelBottom);
                q -= (Vb - V) / dt;
                V = Vb;
                L = r.channelBottom;
            }
        }
        mean += q;
        for (auto& a : abstractions) a.Take(V, dt);
    }
    return mean / S;
}

namespace {

bool IsWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Position behind key at token boundaries in text; npos when absent.
size_t FindToken(const std::string& text, const std::string& key) {
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
        const bool before = p == 0 || !IsWord(text[p - 1]);
        const bool after = p + key.size() >= text.size() || !IsWord(text[p + key.size()]);
        if (before && after) return p + key.size();
    }
    return std::string::npos;
}

}  // namespace

void SP_class::ReadParams(int reservoirNumber, const std::string& text, int tracerCount, double stepMin,
                          const std::string& outputDirectory, std::vector<std::string>& warnings) {
    number = reservoirNumber;
    tracers = tracerCount;
    state.assign(tracers + 1, 0.0);
    previous = cellSums = state;
    const std::string who = "FATAL: for reservoir " + std::to_string(number);
    auto afterEq = [&](const char* key) {
        const size_t p = FindToken(text, key);
        if (p == std::string::npos) throw rulefault{35, who + ": no \"" + key + " =\" found!"};
        const size_t eq = text.find('=', p);
        if (eq == std::string::npos) throw rulefault{35, who + ": no \"" + key + " =\" found!"};
        return eq + 1;
    };
    // One number up to a blank, ')' or ','; single: the key holds one value, so a second
    // number after it ("V0 = 100 000") is refused.
    auto number_ = [&](size_t& p, const char* key, bool single) {
        const numberfield f = ReadNumberField(text, p, "),", single);
        if (f.status != numberfield::OK)
            throw rulefault{35, who + ": " + (f.status != numberfield::NOT_ONE_NUMBER
                                                  ? std::string("the value of \"") + key + "\" is no number"
                                                  : NumberFieldFault(f, std::string("\"") + key + "\""))};
        p = f.end;
        return f.value;
    };
    size_t p = afterEq("file");
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    size_t e = p;
    while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e]))) ++e;
    resultFile = text.substr(p, e - p);
    if (resultFile.empty() || resultFile.size() > 1200) throw rulefault{35, who + ": no \"file =\" found!"};
    if (!outputDirectory.empty() && resultFile[0] != '/' && resultFile[0] != '~')
        resultFile = outputDirectory + resultFile;
    p = afterEq("V0");
    state[0] = number_(p, "V0", true);
    if (state[0] < 0) throw rulefault{35, who + ": V0 must not be negative"};
    p = afterEq("C0");
    for (int k = 1; k <= 9; ++k) {
        const double c = number_(p, "C0", false);
        if (k <= tracers) state[k] = c;
    }
    dTmin = 60;
    if (FindToken(text, "dTmin") != std::string::npos) {
        p = afterEq("dTmin");
        dTmin = number_(p, "dTmin", true);
        if (!(dTmin > 0)) throw rulefault{35, who + ": dTmin must be above 0"};
    }
    if (dTmin > stepMin * 60) {
        warnings.push_back("WARNING: dTmin of reservoir " + std::to_string(number) + " (" + std::to_string(dTmin) +
                           " s) is longer than the time step; it is set to " + std::to_string(stepMin * 60) + " s");
        dTmin = stepMin * 60;
    }
    rowsPerBuffer = std::max<size_t>(1, 2097152 / (8 * static_cast<size_t>(tracers + 35)));
}

namespace {
const char* const kHeader =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\t"
    "Irrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]"
    "\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";
}

void SP_class::CreateResultFile(const tracerrecord* tr) const {
    FILE* f = OpenOutputFile(resultFile, "w", "reservoir result file");
    if (!f) {
        const std::string reason = SystemReason(errno);
        throw rulefault{37, "FATAL: error opening " + resultFile + " for reservoir " + std::to_string(number) + reason};
    }
    for (int pass = 0; pass < 2; ++pass) {
        std::fputs(kHeader, f);
        for (int k = 1; k <= tracers && tr; ++k) std::fprintf(f, "\t%s", tr[k].name.c_str());
        if (pass == 0) std::fprintf(f, "\nreservoir_%d\n", number);
    }
    std::fputc('\n', f);
    if (int error = 0; !CloseOutputFile(f, &error))
        throw rulefault{37, "FATAL: error opening " + resultFile + " for reservoir " + std::to_string(number) +
                                SystemReason(error)};
}

void SP_class::BuildLakeWVTable(gridmatrix lakeCodes, gridmatrix ground, gridmatrix maxPond, gridmatrix zones,
                                const std::vector<int>& zoneIndex, int nrows, int ncols, double cellSize,
                                double nodata, int outletIndex, int outletCode) {
    if (!isLake) return;
    lake.cells.clear();
    lake.cellArea = cellSize * cellSize;
    std::vector<double> tops;  // DEM + MAXPOND [m] of each cell, in reading order
    double zmin = 0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (zones[r][c] == nodata || lakeCodes[r][c] != number) continue;
            const double top = ground[r][c] + maxPond[r][c] / 1000;
            if (lake.cells.empty()) {
                zmax = top;
                zmin = ground[r][c];
            }
            const long code = static_cast<long>(zones[r][c]);
            const int idx = code >= 0 && code < static_cast<long>(zoneIndex.size()) ? zoneIndex[code] : 0;
            if (idx != outletIndex)
                throw rulefault{224, "FATAL:  error in routing description or LAKE grid:\n Lake " +
                                         std::to_string(number) + " must be located completely within subbasin " +
                                         std::to_string(outletCode) + ". (row " + std::to_string(r) + ", col " +
                                         std::to_string(c) + " lies in subbasin " + std::to_string(code) + ")"};
            zmin = std::min(zmin, ground[r][c]);
            zmax = std::max(zmax, top);
            lake.cells.push_back({r, c, ground[r][c]});
            tops.push_back(top);
        }
    if (lake.cells.empty())
        throw rulefault{224, "FATAL: no cell of the grid \"lake_codes\" carries lake " + std::to_string(number) +
                                 " inside the model's sub-basins. With the lake model on, every SP element is a "
                                 "lake: a reservoir beside lakes is not possible (give it its cells in "
                                 "\"lake_codes\", or switch the lake model off)"};
    // All cells within 0.01 m of the first cell's DEM + MAXPOND. When they are not, the
    // message names the cell farthest from the level most cells share (the median), which
    // may be the first cell itself.
    const double z0 = tops.front();
    if (std::any_of(tops.begin(), tops.end(), [&](double t) { return std::fabs(t - z0) > 0.01; })) {
        std::vector<double> sorted = tops;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[(sorted.size() - 1) / 2];
        size_t odd = 0;
        for (size_t i = 1; i < tops.size(); ++i)
            if (std::fabs(tops[i] - median) > std::fabs(tops[odd] - median)) odd = i;
        char buf[700];
        std::snprintf(buf, sizeof buf,
                      "FATAL: \n============== ERROR ====================\nError in initialization for lake %d."
                      "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
                      "Value at row %d, col %d is %.4f (DEM %.4f + MAXPOND %.4f m)\n"
                      "but the lake's cells lie at %.4f (their median; the first cell read, row %d, col %d, at "
                      "%.4f)\n\n\n=======================================\n",
                      number, lake.cells[odd].row, lake.cells[odd].col, tops[odd], lake.cells[odd].ground,
                      tops[odd] - lake.cells[odd].ground, median, lake.cells[0].row, lake.cells[0].col, z0);
        throw rulefault{213, buf};
    }
    table = BuildLevelVolumeTable(lake.cells, zmin, zmax, lake.cellArea);
    char name[40];
    std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", number);
    if (!WriteLevelVolumeTable(name, number, table)) {
        const std::string reason = SystemReason(errno);
        throw rulefault{225, std::string("FATAL: error opening ") + name +
                                 " for writing the waterlevel-volume-relation to disk." + reason};
    }
}

void SP_class::SetLakeCellLevels(double V) {
    if (!isLake) return;
    lake.SetLevels(table, V, state);
    wetArea = lake.WetArea();
}

double SP_class::ComputeReservoirOutflow(const std::array<int, 4>& date, double Qin, double stepMin,
                                         std::vector<innerabstraction>& abstractions) {
    const int S = static_cast<int>(60 * stepMin / dTmin + 1e-9);
    if (S <= 0) return 0;
    if (rules.connection) {
        const double LT = target ? target->lake.level : lake.level;
        return ConnectionOutflow(rules, lake.level, LT, area, target ? target->wetArea : 0.0, state[0], Qin, dTmin, S,
                                 &table, abstractions);
    }
    outflowrule r;
    r.rules = &rules;
    r.w = RuleColumn(rules, date[1], date[2]);
    r.active = date[1] > 0 && (rules.weekDays[r.w.i] == -1 ||
                               RuleWindowOpen(rules, r.w.i, RuleWeekday(date[0], date[1], date[2], date[3]), date[3]));
    r.isLake = isLake;
    if (isLake) {
        r.table = &table;
        r.comparisonLevel = table.level[std::min(rules.N, table.Rows() - 1)];
    }
    return RuleOutflow(r, state[0], Qin, dTmin, S, abstractions);
}

void SP_class::BalanceStep(double stepMin, double irrigation, double abstraction, double Qin,
                           const std::vector<double>& cin, const std::array<int, 4>& date,
                           std::vector<innerabstraction>& abstractions, const tracerrecord* tr) {
    const double u = 60 * stepMin;
    const std::vector<double> atStart = state;
    std::fill(std::begin(terms), std::end(terms), 0.0);
    double* m3 = terms;  // m3 of term t at 3t
    auto M = [&](balanceterm t) -> double& { return m3[3 * t]; };
    area = 0;
    M(B_IRRIG) = irrigation;
    M(B_ABSTR) = abstraction;
    M(B_QIN) = Qin * u;
    if (isLake) {
        for (const lakecell& c : lake.cells) {
            if (lake.ponding[c.row][c.col] <= 0) continue;
            const double a = lake.cellArea;
            if (evaporation) M(B_ETR) += evaporation[c.row][c.col] * a / 1000;
            if (precipitation) M(B_PREC) += precipitation[c.row][c.col] * a / 1000;
        }
        lake.Sum(cellSums);
        // The exchange with the ground: what the cells gained or lost since the lake last
        // set them, beyond rain and evaporation. It holds the seepage through the lake bed
        // (and what rises through it), and the overflow above DEM + MAXPOND that the soil
        // lets run off; the runoff takes that to the river, which brings it back within
        // the inflow. Booked here, it makes dV the change of the lake's volume.
        M(B_QGW) = cellSums[0] - lake.placed - M(B_PREC) + M(B_ETR);
        lake.SetLevels(table, cellSums[0], cellSums);
        area = lake.WetArea();
        previous = state;
        state = cellSums;
    }
    double& V = state[0];
    // Irrigation was offered the volume of the last step and has had its water; a lake
    // whose cells lost water since may hold less. The element gives what it holds beside
    // the abstractions, its row books that, and the rest is the shortfall the river at
    // the outlet owes, so that no water is made.
    shortfall = 0;
    if (M(B_IRRIG) > 0 && V - M(B_ABSTR) < M(B_IRRIG)) {
        shortfall = std::min(M(B_IRRIG), M(B_IRRIG) + M(B_ABSTR) - V);
        M(B_IRRIG) -= shortfall;
    }
    const double available = std::max(0.0, V - M(B_ABSTR));  // the water irrigation shares out
    V = std::max(0.0, V - M(B_IRRIG) - M(B_ABSTR));
    tracerShortfall.assign(static_cast<size_t>(tracers) + 1, 0.0);
    if (date[0] > 0)
        for (int k = 1; k <= tracers; ++k) {
            const bool radioactive = tr && tr[k].radioactive == 1;
            // A reservoir's water decays here; a lake's lies on its cells, whose water the
            // soil has decayed over the step already.
            if (radioactive && !isLake) state[k] *= tr[k].decayFactor;
            // Tracer the element keeps [concentration x m3]: all it holds beside the
            // abstractions, which take the water at its concentration now.
            double kept = state[k] * available;
            const double irrigated = M(B_IRRIG) + shortfall;
            if (irrigated > 0) {
                // The fields received the irrigation at the concentration the element was
                // offered at, a lake's at its last step, before the step's rain and
                // evaporation changed its cells (irrigation water decays in the fields over
                // the step, as it would have in the lake). The element gives that tracer up
                // out of what it holds, so that its water kept keeps the rest (with no water
                // kept, the step's inflow takes it up). Of a shortfall, it gives what it
                // holds beyond the water it gave: what evaporation of that water left behind
                // on its cells. The river owes the shortfall with the rest of its tracer, at
                // most at the concentration the fields had it at: no tracer without water.
                double offered = state[k];
                if (isLake && k < static_cast<int>(previous.size()))
                    offered = previous[k] * (radioactive ? TracerLeftAfter(tr[k], stepMin) : 1.0);
                const double received = offered * irrigated;
                const double given = std::clamp(received, 0.0, std::max(0.0, kept));
                kept -= given;
                tracerShortfall[static_cast<size_t>(k)] =
                    shortfall > 0 ? std::clamp(received - given, 0.0, offered * shortfall) : 0.0;
            }
            const double ci = k < static_cast<int>(cin.size()) ? cin[k] : 0.0;
            const double a = std::fabs(V), b = std::fabs(M(B_QIN));
            state[k] = a + b == 0 ? 0.0 : (kept + ci * b) / (a + b);
        }
    double Qout = ComputeReservoirOutflow(date, Qin, stepMin, abstractions);
    if (date[0] > 0)
        for (size_t a = 0; a < abstractions.size(); ++a) {
            const double d = abstractions[a].H;
            V -= d;
            M(B_ABSTR) += d;
        }
    V += M(B_QIN);
    if (Qout * u > V) Qout = V / u;
    if (date[0] > 0) {
        V -= Qout * u;
        SetLakeCellLevels(V);
    }
    if (isLake) {
        M(B_DV) = M(B_QIN) + M(B_QGW) + M(B_PREC) - M(B_ETR) - M(B_IRRIG) - M(B_ABSTR) - Qout * u;
        M(B_ERR) = V - previous[0] - M(B_DV);
    }
    M(B_QOUT) = Qout * u;
    outflow = Qout;
    for (int t = 0; t < B_TERMS; ++t) {
        terms[3 * t + 1] = area > 0 ? terms[3 * t] / area * 1000 : 0.0;
        terms[3 * t + 2] = terms[3 * t] / u;
    }
    terms[3 * B_QOUT + 2] = Qout;
    // Initialisation runs (no date) route the outflow but keep the state.
    if (date[0] <= 0) state = atStart;
}

void SP_class::StoreResultRow(const std::array<int, 4>& date) {
    if (rows.size() >= rowsPerBuffer) FlushToDisk();
    std::vector<double> row = {static_cast<double>(date[0]), static_cast<double>(date[1]),
                               static_cast<double>(date[2]), static_cast<double>(date[3]),
                               VolumeToLevel(state[0]), area, state[0]};
    row.insert(row.end(), std::begin(terms), std::end(terms));
    for (int k = 1; k <= tracers; ++k) row.push_back(state[k]);
    rows.push_back(std::move(row));
}

std::string AppendResultRows(const std::string& path, std::vector<std::vector<double>>& rows) {
    auto old = std::signal(SIGINT, SIG_IGN);
    FILE* f = OpenOutputFile(path, "a+", "reservoir or abstraction result file");
    std::string failure;
    if (f) {
        for (const auto& r : rows) {
            std::fprintf(f, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", r[0], r[1], r[2], r[3]);
            for (size_t k = 4; k < r.size(); ++k) std::fprintf(f, "\t%lg", r[k]);
            std::fputc('\n', f);
        }
        int error = 0;
        if (CloseOutputFile(f, &error))
            rows.clear();
        else
            failure = SystemReason(error ? error : EIO);
    } else {
        failure = SystemReason(errno);
    }
    std::signal(SIGINT, old);
    return failure;
}

void SP_class::FlushToDisk() {
    if (rows.empty()) return;
    if (const std::string failure = AppendResultRows(resultFile, rows); !failure.empty())
        throw rulefault{65, "FATAL: error opening reservoir file " + resultFile + failure};
}
