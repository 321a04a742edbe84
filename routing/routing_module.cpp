// River routing: descriptions' inflows and table files, the module's coupling
// operations, InitRouting, the module step with the observed comparison, release.
#include "routing/routing_module.h"

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "framework/gridfile_io.h"
#include "framework/sigint_guard.h"
#include "framework/output_files.h"
#include "framework/value_ranges.h"

namespace {

// Allowed range of an inflow's water from outside the basin: a negative inflow would
// empty its channel; the bound is far above the largest river.
constexpr valuerange kInflowRate{"inflow", 0, 1e6, false, false, "m3/s"};

// Minutes of a date from 1 January 1970; hour 24 is hour 0 of the next day.
long long MinutesOf(long year, long month, long day, long hour) {
    return DaysFromCivil(year, month, day) * 1440 + hour * 60;
}

// The date of a minute count of MinutesOf, hour 24 for midnight as daily rows write it.
void DateOfMinutes(long long minutes, long& year, long& month, long& day, long& hour) {
    long long days = minutes / 1440;
    long long rest = minutes % 1440;
    // Division truncates toward zero, so a minute count before 1970 leaves a negative rest. For
    // -60 the division gives days 0 and rest -60, which becomes rest 1380 and days -1, that is 23
    // h on 31 December 1969.
    if (rest < 0) rest += 1440, --days;
    hour = static_cast<long>(rest / 60);
    // Midnight belongs to the day it ends: 1440 minutes give days 1 and rest 0, which becomes hour
    // 24 of day 0, 1 January 1970. MinutesOf turns that date back into 1440.
    if (hour == 0) hour = 24, --days;
    CivilFromDays(days, year, month, day);
}

}  // namespace

// ================================================================ routingclass

routingclass::routingclass(messagestream* m, int num, int outletCode, int outletIndex, double area, double factor,
                           int S, int tracers)
    : msg(m), number(num) {
    desc.outlet = outletIndex;
    desc.outletCode = outletCode;
    desc.area = area;
    desc.factorTG = factor;
    desc.S = S;
    desc.tracers = tracers;
    // Slot 0 of channels, valuesAsRead and inflows is a placeholder, so real entries count from 1
    // and an index equals the number used in the messages. Loops over these vectors therefore
    // start at 1.
    desc.channels.resize(1);
    valuesAsRead.resize(1);
    inflows.resize(1);
    desc.AllocateOutflow();
}

// Fills one routingchannel, has BuildChannelTable compute its table and appends it to the
// description only when that returned an empty text. A refused channel ends in the message and
// throw 17 before it reaches desc.channels.
void routingclass::SetChannelParams(routingnetwork& net, channelkind kind, int sourceCode, int source,
                                    const std::vector<int>& memberCodes, const std::vector<int>& members,
                                    const double values[10], const wqladder& ladder, int inflowMode) {
    routingchannel ch;
    ch.kind = kind;
    ch.sourceCode = sourceCode;
    ch.source = source;
    ch.memberCodes = memberCodes;
    ch.members = members;
    ch.inflowMode = inflowMode;
    ch.params = ChannelParamsFromValues(values);
    // Stores the parameters as they came from the control file, before BuildChannelTable is handed
    // ch.params. The entry gets the same index as the channel appended below, since both vectors
    // start with one placeholder.
    valuesAsRead.push_back(ch.params);
    const std::string why = BuildChannelTable(ch.params, ladder, desc.S, net.dt, kind != CHANNEL_ZL, desc.factorTG,
                                              desc.tracers, ch.table);
    // The channel is not appended yet, so its number is one above the present count.
    const int c = desc.ChannelCount() + 1;
    if (!why.empty()) {
        *msg << "FATAL: error in control file, channel " << c << " (" << (kind == CHANNEL_ZL ? "inflow " : "sub-basin ")
             << sourceCode << ") of TG " << desc.outletCode << ": " << why << where << "[end-entry]";
        throw 17;
    }
    desc.channels.push_back(std::move(ch));
}

// Sets up one inflow and its start values. A constant inflow only stores its value; one with a
// table file also opens the file, skips to startRow, searches the start date and leaves the reader
// on that row, where ReadInflows takes over.
void routingclass::SetInflowParams(int inflowNumber, int mode, const std::string& file, long startRow,
                                   double constant, int column, long startYear, long startMonth, long startDay,
                                   long startHour) {
    inflow in;
    in.number = inflowNumber;
    in.mode = mode;
    in.column = column;
    in.file = file;
    // Slot 0 holds the water in m3/s, slots 1 to tracers the tracer values. Everything starts at
    // 0, so a constant inflow brings its water with tracer values of 0.
    in.setupValue.assign(desc.tracers + 1, 0.0);
    const int k = static_cast<int>(inflows.size());
    if (mode == INFLOW_CONSTANT) in.setupValue[0] = constant;
    if (mode == INFLOW_EXTERN) {
        in.reader = std::make_unique<timeseriesbuffer>();
        timeseriesbuffer& r = *in.reader;
        int headers = 0;
        try {
            headers = r.Open(file, 100000);
        } catch (int) {
            *msg << "FATAL: error analysing " << file << " for inflow " << k << ": the first data line holds no date"
                 << "[end-entry]";
            throw 38;
        }
        if (r.State() == timeseriesbuffer::OPEN_FAILED) {
            *msg << "FATAL: error opening " << file << " for inflow " << k << "[end-entry]";
            throw 37;
        }
        r.SetCursor(-1);
        // count is the number of file rows already passed, header rows included. With 5 headers
        // and startRow 8 the loop calls Next() twice, for rows 6 and 7, and the date search below
        // begins with row 8. A startRow within or directly after the headers skips nothing.
        long count = headers;
        while (count < startRow - 1) {
            r.Next();
            if (r.State() == timeseriesbuffer::PAST_END) {
                *msg << "FATAL: error searching in " << file << " for row " << startRow << "\nactual reached row: "
                     << count - 1 << "[end-entry]";
                throw 38;
            }
            ++count;
        }
        // The search goes forward only, so a start date that stands above startRow is not found
        // and ends in throw 38. An unreadable row also ends the search, and its error text is then
        // added to the message.
        for (;;) {
            r.Next();
            if (r.State() == timeseriesbuffer::PAST_END) {
                *msg << "FATAL: starting date " << startDay << "." << startMonth << "." << startYear << ", "
                     << startHour << ". h in " << file << " not found (" << "search started at row " << startRow
                     << ")";
                if (r.ErrorLine() > 0) *msg << "; " << r.ErrorText();
                *msg << "[end-entry]";
                throw 38;
            }
            if (r.AtDate(startYear, startMonth, startDay, startHour)) break;
        }
        // Column numbers count the four date columns, so column 5 is value 0. The last value read
        // below has index column - 5 + tracers, hence the limit: column 5 with 2 tracers reads
        // values 0, 1 and 2 and needs 3 value columns.
        if (r.Columns() < column - 4 + desc.tracers) {
            *msg << "FATAL: there is not the required number of columns in " << file << " for reading ZL[" << k
                 << "] and the follwoing " << desc.tracers << " tracer values starting from column " << column
                 << ": " << r.ColumnsText() << "[end-entry]";
            throw 38;
        }
        for (int t = 0; t <= desc.tracers; ++t) {
            const double v = r.GetValue(column - 5 + t);
            // Values of -9998 and below mark missing data and count as 0. This comes before the
            // range check, so a missing start value passes it while any other negative inflow is
            // refused.
            in.setupValue[t] = v <= -9998 ? 0.0 : v;
        }
        if (!InRange(in.setupValue[0], kInflowRate)) {
            *msg << "FATAL: " << file << ", line " << r.CurrentLine() << ", column " << column << ": inflow "
                 << inflowNumber << ": " << RangeFaultText(kInflowRate, in.setupValue[0]) << "[end-entry]";
            throw 38;
        }
    }
    inflows.push_back(std::move(in));
}

