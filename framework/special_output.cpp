// Point output: construction from "[special_output]", per-step sampling of the
// registered grids at the points, and the buffered appends of the rows.
#include "framework/special_output.h"

#include "framework/known_names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/sigint_guard.h"
#include "framework/string_utils.h"
#include "framework/output_files.h"

namespace {

// Identifiers of fluxes that accumulate over the sub-steps of a step.
const char* const kSubstepFluxes[] = {
    "baseflow",           "irrigation_amounts",  "macropore_infiltration", "groundwater_recharge",
    "Capillar_Uprise",    "Percolation",         "DirectRunoffSiltingUp",  "directflow",
    "interflow",          "infiltration_excess", "total_infiltration",     "drainage_flow",
    "river_infiltration", "river_exfiltration",  "q_down",                 "SurfaceRoutingFluxes",
    "SurfaceRoutingHead", "SurfaceRoutingQIn",   "SurfaceRoutingQOut",     "gw_flow_x_",
    "gw_flow_y_",         "gw_leakage_"};

// Ten significant digits keep a large coordinate readable in an error text: 3456789.25 prints as
// it is, where plain %g would give 3.45679e+06.
std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Returns -1 when stat fails, which differs from the 0 of an empty file; WriteBuffer cuts a file
// back only when the size is 0 or more.
long fileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

}  // namespace

// ================================================================ entity

SpecialOutputEntity::SpecialOutputEntity(SpecialOutputFile* o, messagestream* m,
                                         const std::vector<specialoutputitem>& items, gridtable* t, int nc,
                                         double xll, double yll, double cs, int nr, int nsub,
                                         const std::string& where)
    : msg(m), owner(o), xllcorner(xll), yllcorner(yll), cellsize(cs), ncols(nc), nrows(nr), table(t),
      substeps(nsub) {
    using namespace specialoutput;
    WarnKeySlips(msg, items, {"ID", "Symbol", "Xcoords", "Ycoords", "Level"}, {"Xcoords", "Ycoords", "Level"},
                 "an entity", where);
    ReadStringValue(msg, items, "ID", ID, where);
    ReadStringValue(msg, items, "Symbol", Symbol, where);
    ReadDoubleList(msg, items, "Xcoords", Xcoords, where);
    ReadDoubleList(msg, items, "Ycoords", Ycoords, where);
    ReadIntList(msg, items, "Level", Level, where);

    // The lists run in parallel: element i of both makes point i, and the loops below index them
    // with the same i.
    if (Xcoords.size() != Ycoords.size()) {
        *msg << "FATAL: Error in section [special_output]: count of X coordinates dos not match the number of Y "
                "coordinates for entity "
             << ID << "[end-entry]";
        throw 1006;
    }
    // Level is either empty or as long as the coordinates, because CollectValues indexes it by
    // point without a check of its own.
    if (!Level.empty() && Level.size() != Xcoords.size()) {
        *msg << "FATAL: Error in section [special_output]: number of levels dos not match the number of X and Y "
                "coordinates for entity "
             << ID << ". EIther each point has a level or none has." << "[end-entry]";
        throw 1007;
    }
    // Only the lower bound is tested here. A level above those of the stack does not stop the run:
    // CollectValues leaves NODATA for that point.
    for (size_t i = 0; i < Level.size(); ++i) {
        if (Level[i] < 0) {
            *msg << "FATAL: Error in section [special_output]: level " << Level[i] << " of point "
                 << static_cast<long>(i) << " for entity " << ID << " is negative; stack levels count from 0"
                 << " (" << where << ")" << "[end-entry]";
            throw 104;
        }
    }

    // A point on a column boundary belongs to the western cell, on a row boundary to
    // the northern cell.
    const size_t n = Xcoords.size();
    cols.assign(n, 0);
    rows.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // Columns count from 1. With xllcorner 1000 and cellsize 100, x = 1250 gives ceil(2.5) =
        // 3, and x = 1200 on the boundary gives 2. The western edge itself, x = 1000, gives 0 and
        // counts as outside.
        const double c = std::ceil((Xcoords[i] - xllcorner) / cellsize);
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. The cast to int below is thus reached only with a value from 1 to ncols.
        if (!(c >= 1 && c <= ncols)) {
            *msg << "FATAL: Error in section [special_output]: x-coordinate " << number(Xcoords[i])
                 << ", defined as point " << static_cast<long>(i) << " for entity " << ID
                 << ", is located outside the actual grid." << "[end-entry]";
            throw 1008;
        }
        cols[i] = static_cast<int>(c);
    }
    for (size_t i = 0; i < n; ++i) {
        // Rows count from 1 at the northern edge, while y grows northwards. With nrows 10,
        // yllcorner 0 and cellsize 100, y = 250 and y = 200 both give 10 - 2 = 8. The southern
        // edge y = 0 gives row 10; the northern edge y = 1000 gives 0 and is refused.
        const double r = nrows - std::floor((Ycoords[i] - yllcorner) / cellsize);
        if (!(r >= 1 && r <= nrows)) {
            *msg << "FATAL: Error in section [special_output]: y-coordinate " << number(Ycoords[i])
                 << ", defined as point " << static_cast<long>(i) << " for entity " << ID
                 << ", is located outside the actual grid." << "[end-entry]";
            throw 1008;
        }
        rows[i] = static_cast<int>(r);
    }

    // The search runs once, here; sampling uses the stored index. A grid therefore has to be in
    // the table before the point output is constructed. Entries count from 1, so 0 is free to mean
    // "none".
    gridIndex = FindGridIndex(ID);
    if (gridIndex == 0) {
        // No grid carries the identifier: its columns would hold -9999 for the whole run.
        std::vector<std::string> registered;
        if (table)
            for (int i = 1; i <= GRIDTABLE_LAST; ++i)
                if (table->entries[i].inUse && !table->entries[i].identifier.empty())
                    registered.push_back(table->entries[i].identifier);
        *msg << "WARNING: [special_output] (" << where << "): no grid of the run has the identifier " << ID
             << MeantText(ID, registered) << "; its columns hold -9999 for the whole run" << "[end-entry]";
    }
    // Without levels CollectValues reads only the plain grid of an entry, so an entry with just a
    // stack would yield NODATA in each row. An entry that has both is accepted, and its plain grid
    // is read.
    if (gridIndex > 0 && Level.empty() && table->entries[gridIndex].stack && !table->entries[gridIndex].grid) {
        *msg << "FATAL: Error in section [special_output]: the grid " << ID
             << " holds only a stack; give the entity a Level for every point (" << where << ")" << "[end-entry]";
        throw 104;
    }

    // The match is by substring, so an identifier with something added also counts: "gw_flow_x_1"
    // contains "gw_flow_x_". With a single sub-step there is nothing to add up, and the value is
    // taken at the call for the whole step.
    summed = false;
    if (substeps > 1)
        for (const char* s : kSubstepFluxes)
            if (ID.find(s) != std::string::npos) summed = true;
}

