// Zone statistics: construction, per-cell accumulation, step closing and the file
// header and block appends.
#include "framework/zonalstatistic.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "framework/sigint_guard.h"
#include "framework/messagestream.h"
#include "framework/string_utils.h"
#include "framework/output_files.h"

namespace {

// 2097152 / 48 is 43690.67, truncated: two value slots of 8 bytes and 32 bytes of date per line.
constexpr long kTotalOnlyLines = 43690;  // kBufferBytes / (8 * 2 + 32)
// Limits the published title only; the header line in the file carries the full text.
constexpr size_t kTitleLimit = 1199;
constexpr size_t kWriteChunk = 1 << 16;
constexpr long kFirstReserve = 16;

// The statistics whose header is written, for the state of a run that ends inside a line.
std::mutex& LiveMutex() {
    // A static inside the function is built on first use, so it does not depend on the
    // initialisation order of other source files.
    static std::mutex m;
    return m;
}
std::vector<zonalstatistic*>& LiveList() {
    static std::vector<zonalstatistic*> live;
    return live;
}

}  // namespace

// ---------------------------------------------------------------- construction

zonalstatistic::zonalstatistic(int* errorCode, messagestream* msg, statisticdescriptor* /*table*/,
                               int /*tableSize*/, gridmatrix cellWeights, int nrows, int ncols, zonerecord* zones,
                               int zoneCount, int statcode, int precision, std::string& fileName,
                               const char* outputDirectory, int outputListLength, const int* outputList)
    : msg_(msg) {
    *errorCode = 0;
    // Cell weights also when the file is off: callers sum their own records through
    // AddValueTo (the soil's sub-basin baseflow), which must not change with the file.
    cellWeights_ = cellWeights;
    nrows_ = nrows;
    ncols_ = ncols;
    // 1000 is still off and 1001 is the first code that writes. An off statistic keeps zones_ null
    // and zoneCount_ 0, so methods that touch the zones must test mode_ first.
    if (statcode <= 1000) {
        mode_ = -1;
        initialised_ = true;
        return;
    }
    zones_ = zones;
    zoneCount_ = std::max(zoneCount, 0);
    precision_ = precision;
    // 2030 gives mode 2 with 30 steps per line.
    mode_ = statcode / 1000;
    aggregation_ = statcode % 1000;
    // A list longer than the zone table is cut to its first zoneCount_ codes; a null list counts
    // as empty.
    listedCount_ = std::max(0, std::min(zoneCount_, outputList ? outputListLength : 0));

    givenName_ = fileName;
    path_ = fileName;
    if (outputDirectory && *outputDirectory) PrefixDirectory(nullptr, outputDirectory, path_);
    // The caller's string receives the completed path, while givenName_ keeps the name as it came
    // in.
    fileName = path_;
    // Codes beyond the modes 1 to 6, or that combine no step into a line, are taken as
    // they read; a WARNING says what the file then holds.
    if (msg_ && mode_ > 6)
        *msg_ << "WARNING: the statistics file " << path_ << " has the statcode " << statcode << ": mode " << mode_
              << " is none of the modes 1 to 6; the file holds the total only, summed over the steps of a line "
                 "as in mode 3"
              << "[end-entry]";
    if (msg_ && aggregation_ == 0)
        *msg_ << "WARNING: the statistics file " << path_ << " has the statcode " << statcode
              << ", which combines 0 steps into a line: the file gets no line (" << mode_ * 1000 + 1
              << " writes a line per step)" << "[end-entry]";

    try {
        // Zone index of every listed code; zones and list are both ascending.
        listedCodes_.assign(listedCount_ + 1, 0);
        listedZone_.assign(listedCount_ + 1, 0);
        for (int j = 1; j <= listedCount_; ++j) {
            listedCodes_[j] = outputList[j];
            int found = 0;
            // Starting at j relies on both orders: the j-th listed code cannot stand before zone
            // j. With zones 3, 5, 9 the list 5, 9 finds zones 2 and 3, but the list 9, 3 fails
            // because the search for 3 begins at zone 2.
            for (int k = j; k <= zoneCount_ && !found; ++k)
                if (static_cast<int>(zones_[k].code) == listedCodes_[j]) found = k;
            if (!found) {
                *msg_ << "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for ("
                      << listedCodes_[j] << ")" << "[end-entry]";
                *errorCode = 1;
                mode_ = -1;
                return;
            }
            listedZone_[j] = found;
        }

        if (mode_ == 1 || mode_ == 3) {
            capacityLines_ = kTotalOnlyLines;
            lineRoom_ = 2;
        } else {
            const long c = (mode_ == 2 || mode_ == 4) ? zoneCount_ : listedCount_;
            // Ten zones in mode 2 give 8 * 11 + 32 = 120 bytes per line and 17476 lines. The
            // minimum of 1 keeps a line wider than the whole buffer possible; it is then appended
            // as soon as it is complete.
            capacityLines_ = std::max(1L, kBufferBytes / (8 * (c + 1) + 32));
            // Slot 0 stays unused, then come c zones and the total. lineStride_ below leaves slot
            // 0 out, since held lines are stored from index 0.
            lineRoom_ = static_cast<int>(c) + 2;
        }
        lineStride_ = ZoneColumns() + 1;
        currentValues_.assign(lineRoom_, 0.0);
        couplingAccumulator_.assign(lineRoom_, 0.0);
        shares_.assign(lineRoom_, 0.0);
        codes_.assign(lineRoom_, 0);
        descriptor_.columnCount = (mode_ == 2 || mode_ == 4) ? zoneCount_ + 1
                                  : (mode_ == 5 || mode_ == 6) ? listedCount_ + 1
                                                               : 2;

        // Clears the creator's own records, so sums put into them before construction are lost.
        ZeroAccumulators();
        // With one step per line the step's sums are already the line's, and the period arrays
        // stay empty.
        if (aggregation_ >= 2) {
            periodValue_.assign(zoneCount_ + 1, 0.0);
            periodWeight_.assign(zoneCount_ + 1, 0.0);
            periodCellWeight_.assign(zoneCount_ + 1, 0.0);
        }
    } catch (const std::bad_alloc&) {
        *msg_ << "FATAL: no free memory in zonalstatistik::zonalstatistik " << "[end-entry]";
        *errorCode = 1;
        mode_ = -1;
        return;
    }
    initialised_ = true;
}

