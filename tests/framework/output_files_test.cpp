// The run's files: no output replaces an input however either is spelt, state files
// are replaced only whole, and one output folder serves one run at a time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "framework/messagestream.h"
#include "framework/output_files.h"
#include "test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A registry active for the test, its messages in console.
struct activeregistry {
    explicit activeregistry(const TempDir& dir) : msg(dir.file("diag.xml"), 4, &console) { files.Activate(&msg); }
    std::ostringstream console;
    messagestream msg;
    runfiles files;
};

// Runs f in dir (paths relative to it), then returns to the previous working folder.
template <class F>
void InDir(const TempDir& dir, F f) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    f();
    std::filesystem::current_path(previous);
}

// The error code thrown by f, or 0.
template <class F>
int Thrown(F f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace

// An output is refused when it is an input under another spelling, a hard or a
// symbolic link; the error names both files, and the input is left as it was.
TEST(OutputFiles, AnOutputNamingAnInputIsRefusedHoweverItIsSpelt) {
    TempDir dir;
    InDir(dir, [&] {
        WriteFile("dem.asc", "dem");
        WriteFile("stations.txt", "stations");
        std::filesystem::create_directory("sub");
        std::filesystem::create_hard_link("dem.asc", "hard.asc");
        std::filesystem::create_symlink("../stations.txt", "sub/soft.txt");
        const struct {
            std::string output;
            bool refused;
            std::string input;  // as noted, named in the message
        } cases[] = {
            {"dem.asc", true, "dem.asc"},
            {"./dem.asc", true, "dem.asc"},
            {"sub/../dem.asc", true, "dem.asc"},
            {(dir.path() / "dem.asc").string(), true, "dem.asc"},
            {"hard.asc", true, "dem.asc"},
            {"sub/soft.txt", true, "./stations.txt"},
            {"dem.asc.out", false, ""},
            {"sub/dem.asc", false, ""},
            {"new.stat", false, ""},
        };
        for (const auto& c : cases) {
            activeregistry r(dir);
            r.files.NoteInput("dem.asc", "grid");
            r.files.NoteInput("./stations.txt", "station file");
            FILE* f = nullptr;
            const int code = Thrown([&] { f = OpenOutputFile(c.output, "w", "statistics file"); });
            if (f) std::fclose(f);
            EXPECT_EQ(code, c.refused ? kOutputFileError : 0) << c.output;
            EXPECT_EQ(ReadFile("dem.asc"), "dem") << c.output;
            EXPECT_EQ(ReadFile("stations.txt"), "stations") << c.output;
            if (c.refused) {
                const std::string text = r.console.str();
                EXPECT_NE(text.find("statistics file " + c.output + " would overwrite"), std::string::npos) << text;
                EXPECT_NE(text.find(" " + c.input + ", which this run reads"), std::string::npos) << text;
            }
        }
        // Without an active registry (a module on its own) the file is simply opened.
        FILE* f = OpenOutputFile("free.txt", "w", "statistics file");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    });
}

// Two outputs of one run never share a file, however it is spelt: the second owner's
// claim is refused naming both owners and the file. The same owner may claim its file
// again, and a released file is free for another output.
TEST(OutputFiles, TwoOutputsClaimingOneFileAreRefused) {
    TempDir dir;
    InDir(dir, [&] {
        std::filesystem::create_directory("a");
        WriteFile("a/x.stat", "");
        std::filesystem::create_symlink("a/x.stat", "soft.stat");
        std::filesystem::create_hard_link("a/x.stat", "hard.stat");
        const struct {
            std::string second;
            bool sameOwner, refused;
        } cases[] = {
            {"a/x.stat", false, true},
            {"./a/x.stat", false, true},
            {"a/../a/x.stat", false, true},
            {(dir.path() / "a/x.stat").string(), false, true},
            {"soft.stat", false, true},
            {"hard.stat", false, true},
            {"a/x.stat", true, false},  // one output opened again (blocks, spin-up passes)
            {"./a/x.stat", true, false},
            {"a/y.stat", false, false},
            {"x.stat", false, false},
        };
        for (const auto& c : cases) {
            activeregistry r(dir);
            r.files.Claim("a/x.stat", "statistics file", "the QG statistic of [unsatzon_model]", &r.msg);
            const std::string owner =
                c.sameOwner ? "the QG statistic of [unsatzon_model]" : "boundaryStatistics in [groundwater_tuning]";
            const int code = Thrown([&] { r.files.Claim(c.second, "statistics file", owner, &r.msg); });
            EXPECT_EQ(code, c.refused ? kOutputFileError : 0) << c.second;
            if (c.refused) {
                EXPECT_NE(r.console.str().find("the statistics file " + c.second +
                                               " of boundaryStatistics in [groundwater_tuning] is the file a/x.stat, "
                                               "which the QG statistic of [unsatzon_model] writes as its statistics "
                                               "file"),
                          std::string::npos)
                    << r.console.str();
            }
        }

        // A path that is no regular file is not claimed: /dev/null takes several outputs.
        {
            activeregistry r(dir);
            r.files.Claim("/dev/null", "statistics file", "the QG statistic of [unsatzon_model]", &r.msg);
            EXPECT_EQ(Thrown([&] {
                          r.files.Claim("/dev/null", "statistics file", "the QD statistic of [unsatzon_model]", &r.msg);
                      }),
                      0)
                << r.console.str();
        }

        // A link claimed before its file existed names that file once it is written.
        std::filesystem::create_symlink("a/later.stat", "link.stat");
        activeregistry r(dir);
        r.files.Claim("link.stat", "point output file", "[special_output] file block 1", &r.msg);
        WriteFile("a/later.stat", "");
        EXPECT_EQ(Thrown([&] { r.files.Claim("a/later.stat", "grid", "the grid x", &r.msg); }), kOutputFileError);
        // Released, the file may be claimed by another output.
        r.files.Release("./link.stat", "[special_output] file block 1");
        EXPECT_EQ(Thrown([&] { r.files.Claim("a/later.stat", "grid", "the grid x", &r.msg); }), 0);
    });
}

// A file the run wrote is no input of the same run: reading it back is an error that
// names both, so an output named like a later input is refused before that input is read.
TEST(OutputFiles, AnInputReadAfterTheRunWroteItIsRefused) {
    TempDir dir;
    activeregistry r(dir);
    FILE* f = OpenOutputFile(dir.file("qd.stat"), "w", "statistics file");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(Thrown([&] { r.files.NoteInput(dir.file("./qd.stat"), "station file"); }), kOutputFileError);
    EXPECT_NE(r.console.str().find("which this run writes as statistics file"), std::string::npos) << r.console.str();
}

// A state file read as start state is written again under its own name, but whole:
// its blocks go to a temporary file that replaces it only when the run ends well.
TEST(OutputFiles, AStateFileIsReplacedOnlyWhole) {
    TempDir dir;
    const std::string state = dir.file("storage.txt_0");
    for (const bool completes : {false, true}) {
        WriteFile(state, "old state\n");
        activeregistry r(dir);
        r.files.NoteStateInput(state);
        // Written as a plain output it would still be refused.
        EXPECT_EQ(Thrown([&] { OpenOutputFile(state, "w", "soil detail file"); }), kOutputFileError);
        FILE* f = OpenStateFile(state, false, "storage content file");
        ASSERT_NE(f, nullptr);
        std::fputs("[routing_model]\n", f);
        std::fclose(f);
        f = OpenStateFile(state, true, "storage content file");  // the next module's block
        ASSERT_NE(f, nullptr);
        std::fputs("[unsatzon_model]\n", f);
        std::fclose(f);
        EXPECT_EQ(ReadFile(state), "old state\n");  // untouched while the run writes
        if (completes) {
            r.files.Commit(&r.msg);
            EXPECT_EQ(ReadFile(state), "[routing_model]\n[unsatzon_model]\n");
        } else {
            r.files.Discard();  // a failure before the end: the old state stays
            EXPECT_EQ(ReadFile(state), "old state\n");
        }
        EXPECT_FALSE(std::filesystem::exists(state + kPartSuffix));
    }
}

// A grid written over an existing file replaces it whole: a failed write leaves it.
TEST(OutputFiles, AFailedGridWriteLeavesTheOldFile) {
    testsupport::StandInRegistry s(2, 2, 100);
    gridmatrix g = s.registrar->matrix(1, 2, 1, 2, 0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) g[r][c] = 1.5;
    const std::string path = s.dir.file("theta.asc");
    WriteFile(path, "old grid\n");
    // The temporary name cannot be created: the write fails and the old file stays.
    std::filesystem::create_directory(path + kPartSuffix);
    EXPECT_EQ(Thrown([&] { s.registrar->WriteGrid(path, g, true, false, false); }), 26);
    EXPECT_EQ(ReadFile(path), "old grid\n");
    std::filesystem::remove(path + kPartSuffix);
    s.registrar->WriteGrid(path, g, true, false, false);
    EXPECT_EQ(ReadFile(path).substr(0, 6), "ncols\t");
    EXPECT_FALSE(std::filesystem::exists(path + kPartSuffix));
    s.registrar->free_matrix(g, 1, 2, 1, 2);
}

// A run's state is replaced as a whole: a grid read as start state is written to its
// temporary name and waits for the commit like the storage content file; when one file
// of the state could not be written whole, the commit moves none of them, removes the
// temporary files and ends with error 18, naming the file.
TEST(OutputFiles, AStateIsReplacedAllOrNothing) {
    testsupport::StandInRegistry s(2, 2, 100);
    gridmatrix g = s.registrar->matrix(1, 2, 1, 2, 0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) g[r][c] = 1.5;
    const std::string grid = s.dir.file("theta.asc"), storage = s.dir.file("storage.txt_0");
    // An end state the run did not read, and one a writecode wrote in place at every step.
    const std::string end = s.dir.file("pond.asc"), every = s.dir.file("snow.asc");
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "a block fails" : "every file whole");
        WriteFile(grid, "old grid\n");
        WriteFile(storage, "old state\n");
        WriteFile(end, "old pond\n");
        activeregistry r(s.dir);
        r.files.NoteStateInput(grid);
        r.files.NoteStateInput(storage);
        s.registrar->WriteGrid(grid, g, true, false, false);
        s.registrar->WriteGrid(grid, g, true, false, false);  // written again at a later step
        EXPECT_EQ(ReadFile(grid), "old grid\n");
        s.registrar->WriteGrid(every, g, true, false, false);
        s.registrar->WriteGrid(end, g, true, false, false, true);
        s.registrar->WriteGrid(every, g, true, false, false, true);
        EXPECT_EQ(ReadFile(end), "old pond\n");
        FILE* f = OpenStateFile(storage, false, "storage content file");
        ASSERT_NE(f, nullptr);
        std::fputs("[routing_model]\n", f);
        EXPECT_TRUE(CloseOutputFile(f));
        if (fails) StateFileFailed(storage, "the block [unsatzon_model] could not be written completely");
        const int code = Thrown([&] { r.files.Commit(&r.msg); });
        if (fails) {
            EXPECT_EQ(code, 18);
            EXPECT_EQ(ReadFile(grid), "old grid\n");
            EXPECT_EQ(ReadFile(storage), "old state\n");
            EXPECT_EQ(ReadFile(end), "old pond\n");
            EXPECT_NE(r.console.str().find(storage + ": the block [unsatzon_model] could not be written completely"),
                      std::string::npos)
                << r.console.str();
            EXPECT_NE(r.console.str().find("as they were except " + every + ", which this run wrote in place"),
                      std::string::npos)
                << r.console.str();
        } else {
            EXPECT_EQ(code, 0) << r.console.str();
            EXPECT_EQ(ReadFile(grid).substr(0, 6), "ncols\t");
            EXPECT_EQ(ReadFile(storage), "[routing_model]\n");
            EXPECT_EQ(ReadFile(end).substr(0, 6), "ncols\t");
        }
        EXPECT_FALSE(std::filesystem::exists(end + kPartSuffix));
        EXPECT_FALSE(std::filesystem::exists(grid + kPartSuffix));
        EXPECT_FALSE(std::filesystem::exists(storage + kPartSuffix));
    }
    // A write error on a state file shows when it is closed, with the system's reason:
    // the close writes the buffered bytes, and a write beyond the buffer fails at once.
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::fputs("a block\n", full);
    EXPECT_FALSE(CloseOutputFile(full));
    for (const size_t bytes : {size_t{8}, size_t{1} << 20}) {
        full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(WriteAndClose(full, std::string(bytes, 'x')), " (No space left on device)") << bytes;
    }
    s.registrar->free_matrix(g, 1, 2, 1, 2);
}

