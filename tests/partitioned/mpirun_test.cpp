// Partitioned runs of the quarn command under mpirun against the same run
// in one process: the examples' surfaces, the held nodes of the free
// surface's active set (the nodes with a residual), the mass budget, a fatal
// message from one partition, and a restart with another process count.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readfile(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct result_t {
    int status = -1;
    std::string out, err;
};

// Runs `quarn ARGS` in `folder`, under mpirun with `ranks` processes when
// ranks > 0, killed after two minutes (a hang fails the test).
result_t quarn(const fs::path& folder, int ranks, const std::string& args) {
    // Processes waiting for a message yield their core: the tests run
    // beside others on oversubscribed cores.
    std::string command = "cd '" + folder.string() + "' && OMPI_MCA_mpi_yield_when_idle=1 timeout 120 ";
    if (ranks > 0) {
        // Under the sanitizers the partitioned processes keep the address
        // and undefined-behaviour checks; MPI's run-time keeps blocks of its
        // own that the leak checker cannot tell from leaks.
        command += "env ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" mpirun --oversubscribe ";
        if (::geteuid() == 0) command += "--allow-run-as-root ";
        command += "-n " + std::to_string(ranks) + " ";
    }
    command += std::string(QUARN_BINARY_DIR) + "/quarn " + args + " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    result_t r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readfile(folder / "out.txt");
    r.err = readfile(folder / "err.txt");
    return r;
}

fs::path scratch(const std::string& name) {
    const fs::path p = fs::temp_directory_path() / ("quarn_partitioned_" + std::to_string(::getpid())) / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// An example's description with replacements (regular expressions, each
// matching once at least), written into the folder.
void writemodel(const fs::path& folder, const std::string& example,
                const std::vector<std::pair<std::string, std::string>>& replace) {
    std::string text = readfile(fs::path(QUARN_SOURCE_DIR) / "examples" / example);
    for (const auto& [from, to] : replace) {
        const std::regex pattern(from);
        ASSERT_TRUE(std::regex_search(text, pattern)) << from;
        text = std::regex_replace(text, pattern, to);
    }
    std::ofstream(folder / "model.toml") << text;
}

using table_t = std::vector<std::vector<std::string>>;

table_t readcsv(const fs::path& p) {
    table_t t;
    std::istringstream in(readfile(p));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, ',')) row.push_back(field);
        t.push_back(row);
    }
    return t;
}

// The same table to a relative tolerance (scaled by the column's largest
// magnitude), the header exactly; in the columns named `pattern` (the
// free-surface residual) only the nodes where the value is nonzero must be
// the same: the residual is nonzero exactly at the nodes held at a bound,
// and its value there follows the upwind weight of a velocity that vanishes
// on ice-free ground, which the last bit of the surface switches on or off.
void expectsametable(const fs::path& a, const fs::path& b, double tolerance,
                     const std::vector<std::string>& pattern = {}, bool commonscale = false) {
    const table_t x = readcsv(a), y = readcsv(b);
    ASSERT_FALSE(x.empty()) << a;
    ASSERT_EQ(x.size(), y.size()) << a << " " << b;
    ASSERT_EQ(x[0], y[0]);
    const std::size_t columns = x[0].size();
    std::vector<double> scale(columns, 0.0);
    for (std::size_t i = 1; i < x.size(); ++i)
        for (std::size_t j = 0; j < columns && j < x[i].size(); ++j)
            if (!x[i][j].empty()) scale[j] = std::max(scale[j], std::fabs(std::stod(x[i][j])));
    // A budget's columns are terms of one sum: each is measured against the
    // largest of them (the imbalance, their difference, is round-off).
    if (commonscale) {
        const double largest = *std::max_element(scale.begin() + 3, scale.end());
        std::fill(scale.begin() + 3, scale.end(), largest);
    }
    for (std::size_t i = 1; i < x.size(); ++i) {
        ASSERT_EQ(x[i].size(), y[i].size()) << i;
        for (std::size_t j = 0; j < x[i].size(); ++j) {
            if (x[i][j] == y[i][j]) continue;
            ASSERT_FALSE(x[i][j].empty() || y[i][j].empty()) << a << " row " << i << " column " << x[0][j];
            const double u = std::stod(x[i][j]), v = std::stod(y[i][j]);
            if (std::find(pattern.begin(), pattern.end(), x[0][j]) != pattern.end()) {
                EXPECT_EQ(u == 0.0, v == 0.0) << b << " row " << i << " column " << x[0][j];
                continue;
            }
            // The shallow-ice velocity grows as H^(n+1) of a thickness that
            // is round-off at the margin, and its vertical part is the
            // difference of two such terms: a looser measure there.
            const double within = x[0][j].rfind("Flow Solution", 0) == 0 ? 1e-3 : tolerance;
            EXPECT_LE(std::fabs(u - v), within * std::max(scale[j], 1e-300))
                << b << " row " << i << " column " << x[0][j] << ": " << x[i][j] << " vs " << y[i][j];
        }
    }
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

int heldnodes(const fs::path& csv, const std::string& column) {
    const table_t t = readcsv(csv);
    const auto j = static_cast<std::size_t>(std::find(t[0].begin(), t[0].end(), column) - t[0].begin());
    int n = 0;
    for (std::size_t i = 1; i < t.size(); ++i) n += j < t[i].size() && std::stod(t[i][j]) != 0.0;
    return n;
}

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
