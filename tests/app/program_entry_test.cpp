#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include "framework/messagestream.h"
#include "framework/output_files.h"
#include "test_support.h"

using testsupport::ReadFile;
using testsupport::Run;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct Invocation {
    std::string args;
    int exitCode;
    std::vector<std::string> consoleHas;
    std::vector<std::string> consoleLacks;
};

// Runs pluvo in dir and returns its console output and exit code.
testsupport::CommandResult pluvo(const TempDir& dir, const std::string& args) {
    return Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " " + args);
}

}  // namespace

TEST(ProgramEntry, WithoutArgumentsPrintsUsageAndExitsTwo) {
    TempDir tmp;
    auto r = pluvo(tmp, "");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("Pluvo-Vyl (OpenMP) "), std::string::npos);
    EXPECT_NE(r.output.find("\nusage: "), std::string::npos);
    EXPECT_NE(r.output.find("Exception 2 caught at top level!\nProgram aborted with exit code 2\n"),
              std::string::npos);
    std::string xml = ReadFile(tmp.file("Pluvo_Diag.xml"));
    EXPECT_NE(xml.find("<line level=\"0\" description= \"Exception 2 caught at top level!\"/>"), std::string::npos);
    EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("Pluvo_Diag.xml") + "'").exitCode, 0);
}

TEST(ProgramEntry, ExitCodesAndOptionHandling) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("a.ctl"), testsupport::BasicControlFile());
    WriteFile(tmp.file("b.ctl"), testsupport::BasicControlFile());
    const std::string ok = "exitcode 0\no.k.\n\nthe end.\n";
    const std::vector<Invocation> cases = {
        // only options: no run, normal end
        {"-diaglevel:warning -dumpmode -closeAfterDump", 0, {ok}, {}},
        {"-dumpmode:5 -repairAfterDump -diagfile:x.xml", 0, {ok}, {}},
        // two control files run one after the other
        {"a.ctl b.ctl", 0, {ok}, {}},
        // a missing control file ends with its error code and the top-level lines
        {"missing.ctl", 28, {"error opening missing.ctl", "Program aborted with exit code 28"}, {ok}},
        // a name that merely contains a dump option is a control file, and is run
        {"x-dumpmode.ctl", 28, {"error opening x-dumpmode.ctl"}, {ok}},
        // option prefixes are case-sensitive: this is a control-file name
        {"-DIAGLEVEL:INFO", 28, {"error opening -DIAGLEVEL:INFO"}, {}},
        // the later of two level options is in force; the first is a control file
        {"-diaglevel:INFO -diaglevel:ERROR", 28, {"error opening -diaglevel:INFO"}, {}},
        // a failure stops the sequence: b.ctl is not run after the failing one
        {"a.ctl missing.ctl b.ctl", 28, {"error opening missing.ctl"}, {ok}},
    };
    for (const auto& c : cases) {
        auto r = pluvo(tmp, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
        for (const auto& s : c.consoleHas) EXPECT_NE(r.output.find(s), std::string::npos) << c.args << ": " << s;
        for (const auto& s : c.consoleLacks) EXPECT_EQ(r.output.find(s), std::string::npos) << c.args << ": " << s;
    }
}

TEST(ProgramEntry, DiagnosticsLevelAndFileOptions) {
    TempDir tmp;
    struct LevelCase {
        std::string option;
        bool hasDebugLines;
        bool hasWarningLines;
    };
    for (const LevelCase& c : std::vector<LevelCase>{{"-diaglevel:warning", false, true},
                                                     {"-diaglevel:FATAL", false, false},
                                                     {"-diaglevel:Debugg", true, true},
                                                     {"", true, true}}) {
        std::string file = tmp.file("diag.xml");
        auto r = pluvo(tmp, "-diagfile:" + file + " " + c.option + " missing.ctl");
        EXPECT_EQ(r.exitCode, 28);
        std::string xml = ReadFile(file);
        EXPECT_EQ(xml.find("<line level=\"4\"") != std::string::npos, c.hasDebugLines) << c.option;
        EXPECT_NE(xml.find("<line level=\"0\" description= \"error opening missing.ctl\"/>"), std::string::npos);
        EXPECT_EQ(testsupport::Run("xmllint --noout '" + file + "'").exitCode, 0);
    }
}

