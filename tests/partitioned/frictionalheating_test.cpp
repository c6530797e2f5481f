// Frictional heating of a sliding bed in partitioned runs, against the same
// run in one process: the heat beta_d (u . t_d)^2 that the bed's sliding adds
// to the geothermal flux depends on the bed's averaged frame (normal and
// tangents summed over the partitions that share a bed node), on the flow at
// the bed and on the friction coefficient. The bed is bumpy and the flow and
// the friction vary along it, so a frame or a load taken from one
// partition's elements only would show at the bed nodes that partitions
// share.
#include <array>
#include <map>
#include <set>

#include "partitionedrun.h"

namespace {

using namespace partitioned;

struct frictioncase_t {
    const char* name;
    bool threed;
    int ranks;
};
std::ostream& operator<<(std::ostream& out, const frictioncase_t& c) { return out << c.name << c.ranks; }

// Steady conduction from 253.15 K at the surface down to a bed with 0.05 W
// m^-2 of geothermal heat, sliding under the prescribed flow u = 30 m a^-1
// (1 + x/L) along x (and half of it along y in 3D) against friction
// coefficients of a few 10^10 Pa s m^-1: tens of mW m^-2 of frictional
// heat, of the order of the geothermal flux.
std::string frictionmodel(bool threed, bool heating) {
    const std::string mesh =
        threed ? "[mesh]\nkind = \"box\"\nx = [0.0, 6000.0]\ny = [0.0, 4000.0]\ndivisions = [6, 4, 3]\n"
                 "bed = \"80*sin(x/1000) + 50*cos(y/900)\"\nsurface = \"1000\"\n"
               : "[mesh]\nkind = \"rectangle\"\nx = [0.0, 6000.0]\ndivisions = [24, 4]\n"
                 "bed = \"80*sin(x/1000) + 30*cos(x/400)\"\nsurface = \"1000\"\n";
    const std::string flow =
        threed ? "\"Variable DOFs\" = 4\n\"Flow Solution 1\" = { expression = \"0.95e-6*(1 + x/6000)\" }\n"
                 "\"Flow Solution 2\" = { expression = \"0.48e-6*(1 + y/4000)\" }\n"
               : "\"Variable DOFs\" = 3\n\"Flow Solution 1\" = { expression = \"0.95e-6*(1 + x/6000)\" }\n";
    const std::string slip = threed ? "\"Slip Coefficient 1\" = { expression = \"2.0e10*(1 + 0.5*sin(x/700))\" }\n"
                                      "\"Slip Coefficient 2\" = { expression = \"4.0e10*(1 + y/4000)\" }\n"
                                    : "\"Slip Coefficient 1\" = { expression = \"2.0e10*(1 + 0.5*sin(x/700))\" }\n";
    return std::string("[simulation]\n\"Coordinate System\" = \"") + (threed ? "Cartesian 3D" : "Cartesian 2D") +
           "\"\n\"Simulation Type\" = \"Steady State\"\n" + mesh +
           "[[body]]\nname = \"ice\"\n\"Equation\" = \"ice\"\n\"Material\" = \"ice\"\n"
           "[[equation]]\nname = \"ice\"\n\"Active Solvers\" = [\"flow\", \"temperature\"]\n"
           "[[material]]\nname = \"ice\"\n\"Heat Conductivity\" = 2.1\n"
           "[[boundary_condition]]\nboundaries = [\"surface\"]\n\"Temperature\" = 253.15\n"
           "[[boundary_condition]]\nname = \"bed\"\nboundaries = [\"bed\"]\n\"Temperature Heat Flux\" = 0.05\n"
           "\"Normal-Tangential Velocity\" = true\n" +
           slip +
           "[[solver]]\nname = \"flow\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Flow Solution\"\n" +
           flow +
           "[[solver]]\nname = \"temperature\"\nprocedure = [\"quarn\", \"Temperature\"]\n"
           "\"Variable\" = \"Temperature\"\n\"Linear System Solver\" = \"Direct\"\n"
           "\"Frictional Heating\" = " +
           (heating ? "true" : "false") +
           "\n[output]\nname = \"friction\"\nvtu_format = \"ascii\"\n"
           "[[output.csv]]\nname = \"bed\"\nboundaries = [\"bed\"]\nvariables = [\"Temperature\"]\n"
           "[[output.csv]]\nname = \"nodes\"\nvariables = [\"Temperature\", \"Temperature Internal Heat Flux\"]\n";
}

// The points of an ASCII piece.
std::vector<std::array<double, 3>> piecepoints(const fs::path& file) {
    const std::string text = readfile(file);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(text, m, std::regex("<Points>\\s*<DataArray[^>]*>([^<]*)</DataArray>"))) << file;
    std::istringstream in(m[1].str());
    std::vector<std::array<double, 3>> points;
    std::array<double, 3> p{};
    while (in >> p[0] >> p[1] >> p[2]) points.push_back(p);
    return points;
}

