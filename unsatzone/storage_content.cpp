// The soil model's block of the storage content file: its text form (plain functions)
// and the module's operations that write it at the end of a run and read it back at
// the start of a run in start-state mode 1.
#include "unsatzone/storage_content.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "framework/gridfile_io.h"
#include "framework/storage_blocks.h"
#include "unsatzone/unsatzone_module.h"
#include "framework/output_files.h"

namespace storagecontent {

namespace {

// Row i here, in kParameterTexts and in blocklayout::parameters means the same parameter, so the
// three orders must change together. These labels only name a value in a read result; they are not
// looked for in the file.
const char* const kParameterLabels[kParameterRows] = {"m", "kelsqi", "flussdichte", "kelsqlat", "Q0", "SR_Anteil"};
// Each text carries the line end of its row. ParseBlock stops after the Z numbers of a row and
// does not look at the words behind them.
const char* const kParameterTexts[kParameterRows] = {
    "(kelsqd in min)\n",
    "(kelsqi in min)\n",
    "(drainage density)\n",
    "(inverse recession constant for baseflow [needed when using no groundwater model])\n",
    "(max. baseflow [needed when using no groundwater model])\n",
    "(surface runoff fraction of snowmelt)\n"};

void AppendExact(std::string& out, double v) {
    char buf[gridfile::kNumberChars];
    out.append(buf, gridfile::FormatExact(buf, v));
}
void AppendG(std::string& out, double v) {
    char buf[gridfile::kNumberChars];
    out.append(buf, gridfile::FormatG(buf, v));
}
void AppendInt(std::string& out, long v) {
    char buf[24];
    // to_chars writes no terminating zero, so the returned pointer marks the end of the text. Even
    // the smallest 64-bit value needs only 20 characters.
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The record of one zone as five exact values and its label.
void AppendZone(std::string& out, const flowzone& z, const char* label) {
    // ParseBlock fills a flowzone from the five numbers in this same order, so a change here must
    // be made there too.
    for (double v : {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum}) {
        AppendExact(out, v);
        out += ' ';
    }
    out += label;
}

// Lines of a text, whole, without their line end.
class linereader {
public:
    explicit linereader(std::string_view text) : text_(text) {}
    // Hands out a view into the text, not a copy, so the text must outlive every line taken from
    // it. Returns false once all lines are used and leaves the line as it was.
    bool Next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        size_t end = text_.find('\n', pos_);
        // The last line may lack its line end. For "a\nb" the second search finds nothing, end
        // becomes 3 and pos_ 4, so the next call returns false.
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
        // A file with CR LF line ends reads like one with LF, because the carriage return is
        // dropped here.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = end + 1;
        // Counted after a line is found, so Number() is the line last handed out, from 1, and 0
        // before the first.
        ++number_;
        return true;
    }
    long Number() const { return number_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
    long number_ = 0;
};

// The number standing at p (after blanks), which must end at a blank or the line end;
// false when there is none. Infinities and NaN parse; the caller decides.
bool NextNumber(std::string_view s, size_t& p, double& v) {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    size_t b = p;
    // from_chars does not accept a leading plus sign, so it is skipped. The sign in "+-5" stays,
    // which makes the number fail instead of reading as -5.
    if (b + 1 < s.size() && s[b] == '+' && s[b + 1] != '-') ++b;
    const auto r = std::from_chars(s.data() + b, s.data() + s.size(), v);
    // A number too large or too small for a double also sets ec, so it counts as no number.
    if (r.ec != std::errc()) return false;
    const size_t e = static_cast<size_t>(r.ptr - s.data());
    // Rejects a number with other characters stuck to it: "12abc" parses as 12 but ends at 'a',
    // not at a blank.
    if (e < s.size() && s[e] != ' ' && s[e] != '\t') return false;
    // Moves on only after a success; after a failure p stands at the start of the rejected word.
    p = e;
    return true;
}

// Carries nothing itself, since Fail puts all details into the result before throwing. ParseBlock
// catches it, so it does not reach the caller.
struct stop {};

// Reads the block line by line; a failure fills the result and throws stop.
struct blockparser {
    linereader lines;
    readresult result;
    std::string_view line;
    // Reading position in the current line. Number moves it on, so repeated calls take the values
    // of one line from left to right.
    size_t pos = 0;

    [[noreturn]] void Fail(readresult::kind what, std::string_view label, double control = 0, double stored = 0) {
        result.what = what;
        result.label = label;
        result.control = control;
        result.stored = stored;
        // At the end of the file no further line was counted, so one is added to name the first
        // absent line: a file of 12 lines gives 13.
        result.line = what == readresult::FILE_ENDS ? lines.Number() + 1 : lines.Number();
        if (what == readresult::NOT_A_NUMBER || what == readresult::OUT_OF_RANGE) result.text = std::string(line);
        throw stop{};
    }
    // Goes to the next line and starts at its beginning. Whatever was left unread of the previous
    // line, such as its closing label, is dropped.
    void Line(std::string_view label) {
        if (!lines.Next(line)) Fail(readresult::FILE_ENDS, label);
        pos = 0;
    }
    // Returns the next number of the line or fails. NaN is refused in any case, infinity unless
    // the caller allows it, as the parameter rows do.
    double Number(std::string_view label, bool infinite = false) {
        double v = 0;
        if (!NextNumber(line, pos, v) || std::isnan(v) || (!infinite && std::isinf(v)))
            Fail(readresult::NOT_A_NUMBER, label);
        return v;
    }
    // Compares without tolerance, which suits the whole numbers it is used for: counts, codes and
    // indices.
    void Expect(std::string_view label, double control, double stored) {
        if (stored != control) Fail(readresult::MISMATCH, label, control, stored);
    }
    // A state value of the current line outside the range of its kind (kStateRanges).
    void Range(const std::string& label, std::string_view kind, double stored) {
        std::string must = StateValueFault(kind, stored);
        if (must.empty()) return;
        // Stored before Fail is called, because Fail does not set this field itself.
        result.must = std::move(must);
        result.text = std::string(line);
        Fail(readresult::OUT_OF_RANGE, label, 0, stored);
    }
};

}  // namespace

bool ParameterMatches(double stored, double control) {
    // Keeps the division below from dividing by zero.
    if (stored == 0) return control == 0;
    // The quotient below would be NaN for two equal infinities and they would never match, so
    // infinities are compared directly.
    if (std::isinf(stored) || std::isinf(control)) return stored == control;
    // The tolerance is relative because "%g" keeps six significant digits. 0.0123456789 is stored
    // as 0.0123457, which differs by about 1.7e-6 of its value and still matches.
    return std::fabs((stored - control) / stored) <= 1e-5;
}

std::string FormatBlock(const blocklayout& b) {
    // Entry 0 of runoff is the water, so four entries mean three tracers.
    const int Z = b.subbasins, T = static_cast<int>(b.runoff.size()) - 1;
    std::string out;
    size_t zones = 0;
    for (int j = 1; j <= Z; ++j) zones += static_cast<size_t>(b.maxzeit[j]);
    // Only an estimate that saves repeated growth; a longer text still fits. Two sub-basins with
    // 10 zones in all and no tracer reserve 1 * (10 * 280 + 200) + 160 + 1000 = 4160 characters.
    out.reserve(static_cast<size_t>(T + 1) * (zones * 2 * 140 + static_cast<size_t>(Z) * 100) +
                static_cast<size_t>(Z) * 80 + 1000);
    out += "[unsatzon_model]\n";
    AppendInt(out, Z);
    out += " (number of subasins)\n";
    for (int j = 1; j <= Z; ++j) {
        AppendInt(out, b.codes[j]);
        out += '\t';
    }
    out += "(code)\n";
    for (int i = 0; i < kParameterRows; ++i) {
        for (int j = 1; j <= Z; ++j) {
            AppendG(out, b.parameters[static_cast<size_t>(i)][j]);
            out += ' ';
        }
        out += kParameterTexts[i];
    }
    AppendInt(out, T);
    out += " (number of tracers)\n";
    for (int t = 0; t <= T; ++t) {
        const runoffstate& s = b.runoff[static_cast<size_t>(t)];
        AppendInt(out, t);
        out += " (0=runoff, 1...9 = tracers)\n";
        for (int j = 1; j <= Z; ++j) {
            const int m = static_cast<int>(b.maxzeit[j]);
            AppendInt(out, j);
            out += ' ';
            AppendInt(out, m);
            out += " (zone ";
            AppendInt(out, j);
            out += " and maxzeit)\n";
            const std::vector<flowzone>& qd = s.direct->basins[static_cast<size_t>(j)];
            const std::vector<flowzone>& qi = s.inter->basins[static_cast<size_t>(j)];
            // Zone 0 is not stored. The direct-runoff and interflow records of one zone follow
            // each other line by line, and ParseBlock expects that alternation.
            for (int k = 1; k <= m; ++k) {
                AppendZone(out, qd[static_cast<size_t>(k)], "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
                AppendZone(out, qi[static_cast<size_t>(k)], "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
            }
            // The direct-runoff outflow comes first and the interflow outflow second, each on its
            // own line after the zones of the sub-basin.
            for (int kind = 0; kind < 2; ++kind) {
                AppendExact(out, (kind == 0 ? s.QD : s.QI)[j]);
                out += kind == 0 ? " (QDd[" : " (QIi[";
                AppendInt(out, t);
                out += "][";
                AppendInt(out, j);
                out += "])\n";
            }
        }
    }
    out += '\n';
    return out;
}

// States are filled while the lines are read, so after a failure those read earlier already hold
// the file's values. The caller must not continue with them; ReadStorageContent throws for every
// outcome but OK.
readresult ParseBlock(std::string_view file, const blocklayout& into) {
    blockparser p{linereader(file), {}, {}, 0};
    const int Z = into.subbasins, T = static_cast<int>(into.runoff.size()) - 1;
    try {
        // Lines before the head are skipped but counted by the same reader, so reported line
        // numbers refer to the whole file.
        bool found = false;
        while (!found && p.lines.Next(p.line)) found = p.line.find("unsatzon_model") != std::string_view::npos;
        if (!found) {
            p.result.what = readresult::NO_BLOCK;
            return p.result;
        }
        p.Line("number of subbasins");
        p.Expect("number of subbasins", Z, p.Number("number of subbasins"));
        p.Line("subbasin code");
        // All codes stand on one line, so Line is called once and each Number call continues where
        // the last one stopped.
        for (int j = 1; j <= Z; ++j) p.Expect("subbasin code", into.codes[j], p.Number("subbasin code"));
        for (int i = 0; i < kParameterRows; ++i) {
            const char* label = kParameterLabels[i];
            p.Line(label);
            for (int j = 1; j <= Z; ++j) {
                const double c = into.parameters[static_cast<size_t>(i)][j];
                // Infinity is let through here because ParameterMatches compares infinities
                // itself.
                const double s = p.Number(label, true);
                if (!ParameterMatches(s, c)) p.Fail(readresult::MISMATCH, label, c, s);
            }
        }
        p.Line("number of tracers");
        p.Expect("number of tracers", T, p.Number("number of tracers"));
        for (int t = 0; t <= T; ++t) {
            const runoffstate& s = into.runoff[static_cast<size_t>(t)];
            p.Line("actual tracers(0=runoff)");
            p.Expect("actual tracers(0=runoff)", t, p.Number("actual tracers(0=runoff)"));
            for (int j = 1; j <= Z; ++j) {
                p.Line("actual zone");
                p.Expect("actual zone", j, p.Number("actual zone"));
                p.Expect("maxzeit of actual subbasin", into.maxzeit[j], p.Number("maxzeit of actual subbasin"));
                // The file's count was just found equal to the run's, so the loop reads exactly
                // the record pairs stored. The zone vectors must already have entries up to index
                // m, as nothing is resized here.
                const int m = static_cast<int>(into.maxzeit[j]);
                std::vector<flowzone>& qd = s.direct->basins[static_cast<size_t>(j)];
                std::vector<flowzone>& qi = s.inter->basins[static_cast<size_t>(j)];
                for (int k = 1; k <= m; ++k) {
                    for (int kind = 0; kind < 2; ++kind) {
                        const char* label = kind == 0 ? "number of fields for zonal statistics QD"
                                                      : "number of fields for zonal statistics QI";
                        p.Line(label);
                        double v[5];
                        int count = 0;
                        while (count < 5 && NextNumber(p.line, p.pos, v[count]) && std::isfinite(v[count])) ++count;
                        // The counts take the place of the two values in the message: a record
                        // with only three usable numbers is reported as 5 expected and 3 found.
                        if (count < 5) p.Fail(readresult::MISMATCH, label, 5, count);
                        // The water's records (tracers hold amounts of their own).
                        for (int q = 0; t == 0 && q < 5; ++q)
                            if (kZoneRecordKinds[q])
                                p.Range(std::string(kind == 0 ? "zoneFZT_QD." : "zoneFZT_QI.") + kZoneRecordNames[q] +
                                            " of zone " + std::to_string(k) + " of sub-basin " + std::to_string(j),
                                        kZoneRecordKinds[q], v[q]);
                        (kind == 0 ? qd : qi)[static_cast<size_t>(k)] = {v[0], v[1], v[2], v[3], v[4]};
                    }
                }
                for (int kind = 0; kind < 2; ++kind) {
                    const std::string label = std::string(kind == 0 ? "QDd[" : "QIi[") + std::to_string(t) + "][" +
                                              std::to_string(j) + "]";
                    p.Line(label);
                    const double v = p.Number(label);
                    if (t == 0) p.Range(label, "linear storage outflow", v);
                    (kind == 0 ? s.QD : s.QI)[j] = v;
                }
            }
        }
    } catch (const stop&) {
    }
    // After a stop the result holds what Fail stored; without one its kind is still the initial
    // OK.
    return p.result;
}

}  // namespace storagecontent

storagecontent::runoffstate unsatzonmodellklasse::TracerRunoffState(int tracer) {
    // Tracer t's travel-time zone records and storage outflows.
    soiltracer& tr = soilTracers.at(static_cast<size_t>(tracer));
    storagecontent::runoffstate s;
    s.direct = &tr.zonesQD;
    s.inter = &tr.zonesQI;
    // Points into the exchange arrays, which must be allocated by now. The pointer is good only
    // until they are allocated again or released.
    s.QD = exchange.QD.rows()[tracer];
    s.QI = exchange.QI.rows()[tracer];
    return s;
}

// Serves writing and reading alike. It holds pointers to the module's own arrays and copies no
// values, so what ParseBlock stores through it lands directly in the running model.
storagecontent::blocklayout unsatzonmodellklasse::StorageLayout() {
    storagecontent::blocklayout b;
    const subbasinparameters& p = subbasins;
    b.subbasins = soilZones.count;
    b.codes = p.codes.data();
    b.parameters = {p.kelsqd.data(), p.kelsqi.data(), p.channelDensity.data(), p.kelsqlat.data(),
                    p.qbReduction.data(), p.snowRunoffFraction.data()};
    b.maxzeit = maxzeit.data();
    // The water must be pushed first, because the position in runoff is the tracer number. Its
    // zones are members of the module, while those of tracers 1 and up come from soilTracers.
    b.runoff.push_back({&zonesQD, &zonesQI, exchange.QD.rows()[0], exchange.QI.rows()[0]});
    for (int t = 1; t <= tracerCount; ++t) b.runoff.push_back(TracerRunoffState(t));
    return b;
}

void unsatzonmodellklasse::WriteStorageContent(bool append) {
    // Nothing to keep before the tracer set-up made the zones and runoff arrays.
    if (exchange.QD.empty() || zonesQD.basins.size() != static_cast<size_t>(soilZones.count) + 1) return;
    const std::string path = OutputPath(config.storageFileName);
    // The hand-over block follows the soil block in the same text, so both are written by one
    // call.
    const std::string block = storagecontent::FormatBlock(StorageLayout()) + FormatHandoverBlock();
    std::FILE* f = OpenStateBlock(path, append, std::string("[").append(ModuleName).append("]"), msg);
    if (!f) return;
    WriteStateBlock(f, path, std::string("[").append(ModuleName).append("]"), block, msg);
}

// Does not return: it reports both values and throws 71.
void unsatzonmodellklasse::StorageMismatchError(const std::string& label, double control, double stored) {
    *msg << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   " << control
         << "\nbut value in storage file is: " << stored << "\nPluvo throws..." << "[end-entry]";
    throw 71;
}

void unsatzonmodellklasse::ReadStorageContent() {
    const std::string path = InputPath(config.storageFileName);
    // Opened in binary so the text arrives unchanged on every platform; linereader removes
    // carriage returns itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *msg << "FATAL: error opening storage content file " << path << "[end-entry]";
        // 64 stands for a file that cannot be opened, 71 for one whose content does not fit.
        throw 64;
    }
    NoteStateInputFile(path);
    std::ostringstream text;
    text << in.rdbuf();
    // Must stay alive during ParseBlock, which works on views into it. The result keeps its own
    // copies of label and line.
    const std::string file = text.str();
    using storagecontent::readresult;
    const readresult r = storagecontent::ParseBlock(file, StorageLayout());
    switch (r.what) {
    case readresult::OK:
        return;
    case readresult::NO_BLOCK:
        *msg << "FATAL: error locking for the section [unsatzon_model] in " << path << "[end-entry]";
        throw 71;
    case readresult::MISMATCH:
        *msg << "--> storage content file " << path << ", line " << r.line << "[end-entry]";
        // Ends this case by throwing, which is why no break follows. If it ever returned, control
        // would fall into the next case.
        StorageMismatchError(r.label, r.control, r.stored);
    case readresult::NOT_A_NUMBER:
        *msg << "FATAL: error in storage file content reading " << r.label << " in " << path << ", line " << r.line
             << ": no finite number where one is expected in \"" << r.text.substr(0, 200)
             << (r.text.size() > 200 ? "...\"" : "\"") << "[end-entry]";
        throw 71;
    case readresult::OUT_OF_RANGE:
        *msg << "FATAL: error in storage file content reading [unsatzon_model] of " << path << ", line " << r.line
             << ": " << r.label << " is " << gridfile::ExactText(r.stored) << "; it must be " << r.must << ": \""
             << r.text.substr(0, 200) << (r.text.size() > 200 ? "...\"" : "\"") << "[end-entry]";
        throw 71;
    case readresult::FILE_ENDS:
        *msg << "FATAL: error in storage file content reading " << r.label << " in " << path
             << ": the file ends before line " << r.line << ", inside the block [unsatzon_model]" << "[end-entry]";
        throw 71;
    }
}
