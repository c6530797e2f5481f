// Figures of the whole mesh in partitioned runs, against the same run in one
// process: the free surface's held-node counts and largest displacement in
// the log, the mass budget, the CF-NetCDF series and units.csv, on models
// whose held region crosses partition boundaries: the ice cap with a
// displacement limit, a free surface on the surface boundary of a vertical
// section (the surface variable lives on boundary elements, which belong to
// one partition each), and an ice cap of two bodies whose interface the
// partitions cross.
#include <netcdf.h>

#include <array>
#include <map>

#include "netcdffiles.h"
#include "partitionedrun.h"

namespace {

using namespace partitioned;
using quarntest::ncfile_t;

// --- the log -----------------------------------------------------------------

// Per time step, the last value the free surface reported of each count
// (the state in which its call ended), and every largest displacement.
struct logfigures_t {
    std::vector<std::map<std::string, std::string>> steps;
    std::vector<std::string> displacements;
};

logfigures_t logfigures(const fs::path& log) {
    logfigures_t f;
    std::istringstream in(readfile(log));
    std::string line;
    const std::vector<std::string> counts = {"Number of surface nodes: ",
                                             "Number of constrained points (lower limit):",
                                             "Number of constrained points (upper limit):"};
    while (std::getline(in, line)) {
        if (line.find("quarn: Time step") != std::string::npos) f.steps.emplace_back();
        if (line.find("Maximum displacement ") != std::string::npos) f.displacements.push_back(line);
        for (const std::string& c : counts) {
            const auto at = line.find(c);
            if (at != std::string::npos && !f.steps.empty()) f.steps.back()[c] = line.substr(at + c.size());
        }
    }
    return f;
}

int countvalue(const std::string& field) { return std::stoi(field); }

// --- the partition pieces ----------------------------------------------------

// The points of an ASCII piece and one of its point fields.
struct piece_t {
    std::vector<std::array<double, 3>> points;
    std::vector<double> field;
};

std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    std::string word;
    while (in >> word) v.push_back(word == "nan" ? std::nan("") : std::stod(word));
    return v;
}

piece_t readpiece(const fs::path& file, const std::string& field) {
    const std::string text = readfile(file);
    piece_t p;
    std::smatch m;
    const std::regex points("<Points>\\s*<DataArray[^>]*>([^<]*)</DataArray>");
    EXPECT_TRUE(std::regex_search(text, m, points)) << file;
    const std::vector<double> xyz = numbers(m[1].str());
    for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) p.points.push_back({xyz[i], xyz[i + 1], xyz[i + 2]});
    const std::regex values("Name=\"" + field + "\"[^>]*>([^<]*)</DataArray>");
    EXPECT_TRUE(std::regex_search(text, m, values)) << file << " " << field;
    p.field = numbers(m[1].str());
    EXPECT_EQ(p.field.size(), p.points.size()) << file;
    return p;
}

// The nodes that several pieces hold (a partition boundary) where the
// residual is nonzero (held at a bound) in one of them at least.
int heldonpartitionboundaries(const fs::path& dir, const std::string& stem, const std::string& step, int ranks) {
    std::map<std::array<double, 3>, std::pair<int, bool>> seen;  // pieces holding it, held
    for (int r = 0; r < ranks; ++r) {
        const piece_t p = readpiece(dir / (stem + "_" + step + "_" + std::to_string(r) + ".vtu"), "FreeSurf Residual");
        for (std::size_t i = 0; i < p.points.size() && i < p.field.size(); ++i) {
            auto& s = seen[p.points[i]];
            ++s.first;
            s.second = s.second || (!std::isnan(p.field[i]) && p.field[i] != 0.0);
        }
    }
    int n = 0;
    for (const auto& [point, s] : seen) n += s.first > 1 && s.second;
    return n;
}

// --- models --------------------------------------------------------------------

const std::vector<std::pair<std::string, std::string>> icecap = {
    {"\"Timestep Intervals\" = \\[[0-9]+\\]", "\"Timestep Intervals\" = [6]"},
    {"\"Output Intervals\" = \\[[0-9]+\\]", "\"Output Intervals\" = [3]"},
    {"\"Max Output Level\" = 3", "\"Max Output Level\" = 4"}};