// Writes the current row of each table file into the flow field and moves on to the next row. It
// must run exactly once a time step, because the row's date has to equal the step's date. Constant
// inflows are skipped: InitRouting has put their values into the flow field.
void routingclass::ReadInflows(routingnetwork& net, long year, long month, long day, long hour) {
    for (int k = 1; k < static_cast<int>(inflows.size()); ++k) {
        inflow& in = inflows[k];
        if (in.mode != INFLOW_EXTERN || !in.reader) continue;
        timeseriesbuffer& r = *in.reader;
        // This state was reached by the Next() that closed the previous step. Testing it here
        // rather than there lets a file end exactly with the last step of the run; only a further
        // step that needs a row fails.
        if (r.State() == timeseriesbuffer::PAST_END) {
            *msg << "FATAL: error reading from " << in.file << " (or from its buffer) for inflow " << in.number;
            // A row that cannot be read is named as such, not as the end of the file.
            if (r.ErrorLine() > 0) *msg << ": " << r.ErrorText();
            else *msg << "\nreached end of file!";
            *msg << "[end-entry]";
            throw 39;
        }
        int y, mo, d, h;
        r.GetCalendarDate(&y, &mo, &d, &h);
        if (y != year || mo != month || d != day || h != hour) {
            *msg << "FATAL: error comparing dates in " << in.file << " (line " << r.CurrentLine() << "):\n     read: "
                 << y << "." << mo << "." << d << ", " << h << ". h,\nshould be: " << year << "." << month << "."
                 << day << ", " << hour << ". h.\n" << "[end-entry]";
            throw 36;
        }
        // The flow field holds the sub-basins at 1 to net.n and the inflows behind them: with 12
        // sub-basins, inflow 3 is entry 15.
        const int x = net.n + in.number;
        const double area = desc.channels[in.channel].params.area;
        const double w = r.GetValue(in.column - 5);
        // Missing values are let through here and become 0 below. Any other value outside the
        // range stops the run, so no negative water reaches the channel.
        if (w > -9998 && !InRange(w, kInflowRate)) {
            *msg << "FATAL: " << in.file << ", line " << r.CurrentLine() << ", column " << in.column << ": inflow "
                 << in.number << " on " << day << "." << month << "." << year << ", " << hour
                 << " h: " << RangeFaultText(kInflowRate, w) << " (missing values are -9999)" << "[end-entry]";
            throw 39;
        }
        // Water is stored in mm over the area of the channel the inflow enters, so in.channel must
        // be set before the first step. Tracer values are stored without conversion.
        net.flows.f(0, x) = M3sToMm(w <= -9998 ? 0.0 : w, area, net.dt);
        for (int t = 1; t <= desc.tracers; ++t) {
            const double v = r.GetValue(in.column - 5 + t);
            net.flows.f(t, x) = v <= -9998 ? 0.0 : v;
        }
        r.Next();
    }
}

// The tables go to the folder the program runs in, as the lakes' level-volume
// tables do, not to the output folder.
void routingclass::WriteWQTables(const routingnetwork& net, const std::vector<int>& codeOfIndex) const {
    wqladder ladder;
    for (int c = 1; c <= desc.ChannelCount(); ++c) {
        const routingchannel& ch = desc.channels[c];
        // Inflow channels are named by their source code, all others by their source index, padded
        // to three digits: code 7 gives wq_tabZL.007, index 12 gives wq_table.012.
        char name[64];
        if (ch.kind == CHANNEL_ZL)
            std::snprintf(name, sizeof name, "wq_tabZL.%.3d", ch.sourceCode);
        else
            std::snprintf(name, sizeof name, "wq_table.%.3d", ch.source);
        const std::string path = name;
        // One owner for every channel table: a table written twice stays one output.
        ClaimOutputFile(path, "channel table", "the channel tables of [routing_model]", msg);
        FILE* f = OpenOutputFile(path, "wt", "channel table", msg);
        if (!f) {
            // errno is saved first, because building the message can itself change it. A file that
            // cannot be opened costs only this channel's table; the loop goes on with the next
            // channel.
            const int error = errno;
            *msg << "FATAL: error opening file " << path << " (check user rights or disk space)"
                 << SystemReason(error) << "[end-entry]";
            continue;
        }
        if (ch.kind == CHANNEL_OL) {
            std::fprintf(f, "waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n",
                         ch.sourceCode, desc.outletCode);
        } else if (ch.kind == CHANNEL_ZL) {
            std::fprintf(f, "waterlevel-discharge-table for the channel of inflow %d to the outlet of subbasin %d\n",
                         ch.sourceCode, desc.outletCode);
        } else {
            std::fprintf(f, "waterlevel-discharge-table for the channel of subbasins %d", ch.sourceCode);
            const int m = static_cast<int>(ch.memberCodes.size());
            // Prints every member but the last after a comma; the last one follows "and". Source 3
            // with members 5 and 8 reads "3, 5 and 8".
            for (int j = 0; j + 1 < m; ++j) std::fprintf(f, ", %d", ch.memberCodes[j]);
            std::fprintf(f, " and %d to the outlet of subbasin %d\n", m > 0 ? ch.memberCodes[m - 1] : 0,
                         desc.outletCode);
        }
        // The ladder for the text output takes its limits from the finished table, its lowest
        // discharge and the discharge of its last row, so that the heading values belong to the
        // rows printed.
        ladder.qmin = ch.table.qmin;
        ladder.qmax = ch.table.q[ch.table.rows];
        channelparams shown = ch.params;
        WriteChannelTableText(f, shown, ladder, ch.table);
        std::fclose(f);
    }
}