// A -diagfile: file that cannot be created falls back to Pluvo_Diag.xml; while another
// program writes that file, the fallback is refused before it is opened, and the other
// program's file keeps every byte. Once free, the fallback is taken as before.
TEST(ProgramEntry, DiagnosticsFallbackIsRefusedWhileAnotherProgramWritesIt) {
    TempDir tmp;
    const std::string running = messagestream::FileStart() + "<Diag version=\"1.2\">\n\t<line level=\"3\"/>\n";
    WriteFile(tmp.file("Pluvo_Diag.xml"), running);
    {
        filehold other;  // as the running program holds its diagnostics file
        ASSERT_TRUE(other.Take(tmp.file("Pluvo_Diag.xml")));
        const auto r = pluvo(tmp, "missing.ctl -diagfile:nodir/diag.xml");
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find("the diagnostics file Pluvo_Diag.xml (the default name, taken because "
                                "nodir/diag.xml cannot be created) is in use by another run of the program"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(ReadFile(tmp.file("Pluvo_Diag.xml")), running);
    }
    const auto r = pluvo(tmp, "missing.ctl -diagfile:nodir/diag.xml");
    EXPECT_EQ(r.exitCode, 28) << r.output;
    EXPECT_NE(r.output.find("using default name Pluvo_Diag.xml"), std::string::npos) << r.output;
    EXPECT_NE(ReadFile(tmp.file("Pluvo_Diag.xml")).find("error opening missing.ctl"), std::string::npos);
}

namespace {

// A run that waits for a coupling partner which never answers: it stays alive until
// killed, after its set-up.
std::string WaitingControlFile() {
    return testsupport::BasicControlFile(
        {}, "[ExternalCoupling]\n1\npartner.sem\n20\nI\n60\n0\n0\n0\nmodel.sem\nCommand=Continue;\n");
}

// The lines of a NUL-separated /proc file.
std::vector<std::string> NulSeparated(const std::string& text) {
    std::vector<std::string> items;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        items.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return items;
}

}  // namespace

// A run is the program itself as started: ps, top and pgrep find it by its name, and
// it runs in the environment it was given (it adds no setting of the OpenMP run time or
// the C library, which would also reach every program it starts).
TEST(ProgramEntry, RunShowsUnderItsOwnNameInTheEnvironmentItWasGiven) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("c.ctl"), WaitingControlFile());
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan);
    const std::string out = tmp.file("out.txt");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || chdir(tmp.path().c_str()) != 0) _exit(127);
        dup2(fd, 1), dup2(fd, 2);
        char* argv[] = {const_cast<char*>(PLUVO_BINARY), const_cast<char*>("c.ctl"), nullptr};
        execve(PLUVO_BINARY, argv, envp.data());
        _exit(127);
    }
    // Until it waits for its partner (at most 60 s).
    std::string console;
    for (int i = 0; i < 1200; ++i) {
        console = ReadFile(out);
        if (console.find("waiting for external synchronisation file") != std::string::npos ||
            waitpid(pid, nullptr, WNOHANG) != 0)
            break;
        usleep(50000);
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string comm = ReadFile(proc + "/comm");
    const std::vector<std::string> environment = NulSeparated(ReadFile(proc + "/environ"));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_NE(console.find("waiting for external synchronisation file"), std::string::npos) << console;
    EXPECT_EQ(comm, std::filesystem::path(PLUVO_BINARY).filename().string().substr(0, 15) + "\n");
    EXPECT_EQ(environment, env);
}

// Tools that start the program themselves run it as it is: the dynamic loader (the
// program is its first argument) and valgrind (which cannot follow a program that
// starts itself again).
TEST(ProgramEntry, RunsThroughTheDynamicLoaderAndUnderValgrind) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("a.ctl"), testsupport::BasicControlFile());
    const std::string ok = "exitcode 0\no.k.\n\nthe end.\n";
    std::string loader = testsupport::Run("readelf -l '" + std::string(PLUVO_BINARY) +
                                          "' | sed -n 's/.*interpreter: \\(.*\\)]/\\1/p'")
                             .output;
    while (!loader.empty() && loader.back() == '\n') loader.pop_back();
    if (loader.empty()) GTEST_SKIP() << "no program interpreter found";
    auto r = testsupport::Run("cd '" + tmp.path().string() + "' && " + loader + " " + PLUVO_BINARY + " a.ctl");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(ok), std::string::npos) << r.output;
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "valgrind does not run a program built with the address sanitizer";
#else
    if (!testsupport::HaveTool("valgrind")) GTEST_SKIP() << "no valgrind";
    r = testsupport::Run("cd '" + tmp.path().string() + "' && valgrind --tool=none -q " + PLUVO_BINARY + " a.ctl");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(ok), std::string::npos) << r.output;
#endif
}
