// Restarts from the state of an earlier version: the example's tracer and glacier
// variants split by this version, their first part's state turned into what the earlier
// version wrote, and the rerun from it. It runs with a WARNING that says what it took as
// the earlier version did, makes no water or tracer, and gives the straight run's rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "table_compare.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Tools;

using testsupport::Lines;

testsupport::CommandResult Pluvo(const fs::path& folder, const std::string& control) {
    return testsupport::Run("cd " + folder.string() + " && OMP_WAIT_POLICY=passive " + PLUVO_BINARY + " " + control +
                            " -diagfile:" + control + ".xml");
}

struct olderstate {
    testsupport::TempDir dir;
    fs::path straight, run;
    std::string output;  // the variant's output folder
    testsupport::CommandResult rerun;

    // maker: the variant's make_*_control.py call (writing variant.txt); older: turns the
    // first part's state (in run/output) into the earlier version's.
    void Run(const std::string& maker, const std::string& out, const std::string& start, const std::string& split,
             const std::string& end, const std::function<void(const fs::path&)>& older) {
        output = out;
        straight = dir.path() / "straight";
        run = dir.path() / "run";
        for (const fs::path& p : {straight, run}) {
            fs::create_directories(p / output);
            for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
                fs::copy_file(e.path(), p / e.path().filename());
            const auto made = testsupport::Run("cd " + p.string() + " && " + Tools() + maker);
            ASSERT_EQ(made.exitCode, 0) << made.output;
        }
        const std::string tool = Tools() + "make_restart_controls.py variant.txt ";
        auto made = testsupport::Run("cd " + straight.string() + " && " + tool + "straight.txt unused.txt " + end +
                                     " 2099-12-31 " + start);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        made = testsupport::Run("cd " + run.string() + " && " + tool + "first.txt rerun.txt " + split + " " + end +
                                " " + start);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const auto whole = Pluvo(straight, "straight.txt");
        ASSERT_EQ(whole.exitCode, 0) << whole.output;
        const auto first = Pluvo(run, "first.txt");
        ASSERT_EQ(first.exitCode, 0) << first.output;
        older(run / output);
        rerun = Pluvo(run, "rerun.txt");
    }

    // Every table of the rerun with `rows` dated rows (in the output folder or a folder
    // of its own there) equals the straight run's last rows; returns how many.
    int CompareTables(size_t rows) const {
        int tables = 0;
        for (const fs::path& folder : {run / output, run / output / "rerun"})
            if (fs::is_directory(folder)) tables += testsupport::CompareTables(folder, straight / output, rows);
        return tables;
    }
};

}  // namespace

// The earlier version kept no grid of the tracer in the water surface routing moves
// (tr_<tracer>Surfa was not written with the silting-up model on), and without the
// silting-up model it wrote the standing water's tracer as tr_<tracer>Surfa, with no
// tr_<tracer>Silti. A rerun from such a state reads the standing water's tracer where that
// version kept it and starts the water on the move without tracer, as it did.
TEST(OlderState, TracerGridsOfTheEarlierVersionRestart) {
    for (const bool siltingUp : {true, false}) {
        SCOPED_TRACE(siltingUp ? "silting-up on" : "silting-up off");
        olderstate c;
        const std::string maker = std::string("make_tracer_control.py control.txt variant.txt") +
                                  (siltingUp ? "" : " && sed -i '/^\\[SiltingUpModel\\]/{n;s/^1 /0 /}' variant.txt");
        c.Run(maker, "tracer", "2012-01-24", "2012-01-30", "2012-01-31", [&](const fs::path& out) {
            for (const char* tracer : {"con", "mas"}) {
                const fs::path surfa = out / ("tr_" + std::string(tracer) + "Surfa.asc");
                const fs::path silti = out / ("tr_" + std::string(tracer) + "Silti.asc");
                ASSERT_TRUE(fs::exists(surfa)) << surfa;
                ASSERT_TRUE(fs::exists(silti)) << silti;
                if (siltingUp)
                    fs::remove(surfa);
                else
                    fs::rename(silti, surfa);
            }
        });
        ASSERT_EQ(c.rerun.exitCode, 0) << c.rerun.output;
        EXPECT_NE(c.rerun.output.find("the start state has no grid"), std::string::npos) << c.rerun.output;
        if (!siltingUp) {
            EXPECT_NE(c.rerun.output.find("the standing water's tracer is read from"), std::string::npos)
                << c.rerun.output;
        }
        EXPECT_GE(c.CompareTables(1), 40);
    }
}

// The earlier version gave every sub-basin the initial glacier runoff outflows and drained
// only those with glacier; this version starts a sub-basin without glacier empty. Its
// state, with the initial outflows in a sub-basin without glacier, restarts with a
// WARNING, and those storages stay held as that version held them: no glacier runoff
// appears there, and the rerun's tables equal the straight run's.
TEST(OlderState, GlacierRunoffStoragesOfTheEarlierVersionMakeNoWater) {
    olderstate c;
    int held = 0;
    c.Run("make_glacier_control.py control.txt variant.txt && sed -i "
          "'s/^0\\( *# initial Qice_els\\)/1\\1/' variant.txt",
          "glacier", "2012-07-01", "2012-07-03", "2012-07-05", [&](const fs::path& out) {
              // Sub-basins without glacier hold 0 in all three storages in this version's
              // state; the earlier version wrote the initial outflows there (1, 0, 0).
              const fs::path storage = out / "storage.txt_0";
              ASSERT_TRUE(fs::exists(storage));
              std::vector<std::string> lines = Lines(testsupport::ReadFile(storage.string()));
              size_t at = 0;
              while (at < lines.size() && lines[at] != "[snow_model]") ++at;
              ASSERT_LT(at + 1, lines.size());
              const int count = std::stoi(lines[at + 1]);
              for (int i = 0; i < count; ++i) {
                  const size_t first = at + 2 + static_cast<size_t>(i) * 3;
                  bool empty = true;
                  for (size_t k = first; k < first + 3; ++k) {
                      std::istringstream words(lines[k]);
                      std::string code, value;
                      words >> code >> value;
                      empty = empty && std::stod(value) == 0;
                  }
                  if (!empty) continue;
                  lines[first].replace(lines[first].find('\t') + 1, lines[first].find('(') - lines[first].find('\t') - 1,
                                       "1");
                  ++held;
              }
              std::string text;
              for (const std::string& l : lines) text += l + "\n";
              testsupport::WriteFile(storage.string(), text);
          });
    ASSERT_GE(held, 1) << "no sub-basin without glacier";
    ASSERT_EQ(c.rerun.exitCode, 0) << c.rerun.output;
    EXPECT_NE(c.rerun.output.find("the initial glacier runoff outflows of [ice_firn], as a state of an earlier version"),
              std::string::npos)
        << c.rerun.output;
    EXPECT_GE(c.CompareTables(2), 30);
}