// Writes out the buffered results of abstractions and reservoirs, then frees them and the inflow
// readers. The log entry stays open while the elements are listed, so faults are gathered in one
// text and printed after it is closed.
void routingclass::ReleaseModule() {
    *msg << " free memory TG " << desc.outletCode;
    for (int c = 1; c <= desc.ChannelCount(); ++c) {
        const routingchannel& ch = desc.channels[c];
        if (ch.kind == CHANNEL_ZL) {
            *msg << ", (only ZL's)";
            continue;
        }
        *msg << ", OL " << c << " (Subb. " << ch.sourceCode;
        for (int m : ch.memberCodes) *msg << ", " << m;
        *msg << ")";
    }
    *msg << ", --> ZLs...";
    for (size_t k = 1; k < inflows.size(); ++k) *msg << " " << inflows[k].number << ",";
    std::string failed;
    // Catches a failed write per element, so that one full disk or bad path does not keep the
    // remaining elements from being flushed and released.
    auto flush = [&](auto& element) {
        try {
            element.FlushToDisk();
        } catch (const rulefault& f) {
            failed += f.message + "\n";
        }
    };
    *msg << ", --> ALs...";
    for (size_t a = 1; a < abstractions.size(); ++a) {
        flush(abstractions[a]);
        if (abstractions[a].missingValues > 0)
            failed += "WARNING: abstraction AL " + std::to_string(abstractions[a].number) + ": " +
                      std::to_string(abstractions[a].missingValues) + " missing values took nothing\n";
        *msg << " " << abstractions[a].number << ",";
        if (abstractions[a].reader) abstractions[a].reader->FreeBuffer();
    }
    *msg << ", --> SPs...";
    for (size_t r = 1; r < reservoirs.size(); ++r) {
        flush(reservoirs[r]);
        *msg << " " << r << " ";
    }
    *msg << " Rest..." << " ok" << "[end-entry]";
    if (!failed.empty()) *msg << failed << "(the last result rows are lost)" << where << "[end-entry]";
    abstractions.clear();
    reservoirs.clear();
    // Only the readers go; the inflow records stay in place. ReadInflows tests in.reader for this
    // reason and skips an inflow without one.
    for (auto& in : inflows)
        if (in.reader) {
            in.reader->FreeBuffer();
            in.reader.reset();
        }
}

// ================================================================ abflussmodellklasse

abflussmodellklasse::~abflussmodellklasse() {
    // ReleaseModule frees the same matrix and sets the pointer to null, so this acts only when
    // that call did not happen. The bounds must be the same as in that call.
    if (precOnLakes) free_matrix(precOnLakes, firstRow, lastRow, 1, ncols);
}

// Keeps the caller's pointer without copying the values: InitRouting and each RunTimeStep read
// q[t][x], with t = 0 for runoff, 1 to tracerCount for tracers and x from 1 to net.n. The arrays
// must therefore outlive the run. InitRouting also calls it with null to raise error 43.
void abflussmodellklasse::SetQgArrays(double** q) {
    if (!IsOn()) return;
    if (!q) {
        *msg << "FATAL: No valid discharges for discharge routing!\nYou have to run the model including at least "
                "precipitation interpolation and soil model\nif discharges are wished."
             << "[end-entry]";
        throw 43;
    }
    qg = q;
}

void abflussmodellklasse::InitLakeModel(int interceptionBeforeSnow) {
    if (!IsOn() || lakeSwitch == 0 || !lakeCodes) return;
    // The grids are tried from the last process the water passes to the first. With interception
    // before snow the outflow of the snow cover comes first, otherwise the throughfall;
    // precipitation is the fallback in both orders.
    const char* order[2][3] = {{"throughfall0", "snowcover_outflow", "precipitation"},
                               {"snowcover_outflow", "throughfall0", "precipitation"}};
    // Stays null when none of the three grids exists, and RunTimeStep then leaves the
    // precipitation on lakes unchanged.
    waterInput = nullptr;
    for (const char* id : order[interceptionBeforeSnow ? 1 : 0])
        if ((waterInput = Grid(id, false))) break;
    long cells = 0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zoneGrid && zoneGrid[r] && zoneGrid[r][c] != nodata && lakeCodes[r] && lakeCodes[r][c] > nodata)
                ++cells;
    *msg << "DEBUG: lakeCellsPerMPIRank[0] " << cells << "[end-entry]";
}

void abflussmodellklasse::SetIrrigationDemand(irrigationdemand* records) {
    if (IsOn()) net.demand = records;
}

void abflussmodellklasse::SetRiverflowTable(riverflowrecord* t) {
    if (!IsOn()) return;
    net.riverflow = t;
    // The flag true marks this first filling at handover; RunTimeStep calls the same method with
    // false after routing each description.
    for (int d = 1; d <= Descriptions(); ++d) descriptions[d]->desc.UpdateRiverflowTable(net, true, d);
}

void abflussmodellklasse::SetRoutedDischargeUnit(int unit) {
    if (IsOn()) routedUnit = unit;
}

// Returns three rows: the routing order, the downstream index and the description of each outlet.
// They point into this object's vectors, so they become invalid as soon as one of those vectors is
// resized or the object goes away.
int** abflussmodellklasse::GetRoutingTarget() {
    if (!IsOn()) return nullptr;
    targetPointers = {routingOrder.data(), downstream.data(), descriptionOfOutlet.data()};
    return targetPointers.data();
}

