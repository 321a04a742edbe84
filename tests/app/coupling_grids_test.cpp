// Grids a coupling partner sends take effect from the step they are read for; grids the
// run uses only at its start are refused when the run starts, and a name that is no grid
// of the run is answered with the names that are. The partner is the example's own
// (examples/tools/coupling_partner.py), run against the example basin.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The example basin over the first days of January 2012 with tile drains at 1.6 m every
// 15 m, coupled at every step: the partner's grid dd_in.asc is the drain depth, and the
// model writes its drain outflow to out_qdrain.asc.
std::string DrainedExample(int days, const std::string& reads) {
    std::string c = testsupport::ExampleControlToJanuaryDay(days);
    c = Replace(c, "0           # tile drainage: off", "1           # tile drainage: on");
    c = Replace(c, "[standard_grids]\n23\n",
                "[standard_grids]\n25\n"
                "dd.asc drainage_depth readcode = 0 ; defaultValue = 1.6 ; fillcode = 0\n"
                "ds.asc drainage_distance readcode = 0 ; defaultValue = 15 ; fillcode = 0\n");
    return c + "\n[ExternalCoupling]\n1\npartner.sem\n20\nI\n1440\n" + reads +
           "1\nout_qdrain.asc drainage_flow Current\n0\nmodel.sem\nCommand=Continue;\n";
}

// The example partner's report: the drain outflow summed over the basin per exchange.
struct PartnerRun {
    std::string transcript;
    std::map<int, std::string> drainage;  // exchange -> sum as printed
};
PartnerRun RunPartner(const TempDir& tmp, const std::string& sends) {
    auto r = testsupport::Run("timeout 300 " + std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                              "/examples/tools/coupling_partner.py " + PLUVO_BINARY + " c.ctl --folder '" +
                              tmp.path().string() + "' --template zones.asc --watch out_qdrain.asc " + sends);
    PartnerRun p{r.output, {}};
    for (const auto& g : testsupport::RegexFindAll(r.output, R"(exchange (\d+): [^\n]*out_qdrain\.asc sum (\S+))"))
        p.drainage[std::stoi(g[1])] = g[2];
    return p;
}

}  // namespace

// The partner moves the drains from 1.6 m to 0.3 m below the surface for the third day:
// the drain outflow of the first two days is that of a partner who keeps them at 1.6 m,
// and that of the third day differs.
TEST(CouplingGrids, DrainDepthFromThePartnerTakesEffectFromTheNextStep) {
    std::map<int, std::string> kept, moved;
    for (bool move : {false, true}) {
        TempDir tmp;
        testsupport::CopyExampleBasin(tmp);
        WriteFile(tmp.file("c.ctl"), DrainedExample(3, "1\ndd_in.asc drainage_depth 0 0\n"));
        PartnerRun p = RunPartner(tmp, move ? "--send dd_in.asc=1.6 --send dd_in.asc=0.3@3" : "--send dd_in.asc=1.6");
        ASSERT_NE(p.transcript.find("exchange 3: model says Command=Finish;"), std::string::npos)
            << p.transcript << ReadFile(tmp.file("model_console.txt"));
        EXPECT_NE(p.transcript.find("exit=0"), std::string::npos) << p.transcript;
        ASSERT_EQ(p.drainage.size(), 3u) << p.transcript;
        // the partner's grid and semaphore file are gone once read
        EXPECT_FALSE(std::filesystem::exists(tmp.file("dd_in.asc")));
        EXPECT_FALSE(std::filesystem::exists(tmp.file("partner.sem")));
        (move ? moved : kept) = p.drainage;
    }
    EXPECT_EQ(moved[1], kept[1]);
    EXPECT_EQ(moved[2], kept[2]);
    EXPECT_NE(moved[3], kept[3]);
}

// Names in [ExternalCoupling] that cannot work are refused when the run starts, before
// the first wait for the partner.
TEST(CouplingGrids, NamesThatCannotWorkAreRefusedAtTheStart) {
    struct Case {
        std::string reads, writes;
        int exitCode;
        std::vector<std::string> said;
    } cases[] = {
        // read once at the start: the partner's values would never take effect
        {"1\nlu_in.asc landuse1 0 0\n", "0\n", 1003,
         {"the internal grid \"landuse1\" cannot be read from lu_in.asc during the run: its codes are replaced by "
          "land-use-table positions at the start"}},
        {"1\nft.asc [elevation_model] 0 0\n", "0\n", 1003, {"\"[elevation_model]\" cannot be read from ft.asc"}},
        // an unknown name: the closest one and every name that would work
        {"1\ngw_in.asc groundwater_distanse 0 0\n", "0\n", 1003,
         {"with internal name \"groundwater_distanse\"", "(did you mean groundwater_distance?)",
          "the grids of this run that can be read from the partner (", " drainage_depth ", " GWTableExtern"}},
        {"0\n", "1\ngwstand.asc gwstand Current\n", 1004,
         {"error looking for internal grid to write to gwstand.asc with internal name \"gwstand\"",
          "the grids of this run that can be written for the partner (", " groundwater_distance ", " drainage_flow "}},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        testsupport::CopyExampleBasin(tmp);
        std::string control = DrainedExample(1, c.reads);
        control = Replace(control, "1\nout_qdrain.asc drainage_flow Current\n", c.writes);
        WriteFile(tmp.file("c.ctl"), control);
        auto r = testsupport::Run("cd '" + tmp.path().string() + "' && timeout 120 " + PLUVO_BINARY +
                                  " c.ctl < /dev/null 2>&1");
        EXPECT_EQ(r.exitCode, c.exitCode % 256) << c.reads << c.writes << r.output;  // a shell sees the code mod 256
        EXPECT_NE(r.output.find("Program aborted with exit code " + std::to_string(c.exitCode)), std::string::npos);
        for (const std::string& s : c.said) EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
        EXPECT_EQ(r.output.find("waiting for external synchronisation file"), std::string::npos);
    }
}