// A file of the state that cannot be replaced (a folder stands where it should go, its
// folder is not writable) is found before the first move: the commit moves none of the
// state's files and names the file and why. A netCDF file an earlier run left, which
// the run created anew, is named as no longer holding that run's grids; one the run
// created where there was none is not.
TEST(OutputFiles, AStateThatCannotBeMovedIntoPlaceMovesNothing) {
    testsupport::StandInRegistry s(2, 2, 100);
    gridmatrix g = s.registrar->matrix(1, 2, 1, 2, 0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) g[r][c] = 1.5;
    const std::string grid = s.dir.file("theta.asc"), storage = s.dir.file("storage.txt_0");
    const std::string earlier = s.dir.file("snow.asc"), fresh = s.dir.file("rain.asc");
    WriteFile(grid, "old grid\n");
    WriteFile(earlier + ".nc", "an earlier run's grids\n");
    std::filesystem::create_directory(storage);
    activeregistry r(s.dir);
    r.files.NoteStateInput(grid);
    // Written after the storage content file in the list of staged files, and before.
    s.registrar->WriteGrid(grid, g, true, false, false);
    FILE* f = OpenStateFile(storage, false, "storage content file");
    ASSERT_NE(f, nullptr);
    std::fputs("[routing_model]\n", f);
    EXPECT_TRUE(CloseOutputFile(f));
    s.registrar->WriteGrid(s.dir.file("pond.asc"), g, true, false, false, true);
    s.registrar->WriteGrid(earlier, g, false, false, true);
    s.registrar->WriteGrid(fresh, g, false, false, true);
    EXPECT_EQ(Thrown([&] { r.files.Commit(&r.msg); }), kStateFileError);
    EXPECT_EQ(ReadFile(grid), "old grid\n");
    EXPECT_TRUE(std::filesystem::is_directory(storage));
    EXPECT_FALSE(std::filesystem::exists(s.dir.file("pond.asc")));
    for (const std::string& path : {grid, storage, s.dir.file("pond.asc")})
        EXPECT_FALSE(std::filesystem::exists(path + kPartSuffix)) << path;
    const std::string text = r.console.str();
    EXPECT_NE(text.find("the state of this run cannot be moved into place (" + storage +
                        ": a folder stands in its place); none of its state files is moved into place"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("the netCDF files " + earlier + ".nc of an earlier run were created anew by this run"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(fresh + ".nc"), std::string::npos) << text;
    s.registrar->free_matrix(g, 1, 2, 1, 2);

    // A folder the run cannot write in (not testable as root, who may write anywhere).
    if (::geteuid() == 0) return;
    TempDir dir;
    std::filesystem::create_directory(dir.file("ro"));
    const std::string kept = dir.file("ro/storage.txt_0");
    WriteFile(kept, "old state\n");
    activeregistry q(dir);
    q.files.NoteStateInput(kept);
    f = OpenStateFile(kept, false, "storage content file");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(CloseOutputFile(f));
    std::filesystem::permissions(dir.file("ro"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_EQ(Thrown([&] { q.files.Commit(&q.msg); }), kStateFileError);
    std::filesystem::permissions(dir.file("ro"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(ReadFile(kept), "old state\n");
    EXPECT_NE(q.console.str().find(kept + ": its folder " + dir.file("ro") + " is not writable"), std::string::npos)
        << q.console.str();
}

// A move that fails midway, which no check before the first move can foresee (an
// immutable file; a shared sticky folder where another user owns one of the files),
// puts back what the moves before it replaced: the folder holds the whole state before
// the run, a file the run would have added is gone, and no temporary file is left.
// Both need root (chattr, files of two users); the sticky case runs the commit as
// nobody in a child process.
TEST(OutputFiles, AMoveThatFailsMidwayPutsTheOldStateBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    for (const bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "sticky folder, a file of another user" : "immutable file");
        TempDir dir;
        const std::string folder = dir.file("state");
        std::filesystem::create_directory(folder);
        // Staged in this order: moved, added, then the one that cannot be replaced.
        const std::string a = folder + "/theta.asc", added = folder + "/pond.asc", b = folder + "/storage.txt_0";
        WriteFile(a, "old a\n");
        WriteFile(b, "old b\n");
        if (sticky) {
            std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
            std::filesystem::permissions(folder, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
            ASSERT_EQ(::chown(a.c_str(), 65534, 65534), 0);  // the run's own file; b stays root's
        } else if (std::system(("chattr +i " + b + " 2>/dev/null").c_str()) != 0) {
            GTEST_SKIP() << "chattr +i is not supported here";
        }
        auto commit = [&] {
            activeregistry r(dir);
            for (const std::string& path : {a, added, b}) {
                FILE* f = OpenStateFile(path, false, "state file");
                if (!f) return 1;
                std::fputs("new\n", f);
                std::fclose(f);
            }
            const int code = Thrown([&] { r.files.Commit(&r.msg); });
            const std::string text = r.console.str();
            const bool named = text.find("could not move the state file " + b + kPartSuffix + " into place as " + b) !=
                                   std::string::npos &&
                               text.find("every file of the state before the run is back in place") != std::string::npos;
            if (!named) std::fprintf(stderr, "%s\n", text.c_str());
            return code == kStateFileError && named ? 0 : 2;
        };
        if (sticky) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
                _exit(commit());
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            EXPECT_EQ(commit(), 0);
            EXPECT_EQ(std::system(("chattr -i " + b).c_str()), 0);
        }
        EXPECT_EQ(ReadFile(a), "old a\n");
        EXPECT_EQ(ReadFile(b), "old b\n");
        EXPECT_FALSE(std::filesystem::exists(added));
        for (const auto& e : std::filesystem::directory_iterator(folder))
            EXPECT_TRUE(e.path() == a || e.path() == b) << e.path();
    }
}

// A commit cut short (its process killed after some of its moves) leaves the state
// before the run partly in the temporary files. The next run that reads state from
// that folder, writes state there or holds it as its output folder stops and names,
// per file, which one holds the state before, and writes over none of them. When
// every move was done and only the old files were left, the next run removes them.
TEST(OutputFiles, ACommitCutShortStopsTheNextRunUntilItsOldStateIsSaved) {
    for (const size_t killedAfter : {size_t{2}, size_t{3}}) {
        SCOPED_TRACE("killed after " + std::to_string(killedAfter) + " of 3 moves");
        TempDir dir;
        const std::string folder = dir.file("state");
        std::filesystem::create_directory(folder);
        const std::string a = folder + "/theta.asc", b = folder + "/hh.stk", c = folder + "/storage.txt_0";
        const std::string journal = folder + "/" + kCommitJournal;
        for (const std::string& path : {a, b, c}) WriteFile(path, "old " + path + "\n");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            activeregistry r(dir);
            for (const std::string& path : {a, b, c}) {
                r.files.NoteStateInput(path);
                FILE* f = OpenStateFile(path, false, "state file");
                if (!f) _exit(3);
                std::fputs(("new " + path + "\n").c_str(), f);
                std::fclose(f);
            }
            r.files.SetMoveHook([&](size_t moved) {
                if (moved == killedAfter) _exit(0);
            });
            r.files.Commit(&r.msg);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_TRUE(std::filesystem::exists(journal));
        if (killedAfter == 2) {
            // Two files hold the new state, their old one waits in the temporary file.
            const std::string before[] = {ReadFile(a + kPartSuffix), ReadFile(b + kPartSuffix),
                                          ReadFile(c + kPartSuffix), ReadFile(c)};
            EXPECT_EQ(before[0], "old " + a + "\n");
            EXPECT_EQ(before[1], "old " + b + "\n");
            EXPECT_EQ(before[2], "new " + c + "\n");
            EXPECT_EQ(before[3], "old " + c + "\n");
            // Each way a run meets the folder: reading state, writing state, holding it.
            const std::function<void(runfiles&)> meets[] = {
                [&](runfiles& f) { f.NoteStateInput(a); },
                [&](runfiles&) {
                    if (FILE* f = OpenStateFile(b, false, "state file")) std::fclose(f);
                },
                [&](runfiles& f) { f.HoldOutputFolder(folder + "/", nullptr); },
            };
            for (const auto& meet : meets) {
                activeregistry next(dir);
                EXPECT_EQ(Thrown([&] { meet(next.files); }), kStateFileError);
                const std::string text = next.console.str();
                EXPECT_NE(text.find("holds " + journal + ": an earlier run moved 2 of the 3 files of its state into "
                                    "place and did not finish"),
                          std::string::npos)
                    << text;
                EXPECT_NE(text.find(a + " is that run's, " + a + kPartSuffix + " holds the state before"),
                          std::string::npos)
                    << text;
                EXPECT_NE(text.find(c + " holds the state before (" + c + kPartSuffix + " that run's)"),
                          std::string::npos)
                    << text;
                EXPECT_EQ(ReadFile(a + kPartSuffix), before[0]);
                EXPECT_EQ(ReadFile(b + kPartSuffix), before[1]);
                EXPECT_EQ(ReadFile(c + kPartSuffix), before[2]);
                EXPECT_EQ(ReadFile(c), before[3]);
                EXPECT_TRUE(std::filesystem::exists(journal));
            }
        } else {
            // Every file moved: the next run removes the old ones and goes on.
            activeregistry next(dir);
            EXPECT_EQ(Thrown([&] { next.files.NoteStateInput(a); }), 0);
            EXPECT_NE(next.console.str().find("an earlier run had moved all 3 files of its state into place"),
                      std::string::npos)
                << next.console.str();
            for (const std::string& path : {a, b, c}) {
                EXPECT_EQ(ReadFile(path), "new " + path + "\n");
                EXPECT_FALSE(std::filesystem::exists(path + kPartSuffix)) << path;
            }
            EXPECT_FALSE(std::filesystem::exists(journal));
        }
    }
    // A commit that ends leaves no journal.
    TempDir dir;
    activeregistry r(dir);
    FILE* f = OpenStateFile(dir.file("storage.txt_0"), false, "state file");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    r.files.Commit(&r.msg);
    EXPECT_FALSE(std::filesystem::exists(dir.file(kCommitJournal)));
}

// One output folder, one run: a second run is refused with the folder and the holder
// (pid, control file); the hold ends with the run, and with a killed run's process; a
// missing folder is named as a folder.
TEST(OutputFiles, OneOutputFolderServesOneRunAtATime) {
    TempDir dir;
    const std::string folder = dir.file("out") + "/";
    std::filesystem::create_directory(folder);
    WriteFile(dir.file("first.ctl"), "");

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        runfiles files;
        files.Activate(nullptr);
        files.NoteInput(dir.file("first.ctl"), "control file");
        files.HoldOutputFolder(folder, nullptr);
        (void)!write(ready[1], "x", 1);
        pause();  // until killed
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    {
        activeregistry second(dir);
        EXPECT_EQ(Thrown([&] { second.files.HoldOutputFolder(folder, &second.msg); }), kOutputFileError);
        const std::string text = second.console.str();
        EXPECT_NE(text.find("the output folder " + folder + " is in use by another run (pid " +
                            std::to_string(holder) + ", control file " +
                            std::filesystem::weakly_canonical(dir.file("first.ctl")).string() + ")"),
                  std::string::npos)
            << text;
    }
    // The holder is killed: its lock goes with it, though its lock file stays.
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(std::filesystem::exists(folder + kOutputFolderLock));
    {
        activeregistry next(dir);
        EXPECT_EQ(Thrown([&] { next.files.HoldOutputFolder(folder, &next.msg); }), 0) << next.console.str();
    }
    // Runs one after the other in one process.
    for (int run = 0; run < 2; ++run) {
        activeregistry r(dir);
        EXPECT_EQ(Thrown([&] { r.files.HoldOutputFolder(folder, &r.msg); }), 0) << r.console.str();
    }
    // A missing folder, and a file where the folder should be.
    WriteFile(dir.file("plain"), "");
    for (const std::string& missing : {dir.file("nowhere") + "/", dir.file("plain") + "/"}) {
        activeregistry r(dir);
        EXPECT_EQ(Thrown([&] { r.files.HoldOutputFolder(missing, &r.msg); }), kOutputFileError);
        EXPECT_NE(r.console.str().find("the output folder " + missing), std::string::npos) << r.console.str();
    }
    close(ready[0]);
    close(ready[1]);
}

namespace {

// A commit of files in folder (names in it) by a child process, killed after `after`
// moves (their journal lines written); the child works in folder, so the journal holds
// the names as a run there spells them. Each file holds "old <name>" before and
// "new <name>" after.
void CommitKilledAfter(const TempDir& dir, const std::string& folder, const std::vector<std::string>& names,
                       size_t after) {
    for (const std::string& n : names) WriteFile(folder + "/" + n, "old " + n + "\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) _exit(5);
        activeregistry r(dir);
        for (const std::string& n : names) {
            r.files.NoteStateInput(n);
            FILE* f = OpenStateFile(n, false, "state file");
            if (!f) _exit(3);
            std::fputs(("new " + n + "\n").c_str(), f);
            std::fclose(f);
        }
        r.files.SetMoveHook([&](size_t moved) {
            if (moved == after) _exit(0);
        });
        r.files.Commit(&r.msg);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

// A journal names files of its own folder only, under the names a commit gives them
// (file, file.part, file.before): one that names any other file, however its moves are
// marked, stops the run with error 18 and nothing is removed. A genuine journal found
// by a run in another folder (its state read from there) acts on that folder's files.
TEST(OutputFiles, ACommitJournalActsOnlyOnTheFilesOfItsOwnFolder) {
    TempDir dir;
    const std::string state = dir.file("state"), outside = dir.file("outside");
    std::filesystem::create_directory(state);
    std::filesystem::create_directory(outside);
    const std::string precious = outside + "/precious.txt", absolute = dir.file("absolute.txt");
    struct Case {
        std::string move, done;  // lines of a journal whose every move is marked done
    };
    for (const Case& c : std::vector<Case>{
             {"move\t../outside/precious.txt\t../outside/precious.txt.part", "done\t0\t2\t"},
             {"move\ttheta.asc\t" + absolute, "done\t0\t2\t"},
             {"move\ttheta.asc\ttheta.asc.part", "done\t0\t3\t../outside/precious.txt"},
             {"move\ttheta.asc\ttheta.asc.part", "done\t0\t3\thh.stk"},
             {"move\t" + absolute + "\t" + absolute + ".part", "done\t0\t2\t"},
             {"move\tsub/theta.asc\tsub/theta.asc.part", "done\t0\t2\t"}}) {
        SCOPED_TRACE(c.move + " / " + c.done);
        for (const std::string& f : {precious, precious + ".part", absolute, absolute + ".part",
                                     state + "/theta.asc", state + "/theta.asc.part", state + "/hh.stk"})
            WriteFile(f, "keep\n");
        const std::string journal = state + "/" + kCommitJournal;
        WriteFile(journal, c.move + "\n" + c.done + "\n");
        activeregistry r(dir);
        EXPECT_EQ(Thrown([&] { r.files.NoteStateInput(state + "/theta.asc"); }), kStateFileError);
        const std::string text = r.console.str();
        EXPECT_NE(text.find("holds " + journal + ", which reads as the journal"), std::string::npos) << text;
        EXPECT_NE(text.find("removes nothing"), std::string::npos) << text;
        for (const std::string& f : {precious, precious + ".part", absolute, absolute + ".part",
                                     state + "/theta.asc", state + "/theta.asc.part", state + "/hh.stk", journal})
            EXPECT_TRUE(std::filesystem::exists(f)) << f << " removed";
    }

    // A genuine journal of a run in folder jA, all its moves done, met by a run in its own
    // folder that reads jA's state: jA's old files go, the run's own temporary file stays.
    const std::string jA = dir.file("jA"), run = dir.file("run");
    std::filesystem::create_directory(jA);
    std::filesystem::create_directory(run);
    CommitKilledAfter(dir, jA, {"theta.stk", "hh.stk"}, 2);
    ASSERT_TRUE(std::filesystem::exists(jA + "/" + kCommitJournal));
    ASSERT_EQ(ReadFile(jA + "/theta.stk.part"), "old theta.stk\n");
    WriteFile(run + "/theta.stk.part", "the run's own\n");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(run);
    {
        activeregistry r(dir);
        EXPECT_EQ(Thrown([&] { r.files.NoteStateInput("../jA/theta.stk"); }), 0) << r.console.str();
        EXPECT_NE(r.console.str().find("had moved all 2 files of its state into place"), std::string::npos)
            << r.console.str();
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(ReadFile(run + "/theta.stk.part"), "the run's own\n");
    for (const char* n : {"theta.stk", "hh.stk"}) {
        EXPECT_FALSE(std::filesystem::exists(jA + "/" + n + ".part")) << n;
        EXPECT_EQ(ReadFile(jA + "/" + n), std::string("new ") + n + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(jA + "/" + kCommitJournal));
}

// A kill between a move and its journal line: the message still names the copies the
// right way round (the journal recorded which file the new one is before the move).
TEST(OutputFiles, AKillBetweenAMoveAndItsJournalLineIsToldTheRightWayRound) {
    TempDir dir;
    const std::string folder = dir.file("state");
    std::filesystem::create_directory(folder);
    CommitKilledAfter(dir, folder, {"theta.asc", "snowdays.asc", "storage.txt_0"}, 2);
    // The second move was made, its line not written: the journal loses its last "done".
    const std::string journal = folder + "/" + kCommitJournal;
    std::string text = ReadFile(journal);
    const size_t last = text.rfind("done\t");
    ASSERT_NE(last, std::string::npos);
    text.erase(last);
    WriteFile(journal, text);
    const std::string a = folder + "/theta.asc", b = folder + "/snowdays.asc", c = folder + "/storage.txt_0";
    ASSERT_EQ(ReadFile(b), "new snowdays.asc\n");
    ASSERT_EQ(ReadFile(b + kPartSuffix), "old snowdays.asc\n");
    activeregistry next(dir);
    EXPECT_EQ(Thrown([&] { next.files.NoteStateInput(a); }), kStateFileError);
    const std::string said = next.console.str();
    EXPECT_NE(said.find("moved 2 of the 3 files"), std::string::npos) << said;
    EXPECT_NE(said.find(b + " is that run's, " + b + kPartSuffix + " holds the state before"), std::string::npos)
        << said;
    EXPECT_NE(said.find(a + " is that run's, " + a + kPartSuffix + " holds the state before"), std::string::npos)
        << said;
    EXPECT_NE(said.find(c + " holds the state before (" + c + kPartSuffix + " that run's)"), std::string::npos)
        << said;
    EXPECT_EQ(ReadFile(b + kPartSuffix), "old snowdays.asc\n");

    // A commit over two folders killed when the first folder's moves were all done: its
    // journal alone cannot show that the other folder's ended, so its old files stay.
    const std::string root = dir.file("two");
    for (const char* f : {"/A", "/B"}) std::filesystem::create_directories(root + f);
    CommitKilledAfter(dir, root, {"A/theta.asc", "B/glacier.asc"}, 1);
    activeregistry other(dir);
    EXPECT_EQ(Thrown([&] { other.files.NoteStateInput(root + "/A/theta.asc"); }), kStateFileError);
    EXPECT_NE(other.console.str().find("moved all 1 files of its state in this folder into place, but its moves in 1 "
                                       "other folder"),
              std::string::npos)
        << other.console.str();
    EXPECT_EQ(ReadFile(root + "/A/theta.asc" + kPartSuffix), "old A/theta.asc\n");
    EXPECT_EQ(ReadFile(root + "/B/glacier.asc"), "old B/glacier.asc\n");
}