// Row 0 is net.fraction and row 1 net.factor. Both are the live arrays, not copies, so a caller
// that writes to them changes the routing.
double** abflussmodellklasse::GetAbfrel() {
    if (!IsOn()) return nullptr;
    abfrelPointers = {net.fraction.data(), net.factor.data()};
    return abfrelPointers.data();
}

// The pointer list is rebuilt on each call, so the list from an earlier call must not be used
// after a new one. The values behind the pointers belong to net.
double** abflussmodellklasse::GetMaxirrig() {
    if (!IsOn()) return nullptr;
    maxirrigPointers.clear();
    for (auto& v : net.maxirrig) maxirrigPointers.push_back(v.data());
    return maxirrigPointers.data();
}

double** abflussmodellklasse::GetMaxirrigFromReservoirs() {
    if (!IsOn()) return nullptr;
    maxirrigResPointers.clear();
    for (auto& v : net.maxirrigFromReservoirs) maxirrigResPointers.push_back(v.data());
    return maxirrigResPointers.data();
}

// Converts the observed row of the present step, observed[10], to mm per sub-basin. Entries
// without a column or a valid value stay ROUTING_NODATA. It must run before AdvanceObserved, which
// moves the next step's row into place 10.
void abflussmodellklasse::UpdateObservedMm() {
    std::fill(observedMm.begin(), observedMm.end(), ROUTING_NODATA);
    if (!replaceObserved || observed.empty()) return;
    for (int i = 1; i <= net.n; ++i) {
        const int c = observedColumn[i];
        if (c <= 0 || c >= static_cast<int>(observed[10].size())) continue;
        const double o = observed[10][c];
        // Written as a negated comparison so that NaN is rejected along with the missing-value
        // mark.
        if (!(o > ROUTING_NODATA)) continue;
        if (routedUnit == 1) {
            // m3/s to mm over the sub-basin: the inverse of the routed-discharge conversion.
            const double d = net.fraction[0] * net.fraction[i] * 16.6666667 / net.dt;
            // One mm over 1 km2 is 1000 m3, and spread over a step of dt minutes that is 16.667 /
            // dt m3/s. With fraction[0] = 600, fraction[i] = 0.1 and dt = 1440, d is 0.694, so
            // 1.389 m3/s become 2 mm. An outlet is then multiplied by its factor, because
            // RoutedValue divides by it.
            const double f = descriptionOfOutlet[i] ? net.factor[i] : 1.0;
            observedMm[i] = d > 0 ? o / d * f : ROUTING_NODATA;
        } else {
            observedMm[i] = o;
        }
    }
}

// Fills the flow field from the first runoff, connects descriptions and abstractions to it, sets
// the channel storages and then routes the same runoff repeatedly until the channels have settled.
// RunTimeStep calls it at the first step, because the runoff arrays are not there earlier.
void abflussmodellklasse::InitRouting() {
    if (!IsOn()) return;
    if (!qg) SetQgArrays(nullptr);
    flowfield& fl = net.flows;
    const int n = net.n, entries = n + inflowCount;
    for (int t = 0; t <= tracerCount; ++t) {
        for (int x = 1; x <= n; ++x) fl.f(t, x) = qg[t][x];
        for (int x = n + 1; x <= entries; ++x) fl.f(t, x) = 0;
    }
    UpdateObservedMm();
    for (int d = 1; d <= Descriptions(); ++d) {
        routingclass& rc = *descriptions[d];
        for (size_t k = 1; k < rc.inflows.size(); ++k) {
            const auto& in = rc.inflows[k];
            const double area = rc.desc.channels[in.channel].params.area;
            fl.f(0, n + in.number) = M3sToMm(in.setupValue[0], area, net.dt);
            for (int t = 1; t <= tracerCount; ++t) fl.f(t, n + in.number) = in.setupValue[t];
        }
        rc.desc.ConnectFlowArrays(net);
    }
    // Copies each entry's step value to all S places of g. It runs once before the storages are
    // initialized and again before each settling pass, so that each pass starts from the unrouted
    // values.
    auto refillG = [&] {
        for (int t = 0; t <= tracerCount; ++t)
            for (int x = 1; x <= entries; ++x)
                for (int s = 1; s <= S; ++s) fl.g(t, s, x) = fl.f(t, x);
    };
    refillG();
    ConnectAbstractions();
    for (int d = 1; d <= Descriptions(); ++d) descriptions[d]->desc.InitChannelStorages(net);

    double T = 0;
    // The times are summed over all descriptions, as if they lay one behind the other, which is
    // the longest way water can take. T is in hours and dt in minutes: 5.5 h at dt 60 give 6 runs,
    // at dt 1440 the single run that is the minimum.
    for (int d = 1; d <= Descriptions(); ++d) T += descriptions[d]->desc.LongestLowFlowTravelTime();
    const long runs = std::max(1L, static_cast<long>(std::ceil(T / net.dt * 60)));
    if (readgrids == 0) {
        *msg << "routing the initialization discharges (" << runs << " times)";
        flowBackup.assign(tracerCount + 1, std::vector<double>(n + 1, 0.0));
        for (long r = 0; r < runs; ++r) {
            // Routing may overwrite entries of f, so the runoff is saved before each pass and put
            // back after it. Without this a pass would start from routed discharge and water would
            // pile up from run to run.
            for (int t = 0; t <= tracerCount; ++t)
                for (int x = 1; x <= n; ++x) flowBackup[t][x] = fl.f(t, x);
            refillG();
            for (int d = 1; d <= Descriptions(); ++d) {
                // The settling passes are routed with valid set to false, and the elements get an
                // all-zero date, so they can be told from steps of the run.
                descriptions[d]->desc.RouteTimeStep(net, false);
                descriptions[d]->RouteElements(net, {0, 0, 0, 0}, net.tracerTable);
            }
            *msg << ".";
            for (int t = 0; t <= tracerCount; ++t)
                for (int x = 1; x <= n; ++x) fl.f(t, x) = flowBackup[t][x];
        }
        *msg << "[end-entry]";
    }
    // Set last: if anything above throws, the routing does not count as initialized, and
    // ReleaseModule writes no storage content.
    routingInitialized = true;
}