// Returns the first entry in use with this identifier, or 0 when there is no table or no match.
// Although const, it changes the table: the identifier is noted in askedFor even when no grid has
// it.
int SpecialOutputEntity::FindGridIndex(const std::string& id) const {
    if (!table) return 0;
    if (!id.empty()) table->askedFor.insert(id);  // the point output reads the grid
    for (int i = 1; i <= GRIDTABLE_LAST; ++i) {
        const gridtableentry& e = table->entries[i];
        if (e.inUse && e.identifier == id) return i;
    }
    return 0;
}

// column is a cursor through the row that all entities of the file share. Each path has to move it
// on by PointCount, or the entities after this one would write into the wrong columns.
void SpecialOutputEntity::CollectValues(double* row, int& column, bool substepCall, int substepIndex) {
    const int n = PointCount();
    // An entity that is not summed is sampled only at the call for the whole step. Its columns are
    // skipped here and keep the NODATA with which the row began.
    if (substepCall && !summed) {
        column += n;
        return;
    }
    const SpecialOutputClass& cls = *owner->owner;
    // The entry is looked up at each call and only its index is kept, so a change of its grid or
    // stack pointer is noticed.
    const gridtableentry* e = gridIndex > 0 ? &table->entries[gridIndex] : nullptr;
    const bool fromStack = e && e->stack && HasLevels();
    const gridmatrix regions = cls.mpiRegions;
    for (int i = 0; i < n; ++i) {
        const int r = rows[static_cast<size_t>(i)], c = cols[static_cast<size_t>(i)];
        double v = NODATA;
        if (e) {
            // Only cells of this process's region have a value here.
            double region = -1;
            // The region grid holds process ranks as floating-point numbers. Without a region
            // value the variable stays -1, which matches no rank, since MPI ranks count from 0;
            // the point then stays NODATA.
            if (regions && r >= 1 && r <= nrows && regions[r]) region = std::trunc(regions[r][c]);
            if (region == cls.processRank) {
                const bool inside = r >= cls.firstRow && r <= cls.lastRow && c >= 1 && c <= ncols;
                if (fromStack) {
                    const int l = Level[static_cast<size_t>(i)];
                    if (inside && l <= e->stackLevels && e->stack[r] && e->stack[r][c]) v = e->stack[r][c][l];
                } else if (inside && e->grid && e->grid[r]) {
                    v = e->grid[r][c];
                }
            }
        }
        // The cursor moves for each point, with or without a value, so that the columns stay in
        // line with the header.
        double& slot = row[column++];
        if (!summed) {
            slot = v;
        } else if (substepCall) {
            // An index below 2 starts the sum afresh, overwriting the NODATA from the start of the
            // row. Values 1.5, 0.5 and 2 at indices 1, 2 and 3 leave 1.5, then 2, then 4 in the
            // slot.
            if (substepIndex < 2) slot = v;
            else slot += v;
        } else if (v == NODATA) {
            // At the closing call v is not added to the sum; it only tells whether the point has a
            // value at all.
            slot = NODATA;  // the sum of the sub-steps stays otherwise
        }
    }
}

