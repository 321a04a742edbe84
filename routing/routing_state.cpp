// The routing block of the storage content file: per description the delay chains
// of the channel sources, the sub-channels' last outflows, flood shares, end
// positions and storages, the river-flow records, the inflow chains and the
// reservoir states. Values are written exactly (shortest text that reads back
// the same double), so a run continues from the file as if uninterrupted.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/gridfile_io.h"
#include "framework/number_parse.h"
#include "framework/storage_blocks.h"
#include "framework/string_utils.h"
#include "framework/value_ranges.h"
#include "routing/routing_module.h"
#include "framework/output_files.h"

namespace {

std::string Exact(double v) { return gridfile::ExactText(v); }

// Reads a block of the storage file: numbers across lines, labels as whole lines.
struct blockreader {
    const std::string& text;
    size_t pos;
    long line;       // line of the file at pos (from 1)
    long position;   // lines read in the current description's part

    void Space() {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
            if (text[pos] == '\n') {
                ++line;
                ++position;
            }
            ++pos;
        }
    }
    // Whether a number read up to p ends its word: a decimal comma ("12,5") or a letter
    // after the digits is no number, not the number before it.
    bool WordEnds(const char* p) const {
        return p == text.data() + text.size() || std::isspace(static_cast<unsigned char>(*p));
    }
    bool Number(double& v) {
        Space();
        const char* b = text.data() + pos;
        const auto r = std::from_chars(b, text.data() + text.size(), v);
        if (r.ec != std::errc() || !std::isfinite(v) || !WordEnds(r.ptr)) return false;
        pos += static_cast<size_t>(r.ptr - b);
        return true;
    }
    bool Int(long& v) {
        Space();
        const char* b = text.data() + pos;
        const auto r = std::from_chars(b, text.data() + text.size(), v);
        if (r.ec != std::errc() || !WordEnds(r.ptr)) return false;
        pos += static_cast<size_t>(r.ptr - b);
        return true;
    }
    // The word at the read position (after white space), for a message.
    std::string Word() const {
        size_t b = pos;
        while (b < text.size() && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
        size_t e = b;
        while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e])) && e - b < 60) ++e;
        return text.substr(b, e - b);
    }
    // The rest of the current line (without its end); moves behind the line end.
    std::string Rest() {
        const size_t e = text.find('\n', pos);
        std::string r = text.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? text.size() : e + 1;
        if (e != std::string::npos) {
            ++line;
            ++position;
        }
        return r;
    }
};

void Values(std::string& out, const std::vector<double>& b, size_t from, size_t to, bool breakEvery10) {
    int k = 0;
    for (size_t p = from; p <= to; ++p) {
        out += Exact(b[p]);
        out += ' ';
        if (breakEvery10 && ++k % 10 == 0) out += '\n';
    }
}

}  // namespace

