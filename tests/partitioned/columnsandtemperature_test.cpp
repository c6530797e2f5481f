// The vertical columns and the thermal side of a partitioned run under
// mpirun: Depth and the mesh update on columns that cross partition
// boundaries (against the planar surface's depth and the moved layers
// worked out by hand), and against one process the temperature with its
// pressure-melting limit on a bed whose held region the partitions cut
// (temperature, residual, homologous temperature, internal heat flux, the
// held nodes and the counts in the log), and the examples that compute
// depth and temperature.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "partitionedrun.h"

namespace {

namespace fs = std::filesystem;

using partitioned::quarn;
using partitioned::readcsv;
using partitioned::readfile;
using partitioned::result_t;
using partitioned::scratch;
using partitioned::table_t;

std::size_t columnof(const table_t& t, const std::string& name) {
    const auto at = std::find(t[0].begin(), t[0].end(), name);
    EXPECT_NE(at, t[0].end()) << name;
    return static_cast<std::size_t>(at - t[0].begin());
}

// The same table (header exactly) to `tolerance` relative to each column's
// largest magnitude; the components of one vector ("NAME 1", "NAME 2", ...)
// share the scale of the largest, since a component that vanishes in the
// one-process run is round-off of the others. Where one run has a zero in a
// column named in `zeros` (the residual of the held nodes) the other must
// have it too.
void expectsametable(const fs::path& a, const fs::path& b, double tolerance, const std::vector<std::string>& zeros) {
    const table_t x = readcsv(a), y = readcsv(b);
    ASSERT_GT(x.size(), 1u) << a;
    ASSERT_EQ(x.size(), y.size()) << b;
    ASSERT_EQ(x[0], y[0]) << b;
    const std::size_t columns = x[0].size();
    auto vectorname = [&](std::size_t j) { return std::regex_replace(x[0][j], std::regex(" [0-9]+$"), ""); };
    std::vector<double> scale(columns, 0.0);
    for (std::size_t i = 1; i < x.size(); ++i)
        for (std::size_t j = 0; j < columns && j < x[i].size(); ++j)
            if (!x[i][j].empty()) scale[j] = std::max(scale[j], std::fabs(std::stod(x[i][j])));
    std::vector<double> shared = scale;
    for (std::size_t j = 0; j < columns; ++j)
        for (std::size_t k = 0; k < columns; ++k)
            if (vectorname(j) == vectorname(k)) shared[j] = std::max(shared[j], scale[k]);
    for (std::size_t i = 1; i < x.size(); ++i) {
        ASSERT_EQ(x[i].size(), y[i].size()) << b << " row " << i;
        for (std::size_t j = 0; j < x[i].size(); ++j) {
            if (x[i][j] == y[i][j]) continue;
            ASSERT_FALSE(x[i][j].empty() || y[i][j].empty()) << b << " row " << i << " column " << x[0][j];
            const double u = std::stod(x[i][j]), v = std::stod(y[i][j]);
            if (std::find(zeros.begin(), zeros.end(), x[0][j]) != zeros.end()) {
                EXPECT_EQ(u == 0.0, v == 0.0) << b << " row " << i << " column " << x[0][j];
            }
            EXPECT_LE(std::fabs(u - v), tolerance * std::max(shared[j], 1e-300))
                << b << " row " << i << " column " << x[0][j] << ": " << x[i][j] << " vs " << y[i][j];
        }
    }
}

// The log's lines that carry the given text, in order.
std::vector<std::string> loglines(const fs::path& log, const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(readfile(log));
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) lines.push_back(line);
    return lines;
}

// The held counts of the log's last iteration of each converged call.
std::vector<std::string> heldatconvergence(const fs::path& log) {
    std::vector<std::string> counts;
    std::string last;
    for (const std::string& line : loglines(log, "quarn (Temperature)")) {
        if (line.find("Number of constrained points (upper limit)") != std::string::npos) last = line;
        if (line.find("Converged after") != std::string::npos) counts.push_back(last);
    }
    EXPECT_FALSE(counts.empty()) << log;
    return counts;
}

