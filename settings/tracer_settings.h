// Reader of the dissolved substances (tracers) of a run: the section
// "[substance_transport]" of the compiled control file becomes a table of
// tracerrecord entries that every sub-model's tracer set-up reads.
#pragma once

#include <string>
#include <vector>

#include "framework/model_settings.h"
#include "framework/modelobject.h"
#include "framework/tracerrecord.h"

class tracer_ini_class : public modelobject {
public:
    static constexpr int kMaxTracers = 9;

    // Reads the section. On success *count and *table receive the tracer count and
    // the table (records 1..count; null for count 0), owned by this object. On
    // failure *error is the error code and *count and *table are left unchanged.
    tracer_ini_class(int* error, messagestream* msg, const ModelSettings& settings, int* count,
                     tracerrecord** table);
    void ReleaseModule() override;

    int Count() const { return count_; }
    tracerrecord* Table() { return table_.empty() ? nullptr : table_.data(); }

private:
    void ReadSection();
    // Reads one tracer line into table_[i]; throws the error code.
    void ParseTracerLine(const std::string& line, int i);

    int count_ = 0;
    std::vector<tracerrecord> table_;  // count + 1 records, record 0 empty
};
