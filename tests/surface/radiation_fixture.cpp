/*
 * Sets up a small model on disk and lets a test build the radiation correction on it again and
 * again. The constructor writes the grids and runs the settings once, with a placeholder where the
 * section belongs. Each Make then releases the former module, puts the section's text in place of
 * the placeholder and builds a new module on the same grid table. Step needs a module from Make,
 * and extra grids must be added before the Make that is to find them.
 */
#include "radiation_fixture.h"

#include <sstream>

#include "test_support.h"

namespace radiationtest {

std::string AsciiGrid(const terrain& t, const cellfunction& value) {
    std::ostringstream o;
    o.precision(12);
    o << "ncols " << t.cols << "\nnrows " << t.rows << "\nxllcorner 500000\nyllcorner 5200000\ncellsize "
      << t.cellsize << "\nnodata_value -9999\n";
    for (int r = 1; r <= t.rows; ++r)
        for (int c = 1; c <= t.cols; ++c) o << value(r, c) << (c < t.cols ? " " : "\n");
    return o.str();
}

radiationrun::radiationrun(const terrain& terr, const std::string& extraSections) : t(terr) {
    run.write("zones.asc", t.zoneText.empty() ? AsciiGrid(t, t.zone) : t.zoneText);
    run.write("dem.asc", t.demText.empty() ? AsciiGrid(t, t.dem) : t.demText);
    controlText = testsupport::BasicControlFile(
        {{"[coordinates]", t.coordinates}, {"[radiation_correction]", "<omit>"}}, extraSections);
    const int e = run.run(controlText + "[radiation_correction]\n@RADIATION@\n");
    if (e != 0) throw e;
    run.ini->GetSettings(settings);
}

radiationrun::~radiationrun() { Release(); }

gridmatrix radiationrun::AddGrid(const std::string& identifier, const cellfunction& value) {
    // The grid is held through a pointer, so its address in the table stays valid when the vector
    // grows.
    extra.push_back(std::make_unique<plaingrid>(t.rows, t.cols, 0.0));
    gridmatrix g = extra.back()->get();
    for (int r = 1; r <= t.rows; ++r)
        for (int c = 1; c <= t.cols; ++c) g[r][c] = value(r, c);
    run.ini->RegisterGrid(run.ini->FirstFreeGridIndex(), identifier + ".asc", g, nullptr, 0, identifier, 0, 1,
                          t.rows);
    return g;
}

int radiationrun::Make(const section& s, int spinUpSwitch) { return Make(s.Text(), spinUpSwitch); }

int radiationrun::Make(const std::string& body, int spinUpSwitch) {
    Release();
    // The compiled control file holds a placeholder for the section under test.
    std::string text = testsupport::ReadFile(run.tmp.file(settings.controlFile));
    const size_t at = text.find("@RADIATION@");
    // The placeholder is 11 characters long. The result goes into a file of its own, so the
    // compiled file keeps the placeholder for the next Make.
    std::string compiled = text.substr(0, at) + body + text.substr(at + 11);
    const std::string name = "radiation.ctl";
    run.write(name, compiled);
    ModelSettings s = settings;
    s.controlFile = name;
    int error = 0;
    run.inDir([&] {
        module = std::make_unique<expokorrklasse>(&error, &run.ms, "radiation_correction", s, &run.table,
                                                  spinUpSwitch);
    });
    return error;
}

void radiationrun::Step(long hour, long day, long month, long year) {
    const int code = run.inDir([&] { module->RunTimeStep(hour, day, month, year); });
    if (code != 0) throw code;
}

void radiationrun::Release() {
    // Without a module this does nothing, so Make and the destructor can call it at any time.
    if (!module) return;
    run.inDir([&] { module->ReleaseModule(); });
    module.reset();
}

}  // namespace radiationtest
