// Caps repeated WARNINGs of one kind from one object: the first kLimit of a run
// are written, the next one is replaced by a line saying that further ones are
// left out, and Summarize gives how many were left out.
#pragma once

#include <map>
#include <string>

class messagestream;

class warningcap {
public:
    static constexpr long kLimit = 20;

    // Whether the next WARNING of kind may be written. Past the limit it writes, once
    // per kind, "WARNING: <source>: further WARNINGs ... are left out" and returns false.
    bool Allow(messagestream* msg, const std::string& source, const std::string& kind);
    // One WARNING per kind with WARNINGs left out, giving their number; resets the counts.
    void Summarize(messagestream* msg, const std::string& source);
    long LeftOut(const std::string& kind) const;

private:
    std::map<std::string, long> counts_;
};
