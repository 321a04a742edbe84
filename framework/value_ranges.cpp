/*
 * Refuses numbers that lie outside the limits a reader states for them, with an entry telling the
 * user where the value stands. CheckValueRange asks InRange, then lets writePlace begin the entry
 * and RangeFaultText finish it; CheckCountRange and RefuseValue build theirs on writePlace too.
 * Nothing is kept between calls, and the error code is thrown even when the message stream is
 * null.
 */
#include "framework/value_ranges.h"

#include <cmath>

#include "framework/gridfile_io.h"
#include "framework/messagestream.h"

namespace {

// A bound as a reader writes it: whole numbers without an exponent.
std::string boundText(double v) {
    // The 1e15 limit keeps the cast within long long: 5.0 becomes "5", while 0.5, 1e20 and an
    // infinite bound go to ExactText.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    return gridfile::ExactText(v);
}

// Leaves the entry open: the caller adds its text and the closing mark.
void writePlace(messagestream& msg, const valuesource& where) {
    msg << "FATAL: ";
    if (!where.file.empty()) {
        msg << where.file;
        if (where.line > 0) msg << ", line " << where.line;
        msg << ": ";
    }
    if (!where.context.empty()) msg << where.context << ": ";
}

}  // namespace

bool InRange(double v, const valuerange& r) {
    if (!std::isfinite(v)) return false;
    // The negated comparisons also refuse when a bound is NaN. For (0, 1] the value 0 fails here
    // and 1 passes the next line.
    if (r.lowOpen ? !(v > r.low) : !(v >= r.low)) return false;
    if (r.highOpen ? !(v < r.high) : !(v <= r.high)) return false;
    return true;
}

std::string ValueText(double v) { return gridfile::ExactText(v); }

std::string RangeText(const valuerange& r) {
    std::string t = r.lowOpen ? "(" : "[";
    t += boundText(r.low) + ", " + boundText(r.high);
    t += r.highOpen ? ")" : "]";
    if (r.unit && *r.unit) t += std::string(" ") + r.unit;
    return t;
}

std::string RangeFaultText(const valuerange& r, double value) {
    std::string t = std::string(r.key) + " = " + gridfile::ExactText(value);
    if (std::isfinite(value))
        t += " is outside its allowed range " + RangeText(r);
    else
        t += " is not a finite number (allowed range " + RangeText(r) + ")";
    return t;
}

void CheckValueRange(messagestream* msg, const valuesource& where, const valuerange& r, double value,
                     int errorCode) {
    if (InRange(value, r)) return;
    if (msg) {
        writePlace(*msg, where);
        *msg << RangeFaultText(r, value) << "[end-entry]";
    }
    throw errorCode;
}

void CheckCountRange(messagestream* msg, const valuesource& where, const char* key, long long value, long long low,
                     long long high, int errorCode) {
    if (value >= low && value <= high) return;
    if (msg) {
        writePlace(*msg, where);
        *msg << key << " = " << std::to_string(value) << " is outside its allowed range [" << std::to_string(low)
             << ", " << std::to_string(high) << "]" << "[end-entry]";
    }
    throw errorCode;
}

void RefuseValue(messagestream* msg, const valuesource& where, const std::string& text, int errorCode) {
    if (msg) {
        writePlace(*msg, where);
        *msg << text << "[end-entry]";
    }
    throw errorCode;
}