void routingclass::WriteStorageBlock(FILE* f, const routingnetwork& netc) const {
    routingnetwork& net = const_cast<routingnetwork&>(netc);  // chain access only reads here
    const int T = desc.tracers, S = desc.S;
    std::string out = std::to_string(desc.outletCode) + " (routing subbasin with tributaries";
    for (int c = 1; c <= desc.ChannelCount(); ++c)
        if (desc.channels[c].kind == CHANNEL_OL) out += " " + std::to_string(desc.channels[c].sourceCode);
    out += "\n";
    auto subchannels = [&](const routingchannel& ch, int c) {
        const wqtable& w = ch.table;
        for (int i = 1; i <= w.subchannels; ++i) {
            for (int s = 1; s <= S; ++s) out += Exact(w.Out(i, s)) + " ";
            out += " (wqtab[local tributary " + std::to_string(c) + "].Qaus[subchannel " + std::to_string(i) +
                   "][1.." + std::to_string(S) + "])\n";
            out += Exact(w.qvzuq[i]) + " (wqtab[local tributary " + std::to_string(c) + "].qvzuq[subchannel " +
                   std::to_string(i) + "]) end=" + std::to_string(w.endPos[i]) + " K=" + Exact(w.storage[0][i]);
            for (int t = 1; t <= T; ++t) out += " C" + std::to_string(t) + "=" + Exact(w.storage[t][i]);
            // The tracer concentrations of the retention, per sub-interval: "R<t>=a,b,...".
            for (int t = 1; t <= T; ++t) {
                out += " R" + std::to_string(t) + "=";
                for (int s = 1; s <= S; ++s) {
                    if (s > 1) out += ',';
                    out += Exact(w.Retained(t, i, s));
                }
            }
            out += "\n";
        }
    };
    for (int c = 1; c <= desc.ChannelCount(); ++c) {
        const routingchannel& ch = desc.channels[c];
        if (ch.kind == CHANNEL_ZL) continue;
        std::vector<int> xs = ch.members;
        xs.push_back(ch.source);
        for (int x : xs) {
            for (int t = 0; t <= T; ++t) {
                out += std::to_string(t) + " " + std::to_string(x) + " (tracer/flow index and tributary subbasin)\n";
                const auto& b = net.flows.chain(t, x);
                Values(out, b, 1, b.size() - 1, true);
                out += "\n";
            }
            subchannels(ch, c);
            if (net.riverflow) {
                const riverflowrecord& r = net.riverflow[x];
                for (int t = 0; t <= T; ++t) out += Exact(r.flow_mm[t]) + " ";
                out += "(riverflow_table[" + std::to_string(x) + "].flow_mm[" + std::to_string(T + 1) + "])\n";
                out += Exact(r.flowm3s) + " " + Exact(r.speed) + " (riverflow_table[" + std::to_string(x) +
                       "].flowm3s/speed\n";
            }
        }
    }
    for (size_t k = 1; k < inflows.size(); ++k) {
        const int x = net.n + inflows[k].number;
        const routingchannel& ch = desc.channels[inflows[k].channel];
        for (int t = 0; t <= T; ++t) {
            out += std::to_string(t) + " " + std::to_string(x) + " (tracer/flow index and external inflow)\n";
            const auto& b = net.flows.chain(t, x);
            Values(out, b, 1, b.size() - 1, true);
            out += "\n";  // each chain ends its line, as a tributary's does
        }
        subchannels(ch, static_cast<int>(k));
    }
    out += std::to_string(static_cast<int>(reservoirs.size()) - 1) + " (number of reservoirs)\n";
    for (size_t r = 1; r < reservoirs.size(); ++r) {
        for (int t = 0; t <= T; ++t) out += Exact(reservoirs[r].state[t]) + " ";
        out += " (reservoir " + std::to_string(r) + ")\n";
    }
    out += "\n\n";
    std::fwrite(out.data(), 1, out.size(), f);
}

namespace {

// Reads one description's part from rd; throws 71 with the position.
struct statereader {
    messagestream* msg;
    blockreader& rd;
    const std::string& path;
    const std::string& where;

    [[noreturn]] void Fail(const std::string& what, long position, const std::string& word = std::string()) const {
        *msg << "FATAL: error reading " << what << " in file " << path << " (position " << position << ", line "
             << rd.line << ")" << (word.empty() ? std::string() : ": \"" + word + "\" is no number") << where
             << "[end-entry]";
        throw 71;
    }
    double Number(const char* what) {
        double v;
        if (!rd.Number(v)) Fail(what, rd.position, rd.Word());
        return v;
    }
    long Int(const char* what) {
        long v;
        if (!rd.Int(v)) Fail(what, rd.position, rd.Word());
        return v;
    }
    // A state value outside the range of its kind (kStateRanges), read on line.
    void Range(const std::string& what, const char* kind, double v, long line) const {
        const std::string must = StateValueFault(kind, v);
        if (must.empty()) return;
        *msg << "FATAL: error in storage file content reading [routing_model] of " << path << ", line " << line
             << ": " << what << " is " << gridfile::ExactText(v) << "; it must be " << must << where << "[end-entry]";
        throw 71;
    }
};

}  // namespace

void abflussmodellklasse::StorageMismatchError(const std::string& label, double control, double stored) {
    *msg << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   " << control
         << "\nbut value in storage file is: " << stored << "\nPluvo throws..." << "[end-entry]";
    throw 72;
}