// The ice cap with at most 2 m of surface change per call: the centre grows
// by 5 m a step, so every call relaxes by the largest change of the whole
// surface, which lies on one partition only.
std::vector<std::pair<std::string, std::string>> limitedicecap() {
    auto r = icecap;
    r.push_back({"\"Apply Dirichlet\" = true", "\"Apply Dirichlet\" = true\n\"Maximum Displacement\" = 2.0"});
    return r;
}

// The ice cap of two bodies, west and east of x = 0, with ice half as soft
// in the east and a mass balance of its own there: a plan-view Gmsh mesh of
// the same 24 x 24 quadrilaterals.
void writetwobodyicecap(const fs::path& folder) {
    const int n = 24;
    const double x0 = -15000.0, h = 30000.0 / n;
    std::ofstream msh(folder / "plan.msh");
    msh << "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$PhysicalNames\n2\n2 1 \"west\"\n2 2 \"east\"\n$EndPhysicalNames\n";
    msh << "$Nodes\n" << (n + 1) * (n + 1) << "\n";
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) msh << j * (n + 1) + i + 1 << ' ' << x0 + i * h << ' ' << x0 + j * h << " 0\n";
    msh << "$EndNodes\n$Elements\n" << n * n << "\n";
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = j * (n + 1) + i + 1;
            const int group = i < n / 2 ? 1 : 2;
            msh << j * n + i + 1 << " 3 2 " << group << ' ' << group << ' ' << a << ' ' << a + 1 << ' ' << a + n + 2
                << ' ' << a + n + 1 << "\n";
        }
    msh << "$EndElements\n";
    writemodel(folder, "icecap/icecap.toml",
               {icecap[0], icecap[1], icecap[2],
                {"\\[mesh\\][\\s\\S]*?element = \"quadrilateral\"\n", "[mesh]\nkind = \"gmsh\"\nfile = \"plan.msh\"\ndimension = 3\nbodies = [\"west\", \"east\"]\n\n"},
                {"\\[\\[body\\]\\]\nname = \"cap\"",
                 "[[body]]\nname = \"east\"\n\"Equation\" = \"surface\"\n\"Material\" = \"hard ice\"\n"
                 "\"Body Force\" = \"eastern climate\"\n\"Initial Condition\" = \"bare\"\n\n[[body]]\nname = \"west\""},
                {"\\[\\[body_force\\]\\]",
                 "[[material]]\nname = \"hard ice\"\n\"Density\" = 910.0\n\"Rate Factor\" = 0.5e-16\n"
                 "\"Min FreeSurf\" = 0.0\n\"Bedrock Elevation\" = 0.0\n\n[[body_force]]\nname = \"eastern climate\"\n"
                 "\"FreeSurfAccumulation\" = { expression = \"0.4 - (x^2 + y^2)/1.0e8\" }\n\n[[body_force]]"}});
}

// A vertical section of triangles whose free surface lives on the surface
// boundary elements (a body of its own), moved by a constant velocity and a
// mass balance that lowers the middle onto its lower limit and raises the
// ends, at most 0.4 m per call.
const char* const sectionmodel = R"(
[simulation]
"Time Unit" = "year"
"Coordinate System" = "Cartesian 2D"
"Simulation Type" = "Transient"
"Timestep Sizes" = [1.0]
"Timestep Intervals" = [6]
"Output Intervals" = [3]
"Max Output Level" = 4

[mesh]
kind = "rectangle"
x = [0.0, 10000.0]
divisions = [60, 3]
element = "triangle"
bed = "0"
surface = "1000"

[[body]]
name = "ice"
"Material" = "ice"

[[body]]
name = "surface"
"Equation" = "surface"
"Material" = "ice"
"Body Force" = "climate"
"Initial Condition" = "top"

[[equation]]
name = "surface"
"Active Solvers" = ["free surface"]
"Convection" = "constant"

[[material]]
name = "ice"
"Convection Velocity 1" = 5.0
"Min FreeSurf" = { expression = "999.5 + 0.00002*x" }

[[body_force]]
name = "climate"
"FreeSurfAccumulation" = { expression = "x > 3000 && x < 7000 ? -1.0 : 0.5" }

[[initial_condition]]
name = "top"
"FreeSurf" = { expression = "y" }

