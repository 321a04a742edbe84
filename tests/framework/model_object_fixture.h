// A model object over a small geometry (4 x 3 cells of 100 m) with its own grid
// registry, a diagnostics file in a temporary folder and a captured console.
#pragma once

#include <cstdio>
#include <sstream>

#include "framework/gridtable.h"
#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "test_support.h"

namespace testsupport {

struct ModelObjectFixture {
    TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    gridtable table;
    modelobject obj{modelobject::Context{&ms, tmp.file("control.txt"), false, false, false, {}, {}, nullptr}};

    ModelObjectFixture() {
        obj.SetGeometry(4, 3, 1, 3, 0, 0, 100, NODATA);
        obj.SetGridTable(&table);
        std::snprintf(obj.ModuleName, sizeof obj.ModuleName, "testmodule");
    }
};

}  // namespace testsupport