// ================================================================ file

SpecialOutputFile::SpecialOutputFile(SpecialOutputClass* o, messagestream* m, const std::string& blockText,
                                     gridtable* t, int ncols, double xll, double yll, double cs, int nrows,
                                     const std::string& outputDirectory, int nsub, const std::string& where)
    : msg(m), owner(o), substeps(nsub), table(t) {
    using namespace specialoutput;
    specialoutputblock b = ParseFileBlock(msg, blockText, where);
    WarnKeySlips(msg, b.items, {"filename", "header"}, {}, "a file block", where);
    ReadStringValue(msg, b.items, "header", header, where);
    ReadStringValue(msg, b.items, "filename", path, where);
    path = PrefixDirectory(outputDirectory, path);
    for (size_t k = 0; k < b.entities.size(); ++k)
        entities.push_back(std::make_unique<SpecialOutputEntity>(this, msg, b.entities[k], table, ncols, xll, yll,
                                                                 cs, nrows, substeps,
                                                                 where + ", entity " + std::to_string(k + 1)));
    // P is the number of value columns in a row, summed over the entities, so they have to be
    // built first.
    P = 0;
    for (const auto& e : entities) P += e->PointCount();
    // A row takes 32 bytes for four date numbers and 8 for each value, with one value more
    // reckoned in: 3 points count as 8 * 4 + 32 = 64 bytes. The lower limit of 1 lets a row wider
    // than the whole buffer still be held.
    capacity = std::max(1L, kBufferBytes / (8L * (P + 1) + 32));
    dates.assign(static_cast<size_t>(capacity) * 4, 0);
    // One flat array: row k starts at k * P. Both arrays get their full size here, so sampling
    // never has to enlarge them.
    values.assign(static_cast<size_t>(capacity) * static_cast<size_t>(P), NODATA);
    // Only process 0 touches the file; the others gather rows in their buffers without writing
    // them. The header comes last because it lists the points of the entities built above.
    if (owner->processRank == 0) {
        ClaimOutputFile(path, "point output file", "[special_output] " + where, msg);
        WriteHeaderLines();
    }
}

// WriteBuffer may throw, and an exception leaving a destructor would end the program, so it stops
// here. ReleaseModule flushes before it destroys the files and can thus still pass the error on.
SpecialOutputFile::~SpecialOutputFile() {
    try {
        FlushIfPending();
    } catch (...) {
        // reported by WriteBuffer
    }
}

// No separator is put in between: "out/" and "a.txt" give "out/a.txt", while "out" would give
// "outa.txt". A name that starts with '/' or '~' is kept as it stands.
std::string SpecialOutputFile::PrefixDirectory(const std::string& directory, const std::string& name) {
    if (directory.empty() || name.empty() || name[0] == '/' || name[0] == '~') return name;
    return directory + name;
}

