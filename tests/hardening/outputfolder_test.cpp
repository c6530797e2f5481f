// What a run does to its output folder when the disk fills, when a second
// run aims at the same folder, when an earlier run's files (a restart file,
// a log, files of other names) are there, and what its result files hold
// where a variable has no value. Each case runs the built command in a child
// process on a small model of basemodels.h.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "basemodels.h"
#include "quarnprocess.h"

namespace {

namespace fs = std::filesystem;

using hardening::readfile;

// The base model with each (text, replacement) applied once.
std::string edited(const std::string& base, const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string text = hardening::basemodels().at(base);
    for (const auto& [from, to] : edits) {
        const auto at = text.find(from);
        if (at == std::string::npos) throw std::runtime_error("the base has no \"" + from + "\"");
        text.replace(at, from.size(), to);
    }
    return text;
}

// The free-surface model for `steps` years with output at its end only.
std::string longfreesurface(int steps) {
    return edited("freesurface", {{"\"Timestep Intervals\" = [5]", "\"Timestep Intervals\" = [" + std::to_string(steps) + "]"},
                                  {"\"Output Intervals\" = [5]", "\"Output Intervals\" = [0]"}});
}

void expectnofaults(const fs::path& out) {
    for (const std::string& f : hardening::outputfaults(out, true)) ADD_FAILURE() << f;
}

// Every line of the file ends with a newline; the data rows of a budget
// table have the header's fields and are the steps 1, 2, ... without a gap.
void expectwholebudget(const fs::path& path) {
    const std::string text = readfile(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the last line is cut: ..." << text.substr(text.size() - std::min<std::size_t>(80, text.size()));
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    const auto fields = std::count(line.begin(), line.end(), ',');
    int expected = 1;
    while (std::getline(in, line)) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), fields) << line;
        EXPECT_EQ(std::atoi(line.c_str()), expected) << line;
        ++expected;
    }
    EXPECT_GT(expected, 10) << "fewer lines than the limit leaves room for";
}

// A full disk while the budget table grows: the run ends with status 1
// naming the file and the system's reason, and the table keeps its whole
// lines only (the budget grows 80 bytes a step, 400 steps overrun 8000 bytes).
TEST(FullDisk, BudgetTableEndsTheRunAndKeepsWholeLines) {
    const auto folder = hardening::scratchfolder("FullDiskBudget");
    hardening::writefiles(folder, {{"model.toml", longfreesurface(400)}});
    const auto r = hardening::runquarn(folder, {"run", "model.toml", "--output", "out", "--verbose"}, 120, 8000);
    ASSERT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("quarn: error: Cannot write out/freesurf_budget.csv: File too large"), std::string::npos)
        << r.err;
    expectwholebudget(folder / "out" / "freesurf_budget.csv");
    expectnofaults(folder / "out");
}

// The same for the log, which grows about a kilobyte a step.
TEST(FullDisk, LogEndsTheRunAndKeepsWholeLines) {
    const auto folder = hardening::scratchfolder("FullDiskLog");
    hardening::writefiles(folder, {{"model.toml", longfreesurface(400)}});
    const auto r = hardening::runquarn(folder, {"run", "model.toml", "--output", "out"}, 120, 20000);
    ASSERT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("quarn: error: Cannot write out/quarn.log: File too large"), std::string::npos) << r.err;
    const std::string log = readfile(folder / "out" / "quarn.log");
    ASSERT_GT(log.size(), 1000u);
    EXPECT_LE(log.size(), 20000u);
    EXPECT_EQ(log.back(), '\n');
    expectwholebudget(folder / "out" / "freesurf_budget.csv");
    expectnofaults(folder / "out");
}