void abflussmodellklasse::ReadStorageContent(const std::string& fileName, int mode) {
    if (!IsOn()) return;
    storageFile = fileName;
    // Without the soil's file the routing keeps its state in a file of its own.
    if (fileName.empty()) {
        std::string own = "storage.ftz";
        PrefixDirectory(this, outputDirectory.c_str(), own);
        ClaimOutputFile(own, "storage content file", "[" + std::string(ModuleName) + "]", msg, false);
    }
    if (fileName.empty() || mode == 0 || mode == 2 || mode == 4) return;
    std::string path = fileName;
    PrefixDirectory(this, inputDirectory.c_str(), path);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *msg << "FATAL: error opening storage content file " << path << "[end-entry]";
        throw 64;
    }
    NoteStateInputFile(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    blockreader rd{text, 0, 1, 0};
    for (;;) {
        if (rd.pos >= text.size()) {
            *msg << "FATAL: error looking for the section " << "routing_model" << " in " << path << "[end-entry]";
            throw 71;
        }
        if (rd.Rest().find("routing_model") != std::string::npos) break;
    }
    flowfield& fl = net.flows;
    bool missingRetainedTracer = false;
    // A channel's outflow falls below 0 only where water is taken from the river
    // (irrigation, the soil, abstractions), or comes in from files (inflows, observed
    // discharge in place of simulated): in a run without any of them a negative outflow
    // is no state a run writes, and it would lower the discharge from the first step on.
    bool negativeFlows = net.demand || net.riverflow || replaceObserved;
    for (int d = 1; d <= Descriptions(); ++d)
        negativeFlows =
            negativeFlows || descriptions[d]->abstractions.size() > 1 || descriptions[d]->inflows.size() > 1;
    for (int d = 1; d <= Descriptions(); ++d) {
        routingclass& rc = *descriptions[d];
        routingdescription& ds = rc.desc;
        const int T = ds.tracers, S = ds.S;
        rd.position = 0;
        statereader sr{msg, rd, path, rc.where};
        const long code = sr.Int("subbasin code");
        if (code != ds.outletCode) sr.Fail("subbasin code", 1);
        rd.Rest();
        auto chain = [&](int x, int t, const char* kind) {
            const long tt = sr.Int("tracer code"), xx = sr.Int(kind);
            if (tt != t) sr.Fail("tracer code", rd.position + 1);
            if (xx != x) sr.Fail("tributary index", rd.position + 1);
            rd.Rest();
            auto& b = fl.chain(t, x);
            for (size_t p = 1; p < b.size(); ++p) b[p] = sr.Number("delay chain value");
        };
        auto subchannels = [&](routingchannel& ch) {
            wqtable& w = ch.table;
            const int base = w.BlockLength();
            // A state without the retention's tracer concentrations (an older version's)
            // takes those the last outflows left with.
            auto retainedFromChain = [&](int i) {
                for (int t = 1; t <= T; ++t)
                    for (int s = 1; s <= S; ++s)
                        w.Retained(t, i, s) = fl.chain(t, ch.source)[static_cast<size_t>((i - 1) * base + s)];
                if (T > 0) missingRetainedTracer = true;
            };
            for (int i = 1; i <= w.subchannels; ++i) {
                const long outflowLine = rd.line;
                for (int s = 1; s <= S; ++s) {
                    w.Out(i, s) = sr.Number("sub-channel outflow");
                    if (!negativeFlows)
                        sr.Range("outflow " + std::to_string(s) + " of sub-channel " + std::to_string(i),
                                 "channel outflow", w.Out(i, s), outflowLine);
                }
                const std::string label = rd.Rest();
                if (label.find("Qaus[subchannel " + std::to_string(i) + "]") == std::string::npos)
                    sr.Fail("sub-channel outflows (label)", rd.position);
                w.qvzuq[i] = sr.Number("flood share");
                sr.Range("the flood share of sub-channel " + std::to_string(i), "flood share", w.qvzuq[i], rd.line);
                const std::string rest = rd.Rest();
                if (rest.find("qvzuq[subchannel " + std::to_string(i) + "]") == std::string::npos)
                    sr.Fail("flood share (label)", rd.position);
                // Optional exact channel state: " end=%d K=<v>" and per tracer " C<t>=<v>".
                const size_t e = rest.find(" end="), k = rest.find(" K=");
                if (e == std::string::npos || k == std::string::npos) {
                    retainedFromChain(i);
                    continue;
                }
                long end = 0;
                double K = 0;
                const char* a = rest.data() + e + 5;
                const char* stop = rest.data() + rest.size();
                if (std::from_chars(a, stop, end).ec != std::errc() || end < 0 ||
                    end > static_cast<long>(fl.chain(0, ch.source).size()) - 1)
                    sr.Fail("sub-channel end position", rd.position);
                if (std::from_chars(rest.data() + k + 3, stop, K).ec != std::errc() || !std::isfinite(K))
                    sr.Fail("sub-channel storage", rd.position);
                w.endPos[i] = static_cast<int>(end);
                w.storage[0][i] = K;
                for (int t = 1; t <= T; ++t) {
                    const std::string key = " C" + std::to_string(t) + "=";
                    const size_t c = rest.find(key);
                    double v = 0;
                    if (c == std::string::npos ||
                        std::from_chars(rest.data() + c + key.size(), stop, v).ec != std::errc() || !std::isfinite(v))
                        sr.Fail("sub-channel concentration", rd.position);
                    w.storage[t][i] = v;
                }
                for (int t = 1; t <= T; ++t) {
                    const std::string key = " R" + std::to_string(t) + "=";
                    const size_t r = rest.find(key);
                    if (r == std::string::npos) {
                        retainedFromChain(i);
                        break;
                    }
                    const char* a = rest.data() + r + key.size();
                    for (int s = 1; s <= S; ++s) {
                        double v = 0;
                        const auto got = std::from_chars(a, stop, v);
                        if (got.ec != std::errc() || !std::isfinite(v)) sr.Fail("retention tracer concentration", rd.position);
                        a = got.ptr;
                        if (s < S && (a == stop || *a++ != ','))
                            sr.Fail("retention tracer concentrations (" + std::to_string(S) + " values)", rd.position);
                        w.Retained(t, i, s) = v;
                    }
                    if (a != stop && *a != ' ')
                        sr.Fail("retention tracer concentrations (" + std::to_string(S) + " values)", rd.position);
                }
            }
        };
        for (int c = 1; c <= ds.ChannelCount(); ++c) {
            routingchannel& ch = ds.channels[c];
            if (ch.kind == CHANNEL_ZL) continue;
            std::vector<int> xs = ch.members;
            xs.push_back(ch.source);
            for (int x : xs) {
                for (int t = 0; t <= T; ++t) chain(x, t, "tributary index");
                rd.Rest();
                subchannels(ch);
                if (net.riverflow) {
                    riverflowrecord& r = net.riverflow[x];
                    for (int t = 0; t <= T; ++t) r.flow_mm[t] = sr.Number("river-flow record");
                    rd.Rest();
                    r.flowm3s = sr.Number("river-flow record");
                    r.speed = sr.Number("river-flow record");
                    rd.Rest();
                }
            }
        }
        for (size_t k = 1; k < rc.inflows.size(); ++k) {
            const int x = net.n + rc.inflows[k].number;
            for (int t = 0; t <= T; ++t) chain(x, t, "tributary index");
            rd.Rest();
            subchannels(ds.channels[rc.inflows[k].channel]);
        }
        const long count = sr.Int("reservoir code");
        if (count != static_cast<long>(rc.reservoirs.size()) - 1) sr.Fail("reservoir code", rd.position + 1);
        rd.Rest();
        for (size_t r = 1; r < rc.reservoirs.size(); ++r) {
            SP_class& sp = rc.reservoirs[r];
            for (int t = 0; t <= T; ++t) sp.state[t] = sr.Number("reservoir state");
            const long line = rd.line;
            const std::string label = rd.Rest();
            if (label.find("(reservoir " + std::to_string(r) + ")") == std::string::npos)
                sr.Fail("reservoir state (label)", rd.position);
            sr.Range("the volume of reservoir " + std::to_string(r), "reservoir volume", sp.state[0], line);
            // A lake's water lies on its cells: the soil's ponding state was written before
            // the last routing step, so the cells take the level of the volume read here.
            if (sp.isLake) sp.SetLakeCellLevels(sp.state[0]);
        }
        if (rc.reservoirs.size() > 1) {
            const SP_class& last = rc.reservoirs.back();
            net.SetReservoirWaterForIrrigation(ds.outlet, last.state[0], ds.area, ds.factorTG);
            for (int t = 1; t <= T; ++t) net.maxirrigFromReservoirs[t][ds.outlet] = last.state[t];
        }
    }
    if (missingRetainedTracer)
        *msg << "WARNING: the block [routing_model] of " << path
             << " holds no tracer concentrations of the river channels' retention (R1=...), as an older version "
                "wrote it; they start from those of the channels' last outflows[end-entry]";
    ReadIrrigationBlock(path);
}

