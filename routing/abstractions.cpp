/*
 * Works out how much water an abstraction takes in a step and records the results. ReadParams must
 * come first: it sets the mode, bounds, series and file name that the other methods branch on. The
 * rule table and the connection fields are not set by it and have to be filled before a rule mode
 * is evaluated. ComputeAbstraction works in mm per step, while rule tables and series values are
 * in m3/s, with Mm and M3s converting between them. CreateResultFile starts the result file,
 * StoreResultRow collects rows, and FlushToDisk appends them; it must also be called after the
 * last step, since nothing else writes the remaining rows.
 */
#include "routing/abstractions.h"
#include "framework/output_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "framework/number_parse.h"
#include "framework/value_ranges.h"

// The match is case-sensitive and covers the whole word. 0 can stand for unknown because the modes
// start at 3.
int AbstractionMode(const std::string& word) {
    const std::string w = word.substr(0, word.find(')'));
    if (w == "intern") return AL_INTERN;
    if (w == "extern") return AL_EXTERN;
    if (w == "from_file") return AL_FROM_FILE;
    if (w == "intern_with_rule") return AL_INTERN_RULE;
    if (w == "extern_with_rule") return AL_EXTERN_RULE;
    if (w == "intern_with_rule_from_reservoir") return AL_INTERN_RULE_RESERVOIR;
    return 0;
}

namespace {
// The underscore counts as part of a word, so "my_input_file" is not taken for the key
// "input_file". The cast is needed because isalnum is undefined for negative char values.
bool IsWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A unit word of millimetres: "mm", "MM", "mm/step", "millimetres", in any case.
bool MillimetreWord(const std::string& word) {
    std::string w;
    for (char c : word) w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the beginning is compared, and words shorter than the prefix simply do not match.
    return w.compare(0, 2, "mm") == 0 || w.compare(0, 6, "millim") == 0;
}
}  // namespace