// Writes three lines: the points by column and row, the header text, and the points by
// coordinates. A symbol Q at column 3, row 8, level 1 appears as "Q/3/8/1" in the first and as
// "Q/1250/250/1" in the third.
void SpecialOutputFile::WriteHeaderLines() {
    std::string text = "YY\tMM\tDD\tHH";
    char buf[1600];
    for (const auto& e : entities) {
        for (int i = 0; i < e->PointCount(); ++i) {
            std::snprintf(buf, sizeof buf, "\t%s/%d/%d", e->Symbol.c_str(), e->cols[static_cast<size_t>(i)],
                          e->rows[static_cast<size_t>(i)]);
            text += buf;
            if (e->HasLevels()) {
                text += '/';
                text += std::to_string(e->Level[static_cast<size_t>(i)]);
            }
        }
    }
    text += "\n" + header + "\n";
    text += "YY\tMM\tDD\tHH";
    for (const auto& e : entities) {
        for (int i = 0; i < e->PointCount(); ++i) {
            std::snprintf(buf, sizeof buf, "\t%s/%lg/%lg", e->Symbol.c_str(), e->Xcoords[static_cast<size_t>(i)],
                          e->Ycoords[static_cast<size_t>(i)]);
            text += buf;
            if (e->HasLevels()) {
                text += '/';
                text += std::to_string(e->Level[static_cast<size_t>(i)]);
            }
        }
    }
    text += "\n";
    // Mode "wt" empties a file left by an earlier run; the rows are appended later by WriteBuffer.
    FILE* f = OpenOutputFile(path, "wt", "point output file", msg);
    const std::string failure = f ? WriteAndClose(f, text) : SystemReason(errno);
    if (!f || !failure.empty()) {
        *msg << "FATAL: error opening file for special output of file\n" << path
             << "\n-> check file name, disk space or user rights" << failure << "[end-entry]";
        throw 1007;
    }
}

// Appends the held rows and then empties the buffer. When it throws, rowsHeld is unchanged, so a
// later flush can try the same rows again.
void SpecialOutputFile::WriteBuffer() {
    // Declared first and so destroyed last, also when an exception leaves the method: a Ctrl-C
    // that came meanwhile reaches the handler only after the file work has ended.
    SigintGuard sigint(SigintGuard::Rearm);
    if (owner->processRank == 0) {
        *msg << "write " << path << "[end-entry]";
        // The size is taken before anything is appended, as the mark to which a failed write is
        // cut back.
        const long before = fileSize(path);
        FILE* f = OpenOutputFile(path, "a+", "point output file", msg);
        if (!f) {
            // Saved at once, because writing the message may itself change errno.
            const int error = errno;
            *msg << "FATAL: \nerror opening file " << path << SystemReason(error) << "[end-entry]";
            throw 65;
        }
        std::string text;
        char buf[64];
        bool ok = true;
        int error = 0;
        for (long k = 0; k < rowsHeld && ok; ++k) {
            const int64_t* d = &dates[static_cast<size_t>(k) * 4];
            std::snprintf(buf, sizeof buf, "%ld\t%ld\t%ld\t%ld", static_cast<long>(d[0]), static_cast<long>(d[1]),
                          static_cast<long>(d[2]), static_cast<long>(d[3]));
            text += buf;
            const double* v = &values[static_cast<size_t>(k) * static_cast<size_t>(P)];
            for (int j = 0; j < P; ++j) {
                std::snprintf(buf, sizeof buf, "\t%g", v[j]);
                text += buf;
            }
            text += '\n';
            // Text goes out in pieces of at least 64 KiB. The second condition writes what remains
            // after the last full piece; without it those rows would be missing from the file.
            if (text.size() >= 65536 || k + 1 == rowsHeld) {
                ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
                if (!ok) error = errno;
                text.clear();
            }
        }
        // fclose writes out what stdio still buffers, so a full disk may show only here. It comes
        // first in the condition so that the file is closed in either case, while an earlier error
        // keeps its own reason.
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            error = errno;
        }
        // Rows that stood in the file and were also still held would appear twice after the next
        // flush.
        if (!ok) {
            // The file is cut back to what it held, and the rows stay held.
            if (before >= 0 && ::truncate(path.c_str(), static_cast<off_t>(before)) != 0)
                *msg << "ERROR: cannot cut " << path << " back to its size before the failed write" << "[end-entry]";
            *msg << "FATAL: \nerror writing file " << path << SystemReason(error) << "[end-entry]";
            throw 65;
        }
        *msg << "(" << (8L * P + 32) * rowsHeld << " of " << kBufferBytes << " buffer-bytes)" << "[end-entry]";
    }
    // Outside the test for process 0, because the other processes fill their buffers too and would
    // otherwise run past capacity.
    rowsHeld = 0;
}