// Held lines are not written here; Finish has to run first. Leaving the list under the lock keeps
// Live from handing out a pointer to a destroyed statistic.
zonalstatistic::~zonalstatistic() {
    if (file_) std::fclose(file_);
    std::lock_guard<std::mutex> lock(LiveMutex());
    std::vector<zonalstatistic*>& live = LiveList();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

// The lock covers the copying of the list, not the later use of its pointers, so the caller must
// see to it that the statistics outlive that use.
std::vector<zonalstatistic*> zonalstatistic::Live() {
    std::lock_guard<std::mutex> lock(LiveMutex());
    return LiveList();
}

// Meant to be called between CloseStep and the next ResetStep: after ResetStep the count already
// includes a step whose values are not yet in the period sums. Without a begun line the result has
// steps 0, which ContinuePartialLine refuses.
zonalstatistic::partialline zonalstatistic::PartialLine() const {
    partialline line;
    if (!HasPartialLine()) return line;
    line.steps = stepCount_;
    line.value = periodValue_;
    line.weight = periodWeight_;
    line.cellWeight = periodCellWeight_;
    return line;
}

bool zonalstatistic::ContinuePartialLine(const partialline& line) {
    const size_t records = static_cast<size_t>(zoneCount_) + 1;
    // A count equal to aggregation_ is refused because the next ResetStep would raise it past the
    // value CloseStep compares with, and no line would complete. With 30 steps per line, a
    // restored 12 becomes 13 at the next step.
    if (mode_ <= 0 || aggregation_ < 2 || line.steps < 1 || line.steps >= aggregation_ ||
        periodValue_.size() != records || line.value.size() != records || line.weight.size() != records ||
        line.cellWeight.size() != records)
        return false;
    stepCount_ = line.steps;
    periodValue_ = line.value;
    periodWeight_ = line.weight;
    periodCellWeight_ = line.cellWeight;
    return true;
}

int zonalstatistic::ZoneColumns() const {
    if (mode_ == 2 || mode_ == 4) return zoneCount_;
    if (mode_ == 5 || mode_ == 6) return listedCount_;
    return 0;
}

// Capacity rather than size, because the buffers keep their memory after a flush has emptied them.
size_t zonalstatistic::ReservedBufferBytes() const {
    return lineDates_.capacity() * sizeof(int64_t) + lineValues_.capacity() * sizeof(double);
}

// Only the sums are cleared; code and share of each record must survive for the header and the
// lookup.
void zonalstatistic::ZeroAccumulators() {
    for (int k = 0; k <= zoneCount_; ++k) {
        zonerecord& z = zones_[k];
        z.weightSum = 0;
        z.cellCount = 0;
        z.weightSum2 = 0;
    }
}

// ---------------------------------------------------------------- accumulation

void zonalstatistic::AddRecords(const zonerecord* partial) {
    if (mode_ <= 0) return;
    // Record 0 is carried along with the others, so partial needs zoneCount_ + 1 records. Adding
    // the same block twice would count its cells twice.
    for (int k = 0; k <= zoneCount_; ++k) {
        zones_[k].weightSum += partial[k].weightSum;
        zones_[k].weightSum2 += partial[k].weightSum2;
        zones_[k].cellCount += partial[k].cellCount;
    }
}

void zonalstatistic::AddGrid(gridmatrix values, double valueNodata, gridmatrix zoneGrid, double zoneNodata,
                             const zonetable& zones, const std::vector<rowextent>* extents) {
    if (mode_ <= 0 || !values || !zoneGrid) return;
    const int32_t* map = zones.codeToIndex.data();
    // Held as a double so that a zone value is compared before it is cast: converting a value that
    // int cannot hold is undefined. A value of -0.5 passes the test and truncates to code 0.
    const double mapSize = static_cast<double>(zones.codeToIndex.size());
    zonerecord* rec = zones_;
    for (int r = 1; r <= nrows_; ++r) {
        const double* zr = zoneGrid[r];
        const double* vr = values[r];
        if (!zr || !vr) continue;
        int first = 1, last = ncols_;
        // extents is indexed by row number; a row beyond its end is taken at full width.
        if (extents && r < static_cast<int>(extents->size())) {
            first = std::max(1, (*extents)[r].first);
            last = std::min(ncols_, (*extents)[r].last);
        }
        const double* gr = cellWeights_ ? cellWeights_[r] : nullptr;
        for (int c = first; c <= last; ++c) {
            const double zc = zr[c];
            const double v = vr[c];
            if (zc == zoneNodata || v == valueNodata) continue;
            // Codes are the zone values truncated toward zero.
            const int k = (zc > -1.0 && zc < mapSize) ? map[static_cast<int>(zc)] : 0;
            zonerecord& z = rec[k];
            // weightSum counts cells here, while cellCount holds the value sum in spite of its
            // name. A value of 3 with cell weight 0.5 adds 1 to weightSum, 0.5 to weightSum2 and
            // 1.5 to cellCount.
            z.weightSum += 1.0;
            // A missing weight row reads as NODATA and so falls to the branch with weight 1, as in
            // AddValueTo.
            const double g = gr ? gr[c] : NODATA;
            if (g > NODATA) {
                z.weightSum2 += g;
                z.cellCount += v * g;
            } else {
                z.weightSum2 += 1.0;
                z.cellCount += v;
            }
        }
    }
}

// Each step runs ResetStep, then the additions, then CloseStep. The count is raised here and
// tested there, so a second call for the same step would complete the line a step early.
void zonalstatistic::ResetStep() {
    if (mode_ <= 0) return;
    ++stepCount_;
    ZeroAccumulators();
}

// ---------------------------------------------------------------- lines

double* zonalstatistic::NewLine(long year, long month, long day, long hour) {
    const size_t lines = static_cast<size_t>(linesHeld_) + 1;
    // The date capacity stands for both buffers, which are reserved together. Room goes 16, 32, 64
    // lines and so on; past capacityLines_, after a failed flush, it grows to just the lines
    // needed.
    if (lineDates_.capacity() < lines * 4) {
        // Grow geometrically, but never past what the buffer limit lets a statistic hold.
        const size_t want = std::max<size_t>(
            lines, std::min<size_t>(capacityLines_, std::max<size_t>(kFirstReserve, 2 * (lines - 1))));
        lineDates_.reserve(want * 4);
        lineValues_.reserve(want * lineStride_);
    }
    lineDates_.resize(lines * 4);
    lineValues_.resize(lines * lineStride_, 0.0);
    int64_t* d = &lineDates_[(lines - 1) * 4];
    d[0] = year;
    d[1] = month;
    d[2] = day;
    d[3] = hour;
    std::copy(d, d + 4, lastDate_);
    linesHeld_ = static_cast<long>(lines);
    columnCounter_ = 0;
    // The pointer holds only until the next NewLine, which may move the buffer, or until a flush.
    return &lineValues_[(lines - 1) * lineStride_];
}

void zonalstatistic::CloseStep(long year, long month, long day, long hour) {
    if (mode_ <= 0) return;
    const int n = zoneCount_;
    // Sum modes carry values but not weights from step to step, so the line divides by the weight
    // of the last step alone. Three steps with value sums 20, 30, 40 and weight 10 each give 90 /
    // 30 = 3 as a mean and 90 / 10 = 9 as a sum.
    const bool mean = MeanMode(mode_);
    if (aggregation_ >= 2) {
        for (int k = 0; k <= n; ++k) {
            zonerecord& z = zones_[k];
            z.cellCount += periodValue_[k];
            if (mean) {
                z.weightSum += periodWeight_[k];
                z.weightSum2 += periodCellWeight_[k];
            }
        }
    }
    const bool complete = stepCount_ == aggregation_;

    double valueTotal = 0, weightTotal = 0;
    // Starts at 1: cells gathered in record 0 belong to no known zone and stay out of the total.
    for (int k = 1; k <= n; ++k) {
        valueTotal += zones_[k].cellCount;
        weightTotal += zones_[k].weightSum2;
    }
    double* line = nullptr;
    if (complete) {
        line = NewLine(year, month, day, hour);
        const int columns = ZoneColumns();
        for (int j = 1; j <= columns; ++j) {
            const zonerecord& z = zones_[ZoneOfColumn(j)];
            // Cell weights of zero would leave 0/0; such a zone reads 0 like one without weight.
            PutColumn(line, (z.weightSum > 0 && z.weightSum2 != 0) ? z.cellCount / z.weightSum2 : 0.0);
        }
    }
    // Weighted over all zones, including those not listed in modes 5 and 6, and not a mean of the
    // zone means. Zone means 2 and 5 with weights 10 and 30 give (20 + 150) / 40 = 4.25.
    const double total = weightTotal > 0 ? valueTotal / weightTotal : 0.0;

    if (aggregation_ >= 2) {
        for (int k = 0; k <= n; ++k) {
            // Assigned, not added, because the earlier steps were already added to the record
            // above. Until the next ResetStep the zone records therefore hold the sums of the line
            // so far, not those of the step.
            periodValue_[k] = zones_[k].cellCount;
            periodWeight_[k] = zones_[k].weightSum;
            periodCellWeight_[k] = zones_[k].weightSum2;
        }
    }
    if (complete) {
        // The total has to follow the zone columns, since PutColumn places values by a running
        // counter.
        PutColumn(line, total);
        if (aggregation_ >= 2) {
            std::fill(periodValue_.begin(), periodValue_.end(), 0.0);
            std::fill(periodWeight_.begin(), periodWeight_.end(), 0.0);
            std::fill(periodCellWeight_.begin(), periodCellWeight_.end(), 0.0);
        }
        // Reset before the flush, which may throw: the finished line is then held and the next
        // step begins a new one. Because the test below is >=, the append is tried again at the
        // next complete line.
        stepCount_ = 0;
        if (linesHeld_ >= capacityLines_) FlushBuffer();
    }
}

// ---------------------------------------------------------------- number text

void zonalstatistic::AppendFixed(std::string& out, double value, int decimals) {
    if (decimals < 0) decimals = 6;
    // Room for the widest text: a sign, the integer digits of the largest double, the
    // point and the decimals. The buffer on the stack holds it for the usual decimals.
    constexpr size_t kIntegerDigits = std::numeric_limits<double>::max_exponent10 + 1;
    // 1 + 309 + 1 + decimals characters; the stack buffer of 512 is enough up to 201 decimals, and
    // beyond that the vector takes over.
    const size_t room = 1 + kIntegerDigits + 1 + static_cast<size_t>(decimals);
    char local[512];
    std::vector<char> wide(room > sizeof local ? room : 0);
    char* const buf = wide.empty() ? local : wide.data();
    const std::to_chars_result r = std::to_chars(buf, buf + room, value, std::chars_format::fixed, decimals);
    // If the conversion fails, an empty range is appended and out stays unchanged.
    out.append(buf, r.ec == std::errc() ? r.ptr : buf);
}

void zonalstatistic::AppendNumber(std::string& out, double value, int decimals) {
    // Six significant digits from 99 on: 0.000012345678 then reads 1.23457e-05.
    if (decimals < 99) {
        AppendFixed(out, value, decimals);
        return;
    }
    char buf[64];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6).ptr);
}