[[boundary_condition]]
name = "surface"
boundaries = ["surface"]
"Body Id" = "surface"

[[boundary_condition]]
name = "inflow"
boundaries = ["left"]
"FreeSurf" = 1000.0

[[solver]]
name = "free surface"
procedure = ["Skarvel", "Skarvel"]
"Variable" = "FreeSurf"
"Exported Variable 1" = "FreeSurf Residual"
"Linear System Solver" = "Direct"
"Linear System Direct Method" = "UMFPACK"
"Linear System Convergence Tolerance" = 1.0e-9
"Nonlinear System Max Iterations" = 30
"Nonlinear System Convergence Tolerance" = 1.0e-9
"Apply Dirichlet" = true
"Maximum Displacement" = 0.4

[output]
name = "section"
[[output.csv]]
name = "surface"
boundaries = ["surface"]
variables = ["FreeSurf", "FreeSurf Residual"]
)";

// The section again, on a Gmsh mesh of nx x ny cells each split into two
// triangles along the other diagonal, the lower one touching the surface at
// one corner only, and with the lowered middle reaching further west. The
// partitions of 8 x 4 cells into 3 and of 9 x 3 into 4 leave a surface node
// to a partition whose own elements there are lower triangles only: it owns
// the node but holds no surface element (and so no surface value) there,
// and the node is held at its lower limit.
void writeskewsection(const fs::path& folder, int nx, int ny) {
    const double length = 10000.0, thickness = 1000.0;
    auto node = [nx](int i, int j) { return j * (nx + 1) + i + 1; };
    std::ofstream msh(folder / "section.msh");
    msh << "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$PhysicalNames\n5\n1 1 \"bed\"\n1 2 \"right\"\n"
           "1 3 \"surface\"\n1 4 \"left\"\n2 1 \"ice\"\n$EndPhysicalNames\n";
    msh << "$Nodes\n" << (nx + 1) * (ny + 1) << "\n";
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            msh << node(i, j) << ' ' << length * i / nx << ' ' << thickness * j / ny << " 0\n";
    std::vector<std::pair<int, std::vector<int>>> elements;  // physical group, nodes
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int a = node(i, j), b = node(i + 1, j), c = node(i + 1, j + 1), d = node(i, j + 1);
            elements.push_back({1, {a, b, d}});
            elements.push_back({1, {b, c, d}});
        }
    for (int i = 0; i < nx; ++i) elements.push_back({1, {node(i, 0), node(i + 1, 0)}});
    for (int j = 0; j < ny; ++j) elements.push_back({2, {node(nx, j), node(nx, j + 1)}});
    for (int i = 0; i < nx; ++i) elements.push_back({3, {node(i, ny), node(i + 1, ny)}});
    for (int j = 0; j < ny; ++j) elements.push_back({4, {node(0, j), node(0, j + 1)}});
    msh << "$EndNodes\n$Elements\n" << elements.size() << "\n";
    for (std::size_t e = 0; e < elements.size(); ++e) {
        const auto& [group, nodes] = elements[e];
        msh << e + 1 << (nodes.size() == 3 ? " 2 2 " : " 1 2 ") << group << ' ' << group;
        for (int n : nodes) msh << ' ' << n;
        msh << "\n";
    }
    msh << "$EndElements\n";
    std::string text = sectionmodel;
    auto replace = [&text](const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("kind = \"rectangle\"\nx = [0.0, 10000.0]\ndivisions = [60, 3]\nelement = \"triangle\"\nbed = \"0\"\n"
            "surface = \"1000\"\n",
            "kind = \"gmsh\"\nfile = \"section.msh\"\n");
    replace("x > 3000 && x < 7000", "x > 2000 && x < 7000");
    std::ofstream(folder / "model.toml") << text;
}

struct figurecase {
    const char* name;
    const char* stem;
    std::string laststep;
    int ranks;
    bool limited;  // a displacement limit relaxes the calls
    int nx = 0, ny = 0;  // the skew section's cells
};
std::ostream& operator<<(std::ostream& out, const figurecase& c) { return out << c.name << c.ranks; }