// Gives the runoff of sub-basin i in the output unit: mm unchanged, or m3/s when routedUnit is 1.
// With fraction[0] = 600, fraction[i] = 0.1 and dt = 1440, 2 mm become 1.389 m3/s. An outlet's mm
// refer to another area, so its value is divided by its factor.
double abflussmodellklasse::RoutedValue(int i) const {
    const double F = net.flows.F[i];
    if (routedUnit != 1) return F;
    double m = F * net.fraction[0] * net.fraction[i] * 16.6666667 / net.dt;
    if (descriptionOfOutlet[i]) m /= net.factor[i];
    return m;
}

// Stops at the first NaN or infinite value among sub-basins and inflows. It runs before the values
// are spread to g, so the message names the place where the value entered and not one downstream
// of it. stepDate must already hold the present step.
void abflussmodellklasse::RefuseNonFiniteFlows(int entries) {
    const flowfield& fl = net.flows;
    for (int t = 0; t <= tracerCount; ++t)
        for (int x = 1; x <= entries; ++x) {
            const double v = fl.F[static_cast<size_t>(t) * fl.width + x];
            if (std::isfinite(v)) continue;
            *msg << "FATAL: river routing: the " << (t == 0 ? std::string("runoff") : "tracer " + std::to_string(t) + " value")
                 << " of ";
            if (x <= net.n)
                *msg << "sub-basin " << codeOfIndex[x];
            else
                *msg << "inflow " << x - net.n;
            *msg << " on " << stepDate[2] << "." << stepDate[1] << "." << stepDate[0] << ", " << stepDate[3]
                 << " h is " << gridfile::ExactText(v)
                 << ", not a finite number; an input or parameter upstream is out of its range" << "[end-entry]";
            throw kNonFiniteRunoff;
        }
}

// Runs one step in a fixed order: fill the flow field from runoff and inflows, check it, route
// description by description, pass irrigation demand downstream, then compare with observed
// discharge and write statistics. The later parts read the routed values, so they cannot move
// ahead of the routing loop.
void abflussmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    SetDate(hour, day, month, year);
    // Copies the water input of lake cells before the IsOn() test, so lakes get it even with
    // routing switched off. Rows are limited to the overlap of the grid and firstRow to lastRow,
    // because precOnLakes is allocated for those rows only.
    if (lakeSwitch != 0 && lakeCodes && precOnLakes && waterInput)
        for (int r = std::max(1, firstRow); r <= std::min(nrows, static_cast<int>(lastRow)); ++r)
            for (int c = 1; c <= ncols; ++c)
                if (lakeCodes[r][c] > nodata) precOnLakes[r][c] = waterInput[r][c];
    if (!IsOn()) return;
    if (!omp_in_parallel()) teilmodellklasse::RunTimeStep(hour, day, month, year);
    if (!routingInitialized) InitRouting();  // fails with 43 when no runoff was handed over
    stepDate = {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour)};
    flowfield& fl = net.flows;
    const int n = net.n, entries = n + inflowCount;

    if (net.demand) {
        net.BeginIrrigationStep();
        for (int x = 1; x <= n; ++x) {
            irrigationdemand& dm = net.demand[x];
            // Turns the sum over the cells into a mean; a count of 0 means no demand. A sum of 12
            // over 4 cells gives 3. If reservoirs gave 1, the river is asked for 2; an offer of 5
            // is cut to 3 and leaves 0.
            dm.demand = dm.count > 0 ? dm.demand / dm.count : 0.0;
            // Irrigation returned the reservoir water it used, part of what its cells
            // received: never more than that. A step irrigation did not run (spin-up)
            // leaves the offer of the last step here, of which nothing was taken.
            double& fromReservoirs = net.maxirrigFromReservoirs[0][x];
            fromReservoirs = std::min(fromReservoirs, dm.demand);
            dm.demand = std::max(0.0, dm.demand - fromReservoirs);
        }
    }
    // The field is filled anew from qg in each step, since routing may have changed its entries in
    // the step before. Inflow entries are not touched here: ReadInflows writes those with a file,
    // constant ones keep the values from InitRouting.
    for (int t = 0; t <= tracerCount; ++t)
        for (int x = 1; x <= n; ++x) fl.f(t, x) = qg[t][x];
    for (int d = 1; d <= Descriptions(); ++d) descriptions[d]->ReadInflows(net, year, month, day, hour);
    RefuseNonFiniteFlows(entries);
    for (int t = 0; t <= tracerCount; ++t)
        for (int x = 1; x <= entries; ++x)
            for (int s = 1; s <= S; ++s) fl.g(t, s, x) = fl.f(t, x);
    UpdateObservedMm();
    const bool valid = month > 0;
    // The elements of a description run after its own channels and before the next description,
    // which can therefore use their result. The river flow table is updated last, so it shows the
    // state after both.
    for (int d = 1; d <= Descriptions(); ++d) {
        descriptions[d]->desc.RouteTimeStep(net, valid);
        descriptions[d]->RouteElements(net, stepDate, net.tracerTable);
        if (net.riverflow) descriptions[d]->desc.UpdateRiverflowTable(net, false, d);
    }

    // Irrigation demand along the river network.
    if (net.demand) {
        for (int p = 1; p <= n; ++p) {
            const int x = routingOrder[p];
            if (x <= 0) continue;
            const irrigationdemand& dx = net.demand[x];
            // An outlet passes on its remaining demand. Any other sub-basin passes on only a
            // shortfall, shown by a negative flow: -2 mm with fraction 0.1 and share 0.05 gives 2
            // * 0.1 / 0.05 = 4 mm over its share. A positive flow gives 0.
            double dd;
            if (descriptionOfOutlet[x])
                dd = dx.demand;
            else
                dd = dx.share > 0 ? std::max(0.0, -fl.f(0, x) * net.fraction[x] / dx.share) : 0.0;
            int hops = 0;
            // Adds the demand to each sub-basin downstream, rescaled to that one's share: 4 mm on
            // share 0.05 become 1 mm on share 0.2. The hop count ends the walk after n steps even
            // if the downstream indices formed a ring.
            for (int y = downstream[x]; y > 0 && hops < n; y = downstream[y], ++hops)
                if (net.demand[y].share > 0) net.maxirrig[0][y] += dx.share * dd / net.demand[y].share;
        }
    }

    // The comparison needs the rows still aligned with this step, so it must come before
    // AdvanceObserved shifts them.
    CompareObserved();
    AdvanceObserved(hour, day, month, year);

    if (qstat && qstat->IsOn()) {
        qstat->ResetStep();
        for (int i = 1; i <= n; ++i) qstat->AddValue(0, 0, i, RoutedValue(i), 1.0);
        qstat->CloseStepRouting(year, month, day, hour);
    }
    for (int t = 1; t < static_cast<int>(tracerStates.size()); ++t) {
        zonalstatistic* st = tracerStates[t].statistic.get();
        if (!st) continue;
        st->ResetStep();
        for (int i = 1; i <= n; ++i) st->AddValue(0, 0, i, fl.f(t, i), 1.0);
        st->CloseStep(year, month, day, hour);
    }
}