// The position p moves forward through the text with each item read, so the reads below must stay
// in the order in which the items are written.
void AL_class::ReadParams(int abstractionNumber, const std::string& text, int tracerCount, double area_,
                          double factor_, double stepMin, const std::array<long, 4>& start,
                          const std::string& outputDirectory, const tracerrecord* tr,
                          std::vector<std::string>* warnings) {
    number = abstractionNumber;
    tracers = tracerCount;
    area = area_;
    factor = factor_;
    dt = stepMin;
    values.assign(tracers + 1, 0.0);
    const std::string who = " for abstraction " + std::to_string(number);
    size_t p = 0;
    auto fail44 = [&](const std::string& what) { throw rulefault{44, "FATAL: " + what + who}; };
    // Takes the next blank-separated word and cuts it at ')', while p moves behind the whole word.
    // At the end of the text it returns an empty string.
    auto word = [&]() {
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
        size_t e = p;
        while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e]))) ++e;
        std::string w = text.substr(p, e - p);
        p = e;
        return w.substr(0, w.find(')'));
    };
    // Whatever stands before the '=' is skipped unread, so labels are free text.
    auto afterEq = [&](const char* what) {
        const size_t eq = text.find('=', p);
        if (eq == std::string::npos) fail44(std::string("no '=' before the ") + what);
        p = eq + 1;
    };
    auto num = [&](const char* what) {
        const std::string w = word();
        double v = 0;
        if (!ParseFiniteNumber(w, v)) fail44(std::string("the ") + what + " \"" + w + "\" is no number");
        return v;
    };
    afterEq("mode word");
    const std::string m = word();
    mode = AbstractionMode(m);
    if (mode == 0) throw rulefault{44, "FATAL: the modus \"" + m + "\" is not supported" + who};
    // The extern modes name their result file directly after the mode word; the mode from_file
    // reads it further below, after the column.
    if (mode == AL_EXTERN || mode == AL_EXTERN_RULE) resultFile = word();
    if (mode == AL_INTERN || mode == AL_EXTERN) {
        Qmin = num("Qmin");
        fraction = num("fraction");
        Qmax = num("Qmax");
        // A negative bound or a share beyond the flow would add water to the river.
        static constexpr valuerange kQmin{"Qmin", 0, 1e9}, kFraction{"fraction", 0, 1}, kQmax{"Qmax", 0, 1e9};
        // The ranges apply to the numbers as typed, before any conversion of units.
        for (const auto& [range, v] : {std::pair{&kQmin, Qmin}, std::pair{&kFraction, fraction}, std::pair{&kQmax, Qmax}})
            if (!InRange(v, *range)) fail44(RangeFaultText(*range, v));
        // The unit word: m3/s (also written m^3/s or m3s) converts the bounds, a word
        // beginning with "mm" or "millim" in any case keeps them in mm per step. Any
        // other word (l/s, a number typed in its place) would be taken silently as mm
        // per step: it is refused.
        const std::string unit = word();
        // An opening bracket may precede the unit: "(mm/step)" arrives as "(mm/step", since word()
        // cuts the closing one, and is tested from "mm/step" on.
        const size_t unitStart = unit.find_first_not_of("([");
        if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
            unit.find("m3s") != std::string::npos) {
            // ComputeAbstraction compares both bounds with flows in mm per step. The fraction has
            // no unit and stays as it is.
            Qmin = Mm(Qmin);
            Qmax = Mm(Qmax);
        } else if (unitStart == std::string::npos) {
            if (warnings)
                warnings->push_back("WARNING: abstraction AL " + std::to_string(number) +
                                    " gives no unit word after Qmax: Qmin and Qmax are taken as mm per step "
                                    "(write m3/s or mm after them)");
        } else if (!MillimetreWord(unit.substr(unitStart))) {
            fail44("the unit word \"" + unit + "\" after Qmax is not known (m3/s, m^3/s, m3s, or mm for mm per step)");
        }
    }
    if (mode == AL_FROM_FILE) {
        size_t k = std::string::npos;
        // Searches for the key as a whole word; 10 is its length. Matches inside longer words are
        // passed over.
        for (size_t q = text.find("input_file", p); q != std::string::npos; q = text.find("input_file", q + 1))
            if ((q == 0 || !IsWord(text[q - 1])) && (q + 10 >= text.size() || !IsWord(text[q + 10]))) {
                k = q;
                break;
            }
        if (k == std::string::npos) fail44("no \"input_file\" found");
        p = k + 10;
        afterEq("input file");
        inputFile = word();
        afterEq("column");
        const double c = num("column");
        // Checked before the cast, so the int holds exactly the number that was typed.
        if (c < 0 || c != std::floor(c) || c > 1e6) fail44("the column must be a whole number from 0");
        column = static_cast<int>(c);
        afterEq("result file");
        resultFile = word();
        reader = std::make_unique<timeseriesbuffer>();
        const int h = reader->Open(inputFile, 1000000);
        if (h < 0 || reader->State() == timeseriesbuffer::OPEN_FAILED)
            throw rulefault{37, "FATAL: error opening " + inputFile + who};
        // The tracer columns directly follow the rate: column 2 with 3 tracers uses columns 2 to 5
        // and needs at least 6 value columns.
        if (column + tracers >= reader->Columns())
            throw rulefault{38, "FATAL: column " + std::to_string(column) + " (with " + std::to_string(tracers) +
                                    " tracers) is beyond the " + std::to_string(reader->Columns()) +
                                    " value columns of " + inputFile + who};
        reader->SetCursor(-1);
        // Leaves the reader on the starting date's row, because ComputeAbstraction reads the value
        // first and moves on afterwards.
        for (;;) {
            reader->Next();
            if (reader->State() == timeseriesbuffer::PAST_END || reader->State() == timeseriesbuffer::READ_ERROR)
                throw rulefault{38, "FATAL: starting date " + std::to_string(start[2]) + "." +
                                        std::to_string(start[1]) + "." + std::to_string(start[0]) + ", " +
                                        std::to_string(start[3]) + ". h in " + inputFile + " not found."};
            if (reader->AtDate(start[0], start[1], start[2], start[3])) break;
        }
    }
    if (HasResultFile()) {
        if (resultFile.empty() || resultFile.size() > 1200) fail44("no result file name");
        // The directory is put in front without a separator, so it must end with one. Names
        // starting with '/' or '~' stay as given.
        if (!outputDirectory.empty() && resultFile[0] != '/' && resultFile[0] != '~')
            resultFile = outputDirectory + resultFile;
        // A row holds 4 date values and tracers + 1 results of 8 bytes each. The buffer is limited
        // to about 2 MiB: without tracers that is 2097152 / 40 = 52428 rows.
        rowsPerBuffer = std::max<size_t>(1, 2097152 / (8 * static_cast<size_t>(tracers + 1) + 32));
    }
}

// Opening with "w" discards earlier content, so this must run before the first FlushToDisk, which
// appends.
void AL_class::CreateResultFile(const tracerrecord* tr) const {
    if (!HasResultFile()) return;
    const std::string who = " for abstraction " + std::to_string(number);
    FILE* f = OpenOutputFile(resultFile, "w", "abstraction result file");
    if (!f) {
        // The reason is fetched before the message is built, as later library calls may change
        // errno.
        const std::string reason = SystemReason(errno);
        throw rulefault{37, "FATAL: error opening " + resultFile + who + reason};
    }
    // The column header is written twice, with the line naming the abstraction between the two.
    for (int pass = 0; pass < 2; ++pass) {
        std::fputs("YY\tMM\tDD\tHH\tm^3/s", f);
        for (int k = 1; k <= tracers && tr; ++k) std::fprintf(f, "\t%s", tr[k].name.c_str());
        std::fputc('\n', f);
        if (pass == 0) std::fprintf(f, "abstraction_%d\n", number);
    }
    // Buffered output may fail only on closing, so the result of the close counts as a write error
    // too.
    if (int error = 0; !CloseOutputFile(f, &error))
        throw rulefault{37, "FATAL: error opening " + resultFile + who + SystemReason(error)};
}