namespace {
const char* const kIrrigationBlock = "[routing_irrigation]";
}  // namespace

std::string abflussmodellklasse::FormatIrrigationBlock() const {
    if (!net.demand) return "";
    const int n = net.n, T = tracerCount;
    std::string out = std::string(kIrrigationBlock) + "\n" + std::to_string(n) + " " + std::to_string(T) +
                      " (sub-basins, tracers)\n";
    for (int x = 1; x <= n; ++x) {
        out += std::to_string(x);
        for (int t = 0; t <= T; ++t) {
            out += ' ';
            out += Exact(net.maxirrig[static_cast<size_t>(t)][static_cast<size_t>(x)]);
        }
        const double owed = static_cast<size_t>(x) < net.irrigationOwed.size() ? net.irrigationOwed[x] : 0.0;
        out += ' ';
        out += Exact(owed);
        out += " (sub-basin index; river water left for the next step's irrigation [mm] and its tracer values; "
               "river water irrigation was given that the outlet still owes)\n";
    }
    // The tracer irrigation was given that the river has not given up yet, after the
    // lines above (a state without these lines owes none).
    for (int x = 1; x <= n && T > 0; ++x) {
        out += std::to_string(x);
        for (int t = 1; t <= T; ++t) {
            const auto& owed = net.tracerOwed;
            out += ' ';
            out += Exact(static_cast<size_t>(t) < owed.size() && static_cast<size_t>(x) < owed[t].size() ? owed[t][x]
                                                                                                          : 0.0);
        }
        out += " (tracer owed: sub-basin index, then per tracer the tracer irrigation was given that the river still "
               "owes [concentration x mm])\n";
    }
    return out + "\n";
}