void writecase(const fs::path& folder, const figurecase& c) {
    const std::string name = c.name;
    if (name == "IceCap") writemodel(folder, "icecap/icecap.toml", icecap);
    if (name == "LimitedIceCap") writemodel(folder, "icecap/icecap.toml", limitedicecap());
    if (name == "Section") std::ofstream(folder / "model.toml") << sectionmodel;
    if (name == "TwoBodyIceCap") writetwobodyicecap(folder);
    if (name == "SkewSection") writeskewsection(folder, c.nx, c.ny);
}

// The surface nodes whose owner (the lowest partition whose piece holds
// them) has no surface value there, and how many of them the one-process
// run holds at a bound (a nonzero residual in its table of the same step).
std::pair<int, int> ownedwithoutvalue(const fs::path& dir, const std::string& stem, const std::string& step,
                                      int ranks, const fs::path& serialtable) {
    std::map<std::array<double, 3>, bool> owner;  // point -> its owner has no value
    for (int r = 0; r < ranks; ++r) {
        const piece_t p = readpiece(dir / (stem + "_" + step + "_" + std::to_string(r) + ".vtu"), "FreeSurf");
        for (std::size_t i = 0; i < p.points.size() && i < p.field.size(); ++i)
            owner.emplace(p.points[i], std::isnan(p.field[i]));
    }
    const table_t serial = readcsv(serialtable);
    const auto column = [&serial](const std::string& name) {
        return static_cast<std::size_t>(std::find(serial[0].begin(), serial[0].end(), name) - serial[0].begin());
    };
    const std::size_t x = column("x"), y = column("y"), residual = column("FreeSurf Residual");
    int without = 0, held = 0;
    for (std::size_t i = 1; i < serial.size(); ++i) {
        const auto at = owner.find({std::stod(serial[i][x]), std::stod(serial[i][y]), 0.0});
        if (at == owner.end() || !at->second) continue;
        ++without;
        held += residual < serial[i].size() && std::stod(serial[i][residual]) != 0.0;
    }
    return {without, held};
}

class PartitionedFigures : public ::testing::TestWithParam<figurecase> {};

// The counts of the held nodes are those of the whole surface, each node on
// a partition boundary once; the largest displacement is the whole
// surface's (every partition relaxes alike); the budget counts every held
// node once. All as in one process, with the held region crossing the
// partition boundaries.
TEST_P(PartitionedFigures, CountsDisplacementAndBudgetAreThoseOfTheWholeSurface) {
    const figurecase& c = GetParam();
    const fs::path folder = scratch(std::string("figures") + c.name + std::to_string(c.ranks));
    writecase(folder, c);
    const result_t serial = quarn(folder, 0, "run model.toml --output serial");
    ASSERT_EQ(serial.status, 0) << serial.err;
    const result_t partitioned = quarn(folder, c.ranks, "run model.toml --output partitioned");
    ASSERT_EQ(partitioned.status, 0) << partitioned.err;

    EXPECT_GT(heldonpartitionboundaries(folder / "partitioned", c.stem, c.laststep, c.ranks), 0)
        << "no held node on a partition boundary";
    if (c.nx > 0) {
        const auto [without, held] = ownedwithoutvalue(folder / "partitioned", c.stem, c.laststep, c.ranks,
                                                       folder / "serial" / ("surface_" + c.laststep + ".csv"));
        EXPECT_GT(without, 0) << "no surface node whose owner holds no surface element there";
        EXPECT_GT(held, 0) << "no such node held at its limit";
        // Every surface node once, with its value.
        for (const std::string& step : std::vector<std::string>{"0000", "0003", c.laststep}) {
            const table_t t = readcsv(folder / "partitioned" / ("surface_" + step + ".csv"));
            ASSERT_EQ(t.size(), static_cast<std::size_t>(c.nx) + 2) << step;
            for (std::size_t i = 1; i < t.size(); ++i) {
                ASSERT_EQ(t[i].size(), t[0].size()) << step << " row " << i;
                for (const std::string& field : t[i]) EXPECT_FALSE(field.empty()) << step << " row " << i;
            }
            expectsametable(folder / "serial" / ("surface_" + step + ".csv"),
                            folder / "partitioned" / ("surface_" + step + ".csv"), 1e-6, {"FreeSurf Residual"});
        }
    }

    // An edge between two partitions is no edge of the surface: the
    // partitioned run warns of unset inflow edges where one process does.
    EXPECT_EQ(count(readfile(folder / "serial" / "quarn.log"), "Ice flows in across"),
              count(readfile(folder / "partitioned" / "quarn.log"), "Ice flows in across"));

    const logfigures_t one = logfigures(folder / "serial" / "quarn.log");
    const logfigures_t many = logfigures(folder / "partitioned" / "quarn.log");
    ASSERT_EQ(one.steps.size(), many.steps.size());
    ASSERT_FALSE(one.steps.empty());
    int held = 0;
    for (std::size_t s = 0; s < one.steps.size(); ++s) {
        EXPECT_EQ(one.steps[s], many.steps[s]) << "time step " << s + 1;
        held += countvalue(one.steps[s].at("Number of constrained points (lower limit):"));
    }
    EXPECT_GT(held, 0);
    EXPECT_EQ(one.displacements, many.displacements);
    if (c.limited) {
        EXPECT_FALSE(one.displacements.empty());
    }

    // Relaxed calls depend on their path: a node whose solved height is
    // its bound to round-off (bare ground) may join the active set in the
    // first iteration of one run and the second of the other, which moves
    // the relaxation factors a little. A relaxation by the largest change of
    // one partition only would move whole partitions by metres.
    const std::string csv = "surface_" + c.laststep + ".csv";
    expectsametable(folder / "serial" / csv, folder / "partitioned" / csv, c.limited ? 1e-6 : 1e-9,
                    {"FreeSurf Residual"});
    expectsametable(folder / "serial" / "freesurf_budget.csv", folder / "partitioned" / "freesurf_budget.csv", 1e-8,
                    {}, true);
    // The lower limit's term is not empty: the held nodes carry it.
    const table_t budget = readcsv(folder / "serial" / "freesurf_budget.csv");
    const auto lower = static_cast<std::size_t>(std::find(budget[0].begin(), budget[0].end(), "lower limit") - budget[0].begin());
    ASSERT_LT(lower, budget[0].size());
    EXPECT_NE(std::stod(budget.back()[lower]), 0.0);
}