// A step with sub-steps makes several calls with substepFlag set and then one with 0, all on the
// same row; the call with 0 completes it.
void SpecialOutputFile::CollectValues(long hour, long day, long month, long year, int substepFlag,
                                      int substepIndex) {
    // The first call of a step opens the row, so its date stands for the whole row. The date is
    // stored year first, in the order of the header, though the parameters begin with the hour.
    if (newRow) {
        ++rowsHeld;
        int64_t* d = &dates[static_cast<size_t>(rowsHeld - 1) * 4];
        d[0] = year;
        d[1] = month;
        d[2] = day;
        d[3] = hour;
        // Clears what an earlier use of this row left behind after a flush.
        std::fill_n(values.begin() + (rowsHeld - 1) * P, P, NODATA);
        newRow = false;
    }
    double* row = values.data() + static_cast<size_t>(rowsHeld - 1) * static_cast<size_t>(P);
    int column = 0;
    for (auto& e : entities) e->CollectValues(row, column, substepFlag != 0, substepIndex);
    // The buffer may be written only once the row is complete. A flush between sub-steps would put
    // a partial sum in the file and set rowsHeld to 0, while the next call still addresses row
    // rowsHeld - 1.
    if (substepFlag == 0) {
        if (rowsHeld >= capacity) WriteBuffer();
        newRow = true;
    }
}

// ================================================================ module

SpecialOutputClass::SpecialOutputClass(int* error, messagestream* m, statisticdescriptor*, int,
                                       const char* sectionName, const ModelSettings& s, gridtable* table,
                                       int nsub)
    : teilmodellklasse(m, sectionName, s, table, nsub) {
    *error = 0;
    substepCount = nsub;
    // Failures leave the constructor through *error, not as exceptions, and the control file is
    // closed on each of these paths. The caller has to look at *error before using the object.
    try {
        // Returning here leaves *error at 0 and the list of files empty, so later calls have
        // nothing to do.
        if (OpenSection(false) == 0) return;
        // Sampling compares the region of each point with the rank of the process; without this
        // grid each value would be NODATA.
        if (!mpiRegions) {
            const int i = GetGridIndexOrFail("MPIRegions");
            mpiRegions = Entry(i).grid;
            if (!mpiRegions) {
                *msg << "FATAL: the grid MPIRegions (process regions) holds no values; the point output needs it"
                     << "[end-entry]";
                throw static_cast<int>(ERR_GRID_NOT_FOUND);
            }
        }
        if (!mpiHelper)
            if (int i = GetGridIndex("MPIHelper", false)) mpiHelper = Entry(i).grid;
        *msg << "file " << "teilmod" << ", compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
        ReadFiles();
        CloseControlFile();
    } catch (int code) {
        CloseControlFile();
        *error = code;
    } catch (...) {
        CloseControlFile();
        *error = 104;
    }
}

// Destroying the list of files runs their destructors, which write rows still pending but cannot
// report a failure to the caller.
SpecialOutputClass::~SpecialOutputClass() = default;