void abflussmodellklasse::ReadIrrigationBlock(const std::string& path) {
    if (!net.demand) return;
    long lineNo = 0;
    std::FILE* f = OpenStorageBlock(path, kIrrigationBlock, " for the river water left for irrigation",
                                    "; the first step's irrigation finds no river water, as in a run without state",
                                    msg, &lineNo);
    if (!f) return;
    StorageBlockLines lines(f, path, kIrrigationBlock, lineNo, msg);
    const int n = net.n, T = tracerCount;
    {
        const std::vector<std::string> w = lines.Words(2, "the sub-basin and tracer counts");
        const long nn = lines.Integer(w[0], "the sub-basin count"), tt = lines.Integer(w[1], "the tracer count");
        if (nn != n || tt != T)
            lines.Fail("the block holds " + std::to_string(nn) + " sub-basins and " + std::to_string(tt) +
                       " tracers, the run " + std::to_string(n) + " and " + std::to_string(T));
    }
    // Values go into the arrays only once the whole block has been read.
    std::vector<std::vector<double>> left(static_cast<size_t>(T) + 1, std::vector<double>(static_cast<size_t>(n) + 1, 0.0));
    std::vector<double> owed(static_cast<size_t>(n) + 1, 0.0);
    for (int x = 1; x <= n; ++x) {
        const std::vector<std::string> w =
            lines.Words(static_cast<size_t>(T) + 3, "sub-basin " + std::to_string(x));
        if (lines.Integer(w[0], "the sub-basin index") != x)
            lines.Fail("the line of sub-basin " + std::to_string(x) + " names sub-basin " + w[0]);
        for (int k = 1; k <= T + 2; ++k) {
            double v = 0;
            // The water owed is an amount of water: 0 or more, and far less than a metre of
            // water a thousand times over (more is no amount a run owes, and would take the
            // outlet's whole flow for the rest of the run). The river water left is the
            // sub-basin's routed flow, which water the soil takes from the river can leave
            // below 0 (irrigation counts such a value as none), so any finite value is read.
            constexpr double kMostOwed = 1e6;  // [mm]
            const bool water = k == T + 2;
            if (!ParseFiniteNumber(w[static_cast<size_t>(k)], v) || (water && (v < 0 || v > kMostOwed)))
                lines.Fail("value " + std::to_string(k) + " of sub-basin " + std::to_string(x) + " is \"" +
                           w[static_cast<size_t>(k)] + "\", not a finite number" +
                           (water ? " of 0 or more, at most 1000000 (mm of water owed)" : ""));
            if (k <= T + 1) left[static_cast<size_t>(k - 1)][static_cast<size_t>(x)] = v;
            else owed[static_cast<size_t>(x)] = v;
        }
    }
    // The tracer owed, per sub-basin, when the state has its lines (an older version wrote
    // none: nothing is owed).
    std::vector<std::vector<double>> tracerOwed(static_cast<size_t>(T) + 1,
                                                std::vector<double>(static_cast<size_t>(n) + 1, 0.0));
    bool ended = false;  // the empty line that ends the block has been read
    if (T > 0) {
        std::vector<std::string> w = lines.Words(0, "the end of the block");
        ended = w.empty();
        for (int x = 1; x <= n && !w.empty(); ++x) {
            if (x > 1) w = lines.Words(static_cast<size_t>(T) + 1, "the tracer owed of sub-basin " + std::to_string(x));
            if (w.size() < static_cast<size_t>(T) + 1)
                lines.Fail("short line of the tracer owed of sub-basin " + std::to_string(x));
            if (lines.Integer(w[0], "the sub-basin index") != x)
                lines.Fail("the tracer owed of sub-basin " + std::to_string(x) + " names sub-basin " + w[0]);
            for (int t = 1; t <= T; ++t) {
                // At most the water a state may owe (1e6 mm) at the tracer's largest
                // concentration, of either sign (the river may have given more than owed).
                const double most = 1e6 * std::max(1.0, net.tracerTable ? net.tracerTable[t].max_conc : 1.0);
                double& owed = tracerOwed[static_cast<size_t>(t)][static_cast<size_t>(x)];
                if (!ParseFiniteNumber(w[static_cast<size_t>(t)], owed) || std::fabs(owed) > most)
                    lines.Fail("tracer " + std::to_string(t) + " owed of sub-basin " + std::to_string(x) + " is \"" +
                               w[static_cast<size_t>(t)] + "\", not a finite number within -" + ValueText(most) +
                               ".." + ValueText(most) + " (mm x the tracer's max_conc)");
            }
        }
    }
    // A line after the sub-basins' (one for a sub-basin the basin does not have) has no
    // place in the run: named, not passed over.
    if (!ended)
        for (const auto& [number, text] : lines.RestOfBlock(true))
            *msg << "WARNING: the block " << kIrrigationBlock << " of " << path << ", line " << number << " (\""
                 << text.substr(0, 80) << (text.size() > 80 ? "..." : "") << "\") follows the lines of the basin's "
                 << n << " sub-basin" << (n == 1 ? "" : "s") << (T > 0 ? " and their tracer owed" : "")
                 << ": it is not read" << "[end-entry]";
    lines.Close();
    for (int t = 0; t <= T; ++t) net.maxirrig[static_cast<size_t>(t)] = left[static_cast<size_t>(t)];
    net.irrigationOwed = owed;
    net.tracerOwed = tracerOwed;
}

void abflussmodellklasse::WriteStorageContent() {
    if (!IsOn() || !routingInitialized) return;
    const bool named = !storageFile.empty();
    std::string path = named ? storageFile : std::string("storage.ftz");
    PrefixDirectory(this, outputDirectory.c_str(), path);
    FILE* f = OpenStateFile(path, false, "storage content file", msg);
    if (!f) {
        const std::string reason = SystemReason(errno);
        if (named)
            *msg << "WARNING: couldn't open file \"" << path
                 << "\" \n(model version doesn't support this feature or write access error)" << reason
                 << "[end-entry]";
        else
            *msg << "WARNING: couldn't open file " << path
                 << " \n(no filename was given or model version \ndoesn't support this feature or the current user "
                    "has no write access)"
                 << reason << "[end-entry]";
        StateFileFailed(path, "the block [routing_model] cannot be written" + reason);
        return;
    }
    std::fputs("[routing_model]\n", f);
    for (int d = 1; d <= Descriptions(); ++d) descriptions[d]->WriteStorageBlock(f, net);
    std::fputs("\n", f);
    // The rest, and the close, report a failed write of anything put into f.
    WriteStateBlock(f, path, "[routing_model]", FormatIrrigationBlock(), msg);
}
