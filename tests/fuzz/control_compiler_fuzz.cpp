// libFuzzer target of the control-file compiler and the reader of its compiled copy:
// any control file ends in a compiled copy or a FATAL with its code, and every
// token and line of a compiled copy is read within the line limit.
// Built and run by `make fuzz` (see README).
#include <cstdio>

#include "framework/controlfile.h"
#include "fuzz_support.h"
#include "settings/control_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::WriteInput(data, size, ".ctl");
    messagestream& msg = fuzzsupport::Messages();
    std::string compiled;
    try {
        CompileSymbols(&msg, path, compiled);
    } catch (int) {
        return 0;
    }
    controlfile f;
    if (!f.open(compiled)) return 0;
    std::string token, rest;
    for (int k = 0; k < 100000; ++k) {
        if (f.readToken(token) == controlfile::AT_END) break;
        (void)f.tokenLine();
        if (f.skipRestOfLine(&rest) == controlfile::AT_END) break;
    }
    f.close();
    std::remove(compiled.c_str());
    return 0;
}
