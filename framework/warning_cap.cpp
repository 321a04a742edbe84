/*
 * Counts WARNINGs per kind: a caller asks Allow before writing each one, and Summarize reports the
 * surplus and starts afresh.
 */
#include "framework/warning_cap.h"

#include "framework/messagestream.h"

bool warningcap::Allow(messagestream* msg, const std::string& source, const std::string& kind) {
    long& n = counts_[kind];
    ++n;
    if (n <= kLimit) return true;
    // Equality with the 21st request writes the notice once; later requests only count.
    if (n == kLimit + 1 && msg)
        *msg << "WARNING: " << source << ": further WARNINGs \"" << kind << "\" are left out (the first " << kLimit
             << " were written); their number is given at the end" << "[end-entry]";
    return false;
}

long warningcap::LeftOut(const std::string& kind) const {
    auto it = counts_.find(kind);
    // 25 requests give 25 - 20 = 5; an unknown kind gives 0.
    return it == counts_.end() || it->second <= kLimit ? 0 : it->second - kLimit;
}

void warningcap::Summarize(messagestream* msg, const std::string& source) {
    for (const auto& [kind, n] : counts_)
        if (n > kLimit && msg)
            *msg << "WARNING: " << source << ": " << n - kLimit << " further WARNINGs \"" << kind
                 << "\" were left out" << "[end-entry]";
    counts_.clear();
}