// The bed nodes of the table (x, y, z of each row) that several pieces hold.
int sharedbednodes(const fs::path& bed, const fs::path& dir, int ranks) {
    std::map<std::array<double, 3>, int> pieces;
    for (int r = 0; r < ranks; ++r) {
        std::set<std::array<double, 3>> mine;
        for (const auto& p : piecepoints(dir / ("friction_0001_" + std::to_string(r) + ".vtu"))) mine.insert(p);
        for (const auto& p : mine) ++pieces[p];
    }
    const table_t t = readcsv(bed);
    int n = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
        const auto at = pieces.find({std::stod(t[i][2]), std::stod(t[i][3]), std::stod(t[i][4])});
        n += at != pieces.end() && at->second > 1;
    }
    return n;
}

class PartitionedFrictionalHeating : public ::testing::TestWithParam<frictioncase_t> {};

// The same temperature everywhere to the direct solve's round-off, with the
// partitions cutting the sliding bed; the frictional heat is no small part
// of the result (switched off, the bed is kelvins colder).
TEST_P(PartitionedFrictionalHeating, MatchesTheSerialRun) {
    const frictioncase_t& c = GetParam();
    const fs::path folder = scratch(std::string("friction") + c.name + std::to_string(c.ranks));
    std::ofstream(folder / "model.toml") << frictionmodel(c.threed, true);
    std::ofstream(folder / "frictionless.toml") << frictionmodel(c.threed, false);
    const result_t serial = quarn(folder, 0, "run model.toml --output serial");
    ASSERT_EQ(serial.status, 0) << serial.err;
    const result_t partitioned = quarn(folder, c.ranks, "run model.toml --output partitioned");
    ASSERT_EQ(partitioned.status, 0) << partitioned.err;
    const result_t frictionless = quarn(folder, 0, "run frictionless.toml --output frictionless");
    ASSERT_EQ(frictionless.status, 0) << frictionless.err;

    for (const char* table : {"bed_0001.csv", "nodes_0001.csv"})
        expectsametable(folder / "serial" / table, folder / "partitioned" / table, 1e-11);
    EXPECT_GE(sharedbednodes(folder / "serial" / "bed_0001.csv", folder / "partitioned", c.ranks), 1)
        << "the partitions do not cut the bed";

    // The bed is warmed by at least the frictional heat's share of the
    // least conductive path: beta u^2 >= 2e10 * 0.5 * (0.95e-6)^2 (with
    // t . x at least cos(atan(0.08 + 0.075)) ~ 0.99) ~ 9e-3 W m^-2 over
    // 1000 - 130 m of ice of 2.1 W m^-1 K^-1: more than 3.5 K everywhere.
    const table_t warm = readcsv(folder / "serial" / "bed_0001.csv");
    const table_t cold = readcsv(folder / "frictionless" / "bed_0001.csv");
    ASSERT_EQ(warm.size(), cold.size());
    ASSERT_GT(warm.size(), 1u);
    for (std::size_t i = 1; i < warm.size(); ++i)
        EXPECT_GT(std::stod(warm[i][5]) - std::stod(cold[i][5]), 3.5) << "bed row " << i;
}

INSTANTIATE_TEST_SUITE_P(Ranks, PartitionedFrictionalHeating,
                         ::testing::Values(frictioncase_t{"Section", false, 2}, frictioncase_t{"Section", false, 3},
                                           frictioncase_t{"Box", true, 3}),
                         [](const auto& info) { return std::string(info.param.name) + std::to_string(info.param.ranks) + "Ranks"; });

}  // namespace
