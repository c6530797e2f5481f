// Full-Stokes models under mpirun against the same model in one process, to
// the round-off of the direct solver (MUMPS): ISMIP-HOM B and D (vertical
// sections, periodic, frozen and sliding), an egg-box bed like ISMIP-HOM A
// with sliding in the frame of the bed's averaged normals (periodic in x and
// y), and the valley glacier (Stokes, the bounded free surface and the mesh
// following it over several steps). Also: a bed node whose normal three
// partitions add up, and periodic pairs whose two nodes lie in different
// partitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "partitionedrun.h"

namespace {

namespace fs = std::filesystem;

using partitioned::quarn;
using partitioned::readfile;
using partitioned::result_t;
using partitioned::scratch;

using edits_t = std::vector<std::pair<std::string, std::string>>;

// An example's description with replacements (regular expressions, each
// matching at least once), written into the folder as model.toml.
::testing::AssertionResult writeexample(const fs::path& folder, const std::string& example, const edits_t& edits) {
    std::string text = readfile(fs::path(QUARN_SOURCE_DIR) / "examples" / example);
    for (const auto& [from, to] : edits) {
        const std::regex pattern(from);
        if (!std::regex_search(text, pattern)) return ::testing::AssertionFailure() << example << ": no " << from;
        text = std::regex_replace(text, pattern, to);
    }
    std::ofstream(folder / "model.toml") << text;
    return ::testing::AssertionSuccess();
}

using partitioned::readcsv;
using partitioned::table_t;

// Same header, same rows; every number within `tolerance` of the column's
// largest magnitude in the serial table.
void expectsame(const fs::path& serial, const fs::path& partitioned, double tolerance) {
    const table_t x = readcsv(serial), y = readcsv(partitioned);
    ASSERT_FALSE(x.empty()) << serial;
    ASSERT_EQ(x.size(), y.size()) << partitioned;
    ASSERT_EQ(x[0], y[0]) << partitioned;
    std::vector<double> scale(x[0].size(), 0.0);
    for (std::size_t i = 1; i < x.size(); ++i)
        for (std::size_t j = 0; j < x[i].size() && j < scale.size(); ++j)
            if (!x[i][j].empty()) scale[j] = std::max(scale[j], std::fabs(std::stod(x[i][j])));
    for (std::size_t i = 1; i < x.size(); ++i) {
        ASSERT_EQ(x[i].size(), y[i].size()) << partitioned << " row " << i;
        for (std::size_t j = 0; j < x[i].size(); ++j) {
            if (x[i][j] == y[i][j]) continue;
            ASSERT_FALSE(x[i][j].empty() || y[i][j].empty()) << partitioned << " row " << i << " " << x[0][j];
            EXPECT_LE(std::fabs(std::stod(x[i][j]) - std::stod(y[i][j])), tolerance * std::max(scale[j], 1e-300))
                << partitioned << " row " << i << " " << x[0][j] << ": " << x[i][j] << " vs " << y[i][j];
        }
    }
}

// The norms the Stokes solver reports iteration by iteration.
std::vector<double> resultnorms(const std::string& log) {
    std::vector<double> norms;
    const std::regex pattern("Result Norm +: +([-+0-9.eE]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), pattern); it != std::sregex_iterator(); ++it)
        norms.push_back(std::stod((*it)[1]));
    return norms;
}

// Runs the model in one process and with `ranks`, and compares every table
// (to `tolerance` of each column's largest magnitude) and every reported norm.
void expectpartitionedasserial(const fs::path& folder, int ranks, double tolerance = 1e-9) {
    const result_t serial = quarn(folder, 0, "run model.toml --output serial");
    ASSERT_EQ(serial.status, 0) << serial.out << serial.err;
    const result_t partitioned = quarn(folder, ranks, "run model.toml --output partitioned");
    ASSERT_EQ(partitioned.status, 0) << partitioned.out << partitioned.err;
    int tables = 0;
    for (const auto& entry : fs::directory_iterator(folder / "serial")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".csv" || name == "units.csv") continue;
        ASSERT_TRUE(fs::exists(folder / "partitioned" / name)) << name;
        expectsame(entry.path(), folder / "partitioned" / name, tolerance);
        ++tables;
    }
    EXPECT_GT(tables, 0);
    // Partition 0 reports the norms of the whole solution (a norm over one
    // partition's nodes would differ in the leading digits; the first
    // iterate of Glen's law from rest is scaled by a power of its strain
    // rate, which magnifies the round-off).
    const std::vector<double> a = resultnorms(readfile(folder / "serial" / "quarn.log"));
    const std::vector<double> b = resultnorms(readfile(folder / "partitioned" / "quarn.log"));
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], std::max(1e-7, tolerance) * a[i]) << "iteration " << i + 1;
}

// ISMIP-HOM B and D at L = 20 km on 24 x 6 elements.
const edits_t section = {{"\"Max Output Level\" = 3", "\"Max Output Level\" = 4"},
                         {"divisions = \\[50, 10\\]", "divisions = [24, 6]"}};