void zonalstatistic::AppendDate(std::string& out, const int64_t* date) {
    for (int i = 0; i < 4; ++i) {
        char buf[24];
        char* end = std::to_chars(buf, buf + sizeof buf, date[i]).ptr;
        if (i) out += '\t';
        // Single digits get a leading blank, so month 7 is written as " 7" and month 12 as "12".
        if (end - buf < 2) out += ' ';  // "%2ld"
        out.append(buf, end);
    }
}

// ---------------------------------------------------------------- files

void zonalstatistic::OpenFile(const char* mode) {
    if (file_) std::fclose(file_);
    file_ = OpenOutputFile(path_, mode, "statistics file");
    if (!file_) {
        // Taken at once, before the calls that build the message can change errno.
        const int error = errno;
        *msg_ << "FATAL: error opening \n" << path_ << SystemReason(error) << "[end-entry]";
        throw 15;
    }
}

void zonalstatistic::CloseFile() {
    if (!file_) return;
    FILE* f = file_;
    // Cleared before closing, so that neither the destructor nor a later OpenFile closes the same
    // stream a second time after a failure.
    file_ = nullptr;
    if (int error = 0; !CloseOutputFile(f, &error)) {
        *msg_ << "FATAL: cannot close " << path_ << SystemReason(error) << "[end-entry]";
        throw 16;
    }
}