std::vector<figurecase> figurecases() {
    return {{"LimitedIceCap", "icecap", "0006", 4, true}, {"LimitedIceCap", "icecap", "0006", 3, true},
            {"Section", "section", "0006", 2, true},      {"Section", "section", "0006", 4, true},
            {"TwoBodyIceCap", "icecap", "0006", 4, false}, {"SkewSection", "section", "0006", 3, true, 8, 4},
            {"SkewSection", "section", "0006", 4, true, 9, 3}};
}

INSTANTIATE_TEST_SUITE_P(Models, PartitionedFigures, ::testing::ValuesIn(figurecases()), [](const auto& info) {
    return std::string(info.param.name) + std::to_string(info.param.ranks) + "Ranks";
});

// The section on 9 x 3 cells split into 4 partitions: partition 0 lies
// below the surface, its own elements hold no surface element and so no
// surface node. It has no free-surface values yet takes part in each of the
// solver's exchanges; the keywords only the surface's partitions read count
// as read.
TEST(PartitionedFreeSurface, APartitionWithoutSurfaceNodesRunsWithTheOthers) {
    const fs::path folder = scratch("deepsection");
    std::string text = sectionmodel;
    const std::string from = "divisions = [60, 3]";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "divisions = [9, 3]");
    std::ofstream(folder / "model.toml") << text;
    const result_t serial = quarn(folder, 0, "run model.toml --strict --output serial");
    ASSERT_EQ(serial.status, 0) << serial.err;
    const result_t partitioned = quarn(folder, 4, "run model.toml --strict --output partitioned");
    ASSERT_EQ(partitioned.status, 0) << partitioned.err;
    EXPECT_EQ(count(partitioned.err, "read by nothing"), 0) << partitioned.err;

    int without = 0;
    for (int r = 0; r < 4; ++r) {
        const piece_t p = readpiece(folder / "partitioned" / ("section_0006_" + std::to_string(r) + ".vtu"), "FreeSurf");
        without += std::all_of(p.field.begin(), p.field.end(), [](double v) { return std::isnan(v); });
    }
    EXPECT_GT(without, 0) << "every partition holds surface nodes";

    EXPECT_EQ(logfigures(folder / "serial" / "quarn.log").steps, logfigures(folder / "partitioned" / "quarn.log").steps);
    for (const char* step : {"0003", "0006"}) {
        const std::string csv = std::string("surface_") + step + ".csv";
        expectsametable(folder / "serial" / csv, folder / "partitioned" / csv, 1e-6, {"FreeSurf Residual"});
    }
    expectsametable(folder / "serial" / "freesurf_budget.csv", folder / "partitioned" / "freesurf_budget.csv", 1e-8,
                    {}, true);
}