// ISMIP-HOM A's egg-box bed (80 km, 6 x 6 x 3 hexahedra), sliding in the
// bed's normal-tangential frame with a friction varying over the bumps.
const edits_t eggboxsliding = {
    {"\"Max Output Level\" = 3", "\"Max Output Level\" = 4"},
    {"layers = 4", "layers = 3"},
    {"divisions = \\[8, 8\\]", "divisions = [6, 6]"},
    {"\"Velocity 1\" = 0.0\n\"Velocity 2\" = 0.0\n\"Velocity 3\" = 0.0",
     "\"Normal-Tangential Velocity\" = true\n\"Velocity 1\" = 0.0\n"
     "\"Slip Coefficient\" = { expression = \"1000 + 1000*sin(2*_pi*x/80000)*sin(2*_pi*y/80000)\" }"},
    {"\\[output\\]\nname = \"a080\"",
     "[output]\nname = \"a080\"\n[[output.csv]]\nname = \"bed\"\nboundaries = [\"bed\"]\n"
     "variables = [\"Flow Solution\"]"}};

// The valley glacier (25 x 5 elements) over two years with a constant rate factor and slip
// coefficient: Stokes, the free surface held above the bed, the mesh moved
// to the surface (the temperature, Depth and the mass balance left out).
const edits_t valley = {
    {"\"Max Output Level\" = 3", "\"Max Output Level\" = 4"},
    {"\"Timestep Intervals\" = \\[50\\]", "\"Timestep Intervals\" = [2]"},
    {"divisions = \\[50, 8\\]", "divisions = [25, 5]"},
    {"\"Active Solvers\" = \\[\"temperature\", \"stokes\", \"mesh update\", \"depth\"\\]",
     "\"Active Solvers\" = [\"stokes\", \"mesh update\"]"},
    {"\"Active Solvers\" = \\[\"free surface\", \"mass balance\"\\]", "\"Active Solvers\" = [\"free surface\"]"},
    {"\"Viscosity\" = \\{ procedure[^\n]*", "\"Viscosity\" = 1.0e6"},
    {"\"Slip Coefficient\" = \\{ procedure[^\n]*", "\"Slip Coefficient\" = 1.0e4"},
    {"\"Surface Mass Balance\", \"FreeSurfGrad1\", \"Flow Solution\", \"Depth\"\\]", "\"Flow Solution\"]"},
    {", \"Temperature Homologous\"\\]", "]"},
    {"\\[\\[solver\\]\\]\nname = \"(temperature|depth|mass balance)\"[^]*?\n(?=\\[)", ""}};

// ISMIP-HOM A itself (frozen bed, periodic in x and y; 6 x 6 x 3
// hexahedra) with the iterative solver: FGMRES preconditioned by the
// Schur-complement field split (BoomerAMG on the velocity, the partitioned
// scaled pressure mass matrix on the Schur complement, the rigid-body modes
// from the owned nodes' coordinates), to a relative residual of 1e-10; three
// nonlinear iterations in both runs.
edits_t iterative() {
    return {{"\"Max Output Level\" = 3", "\"Max Output Level\" = 4"},
            {"layers = 4", "layers = 3"},
            {"divisions = \\[8, 8\\]", "divisions = [6, 6]"},
            {"\"Variable DOFs\" = 4",
             "\"Variable DOFs\" = 4\n\"Linear System Solver\" = \"Iterative\"\n"
             "\"Linear System Convergence Tolerance\" = 1.0e-10"},
            {"\"Nonlinear System Max Iterations\" = 50",
             "\"Nonlinear System Max Iterations\" = 3\n\"Nonlinear System Abort Not Converged\" = false"}};
}
const edits_t ismiphomaiterative = iterative();

struct stokescase {
    const char* name;
    const char* file;
    const edits_t* edits;
    int ranks;
};
std::ostream& operator<<(std::ostream& out, const stokescase& c) { return out << c.name << c.ranks; }

class PartitionedStokes : public ::testing::TestWithParam<stokescase> {};

TEST_P(PartitionedStokes, MatchesTheSerialRun) {
    const stokescase& c = GetParam();
    const fs::path folder = scratch(std::string(c.name) + std::to_string(c.ranks));
    ASSERT_TRUE(writeexample(folder, c.file, *c.edits));
    expectpartitionedasserial(folder, c.ranks, c.edits == &ismiphomaiterative ? 1e-6 : 1e-9);
}