// While one process writes into a folder (here the test itself holds the
// folder's lock, as a running quarn does), a second run into it is refused
// naming that process, and leaves the folder as it was.
TEST(OutputFolder, SecondRunIntoAHeldFolderIsRefused) {
    const auto folder = hardening::scratchfolder("HeldFolder");
    hardening::writefiles(folder, {{"model.toml", hardening::basemodels().at("freesurface")}, {"out/model_0000.vtu", "of the first run"}});
    const int fd = ::open((folder / "out").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto r = hardening::runquarn(folder, {"run", "model.toml", "--output", "out"});
    ::close(fd);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Another run (process " + std::to_string(::getpid()) +
                         ") is writing into the output folder out"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readfile(folder / "out" / "model_0000.vtu"), "of the first run");
    EXPECT_FALSE(fs::exists(folder / "out" / "quarn.log"));
    // Once the holder is gone the folder is free again.
    const auto again = hardening::runquarn(folder, {"run", "model.toml", "--output", "out"});
    EXPECT_EQ(again.status, 0) << again.err;
    expectnofaults(folder / "out");
}

// A fresh run into a folder removes the earlier run's restart file first:
// stopped before its own first output step, it leaves nothing to continue,
// instead of a --restart that continues the earlier run.
TEST(OutputFolder, FreshRunRemovesTheEarlierRestartFile) {
    const auto folder = hardening::scratchfolder("StaleRestart");
    hardening::writefiles(folder, {{"model.toml", hardening::basemodels().at("freesurface")}});
    ASSERT_EQ(hardening::runquarn(folder, {"run", "model.toml", "--output", "out"}).status, 0);
    ASSERT_TRUE(fs::exists(folder / "out" / "restart.dat"));
    const auto stopped = hardening::runquarn(folder, {"run", "model.toml", "--output", "out", "--stop-after", "2"});
    ASSERT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_FALSE(fs::exists(folder / "out" / "restart.dat"));
    const auto continued = hardening::runquarn(folder, {"run", "model.toml", "--restart", "out"});
    EXPECT_EQ(continued.status, 1) << continued.err;
    EXPECT_NE(continued.err.find("no restart file"), std::string::npos) << continued.err;
}

// A continued run adds to the log of the steps before it.
TEST(OutputFolder, ContinuedRunAppendsToTheLog) {
    const auto folder = hardening::scratchfolder("RestartLog");
    hardening::writefiles(folder, {{"model.toml", edited("freesurface", {{"\"Timestep Intervals\" = [5]", "\"Timestep Intervals\" = [10]"}})}});
    ASSERT_EQ(hardening::runquarn(folder, {"run", "model.toml", "--output", "out", "--stop-after", "5"}).status, 0);
    const std::string before = readfile(folder / "out" / "quarn.log");
    ASSERT_NE(before.find("Time step        1"), std::string::npos) << before;
    const auto r = hardening::runquarn(folder, {"run", "model.toml", "--restart", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string after = readfile(folder / "out" / "quarn.log");
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the earlier messages are gone";
    EXPECT_NE(after.find("Continuing from step        5", before.size()), std::string::npos) << after;
    EXPECT_NE(after.find("Time step       10", before.size()), std::string::npos);
    expectnofaults(folder / "out");
}

// A symbolic link planted as the log is replaced by the log; its target
// keeps its contents.
TEST(OutputFolder, LogThroughASymbolicLinkLeavesTheTargetAlone) {
    const auto folder = hardening::scratchfolder("LogLink");
    hardening::writefiles(folder, {{"model.toml", hardening::basemodels().at("freesurface")}, {"target.txt", "keep"}, {"out/.keep", ""}});
    fs::create_symlink("../target.txt", folder / "out" / "quarn.log");
    const auto r = hardening::runquarn(folder, {"run", "model.toml", "--output", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readfile(folder / "target.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(folder / "out" / "quarn.log"));
    EXPECT_NE(readfile(folder / "out" / "quarn.log").find("Skarvel"), std::string::npos);
}

// The VTU data array of `name` in a result file, as its number tokens.
std::vector<std::string> vtuarray(const fs::path& path, const std::string& name) {
    const std::string text = readfile(path);
    const std::regex array("<DataArray[^>]*Name=\"" + name + "\"[^>]*>([^<]*)</DataArray>");
    std::smatch m;
    if (!std::regex_search(text, m, array)) return {};
    std::istringstream in(m[1].str());
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    return tokens;
}

// A steady run writes its result once: one entry in the series, so that
// ParaView shows one time step of one field.
TEST(ResultSeries, SteadyRunWritesItsResultOnly) {
    const auto folder = hardening::scratchfolder("SteadySeries");
    hardening::writefiles(folder, {{"model.toml", hardening::basemodels().at("laws")}});
    const auto r = hardening::runquarn(folder, {"run", "model.toml", "--output", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pvd = readfile(folder / "out" / "model.pvd");
    const std::regex entry("<DataSet timestep=\"([^\"]*)\" part=\"0\" file=\"([^\"]*)\"/>");
    std::vector<std::string> files;
    for (auto it = std::sregex_iterator(pvd.begin(), pvd.end(), entry); it != std::sregex_iterator(); ++it)
        files.push_back((*it)[2]);
    EXPECT_EQ(files, std::vector<std::string>{"model_0001.vtu"}) << pvd;
    EXPECT_FALSE(fs::exists(folder / "out" / "model_0000.vtu"));
    EXPECT_FALSE(fs::exists(folder / "out" / "laws_0000.csv"));
    EXPECT_TRUE(fs::exists(folder / "out" / "laws_0001.csv"));
}

// A variable of the bed only (the basal melting velocity of the basal
// section, 20 x 10 cells) has no value at the 21 x 10 nodes above the bed:
// "nan" there, the computed value at the 21 bed nodes.
TEST(ResultSeries, VtuMarksNodesWithoutAValue) {
    const auto folder = hardening::scratchfolder("VtuNoValue");
    hardening::writefiles(folder, {{"model.toml", hardening::basemodels().at("basal")}});
    const auto r = hardening::runquarn(folder, {"run", "model.toml", "--output", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto values = vtuarray(folder / "out" / "basal_0001.vtu", "Basal Melting Velocity");
    ASSERT_EQ(values.size(), 21u * 11u);
    int nan = 0, finite = 0;
    for (const std::string& v : values) {
        const double x = std::strtod(v.c_str(), nullptr);
        if (v == "nan") ++nan;
        else if (std::isfinite(x)) ++finite;
    }
    EXPECT_EQ(nan, 21 * 10);
    EXPECT_EQ(finite, 21);
    // Every node of the depth field (of the whole section) has its value.
    for (const std::string& v : vtuarray(folder / "out" / "basal_0001.vtu", "Depth")) EXPECT_NE(v, "nan");
}

}  // namespace