// The values of an ASCII VTU piece's point data array, or of its points
// (name "Points").
std::vector<double> piecearray(const fs::path& vtu, const std::string& name) {
    const std::string text = readfile(vtu);
    const std::size_t at = name == "Points" ? text.find("<Points>") : text.find("Name=\"" + name + "\"");
    EXPECT_NE(at, std::string::npos) << vtu << " " << name;
    std::vector<double> values;
    if (at == std::string::npos) return values;
    // The end of the array's opening tag.
    const std::size_t from = text.find('>', name == "Points" ? text.find("<DataArray", at) : at) + 1;
    const std::size_t to = text.find("</DataArray>", from);
    std::istringstream in(text.substr(from, to - from));
    std::string word;
    while (in >> word) values.push_back(word == "NaN" || word == "nan" ? NAN : std::stod(word));
    return values;
}

// Whether some partition's piece of the output step holds nodes of a
// column (nodes sharing x, and y in 3D) but not the column's top, whose
// elevation at (x, y) `top` gives: that partition had its column's top
// from another.
template <class Top>
bool cutcolumn(const fs::path& folder, const std::string& stem, int ranks, bool threed, Top&& top) {
    for (int p = 0; p < ranks; ++p) {
        const std::vector<double> points = piecearray(folder / (stem + "_" + std::to_string(p) + ".vtu"), "Points");
        for (std::size_t k = 0; k < points.size() / 3; ++k) {
            double highest = -HUGE_VAL;
            for (std::size_t l = 0; l < points.size() / 3; ++l)
                if (points[3 * l] == points[3 * k] && (!threed || points[3 * l + 1] == points[3 * k + 1]))
                    highest = std::max(highest, points[3 * l + (threed ? 2 : 1)]);
            if (highest < top(points[3 * k], points[3 * k + 1]) - 1e-6) return true;
        }
    }
    return false;
}

// --- Depth across partition boundaries ---------------------------------------------

struct depthcase_t {
    const char* name;
    const char* mesh;
    bool threed;
    int ranks;
};
std::ostream& operator<<(std::ostream& out, const depthcase_t& c) { return out << c.name << c.ranks; }

// Planar surfaces: s = 600 - 0.03 x in the sections, s = 500 + 0.01 x -
// 0.02 y in the box; every node's depth is s - z at its own x (y), the
// surface slope the plane's.
double surfaceat(const depthcase_t& c, double x, double y) {
    return c.threed ? 500.0 + 0.01 * x - 0.02 * y : 600.0 - 0.03 * x;
}

class PartitionedDepth : public ::testing::TestWithParam<depthcase_t> {};

// Tall meshes of few columns: the partitions cut the columns across, so
// that a partition holds the lower part of a column whose top lies in
// another. Depth and slope are those of the plane at every node.
TEST_P(PartitionedDepth, ColumnsCutByPartitionsMeasureFromTheirTop) {
    const depthcase_t& c = GetParam();
    const fs::path folder = scratch(std::string("depth_") + c.name + std::to_string(c.ranks));
    std::ofstream(folder / "model.toml")
        << "[simulation]\n\"Coordinate System\" = " << (c.threed ? "\"Cartesian 3D\"" : "\"Cartesian 2D\"")
        << "\n[mesh]\n"
        << c.mesh
        << "\n[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = [1]\n"
           "[[solver]]\nprocedure = [\"quarn\", \"Depth\"]\n\"Variable\" = \"Depth\"\n"
           "\"Exported Variable 1\" = \"FreeSurfGrad1\"\n\"Exported Variable 2\" = \"FreeSurfGrad2\"\n"
           "[output]\nname = \"depth\"\nvtu_format = \"ascii\"\n[[output.csv]]\nname = \"nodes\"\n"
           "variables = [\"Depth\", \"FreeSurfGrad1\", \"FreeSurfGrad2\"]\n";
    const result_t r = quarn(folder, c.ranks, "run model.toml --output out");
    ASSERT_EQ(r.status, 0) << r.err;

    const table_t t = readcsv(folder / "out" / "nodes_0001.csv");
    ASSERT_GT(t.size(), 1u);
    const std::size_t jx = columnof(t, "x"), jy = columnof(t, "y"), jz = columnof(t, "z");
    const std::size_t jd = columnof(t, "Depth"), jg1 = columnof(t, "FreeSurfGrad1"), jg2 = columnof(t, "FreeSurfGrad2");
    for (std::size_t i = 1; i < t.size(); ++i) {
        const double x = std::stod(t[i][jx]), y = std::stod(t[i][jy]), z = std::stod(t[i][jz]);
        const double s = surfaceat(c, x, y), v = c.threed ? z : y;
        EXPECT_NEAR(std::stod(t[i][jd]), s - v, 1e-9 * s) << "node " << t[i][1];
        EXPECT_NEAR(std::stod(t[i][jg1]), c.threed ? 0.01 : -0.03, 1e-12) << "node " << t[i][1];
        EXPECT_NEAR(std::stod(t[i][jg2]), c.threed ? -0.02 : 0.0, 1e-12) << "node " << t[i][1];
    }

    EXPECT_TRUE(cutcolumn(folder / "out", "depth_0001", c.ranks, c.threed,
                          [&](double x, double y) { return surfaceat(c, x, y); }))
        << "no partition holds a column without its top";
}

