// Partitioned runs of the quarn command under mpirun against the same run
// in one process: the examples' surfaces, the held nodes of the free
// surface's active set (the nodes with a residual), the mass budget, a fatal
// message from one partition, and a restart with another process count.
#include "partitionedrun.h"

namespace {

using namespace partitioned;

struct examplecase {
    const char* name;
    const char* file;
    const char* stem;  // of the .vtu series
    std::vector<std::pair<std::string, std::string>> shorten;
    std::vector<std::string> steps;  // output steps to compare
    int ranks;
};
std::ostream& operator<<(std::ostream& out, const examplecase& c) { return out << c.name; }

const std::vector<std::pair<std::string, std::string>> flowline = {
    {"\"Timestep Intervals\" = \\[[0-9]+\\]", "\"Timestep Intervals\" = [100]"},
    {"\"Output Intervals\" = \\[[0-9]+\\]", "\"Output Intervals\" = [50]"}};
const std::vector<std::pair<std::string, std::string>> icecap = {
    {"\"Timestep Intervals\" = \\[[0-9]+\\]", "\"Timestep Intervals\" = [20]"},
    {"\"Output Intervals\" = \\[[0-9]+\\]", "\"Output Intervals\" = [10]"}};

class PartitionedExample : public ::testing::TestWithParam<examplecase> {};

// The free surface with its active set, from the partitions' systems summed
// by PETSc and their residuals summed at shared nodes, is the one-process
// surface to the direct solvers' round-off: the same nodes are held at the
// bed at every output step, the same volumes enter the budget.
TEST_P(PartitionedExample, MatchesTheSerialRun) {
    const examplecase& c = GetParam();
    const fs::path folder = scratch(std::string(c.name) + std::to_string(c.ranks));
    writemodel(folder, c.file, c.shorten);
    const result_t serial = quarn(folder, 0, "run model.toml --output serial");
    ASSERT_EQ(serial.status, 0) << serial.err;
    const result_t partitioned = quarn(folder, c.ranks, "run model.toml --output partitioned");
    ASSERT_EQ(partitioned.status, 0) << partitioned.err;
    for (const std::string& step : c.steps) {
        const std::string csv = "surface_" + step + ".csv";
        expectsametable(folder / "serial" / csv, folder / "partitioned" / csv, 1e-9, {"FreeSurf Residual"});
        EXPECT_GT(heldnodes(folder / "serial" / csv, "FreeSurf Residual"), 0) << "no held node to compare";
        // The pieces of the step and the file that joins them.
        const std::string pvtu = readfile(folder / "partitioned" / (std::string(c.stem) + "_" + step + ".pvtu"));
        EXPECT_EQ(count(pvtu, "<Piece Source="), c.ranks);
        for (int p = 0; p < c.ranks; ++p)
            EXPECT_TRUE(fs::exists(folder / "partitioned" / (std::string(c.stem) + "_" + step + "_" + std::to_string(p) + ".vtu")));
    }
    expectsametable(folder / "serial" / "freesurf_budget.csv", folder / "partitioned" / "freesurf_budget.csv", 1e-8, {},
                    true);
    const std::string pvd = readfile(folder / "partitioned" / (std::string(c.stem) + ".pvd"));
    EXPECT_EQ(count(pvd, ".pvtu\""), static_cast<int>(c.steps.size()) + 1);
    // Messages come once, from partition 0.
    EXPECT_EQ(count(readfile(folder / "partitioned" / "quarn.log"), "quarn: Model model.toml"), 1);
}

std::vector<examplecase> examplecases() {
    std::vector<examplecase> cases;
    for (int ranks : {2, 3, 4}) {
        cases.push_back({"Flowline", "flowline/glacier.toml", "glacier", flowline, {"0050", "0100"}, ranks});
        cases.push_back({"IceCap", "icecap/icecap.toml", "icecap", icecap, {"0010", "0020"}, ranks});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ranks, PartitionedExample, ::testing::ValuesIn(examplecases()), [](const auto& info) {
    return std::string(info.param.name) + std::to_string(info.param.ranks) + "Ranks";
});

// A plug-in's fatal on the nodes of one end of the flowline: only the
// partition holding them meets it, and it ends every partition with its
// message and exit status 1 instead of leaving the others waiting.
TEST(PartitionedFatal, OnOnePartitionEndsEveryPartition) {
    for (const char* function : {"failBeyond", "failBelow"}) {
        const fs::path folder = scratch(std::string("fatal") + function);
        writemodel(folder, "flowline/glacier.toml",
                   {{"\"FreeSurfAccumulation\" = \\{ expression = [^\n]*",
                     std::string("\"FreeSurfAccumulation\" = { procedure = [\"QuarnTestPlugin\", \"") + function +
                         "\"], variable = \"Coordinate 1\" }"}});
        const result_t r = quarn(folder, 3, "run model.toml");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex(std::string(function) + ": node [0-9]+ lies (beyond 11000|below 1000)")))
            << r.err;
        EXPECT_EQ(count(r.err, "quarn: error:"), 1) << r.err;
    }
}

// A run stopped after 50 steps on two processes continues on three (and
// one on three continues in one process) to the uninterrupted result.
TEST(PartitionedRestart, ContinuesWithAnotherProcessCount) {
    const fs::path folder = scratch("restart");
    writemodel(folder, "flowline/glacier.toml", flowline);
    ASSERT_EQ(quarn(folder, 0, "run model.toml --output whole").status, 0);
    struct leg {
        int first, second;
    };
    for (const leg l : {leg{2, 3}, leg{3, 0}}) {
        const std::string out = "legs" + std::to_string(l.first) + std::to_string(l.second);
        const result_t stop = quarn(folder, l.first, "run model.toml --output " + out + " --stop-after 50");
        ASSERT_EQ(stop.status, 0) << stop.err;
        ASSERT_FALSE(fs::exists(folder / out / "surface_0100.csv"));
        const result_t go = quarn(folder, l.second, "run model.toml --restart " + out);
        ASSERT_EQ(go.status, 0) << go.err;
        expectsametable(folder / "whole" / "surface_0100.csv", folder / out / "surface_0100.csv", 1e-9,
                        {"FreeSurf Residual"});
        expectsametable(folder / "whole" / "freesurf_budget.csv", folder / out / "freesurf_budget.csv", 1e-8, {}, true);
    }
}

}  // namespace