std::vector<stokescase> stokescases() {
    std::vector<stokescase> cases;
    for (int ranks : {2, 3, 4}) {
        cases.push_back({"IsmipHomB", "ismiphom-b/b020.toml", &section, ranks});
        cases.push_back({"IsmipHomD", "ismiphom-d/d020.toml", &section, ranks});
        cases.push_back({"Valley", "valley-stokes/valley.toml", &valley, ranks});
        if (ranks != 3) cases.push_back({"EggBoxSliding", "ismiphom-a/a080.toml", &eggboxsliding, ranks});
        if (ranks != 4) cases.push_back({"IsmipHomAIterative", "ismiphom-a/a080.toml", &ismiphomaiterative, ranks});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ranks, PartitionedStokes, ::testing::ValuesIn(stokescases()), [](const auto& info) {
    return std::string(info.param.name) + std::to_string(info.param.ranks) + "Ranks";
});

using point_t = std::tuple<double, double, double>;

// The points of a .vtu piece (ASCII), rounded to a millimetre.
std::set<point_t> piecepoints(const fs::path& vtu) {
    const std::string text = readfile(vtu);
    std::smatch m;
    std::set<point_t> points;
    if (!std::regex_search(text, m, std::regex("<Points>\\s*<DataArray[^>]*>([^<]*)</DataArray>"))) return points;
    std::istringstream in(m[1].str());
    double x, y, z;
    auto mm = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    while (in >> x >> y >> z) points.insert({mm(x), mm(y), mm(z)});
    return points;
}

// The values of a point array of a .vtu file (ASCII) by point.
std::map<point_t, double> pointvalues(const fs::path& vtu, const std::string& name) {
    const std::string text = readfile(vtu);
    std::map<point_t, double> out;
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("Name=\"" + name + "\" NumberOfComponents=\"1\"[^>]*>([^<]*)<")))
        return out;
    std::istringstream in(m[1].str());
    std::vector<double> values;
    for (double v; in >> v;) values.push_back(v);
    std::smatch q;
    if (!std::regex_search(text, q, std::regex("<Points>\\s*<DataArray[^>]*>([^<]*)</DataArray>"))) return out;
    std::istringstream pin(q[1].str());
    auto mm = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    double x, y, z;
    for (std::size_t i = 0; pin >> x >> y >> z; ++i)
        if (i < values.size()) out[{mm(x), mm(y), mm(z)}] = values[i];
    return out;
}

// Three partitions on the sliding egg box: a bed node lies in the pieces of
// all three (its normal is the sum of their parts), and some nodes of the
// periodic boundary x = 0 have their image at x = L only in other pieces;
// the run matches the serial one.
TEST(PartitionedStokes, BedNodeOfThreePartitionsAndPeriodicPairsAcrossPartitions) {
    const fs::path folder = scratch("EggBoxThree");
    ASSERT_TRUE(writeexample(folder, "ismiphom-a/a080.toml", eggboxsliding));
    expectpartitionedasserial(folder, 3);
    std::vector<std::set<point_t>> pieces;
    for (int p = 0; p < 3; ++p) pieces.push_back(piecepoints(folder / "partitioned" / ("a080_0001_" + std::to_string(p) + ".vtu")));
    for (const auto& piece : pieces) ASSERT_FALSE(piece.empty());
    const table_t bed = readcsv(folder / "serial" / "bed_0001.csv");
    const auto column = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find(bed[0].begin(), bed[0].end(), name) - bed[0].begin());
    };
    const std::size_t cx = column("x"), cy = column("y"), cz = column("z");
    ASSERT_LT(cz, bed[0].size());
    auto holders = [&](const point_t& p) {
        std::set<int> in;
        for (int q = 0; q < 3; ++q)
            if (pieces[static_cast<std::size_t>(q)].count(p)) in.insert(q);
        return in;
    };
    std::map<double, point_t> west, east;  // bed nodes at x = 0 and x = L by y
    std::size_t most = 0;
    for (std::size_t i = 1; i < bed.size(); ++i) {
        auto mm = [](const std::string& v) { return std::round(std::stod(v) * 1000.0) / 1000.0; };
        const point_t p{mm(bed[i][cx]), mm(bed[i][cy]), mm(bed[i][cz])};
        most = std::max(most, holders(p).size());
        if (std::get<0>(p) == 0.0) west[std::get<1>(p)] = p;
        if (std::get<0>(p) == 80000.0) east[std::get<1>(p)] = p;
    }
    EXPECT_EQ(most, 3u);
    ASSERT_EQ(west.size(), east.size());
    int split = 0;
    for (const auto& [y, p] : west) {
        const std::set<int> a = holders(p), b = holders(east.at(y));
        bool together = false;
        for (int q : a) together = together || b.count(q);
        split += together ? 0 : 1;
    }
    EXPECT_GT(split, 0);

    // The nodal effective viscosity sums the element parts of every
    // partition at a shared node, as the one process does.
    const std::map<point_t, double> whole = pointvalues(folder / "serial" / "a080_0001.vtu", "Effective Viscosity");
    ASSERT_FALSE(whole.empty());
    double largest = 0.0;
    for (const auto& [p, v] : whole) largest = std::max(largest, std::fabs(v));
    int compared = 0;
    for (int q = 0; q < 3; ++q)
        for (const auto& [p, v] : pointvalues(folder / "partitioned" / ("a080_0001_" + std::to_string(q) + ".vtu"),
                                              "Effective Viscosity")) {
            ASSERT_TRUE(whole.count(p));
            EXPECT_NEAR(v, whole.at(p), 1e-9 * largest) << "piece " << q;
            ++compared;
        }
    EXPECT_GT(compared, static_cast<int>(whole.size()));
}

}  // namespace