std::vector<depthcase_t> depthcases() {
    std::vector<depthcase_t> cases;
    for (int ranks : {2, 3, 4}) {
        cases.push_back({"Quadrilaterals",
                         "kind = \"rectangle\"\nx = [0.0, 5000.0]\ndivisions = [3, 12]\nbed = \"100 + 0.02*x\"\n"
                         "surface = \"600 - 0.03*x\"",
                         false, ranks});
        cases.push_back({"Triangles",
                         "kind = \"rectangle\"\nx = [0.0, 5000.0]\ndivisions = [2, 10]\nelement = \"triangle\"\n"
                         "bed = \"100 + 0.02*x\"\nsurface = \"600 - 0.03*x\"",
                         false, ranks});
        cases.push_back({"Hexahedra",
                         "kind = \"box\"\nx = [0.0, 1000.0]\ny = [0.0, 1000.0]\ndivisions = [2, 2, 8]\n"
                         "bed = \"0.01*x\"\nsurface = \"500 + 0.01*x - 0.02*y\"",
                         true, ranks});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ranks, PartitionedDepth, ::testing::ValuesIn(depthcases()), [](const auto& info) {
    return std::string(info.param.name) + std::to_string(info.param.ranks) + "Ranks";
});

// --- the mesh update across partition boundaries ------------------------------------

struct updatecase_t {
    const char* name;
    bool threed;
    const char* mesh;
    int layers;  // element layers, levels numbered bed first
    int ranks;
};
std::ostream& operator<<(std::ostream& out, const updatecase_t& c) { return out << c.name << c.ranks; }

// Bed b and surface s(t) of the sections (x) and boxes (x, y); H_min = 50.
double bedat(const updatecase_t& c, double x, double y) {
    return c.threed ? 50.0 + 0.01 * x - 0.02 * y : 100.0 + 0.02 * x;
}
double surfaceat(const updatecase_t& c, double x, double y, double t) {
    return (c.threed ? 650.0 - 0.15 * x + 0.05 * y : 700.0 - 0.15 * x) + 10.0 * t;
}
constexpr double minimumthickness = 50.0;

// z = b + zeta max(s - b, H_min), zeta the node's level over the layers.
double movedheight(const updatecase_t& c, double x, double y, double zeta, double t) {
    const double b = bedat(c, x, y);
    return b + zeta * std::max(surfaceat(c, x, y, t) - b, minimumthickness);
}

class PartitionedMeshUpdate : public ::testing::TestWithParam<updatecase_t> {};

// Two steps of a surface set by an expression, each followed by the mesh
// update, on tall meshes whose columns the partitions cut: every node
// where the layers in proportion between the fixed bed and the surface
// (or the minimum thickness) put it, and the second step's displacement.
TEST_P(PartitionedMeshUpdate, ColumnsCutByPartitionsFollowTheSurface) {
    const updatecase_t& c = GetParam();
    const fs::path folder = scratch(std::string("update_") + c.name + std::to_string(c.ranks));
    const std::string surface = c.threed ? "650 - 0.15*x + 0.05*y + 10*t" : "700 - 0.15*x + 10*t";
    std::ofstream(folder / "model.toml")
        << "[simulation]\n\"Coordinate System\" = " << (c.threed ? "\"Cartesian 3D\"" : "\"Cartesian 2D\"")
        << "\n\"Simulation Type\" = \"Transient\"\n\"Timestep Sizes\" = [1.0]\n\"Timestep Intervals\" = [2]\n"
           "[[body]]\nname = \"ice\"\n\"Equation\" = \"ice\"\n"
           "[[body]]\nname = \"surface\"\n\"Equation\" = \"surface\"\n"
           "[[equation]]\nname = \"ice\"\n\"Active Solvers\" = [\"mesh\"]\n"
           "[[equation]]\nname = \"surface\"\n\"Active Solvers\" = [\"surface\"]\n"
           "[[boundary_condition]]\nboundaries = [\"surface\"]\n\"Body Id\" = \"surface\"\n"
           "[[solver]]\nname = \"surface\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"FreeSurf\"\n"
           "\"FreeSurf\" = { expression = \""
        << surface
        << "\" }\n[[solver]]\nname = \"mesh\"\nprocedure = [\"quarn\", \"MeshUpdate\"]\n"
           "\"Variable\" = \"Mesh Displacement\"\n\"Minimum Thickness\" = 50\n"
           "[output]\nname = \"update\"\nvtu_format = \"ascii\"\n[[output.csv]]\nname = \"nodes\"\n"
           "variables = [\"Mesh Displacement\"]\n[mesh]\n"
        << c.mesh;
    const result_t r = quarn(folder, c.ranks, "run model.toml --output out");
    ASSERT_EQ(r.status, 0) << r.err;

    const table_t t = readcsv(folder / "out" / "nodes_0002.csv");
    ASSERT_GT(t.size(), 1u);
    const std::size_t jk = columnof(t, "node"), jx = columnof(t, "x"), jy = columnof(t, "y"), jz = columnof(t, "z");
    const std::size_t jd = columnof(t, "Mesh Displacement");
    const int columns = static_cast<int>(t.size() - 1) / (c.layers + 1);
    int held = 0, free = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
        const int k = std::stoi(t[i][jk]);
        const double x = std::stod(t[i][jx]), y = c.threed ? std::stod(t[i][jy]) : 0.0;
        const double v = std::stod(t[i][c.threed ? jz : jy]);
        const double zeta = static_cast<double>((k - 1) / columns) / c.layers;
        EXPECT_NEAR(v, movedheight(c, x, y, zeta, 2.0), 1e-9 * 1000.0) << "node " << k;
        EXPECT_NEAR(std::stod(t[i][jd]), movedheight(c, x, y, zeta, 2.0) - movedheight(c, x, y, zeta, 1.0),
                    1e-9 * 1000.0)
            << "node " << k;
        if (zeta == 1.0) (surfaceat(c, x, y, 2.0) - bedat(c, x, y) < minimumthickness ? held : free) += 1;
    }
    EXPECT_GT(held, 0) << "no column at the minimum thickness";
    EXPECT_GT(free, 0);
    EXPECT_TRUE(cutcolumn(folder / "out", "update_0002", c.ranks, c.threed,
                          [&](double x, double y) { return movedheight(c, x, y, 1.0, 2.0); }))
        << "no partition holds a column without its top";
}