// --- CF-NetCDF -------------------------------------------------------------------

// Same values to `tolerance` of the largest magnitude, fill values at the
// same places.
void expectsamevalues(const std::vector<double>& a, const std::vector<double>& b, double tolerance,
                      const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    double scale = 0.0;
    for (double v : a)
        if (v != NC_FILL_DOUBLE) scale = std::max(scale, std::fabs(v));
    int wrong = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i] == NC_FILL_DOUBLE, b[i] == NC_FILL_DOUBLE) << what << " entry " << i;
        if (a[i] == NC_FILL_DOUBLE || b[i] == NC_FILL_DOUBLE) continue;
        if (std::fabs(a[i] - b[i]) > tolerance * std::max(scale, 1e-300) && ++wrong < 5)
            ADD_FAILURE() << what << " entry " << i << ": " << a[i] << " vs " << b[i];
    }
}

// The series of the whole mesh, written once by partition 0 in the node
// order of the one-process run: the same variables, attributes, time axis,
// coordinates and fields; the surface field of the section, which lives on
// boundary elements, where a serial run has it. The budget series holds the
// budget table; units.csv is the one-process file.
TEST(PartitionedNetCDF, TheSeriesOfTheWholeMeshAsInOneProcess) {
    struct ncase {
        const char* name;
        const char* stem;
        int ranks;
    };
    for (const ncase c : {ncase{"IceCap", "icecap", 3}, ncase{"Section", "section", 4}}) {
        const fs::path folder = scratch(std::string("netcdf") + c.name);
        writecase(folder, {c.name, c.stem, "", c.ranks, true});
        ASSERT_EQ(quarn(folder, 0, "run model.toml --output serial").status, 0);
        const result_t r = quarn(folder, c.ranks, "run model.toml --output partitioned");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string nc = std::string(c.stem) + ".nc";
        ASSERT_TRUE(fs::exists(folder / "partitioned" / nc)) << c.name;
        const ncfile_t one(folder / "serial" / nc), many(folder / "partitioned" / nc);
        ASSERT_EQ(one.variables(), many.variables()) << c.name;
        EXPECT_EQ(one.text("", "model_description"), many.text("", "model_description"));
        for (const std::string& v : one.variables()) {
            EXPECT_EQ(one.text(v, "units"), many.text(v, "units")) << v;
            EXPECT_EQ(one.text(v, "long_name"), many.text(v, "long_name")) << v;
            // The shallow-ice velocity (H^(n+1) of a round-off thickness at
            // the margin) to 1e-3 of its largest value, as in the tables.
            const double tolerance = v.rfind("Flow_Solution", 0) == 0 ? 1e-3 : v == "FreeSurf_Residual" ? 1e-6 : 1e-9;
            expectsamevalues(one.values(v), many.values(v), tolerance, std::string(c.name) + " " + v);
        }
        const std::vector<double> time = many.values("time");
        ASSERT_FALSE(time.empty());
        EXPECT_EQ(readfile(folder / "serial" / "units.csv"), readfile(folder / "partitioned" / "units.csv"));

        // The budget series: the partitioned run's own table, column by column.
        const ncfile_t budget(folder / "partitioned" / "freesurf_budget.nc");
        const table_t table = readcsv(folder / "partitioned" / "freesurf_budget.csv");
        ASSERT_GT(table.size(), 1u);
        EXPECT_EQ(budget.text("lower_limit", "units"), std::string(c.name) == "Section" ? "m2" : "m3");
        const std::vector<double> lower = budget.values("lower_limit");
        ASSERT_EQ(lower.size(), table.size() - 1);
        for (std::size_t i = 1; i < table.size(); ++i) EXPECT_EQ(lower[i - 1], std::stod(table[i][7])) << i;
    }
}

}  // namespace