// Q and the table are in m3/s, the result in mm per step. If connected, the rule rate v and the
// flow o already at the target share the cap of the date's column: cap 10, o = 7 and v = 5 give 3,
// and o = 12 gives 0.
double AL_class::InterpolateRuleTable(flowfield& F, const std::array<int, 4>& date, double Q) const {
    const columnweights w = RuleColumn(rules, date[1], date[2]);
    double v = RuleTableValue(rules, w, Q);
    if (Connected()) {
        const double o = MmToM3s(F.f(0, targetSource), convArea, dt);
        if (v + o > rules.targetCap[w.i]) v = std::max(0.0, rules.targetCap[w.i] - o);
    }
    return Mm(v);
}

// Hands over the parts of the rule and not a rate, because the rate depends on the reservoir
// volume.
innerabstraction AL_class::EvaluateRule(flowfield& F, const std::array<int, 4>& date) const {
    innerabstraction a;
    a.rules = &rules;
    a.w = RuleColumn(rules, date[1], date[2]);
    // A month of 0 counts as closed, and the short-circuit keeps such a date away from the weekday
    // calculation.
    a.open = date[1] >= 1 && RuleWindowOpen(rules, a.w.i, RuleWeekday(date[0], date[1], date[2], date[3]), date[3]);
    if (Connected()) {
        a.connected = true;
        const auto& chain = F.chain(0, targetSource);
        // A chain with fewer than two entries counts as no flow.
        a.o = chain.size() > 1 ? MmToM3s(chain[1], convArea, dt) : 0.0;
    }
    return a;
}

double AL_class::ComputeAbstraction(flowfield& F, double& P, double Q, const std::array<int, 4>& date) {
    double x = 0;
    switch (mode) {
        case AL_INTERN:
        case AL_EXTERN: {
            double B = Q - P >= Qmin ? (Q - Qmin) * fraction : 0.0;
            // Reduces the share so that Qmin stays in the river after earlier abstractions. With
            // Qmin = 2, fraction = 0.5, Q = 10 and P = 5, the share of 4 would leave 1, so B
            // becomes 3. If less than Qmin is left, B turns negative and the next line makes it 0.
            if (Qmin > Q - P - B) B = Q - P - Qmin;
            x = std::min(Qmax, std::max(0.0, B));
            break;
        }
        case AL_FROM_FILE: {
            const double v = reader->GetValue(column);
            // A missing value takes nothing in this step and leaves lastRate at its previous
            // value.
            if (v <= -9998) {
                ++missingValues;
            } else {
                lastRate = v;
                x = std::min(std::max(Q - P, 0.0), Mm(v));
            }
            // With a month of 0 the reader stays on its row, so the next step sees the same value
            // again.
            if (date[1] > 0) reader->Next();
            break;
        }
        case AL_INTERN_RULE:
        case AL_EXTERN_RULE:
        case AL_INTERN_RULE_RESERVOIR:
            // The rule sees the full flow Q; what earlier abstractions took only limits the result
            // in the next line.
            lastRate = InterpolateRuleTable(F, date, M3s(Q));
            x = std::min(std::max(Q - P, 0.0), lastRate);
            break;
        default:
            break;
    }
    // Abstractions evaluated later with the same P find only the rest of the flow.
    P += x;
    return x;
}

void AL_class::StoreResultRow(const std::array<int, 4>& date, const std::vector<double>& v) {
    if (!HasResultFile()) return;
    // Flushing before the append keeps the buffer within rowsPerBuffer rows.
    if (rows.size() >= rowsPerBuffer) FlushToDisk();
    std::vector<double> row = {static_cast<double>(date[0]), static_cast<double>(date[1]),
                               static_cast<double>(date[2]), static_cast<double>(date[3])};
    // Each row gets tracers + 1 results: values absent from v become 0 and surplus ones are
    // dropped, so the columns match the header.
    for (int k = 0; k <= tracers; ++k) row.push_back(k < static_cast<int>(v.size()) ? v[k] : 0.0);
    rows.push_back(std::move(row));
}

void AL_class::FlushToDisk() {
    if (!HasResultFile() || rows.empty()) return;
    // AppendResultRows reports failure by a non-empty text, which becomes the end of the fault
    // message.
    if (const std::string failure = AppendResultRows(resultFile, rows); !failure.empty())
        throw rulefault{65, "FATAL: error opening reservoir file " + resultFile + failure};
}