std::vector<updatecase_t> updatecases() {
    std::vector<updatecase_t> cases;
    for (int ranks : {2, 3, 4}) {
        cases.push_back({"Section", false,
                         "kind = \"rectangle\"\nx = [0.0, 4000.0]\ndivisions = [3, 8]\nbed = \"100 + 0.02*x\"\n"
                         "surface = \"600\"\n",
                         8, ranks});
        cases.push_back({"ExtrudedHexahedra", true,
                         "kind = \"extruded\"\nlayers = 6\nbed = \"50 + 0.01*x - 0.02*y\"\nsurface = \"500\"\n"
                         "[mesh.plan]\nkind = \"plan view\"\nx = [0.0, 4000.0]\ny = [0.0, 2000.0]\ndivisions = [3, 1]\n",
                         6, ranks});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ranks, PartitionedMeshUpdate, ::testing::ValuesIn(updatecases()), [](const auto& info) {
    return std::string(info.param.name) + std::to_string(info.param.ranks) + "Ranks";
});

// --- the temperature and its pressure-melting limit -----------------------------

struct limitcase_t {
    const char* name;
    bool threed;
    int ranks;
    bool iterative = false;  // BiCGStab with Jacobi to 1e-12 instead of the direct solve
};
std::ostream& operator<<(std::ostream& out, const limitcase_t& c) { return out << c.name << c.ranks; }

// Ice 1000 m thick at 253.15 K at the surface over a bed whose geothermal
// flux grows along x, G = 0.02 + 0.08 x / 4000 W m^-2, in the first step,
// and falls to 0.03 W m^-2 in the second: conduction carries q_c =
// kappa (T_pm - T_s) / H ~ 0.04 W m^-2, so the bed melts (is held at its
// pressure-melting point) beyond x ~ 1000 m, then is released everywhere.
std::string limitmodel(bool threed, bool iterative) {
    const std::string z = threed ? "z" : "y";
    std::string mesh = threed ? "[simulation]\n\"Coordinate System\" = \"Cartesian 3D\"\n"
                                "\"Simulation Type\" = \"Transient\"\n\"Timestep Sizes\" = [1.0]\n"
                                "\"Timestep Intervals\" = [2]\n[mesh]\nkind = \"box\"\nx = [0.0, 4000.0]\n"
                                "y = [0.0, 1000.0]\ndivisions = [6, 2, 4]\nbed = \"0\"\nsurface = \"1000\"\n"
                              : "[simulation]\n\"Coordinate System\" = \"Cartesian 2D\"\n"
                                "\"Simulation Type\" = \"Transient\"\n\"Timestep Sizes\" = [1.0]\n"
                                "\"Timestep Intervals\" = [2]\n[mesh]\nkind = \"rectangle\"\nx = [0.0, 4000.0]\n"
                                "y = [0.0, 1000.0]\ndivisions = [10, 6]\n";
    return mesh +
           "[[body]]\nname = \"ice\"\n\"Equation\" = \"ice\"\n\"Material\" = \"ice\"\n"
           "[[equation]]\nname = \"ice\"\n\"Active Solvers\" = [\"pressure\", \"temperature\"]\n"
           "[[material]]\nname = \"ice\"\n\"Temperature Name\" = \"Temperature\"\n\"Heat Conductivity\" = 2.1\n"
           "\"Density\" = 910.0\n\"Clausius Clapeyron\" = 9.8e-8\n"
           "\"Temperature Upper Limit\" = { procedure = [\"Varnholt\", \"getPressureMeltingPoint\"], variable = "
           "\"Pressure\" }\n"
           "[[boundary_condition]]\nboundaries = [\"surface\"]\n\"Temperature\" = 253.15\n"
           "[[boundary_condition]]\nboundaries = [\"bed\"]\n"
           "\"Temperature Heat Flux\" = { expression = \"t < 1.5 ? 0.02 + 0.08*x/4000 : 0.03\" }\n"
           "[[solver]]\nname = \"pressure\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Pressure\"\n"
           "\"Pressure\" = { expression = \"910*9.81*(1000 - " + z + ")\" }\n"
           "[[solver]]\nname = \"temperature\"\nprocedure = [\"quarn\", \"Temperature\"]\n"
           "\"Variable\" = \"Temperature\"\n" +
           (iterative ? "\"Linear System Solver\" = \"Iterative\"\n\"Linear System Iterative Method\" = \"BiCGStab\"\n"
                        "\"Linear System Preconditioning\" = \"Diagonal\"\n\"Linear System Convergence Tolerance\" = 1e-12\n"
                      : "\"Linear System Solver\" = \"Direct\"\n") +
           "\"Simulation Type\" = \"Steady State\"\n"
           "[output]\nname = \"limit\"\nvtu_format = \"ascii\"\n[[output.csv]]\nname = \"nodes\"\n"
           "variables = [\"Temperature\", \"Temperature Residual\", \"Temperature Homologous\", "
           "\"Temperature Internal Heat Flux\"]\n";
}

int heldnodes(const fs::path& csv) {
    const table_t t = readcsv(csv);
    const std::size_t j = columnof(t, "Temperature Residual");
    int n = 0;
    for (std::size_t i = 1; i < t.size(); ++i) n += std::stod(t[i][j]) != 0.0;
    return n;
}

class PartitionedTemperature : public ::testing::TestWithParam<limitcase_t> {};

// The whole system solved from the partitions' rows: the temperature to
// round-off (direct) or to the iterative solver's tolerance, the same nodes held at the melting point (the
// held region cut by a partition boundary), the same counts and iterations
// in the log, and the bed released alike in the second step.
TEST_P(PartitionedTemperature, MeltingLimitMatchesTheSerialRun) {
    const limitcase_t& c = GetParam();
    const fs::path folder = scratch(std::string("limit_") + c.name + std::to_string(c.ranks));
    SCOPED_TRACE(c.iterative ? "iterative" : "direct");
    std::ofstream(folder / "model.toml") << limitmodel(c.threed, c.iterative);
    const result_t serial = quarn(folder, 0, "run model.toml --output serial");
    ASSERT_EQ(serial.status, 0) << serial.err;
    const result_t partitioned = quarn(folder, c.ranks, "run model.toml --output partitioned");
    ASSERT_EQ(partitioned.status, 0) << partitioned.err;

    for (const char* step : {"0001", "0002"}) {
        const std::string csv = std::string("nodes_") + step + ".csv";
        expectsametable(folder / "serial" / csv, folder / "partitioned" / csv, c.iterative ? 1e-8 : 1e-10,
                        {"Temperature Residual"});
    }
    EXPECT_GT(heldnodes(folder / "serial" / "nodes_0001.csv"), 0) << "no node held to compare";
    EXPECT_EQ(heldnodes(folder / "serial" / "nodes_0002.csv"), 0) << "the bed is not released";
    // Direct: the same active set at every iteration. Iterative: the same
    // at the end of each call (a node whose residual is within the linear
    // tolerance of the release threshold may be released an iteration
    // earlier or later).
    const std::string held = "Number of constrained points (upper limit)", converged = "Converged after";
    if (c.iterative) {
        EXPECT_EQ(heldatconvergence(folder / "serial" / "quarn.log"),
                  heldatconvergence(folder / "partitioned" / "quarn.log"));
    } else {
        for (const std::string& line : {held, converged}) {
            const std::vector<std::string> one = loglines(folder / "serial" / "quarn.log", line);
            EXPECT_FALSE(one.empty()) << line;
            EXPECT_EQ(one, loglines(folder / "partitioned" / "quarn.log", line));
        }
    }

    // The held region of the first step lies in several partitions.
    if (c.ranks < 2) return;
    int pieces = 0;
    for (int p = 0; p < c.ranks; ++p) {
        const std::vector<double> r =
            piecearray(folder / "partitioned" / ("limit_0001_" + std::to_string(p) + ".vtu"), "Temperature Residual");
        pieces += std::any_of(r.begin(), r.end(), [](double v) { return v != 0.0 && !std::isnan(v); }) ? 1 : 0;
    }
    EXPECT_GE(pieces, 2) << "the partitions do not cut the held region";
}

std::vector<limitcase_t> limitcases() {
    std::vector<limitcase_t> cases;
    for (int ranks : {1, 2, 3, 4}) {
        cases.push_back({"Section", false, ranks});
        cases.push_back({"Box", true, ranks});
    }
    for (int ranks : {2, 4}) cases.push_back({"IterativeSection", false, ranks, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ranks, PartitionedTemperature, ::testing::ValuesIn(limitcases()), [](const auto& info) {
    return std::string(info.param.name) + std::to_string(info.param.ranks) + "Ranks";
});

// --- examples ------------------------------------------------------------------

struct examplecase_t {
    const char* name;
    const char* folder;
    const char* file;
    std::vector<std::string> tables;  // CSV tables to compare
    int ranks;
    // Replacements (regular expressions) that make the run shorter.
    std::vector<std::pair<std::string, std::string>> shorten = {};
};
std::ostream& operator<<(std::ostream& out, const examplecase_t& c) { return out << c.name << c.ranks; }

class PartitionedThermalExample : public ::testing::TestWithParam<examplecase_t> {};

// The examples' tables of one process, to the direct solve's round-off
// (the column's depth and material laws, the advected column's
// temperature and heat flux, the basal example's melting bed with its
// held nodes and melting velocity, the polythermal glacier's flow,
// temperature and temperate bed, steady and moving with its surface), and
// the same held counts in the log.
TEST_P(PartitionedThermalExample, MatchesTheSerialRun) {
    const examplecase_t& c = GetParam();
    const fs::path folder = scratch(std::string(c.name) + std::to_string(c.ranks));
    std::string text = readfile(fs::path(QUARN_SOURCE_DIR) / "examples" / c.folder / c.file);
    for (const auto& [from, to] : c.shorten) {
        const std::regex pattern(from);
        ASSERT_TRUE(std::regex_search(text, pattern)) << from;
        text = std::regex_replace(text, pattern, to);
    }
    std::ofstream(folder / c.file) << text;
    const result_t serial = quarn(folder, 0, std::string("run ") + c.file + " --output serial");
    ASSERT_EQ(serial.status, 0) << serial.err;
    const result_t partitioned = quarn(folder, c.ranks, std::string("run ") + c.file + " --output partitioned");
    ASSERT_EQ(partitioned.status, 0) << partitioned.err;
    for (const std::string& table : c.tables)
        expectsametable(folder / "serial" / table, folder / "partitioned" / table, 1e-9, {"Temperature Residual"});
    const std::string held = "Number of constrained points (upper limit)";
    EXPECT_EQ(loglines(folder / "serial" / "quarn.log", held), loglines(folder / "partitioned" / "quarn.log", held));
}

std::vector<examplecase_t> examplecases() {
    std::vector<examplecase_t> cases;
    for (int ranks : {2, 3, 4}) {
        cases.push_back({"Column", "column", "column.toml", {"profile_0001.csv"}, ranks});
        cases.push_back({"AdvectionColumn", "advection-column", "column.toml", {"profile_0001.csv"}, ranks});
        cases.push_back({"Basal", "basal", "basal.toml", {"bed_0001.csv"}, ranks});
    }
    // The coupled glacier is the longest run: fewer process counts.
    for (int ranks : {2, 4})
        cases.push_back({"PolythermalSteady", "polythermal", "steady.toml", {"bed_0001.csv", "section_0001.csv"}, ranks,
                         {{"divisions = \\[50, 12\\]", "divisions = [20, 6]"}}});
    for (int ranks : {3})
        cases.push_back({"PolythermalTransient", "polythermal", "transient.toml",
                         {"bed_0010.csv", "section_0010.csv", "surface_0010.csv"}, ranks,
                         {{"divisions = \\[50, 12\\]", "divisions = [20, 6]"},
                          {"\"Timestep Intervals\" = \\[150\\]", "\"Timestep Intervals\" = [10]"},
                          {"\"Output Intervals\" = \\[15\\]", "\"Output Intervals\" = [5]"}}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ranks, PartitionedThermalExample, ::testing::ValuesIn(examplecases()),
                         [](const auto& info) { return std::string(info.param.name) + std::to_string(info.param.ranks) + "Ranks"; });

}  // namespace