// Opens the observed-discharge file, checks its rows up to the end date, finds the start date and
// fills the window of 21 rows that comparison and replacement read. A file that cannot be opened
// only switches both off; a file with faulty rows ends the run with 203.
void abflussmodellklasse::OpenObserved() {
    observed.clear();
    int columns = 0;
    observedReader = std::make_unique<timeseriesbuffer>();
    const std::string path = InputPath(observedFile);
    timeseriesbuffer& r = *observedReader;
    auto formatError = [&](long row) {
        *msg << "FATAL: error analysing or reading " << path << " at row " << row
             << " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)"
             << "[end-entry]";
        throw 203;
    };
    int headers = 0;
    try {
        headers = r.Open(path, 1000000);
    } catch (int) {
        formatError(1);
    }
    if (r.State() == timeseriesbuffer::OPEN_FAILED) {
        // "none" (also "none.txt", in any case) names no file; a file named and not
        // found is most likely a slip.
        std::string stem = observedFile.substr(observedFile.find_last_of('/') + 1);
        stem = stem.substr(0, stem.find('.'));
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold for letters outside ASCII.
        for (char& ch : stem) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (stem == "none")
            *msg << "INFO: error opening " << path
                 << "\nRouting will be done without comparison to observed discharge data!" << "[end-entry]";
        else
            *msg << "WARNING: the observed-discharge file " << path << " named in [routing_model] of "
                 << ControlSourceName(controlFileName)
                 << " cannot be opened: routing is done without comparison to observed discharge"
                 << (replaceObserved ? " and without replacing simulated by observed discharge" : "")
                 << "[end-entry]";
        // Without a reader CompareObserved and AdvanceObserved return at once. Replacement has to
        // be switched off in this object and in net, as both keep their own flag.
        observedReader.reset();
        pastEnd = 10;
        replaceObserved = 0;
        net.replaceObserved = false;
        return;
    }
    if (r.State() == timeseriesbuffer::READ_ERROR && r.RecordCount() == 0) formatError(headers + 1);
    columns = r.Columns();
    // Every row of the run's period must read whole, as in a station file: a decimal
    // comma or a unit word would otherwise end the comparison where it stands, and
    // leave every criterion -9999.
    if (r.CheckRowsUntil(endDate[3], endDate[2], endDate[1], endDate[0]) > 0) {
        *msg << "FATAL: the observed-discharge file " << path << " (named in [routing_model] of "
             << ControlSourceName(controlFileName) << "), " << r.ErrorText() << "[end-entry]";
        throw 203;
    }
    *msg << "INFO: looking for starting date in " << path << "[end-entry]";
    // A column the file does not have becomes 0: that sub-basin is not compared, and
    // the WARNING says so rather than leaving its comparison empty without a word.
    for (int i = 1; i <= net.n; ++i)
        if (observedColumn[i] > columns) {
            *msg << "WARNING: " << ControlSourceName(controlFileName) << ", line " << observedColumnLine[i]
                 << ": the observed discharge of sub-basin " << codeOfIndex[i] << " is column " << observedColumn[i]
                 << " of " << path << ", which has " << columns
                 << " value columns: the column is set to 0, sub-basin " << codeOfIndex[i]
                 << " is not compared with observed discharge" << "[end-entry]";
            observedColumn[i] = 0;
        }
    // Row j holds the observed values shifted by j - 10 steps: row 10 is the present step, row 0
    // ten steps back and row 20 ten ahead. Column c holds value c - 1 of the file, so column 0
    // stays free to mean "no column". Zeros count as no value in CompareObserved.
    observed.assign(21, std::vector<double>(columns + 1, 0.0));
    r.SetCursor(-1);
    int lastDay = -1;
    for (;;) {
        r.Next();
        if (r.State() == timeseriesbuffer::PAST_END) {
            // Without a start date in the file pastEnd is already above 0 here, and the filling
            // loop below only counts it up past 10, so no step is compared. If an unreadable row
            // ended the search, the run stops instead.
            ++pastEnd;
            if (r.ErrorLine() > 0) formatError(r.ErrorLine());
            break;
        }
        int y, mo, d, h;
        r.GetCalendarDate(&y, &mo, &d, &h);
        // Prints a progress dot whenever the day number falls, which is once a month of rows.
        if (d < lastDay) std::printf(".");
        lastDay = d;
        if (r.AtDate(startDate[3], startDate[2], startDate[1], startDate[0])) break;
    }
    // Rows of the start date and the 10 after it: shifts 0 to +10.
    observedNextMinutes = MinutesOf(startDate[3], startDate[2], startDate[1], startDate[0]);
    // Reads up to 11 rows and leaves the reader on the row after them for AdvanceObserved. Once
    // the file ends, the missing rows are counted in pastEnd: with the start date and only 3 more
    // rows, reading row 13 sets it to 1 and rows 14 to 19 raise it to 7.
    for (int j = 10; j <= 20; ++j) {
        if (pastEnd == 0 && !ObservedRowInStep()) return;
        if (pastEnd == 0)
            for (int c = 1; c <= columns; ++c) observed[j][c] = r.GetValue(c - 1);
        if (pastEnd == 0 || j < 20) {
            if (pastEnd == 0) {
                r.Next();
                if (r.State() == timeseriesbuffer::PAST_END) ++pastEnd;
            } else {
                ++pastEnd;
            }
        }
    }
    // There are no rows from before the start, so the ten earlier shifts repeat the start date's
    // values until real rows have moved into their places.
    for (int j = 0; j < 10; ++j) observed[j] = observed[10];
    readerDate[0] = 0;
}

