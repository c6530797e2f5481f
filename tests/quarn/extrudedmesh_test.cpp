// The [mesh] kind "extruded": a generated or Gmsh plan view extruded into
// layers between bed and surface, its boundaries named, and the faults of
// its description reported with file and line.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modelfixture.h"
#include "quarnrun.h"

namespace {

using quarntest::freshfolder;
using quarntest::runquarn;
using quarntest::writefile;

// A 1 km square of two triangles (the second written clockwise), its four
// edges the physical curve "margin".
const char* squaremsh =
    "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n"
    "$PhysicalNames\n2\n1 1 \"margin\"\n2 2 \"ice\"\n$EndPhysicalNames\n"
    "$Nodes\n4\n1 0 0 0\n2 1000 0 0\n3 1000 1000 0\n4 0 1000 0\n$EndNodes\n"
    "$Elements\n6\n1 1 2 1 1 1 2\n2 1 2 1 2 2 3\n3 1 2 1 3 3 4\n4 1 2 1 4 4 1\n"
    "5 2 2 2 1 1 2 3\n6 2 2 2 1 1 4 3\n$EndElements\n";

// Depth on an extruded Gmsh square, s - z exactly; the side boundary is
// addressed by its plan-view name.
TEST(ExtrudedMeshDescription, GmshPlanViewExtrudedIntoPrisms) {
    const std::string dir = freshfolder("extrudedgmshplan");
    writefile(dir + "/square.msh", squaremsh);
    // The bed falls with x and the surface rises with y, so the thickness differs from corner to
    // corner: 300 at (0, 0) and 350 + 100 = 450 at (1000, 1000). A column that took its heights
    // from the wrong plan node would show in the depths.
    const std::string model =
        "[simulation]\n\"Coordinate System\" = \"Cartesian 3D\"\n"
        "[mesh]\nkind = \"extruded\"\nlayers = 3\nbed = \"-0.1*x\"\nsurface = \"300 + 0.05*y\"\n"
        "[mesh.plan]\nkind = \"gmsh\"\nfile = \"" + dir + "/square.msh\"\nbodies = [\"ice\"]\n"
        "[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = [1]\n"
        "[[boundary_condition]]\nboundaries = [\"margin\"]\n\"Side\" = true\n"
        "[[solver]]\nprocedure = [\"quarn\", \"Depth\"]\n\"Variable\" = \"Depth\"\n[output]\nvtu = false\n";
    auto r = quarntest::runmodeltext("extrudedgmsh", model);
    // m refers into the run that r holds, so r has to stay in scope for as long as m is used.
    quarn::model_t& m = *r.run->model;
    // Three layers need four levels of nodes, and each level repeats the 4 plan nodes: 4 * (3 + 1)
    // = 16.
    ASSERT_EQ(m.numberofnodes, 16);
    // Each of the 2 plan triangles gives one prism per layer: 2 * 3 = 6.
    ASSERT_EQ(m.mesh->numberofbulkelements, 6);
    // Bed and surface take the first two boundary numbers and the plan's own names follow.
    // "margin" is therefore 3 here, although its physical number in the mesh file is 1.
    EXPECT_EQ(r.run->boundarynames.at("bed"), 1);
    EXPECT_EQ(r.run->boundarynames.at("surface"), 2);
    EXPECT_EQ(r.run->boundarynames.at("margin"), 3);
    int sides = 0;
    // Elements and nodes are numbered from 1, so both loops include their upper bound.
    for (int t = 1; t <= m.mesh->numberofboundaryelements; ++t)
        if (m.mesh->boundaryelement(t).boundaryinfo->constraint == 3) ++sides;
    // Each of the 4 plan edges becomes one side face per layer: 4 * 3 = 12.
    EXPECT_EQ(sides, 12);
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const double y = m.mesh->nodes.y(k), z = m.mesh->nodes.z(k);
        // The surface does not vary with x, so y and z alone fix the expected depth. The bed node
        // at x = 1000, y = 0 has z = -100 and so depth 300 + 100 = 400.
        EXPECT_NEAR(quarntest::valueat(m, "Depth", k), 300.0 + 0.05 * y - z, 1e-9) << k;
    }
}