// The -1 is passed on to RestoreFile, where it means that no file was there and the new one is to
// be removed.
long zonalstatistic::FileSize() const {
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

void zonalstatistic::RestoreFile(long size) const {
    // Only regular files are cut back or removed (never a device or pipe given as path).
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // A file that was empty has size 0 and is cut back, not removed. A cut that fails is only
    // reported, because the callers are already raising the error of the write.
    if (size < 0)
        std::remove(path_.c_str());
    else if (::truncate(path_.c_str(), static_cast<off_t>(size)) != 0)
        *msg_ << "ERROR: cannot cut " << path_ << " back to its size before the failed write" << "[end-entry]";
}

void zonalstatistic::WriteOrRestore(const std::string& text, long restoreSize) {
    if (text.empty() || !file_) return;
    // A full count means that the stream took the bytes, which may still sit in its buffer; a full
    // disk can therefore first show in CloseFile.
    if (std::fwrite(text.data(), 1, text.size(), file_) == text.size() && !std::ferror(file_)) return;
    const int error = errno;
    // Closed before the file is cut back, since fclose may still write buffered bytes that would
    // otherwise land after the cut. The error number is saved first because fclose can change it.
    std::fclose(file_);
    file_ = nullptr;
    RestoreFile(restoreSize);
    *msg_ << "FATAL: cannot close " << path_ << SystemReason(error) << "[end-entry]";
    throw 16;
}

void zonalstatistic::FlushBuffer() {
    if (mode_ <= 0 || linesHeld_ == 0) return;
    SigintGuard sigint(SigintGuard::Rearm);
    // Measured before opening, because "a+" creates a missing file and its size would then read 0
    // instead of -1.
    const long before = FileSize();
    OpenFile("a+");
    const int decimals = precision_ < 99 ? precision_ : 99;
    std::string text;
    text.reserve(kWriteChunk + 4096);
    for (long i = 0; i < linesHeld_; ++i) {
        AppendDate(text, &lineDates_[static_cast<size_t>(i) * 4]);
        const double* v = &lineValues_[static_cast<size_t>(i) * lineStride_];
        // columnCounter_ is that of the last line taken; it serves for all held lines because each
        // one fills the same columns.
        for (int j = 0; j < columnCounter_; ++j) {
            text += '\t';
            AppendNumber(text, v[j], decimals);
        }
        text += '\n';
        if (text.size() >= kWriteChunk) {
            // Every chunk carries the same restore size, so a failure in a later chunk also takes
            // back the earlier ones. The lines stay held, and a repeated flush does not write any
            // of them twice.
            WriteOrRestore(text, before);
            text.clear();
        }
    }
    WriteOrRestore(text, before);
    try {
        CloseFile();
    } catch (int) {
        RestoreFile(before);
        throw;
    }
    *msg_ << "write " << path_ << "(" << (8L * columnCounter_ + 32) * linesHeld_ << " of " << kBufferBytes
          << " buffer-bytes)" << "[end-entry]";
    // Reached only after a successful close. The clear calls below keep the reserved memory for
    // the next block of lines.
    linesHeld_ = 0;
    columnCounter_ = 0;
    lineDates_.clear();
    lineValues_.clear();
}

// ---------------------------------------------------------------- header and registration

void zonalstatistic::SetTitle(const char* title, const char* subtitle) {
    title_ = std::string(title ? title : "") + "_submodel:" + (subtitle ? subtitle : "");
}

int zonalstatistic::Register(const statisticdescriptor& d, statisticdescriptor* table, int tableSize) {
    // An entry counts as free while its currentValues is null, so a descriptor without that
    // pointer is refused: its entry would still look free to the next statistic.
    if (!table || !d.currentValues) return -1;
    for (int i = 0; i < tableSize; ++i) {
        if (!table[i].currentValues) {
            table[i] = d;
            return i;
        }
    }
    return -1;
}

void zonalstatistic::ClaimFile(const char* title, const char* subtitle) const {
    std::string owner = owner_;
    // Trailing blanks are cut from the title only for this message text.
    if (owner.empty()) {
        std::string shown = title ? title : "";
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        owner = "the statistic \"" + shown + "\" of [" + (subtitle ? subtitle : "") + "]";
    }
    ClaimOutputFile(path_, "statistics file", owner, msg_);
}

int zonalstatistic::WriteHeader(const char* title, const char* subtitle, statisticdescriptor* table,
                                int tableSize) {
    if (mode_ <= 0) return -1;
    // Claimed before opening, because "wt" would empty a file that another output has claimed.
    ClaimFile(title, subtitle);
    SigintGuard sigint(SigintGuard::Reset);
    OpenFile("wt");

    const int columns = ZoneColumns();
    // Three header lines: column names, title, and the share of each zone. Zones 3 and 7 in mode 2
    // give the columns "3" and "7" between HH and tot_average.
    std::string text = "YY\tMM\tDD\tHH";
    for (int j = 1; j <= columns; ++j) {
        const zonerecord& z = zones_[ZoneOfColumn(j)];
        text += "\t\"";
        AppendFixed(text, z.code, 0);
        text += '"';
        currentValues_[j] = 0;
        couplingAccumulator_[j] = 0;
        codes_[j] = static_cast<int64_t>(z.code);
    }
    text += "\ttot_average\n";

    SetTitle(title, subtitle);
    text += title_;
    text += '\n';
    // Shortened after the full title went into the text and before WriteHeaderText publishes the
    // pointer to it.
    if (title_.size() > kTitleLimit) title_.resize(kTitleLimit);

    text += "--\t--\t--\t--";
    for (int j = 1; j <= columns; ++j) {
        const zonerecord& z = zones_[ZoneOfColumn(j)];
        text += '\t';
        AppendFixed(text, z.share, 7);
        shares_[j] = z.share;
    }
    text += "\t1.0000\n";
    // The published arrays count from 1, so the total stands right after the last zone column, or
    // at 1 in the total-only modes.
    const int total = columns + 1;
    currentValues_[total] = 0;
    couplingAccumulator_[total] = 0;
    codes_[total] = 0;
    shares_[total] = 1.0;

    WriteHeaderText(text);
    // Registered last, so a header that failed by exception leaves no entry in the table. A full
    // table gives -1, but the statistic goes on writing its file.
    return Register(descriptor_, table, tableSize);
}

void zonalstatistic::WriteHeaderText(const std::string& text) {
    // A header that cannot be written completely leaves no file behind.
    WriteOrRestore(text, -1);
    try {
        CloseFile();
    } catch (int) {
        RestoreFile(-1);
        throw;
    }

    {
        std::lock_guard<std::mutex> lock(LiveMutex());
        std::vector<zonalstatistic*>& live = LiveList();
        // The search keeps a statistic from being listed twice when its header is written again.
        if (std::find(live.begin(), live.end(), this) == live.end()) live.push_back(this);
    }
    descriptor_.year = descriptor_.month = descriptor_.day = descriptor_.hour = 0;
    // The descriptor and its copy in the table point into these vectors: PutColumn's values show
    // there without a new registration, but resizing a vector or changing title_ would leave the
    // pointers stale.
    descriptor_.currentValues = currentValues_.data();
    descriptor_.couplingAccumulator = couplingAccumulator_.data();
    descriptor_.shares = shares_.data();
    descriptor_.title = title_.c_str();
    descriptor_.codes = codes_.data();
}

void zonalstatistic::Finish() {
    if (mode_ <= 0) return;
    // An incomplete line is not written, so PartialLine has to be taken before Finish. If the
    // flush throws, the statistic stays on and keeps its lines.
    if (linesHeld_ > 0 && initialised_) FlushBuffer();
    // The published column arrays stay until destruction: the table points into them.
    std::vector<int64_t>().swap(lineDates_);
    // Swapping with an empty vector gives the memory back, which clear would not do.
    std::vector<double>().swap(lineValues_);
    std::vector<double>().swap(periodValue_);
    std::vector<double>().swap(periodWeight_);
    std::vector<double>().swap(periodCellWeight_);
    linesHeld_ = 0;
    columnCounter_ = 0;
    mode_ = 0;  // finished: every later call returns at once
}

void FinishStatistic(std::unique_ptr<zonalstatistic>& statistic, int& firstError) {
    if (!statistic) return;
    try {
        statistic->Finish();
    } catch (int code) {
        // A thrown 0 becomes 103, since 0 in firstError stands for no failure. Later failures do
        // not replace the first.
        if (firstError == 0) firstError = code != 0 ? code : 103;
    } catch (...) {
        if (firstError == 0) firstError = 103;
    }
    // Freed after a failure too, and lines that could not be appended go with it.
    statistic.reset();
}