namespace {
// One pair of simulated and observed values into the comparison sums.
void AddPair(qualitysums& s, double m, double o) {
    // Differences are simulated minus observed: m = 3 and o = 2 add 2 to the observed sum, 4 to
    // its squares, 1 to the differences and 1 to their squares. For the logarithmic sums both
    // values arrive already as logarithms.
    s.pairs += 1;
    s.observedCount += 1;
    s.observedSum += o;
    s.squaredObservedSum += o * o;
    s.differenceSum += m - o;
    s.squaredDifferenceSum += (m - o) * (m - o);
}
}  // namespace

// Adds this step's simulated discharge to the sums for all 21 time shifts, each in a linear and a
// logarithmic form. ReleaseModule later hands these sums to WriteQualityCriteria.
void abflussmodellklasse::CompareObserved() {
    if (!observedReader || pastEnd >= 10) return;
    ++stepCounter;
    double* dv = qstat ? qstat->ObservedValues() : nullptr;
    // The thousands of the code choose what the statistic shows as observed: 2 and 4 fill a value
    // for each sub-basin, 5 and 6 only slot 1, taken from the sub-basin of the first listed output
    // code. For example 5012 / 1000 is 5.
    const int mode = qstatCode / 1000;
    for (int i = 1; i <= net.n; ++i) {
        const int c = observedColumn[i];
        if (dv) {
            const double o = c > 0 ? observed[11][c] : 0.0;
            if (mode == 2 || mode == 4)
                dv[i] = o;
            else if ((mode == 5 || mode == 6) && outputListCount > 0 && soilZones &&
                     soilZones->IndexOfCode(outputListCodes[1]) == i)
                dv[1] = o;
        }
        // The first rSquareOffset steps stay out of the sums: an offset of 10 makes step 11 the
        // first one counted. The observed values for the statistic are set above this test and so
        // are there from the first step.
        if (c <= 0 || stepCounter <= rSquareOffset) continue;
        const double m = RoutedValue(i);
        // One simulated value is paired with each shifted row. Observed values of 0, missing marks
        // and NaN fail the test and are left out, and a simulated value of 0 or less is left out
        // of the logarithmic sums only, which are undefined there.
        for (int j = 0; j < 21; ++j) {
            const double o = observed[j][c];
            if (!(o > 0)) continue;
            AddPair(linearSums->at(j, i), m, o);
            if (m > 0) AddPair(logSums->at(j, i), std::log(m), std::log(o));
        }
    }
}

// Tells whether the reader's row carries the date that is due. The due date moves on by one step
// at each call, so it must be called exactly once for each row used. Dates are compared as
// minutes, which makes 24 h of one day equal to 0 h of the next.
bool abflussmodellklasse::ObservedRowInStep() {
    timeseriesbuffer& r = *observedReader;
    int y, mo, d, h;
    r.GetCalendarDate(&y, &mo, &d, &h);
    const long long expected = observedNextMinutes;
    observedNextMinutes += static_cast<long long>(std::llround(net.dt));
    if (MinutesOf(y, mo, d, h) == expected) return true;
    const long long e = expected;
    long ey, em, ed, eh;
    DateOfMinutes(e, ey, em, ed, eh);
    *msg << "WARNING: " << r.FileName() << ", line " << r.CurrentLine() << ": the row dated " << d << "." << mo << "."
         << y << " " << h << "h stands where the row of " << ed << "." << em << "." << ey << " " << eh
         << "h is expected (one row a step of " << net.dt
         << " minutes: is a row missing or doubled?); the comparison with observed discharge stops before this row"
         << (replaceObserved ? ", and simulated discharge is no longer replaced by observed discharge" : "")
         << "[end-entry]";
    // This flag makes AdvanceObserved return at once, so the warning appears once instead of being
    // followed by a message at each step, while pastEnd = 10 ends the comparison. The simulated
    // flow is used unchanged from here on.
    observedOutOfStep = true;
    pastEnd = 10;
    replaceObserved = 0;
    net.replaceObserved = false;
    return false;
}

// Moves the window of observed rows on by one step and reads the new last row, which lies ten
// steps ahead. When the file has ended, rows of zeros move in and pastEnd counts them up to 10.
void abflussmodellklasse::AdvanceObserved(long hour, long day, long month, long year) {
    if (!observedReader || observedOutOfStep) return;
    timeseriesbuffer& r = *observedReader;
    if (pastEnd > 9) {
        *msg << "INFO: observed runoff: actual date " << day << "." << month << "." << year << " " << hour
             << "h not found (end of discharge file at " << readerDate[2] << "." << readerDate[1] << "."
             << readerDate[0] << ", " << readerDate[3] << "h)" << "[end-entry]";
    }
    // Each swap exchanges buffers without copying values. At the end the old row 0 has travelled
    // to place 20, which is why that row is cleared before it is filled.
    for (int j = 0; j < 20; ++j) observed[j].swap(observed[j + 1]);
    std::fill(observed[20].begin(), observed[20].end(), 0.0);
    if (pastEnd == 0) {
        if (!ObservedRowInStep()) return;
        for (int c = 1; c < static_cast<int>(observed[20].size()); ++c) observed[20][c] = r.GetValue(c - 1);
        // Remembers the date of the last row read, which the message above prints once the file
        // has run out.
        r.GetCalendarDate(&readerDate[0], &readerDate[1], &readerDate[2], &readerDate[3]);
        r.Next();
        if (r.State() == timeseriesbuffer::PAST_END) {
            ++pastEnd;
            if (r.ErrorLine() > 0) {
                *msg << "WARNING: " << r.FileName() << ": " << r.ErrorText()
                     << "; the comparison with observed discharge stops there"
                     << "[end-entry]";
                // An unreadable row ends the comparison with the next step. At the ordinary end of
                // the file pastEnd is only 1 here, because the rows already in the window can
                // still be compared.
                pastEnd = 10;
            } else {
                *msg << "INFO: end of discharge file reached!" << "[end-entry]";
            }
        }
    } else if (pastEnd < 10) {
        ++pastEnd;
    }
}

