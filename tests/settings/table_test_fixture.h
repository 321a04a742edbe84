// A model object reading a control-file text, with its console captured, for the
// tests of the land-use, multilayer land-use and soil table readers.
#pragma once

#include <functional>
#include <sstream>
#include <string>

#include "framework/modelobject.h"
#include "test_support.h"

struct TableFixture {
    testsupport::TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    modelobject obj{context(&ms, tmp.file("control.txt"))};

    TableFixture() { std::snprintf(obj.ModuleName, sizeof obj.ModuleName, "settings"); }
    explicit TableFixture(const std::string& text) : TableFixture() { control(text); }

    void control(const std::string& text) {
        testsupport::WriteFile(tmp.file("control.txt"), text);
        obj.OpenControlFile();
    }
    // The integer thrown by f, 0 when it returns normally.
    static int CodeOf(const std::function<void()>& f) {
        try {
            f();
        } catch (int code) {
            return code;
        }
        return 0;
    }
    static modelobject::Context context(messagestream* ms, const std::string& file) {
        modelobject::Context c;
        c.msg = ms;
        c.controlFile = file;
        return c;
    }
    bool Logged(const std::string& text) const { return console.str().find(text) != std::string::npos; }
};