void SpecialOutputClass::ReadFiles() {
    controlfile& cf = controlFile;
    auto tooLong = [&]() {
        *msg << "FATAL: line " << cf.tokenLine() << " of the control file " << cf.name() << " is longer than "
             << static_cast<long>(MAX_LINE) << " characters" << "[end-entry]";
        throw static_cast<int>(ERR_CONTROLFILE);
    };
    std::string line;
    controlfile::Status st;
    // Skips blank lines before the line with numfiles. The test for the end keeps a section
    // without any text from looping for ever; numfiles then starts from 0.
    do {
        st = cf.readLine(line);
        if (st == controlfile::TOO_LONG) tooLong();
    } while (st != controlfile::AT_END && line.find_first_not_of(" \t\r") == std::string::npos);
    size_t pos = 0;
    const std::string numWhere = "line " + std::to_string(cf.tokenLine()) + " of " + cf.name();
    std::vector<specialoutputitem> items = specialoutput::ParseItems(msg, line, pos, nullptr, numWhere);
    int numfiles = 0;
    specialoutput::ReadIntValue(msg, items, "numfiles", numfiles, numWhere);

    for (int f = 1; f <= numfiles; ++f) {
        // A block runs from the line after the previous one up to the line on which
        // its first '{' is closed again.
        std::string block;
        // Braces are counted over all lines of the block: "{ a { b } }" takes depth through 1, 2,
        // 1 and 0, and the 0 closes it.
        int depth = 0;
        bool opened = false, closed = false;
        long firstLine = 0;
        while (!closed) {
            st = cf.readLine(line);
            if (st == controlfile::TOO_LONG) tooLong();
            // At the end of the input a line that still has text is scanned like the others, as it
            // may hold the closing brace. Only an empty one means that the block is incomplete.
            if (st == controlfile::AT_END && line.empty()) {
                *msg << "FATAL: Error in section [special_output]: the control file " << cf.name()
                     << " ends before file block " << f << " of " << numfiles
                     << (opened ? " is closed with '}'" : " begins with '{'") << "[end-entry]";
                throw 104;
            }
            if (firstLine == 0) firstLine = cf.tokenLine();
            for (char c : line) {
                if (c == '{') {
                    ++depth;
                    opened = true;
                } else if (c == '}') {
                    // Without this test a leading '}' would take depth to -1, and the next '{'
                    // would bring it to 0 without closing anything.
                    if (!opened) {
                        *msg << "FATAL: Error in section [special_output]: '}' before '{' in file block " << f
                             << " (line " << cf.tokenLine() << " of " << cf.name() << ")" << "[end-entry]";
                        throw 104;
                    }
                    if (--depth == 0) {
                        closed = true;
                        break;
                    }
                }
            }
            // The whole line is kept, including text after the closing brace, so the next block
            // has to begin on a new line.
            block += line;
            block += '\n';
        }
        // Entities keep a pointer to their file. Holding the files by unique_ptr keeps their
        // addresses fixed while the vector grows.
        files.push_back(std::make_unique<SpecialOutputFile>(this, msg, block, gridTable, ncols, xllcorner,
                                                            yllcorner, cellsize, nrows,
                                                            hasOutputDirectory ? outputDirectory : std::string(),
                                                            substepCount,
                                                            "file block " + std::to_string(f) + " from line " +
                                                                std::to_string(firstLine) + " of " + cf.name()));
    }
    // A count smaller than the blocks given leaves the later ones unread.
    const std::vector<controlfile::textline> rest = cf.linesBeforeNextSection();
    // Leftover lines only cause a warning. A '{' among them suggests a further block, and the
    // message then asks about numfiles.
    if (!rest.empty()) {
        const bool block = std::any_of(rest.begin(), rest.end(), [](const controlfile::textline& l) {
            return l.text.find('{') != std::string::npos;
        });
        *msg << "WARNING: control file " << cf.name() << ", line " << rest.front().line << ": [special_output] "
             << "reads numfiles = " << numfiles << " file block" << (numfiles == 1 ? "" : "s") << " (" << numWhere
             << "); the " << rest.size() << " line" << (rest.size() == 1 ? "" : "s") << " after "
             << (numfiles > 0 ? "them" : "it") << " up to the next section " << (rest.size() == 1 ? "is" : "are")
             << " not read" << (block ? " (is numfiles too small?)" : "") << ": \"" << rest.front().text.substr(0, 200)
             << "\"" << "[end-entry]";
    }
}

void SpecialOutputClass::CollectValues(long hour, long day, long month, long year, int substepFlag,
                                       int substepIndex) {
    if (flowControl == 0) return;
    for (auto& f : files) f->CollectValues(hour, day, month, year, substepFlag, substepIndex);
}

// An error from one file goes straight to the caller; the files after it keep their rows for a
// later flush.
void SpecialOutputClass::FlushAll() {
    for (auto& f : files) f->FlushIfPending();
}

void SpecialOutputClass::ReleaseModule() {
    // Every file writes what it holds even when an earlier one fails; the first error is raised.
    int failure = 0;
    for (auto& f : files) {
        try {
            f->FlushIfPending();
        } catch (int code) {
            if (!failure) failure = code;
        }
    }
    // The destructor of a file whose flush failed above tries once more, this time without raising
    // an error.
    files.clear();
    modelobject::ReleaseModule();
    // Raised last, so that the files and the base part are released even when a write failed.
    if (failure) throw failure;
}