// Prepares the decay factor and an output statistic for each tracer. Errors do not leave this
// method as exceptions: a thrown code, or ERR_OTHER_EXCEPTION for anything else, is handed back
// through error, with 0 for success.
void abflussmodellklasse::InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                                      int descriptorCount) {
    int code = 0;
    try {
        tracerCount = count;
        if (IsOn() && count >= 1) {
            if (!table) throw static_cast<int>(ERR_OTHER_EXCEPTION);
            tracerTable = table;
            tracerStates.clear();
            tracerStates.resize(static_cast<size_t>(count) + 1);
            // Routing works on its own copy of the table, slot 0 included, so what it does to a
            // record does not reach the caller's table. The decay factor computed below must
            // therefore be written to both.
            routingTracers.assign(table, table + count + 1);
            net.tracerTable = routingTracers.data();
            const int n = net.n;
            for (int i = 1; i <= count; ++i) {
                tracerrecord& t = table[i];
                tracerstate& st = tracerStates[i];
                if (t.radioactive == 1) {
                    st.decayFactor = TracerLeftAfter(t, timeInterval);
                    t.decayFactor = routingTracers[i].decayFactor = st.decayFactor;
                }
                st.zoneAccumulators.assign(static_cast<size_t>(n) + 1, zonerecord{});
                if (soilZones)
                    for (int z = 0; z <= n && z < static_cast<int>(soilZones->records.size()); ++z) {
                        st.zoneAccumulators[z] = soilZones->records[z];
                        // Codes and other zone data are taken over from the soil zones, but the
                        // sums start at 0, since they belong to this tracer's own statistic.
                        st.zoneAccumulators[z].weightSum = st.zoneAccumulators[z].cellCount = 0;
                    }
                char name[1300];
                // Builds the file name from the path, at most 3 characters of the tracer name, at
                // most 5 of the module name, a dot and at most 3 of the extension. Tracers whose
                // names share the first 3 characters, as "nitrate" and "nitrite" do, differ only
                // by path or extension.
                std::snprintf(name, sizeof name, "%s%.3s%.5s.%.3s", t.path.c_str(), t.name.c_str(), ModuleName,
                              t.statext.c_str());
                st.statisticFileName = name;
                int e = 0;
                st.statistic = std::make_unique<zonalstatistic>(
                    &e, msg, descriptors, descriptorCount, nullptr, nrows, ncols, st.zoneAccumulators.data(), n,
                    t.statcode, 99, st.statisticFileName, outputDirectory.empty() ? nullptr : outputDirectory.c_str(),
                    outputListCount, outputListCodes.empty() ? nullptr : outputListCodes.data());
                if (e != 0) throw e;
                char title[1201];
                std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", i, t.name.c_str());
                st.statistic->WriteHeader(title, ModuleName, descriptors, descriptorCount);
            }
        }
    } catch (int c) {
        code = c;
    } catch (...) {
        code = ERR_OTHER_EXCEPTION;
    }
    if (error) *error = code;
}

// Finishes all tracer statistics before it reports an error, so one failure does not leave the
// others open. The pointer in net is cleared before the table it points to is destroyed.
void abflussmodellklasse::ReleaseTracers() {
    int firstError = 0;
    for (size_t i = 1; i < tracerStates.size(); ++i) {
        tracerstate& st = tracerStates[i];
        FinishStatistic(st.statistic, firstError);
    }
    tracerStates.clear();
    net.tracerTable = nullptr;
    routingTracers.clear();
    if (firstError) throw firstError;
}

void abflussmodellklasse::FlushOutputBuffers() {
    if (!IsOn()) return;
    if (qstat) qstat->FlushBuffer();
    for (size_t i = 1; i < tracerStates.size(); ++i)
        if (tracerStates[i].statistic) tracerStates[i].statistic->FlushBuffer();
    for (int d = 1; d <= Descriptions(); ++d) descriptions[d]->FlushResultBuffers();
}

// Ends the module in the order its data depend on each other: storage content and owed irrigation
// are written while the descriptions still exist, the quality criteria while qstat is open, and
// only then are statistics, tracers and descriptions released. The base class comes last.
void abflussmodellklasse::ReleaseModule() {
    if (IsOn()) {
        if (routingInitialized) WriteStorageContent();
        // Irrigation the river could not yet give back by the run's end was water the
        // fields received ahead of the river: say so, as a balance over the run counts it.
        std::string owedText;
        // Amounts up to 1e-9 mm are taken as rounding remains and not reported.
        for (size_t x = 1; x < net.irrigationOwed.size(); ++x)
            if (net.irrigationOwed[x] > 1e-9) {
                const bool outlet = x < descriptionOfOutlet.size() && descriptionOfOutlet[x];
                owedText += (owedText.empty() ? "" : ", ") + std::string("sub-basin index ") + std::to_string(x) +
                            ": " + ValueText(net.irrigationOwed[x]) +
                            (outlet ? " mm of its routing description" : " mm of its own flow");
            }
        if (!owedText.empty())
            *msg << "WARNING: at the end of the run the river still owes irrigation water it could not give ("
                 << owedText << "); the fields received it ahead of the river, and a balance of the run counts "
                 << "it (block [routing_irrigation] of the storage content file)" << "[end-entry]";
        // Only the process of rank 0 writes the criteria, so a parallel run produces them once.
        // This needs qstat and therefore stands before its Finish().
        if (initialized && observedReader && processRank == 0 && qstat && linearSums)
            qstat->WriteQualityCriteria(*linearSums, *logSums);
        if (observedReader) {
            observedReader->FreeBuffer();
            observedReader.reset();
        }
        if (qstat) {
            qstat->Finish();
            qstat.reset();
        }
        ReleaseTracers();
        for (int d = 1; d <= Descriptions(); ++d) descriptions[d]->ReleaseModule();
        descriptions.clear();
    }
    // This stands outside the IsOn() block, as the lake grid can exist without routing. The grid
    // is released from the table before its memory is freed, and the null pointer keeps the
    // destructor from freeing it again.
    if (precOnLakesIndex > 0 && precOnLakesIndex <= GRIDTABLE_LAST && precOnLakes) {
        ReleaseGrid(precOnLakesIndex);
        free_matrix(precOnLakes, firstRow, lastRow, 1, ncols);
        precOnLakes = nullptr;
        precOnLakesIndex = 0;
    }
    teilmodellklasse::ReleaseModule();
}
