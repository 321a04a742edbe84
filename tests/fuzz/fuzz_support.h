// Shared pieces of the libFuzzer targets: the input written to a file of this
// process (the readers read files), and a message stream whose console and
// diagnostics file go nowhere.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "framework/messagestream.h"

namespace fuzzsupport {

// A file named for this process and suffix, holding data.
inline std::string WriteInput(const uint8_t* data, size_t size, const std::string& suffix) {
    static const std::string dir = [] {
        std::string d = "/tmp/pluvo_fuzz_" + std::to_string(getpid());
        (void)!system(("mkdir -p " + d).c_str());
        return d;
    }();
    const std::string path = dir + "/input" + suffix;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

// A message stream writing to /dev/null; its console text is dropped at every call.
inline messagestream& Messages() {
    static std::ostringstream console;
    static messagestream msg("/dev/null", 4, &console);
    console.str("");
    return msg;
}

}  // namespace fuzzsupport