// The same plan view saved by gmsh as a binary file (read through the Gmsh
// library) gives the same extruded mesh and depths.
TEST(ExtrudedMeshDescription, BinaryGmshPlanViewExtrudedAlike) {
    const std::string dir = freshfolder("extrudedbinaryplan");
    writefile(dir + "/square.msh", squaremsh);
    // The option -0 makes gmsh write the mesh out again without meshing anew, which keeps the 4
    // nodes and 2 triangles that the counts below rely on. The test needs a gmsh program on the
    // path; its output goes to a log that is shown if the command fails.
    const std::string gmsh = "gmsh '" + dir + "/square.msh' -0 -bin -format msh41 -o '" + dir +
                             "/binary.msh' > '" + dir + "/gmsh.log' 2>&1";
    ASSERT_EQ(std::system(gmsh.c_str()), 0) << quarntest::readfile(dir + "/gmsh.log");
    const std::string model =
        "[simulation]\n\"Coordinate System\" = \"Cartesian 3D\"\n"
        "[mesh]\nkind = \"extruded\"\nlayers = 3\nbed = \"-0.1*x\"\nsurface = \"300 + 0.05*y\"\n"
        "[mesh.plan]\nkind = \"gmsh\"\nfile = \"" + dir + "/binary.msh\"\nbodies = [\"ice\"]\n"
        "[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = [1]\n"
        "[[boundary_condition]]\nboundaries = [\"margin\"]\n\"Side\" = true\n"
        "[[solver]]\nprocedure = [\"quarn\", \"Depth\"]\n\"Variable\" = \"Depth\"\n[output]\nvtu = false\n";
    auto r = quarntest::runmodeltext("extrudedbinarygmsh", model);
    quarn::model_t& m = *r.run->model;
    ASSERT_EQ(m.numberofnodes, 16);
    ASSERT_EQ(m.mesh->numberofbulkelements, 6);
    // The physical names have to survive the conversion too: both `bodies` and the boundary
    // condition address their groups by name.
    EXPECT_EQ(r.run->boundarynames.at("margin"), 3);
    int sides = 0;
    for (int t = 1; t <= m.mesh->numberofboundaryelements; ++t)
        if (m.mesh->boundaryelement(t).boundaryinfo->constraint == 3) ++sides;
    EXPECT_EQ(sides, 12);
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const double y = m.mesh->nodes.y(k), z = m.mesh->nodes.z(k);
        EXPECT_NEAR(quarntest::valueat(m, "Depth", k), 300.0 + 0.05 * y - z, 1e-9) << k;
    }
}

// One faulty description. The name serves as both folder name and test name, so it must be unique
// and purely alphanumeric. The mesh text must end in a newline because further sections are
// appended to it, and each expected piece is sought separately in the error output.
struct extrudefault_t {
    const char* name;
    std::string mesh;
    std::vector<std::string> expected;
};

class ExtrudedMeshFault : public testing::TestWithParam<extrudefault_t> {};

TEST_P(ExtrudedMeshFault, EndsTheCheckWithFileLineAndReason) {
    const extrudefault_t& f = GetParam();
    const std::string dir = freshfolder(f.name);
    writefile(dir + "/model.toml", "[simulation]\n\"Coordinate System\" = \"Cartesian 3D\"\n" + f.mesh +
                                       "[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = []\n");
    const auto r = runquarn({"check", dir + "/model.toml"});
    // A wrong status does not stop the test, so the message pieces are still compared and
    // reported.
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string& piece : f.expected) EXPECT_NE(r.err.find(piece), std::string::npos) << piece << "\n" << r.err;
}

// Four divisions put plan nodes at x = 0, 250, 500, 750 and 1000. "surfacebelowbed" depends on
// this spacing: its bed 0.2*x is 50 at x = 250, below the surface at 100, but reaches 100 at x =
// 500. Equal heights thus already count as a fault, and 500 is the x reported.
const std::string plan = "[mesh.plan]\nkind = \"plan view\"\nx = [0.0, 1000.0]\ny = [0.0, 500.0]\ndivisions = [4, 2]\n";

INSTANTIATE_TEST_SUITE_P(
    Quarn, ExtrudedMeshFault,
    testing::Values(
        extrudefault_t{"nolayers", "[mesh]\nkind = \"extruded\"\nbed = \"0\"\nsurface = \"100\"\n" + plan,
                       {"model.toml:3", "`layers`"}},
        extrudefault_t{"zerolayers", "[mesh]\nkind = \"extruded\"\nlayers = 0\n" + plan,
                       {"model.toml:5", "`layers` must be a positive integer"}},
        extrudefault_t{"noplan", "[mesh]\nkind = \"extruded\"\nlayers = 2\n", {"model.toml:3", "[mesh.plan]"}},
        extrudefault_t{"boxplan",
                       "[mesh]\nkind = \"extruded\"\nlayers = 2\n[mesh.plan]\nkind = \"box\"\nx = [0.0, 1.0]\n"
                       "y = [0.0, 1.0]\ndivisions = [1, 1, 1]\n",
                       {"model.toml:7", "\"plan view\" or \"gmsh\""}},
        extrudefault_t{"surfacebelowbed",
                       "[mesh]\nkind = \"extruded\"\nlayers = 2\nbed = \"0.2*x\"\nsurface = \"100\"\n" + plan,
                       {"model.toml:7", "the surface must lie above the bed", "x = 500"}},
        extrudefault_t{"unknownentry", "[mesh]\nkind = \"extruded\"\nlayers = 2\nlayer = 3\n" + plan,
                       {"model.toml:6", "unknown entry `layer`"}}),
    [](const testing::TestParamInfo<extrudefault_t>& info) { return std::string(info.param.name); });

}  // namespace
