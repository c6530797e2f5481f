// Depth and surface slope on structured bulk meshes that follow a planar bed
// and surface: Depth = s - z exactly, the gradients the plane's slopes.
#include <string>

#include <gtest/gtest.h>

#include "modelfixture.h"

namespace {

// The text in mesh becomes the body of the [mesh] section. The threed flag picks the coordinate
// system and also the expected plane, so a case's surface expression must be the plane the test
// computes for that flag.
struct depthcase_t {
    const char* name;
    const char* mesh;
    bool threed;
};

class DepthOnStructuredMesh : public testing::TestWithParam<depthcase_t> {};

TEST_P(DepthOnStructuredMesh, DepthAndSlopeOfAPlanarSurface) {
    const depthcase_t& c = GetParam();
    // The mesh text carries no final newline, so the piece after it starts with one; otherwise the
    // [[body]] header would land on the last mesh line.
    const std::string model =
        std::string("[simulation]\n\"Coordinate System\" = ") + (c.threed ? "\"Cartesian 3D\"" : "\"Cartesian 2D\"") +
        "\n[mesh]\n" + c.mesh +
        "\n[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = [1]\n"
        "[[solver]]\nprocedure = [\"quarn\", \"Depth\"]\n\"Variable\" = \"Depth\"\n"
        "\"Exported Variable 1\" = \"FreeSurfGrad1\"\n\"Exported Variable 2\" = \"FreeSurfGrad2\"\n"
        "[output]\nvtu = false\n";
    auto r = quarntest::runmodeltext(c.name, model);
    quarn::model_t& m = *r.run->model;
    // Node numbers start at 1, so the loop includes numberofnodes itself.
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const double x = m.mesh->nodes.x(k), y = m.mesh->nodes.y(k), z = m.mesh->nodes.z(k);
        // These planes repeat the surface expressions of the cases below, and the two must change
        // together. In 2D at x = 1000 the surface is 570, so a bed node at y = 120 has depth 450.
        const double s = c.threed ? 500.0 + 0.01 * x - 0.02 * y : 600.0 - 0.03 * x;
        // The vertical coordinate is z in 3D but y in 2D.
        const double v = c.threed ? z : y;
        // The tolerance scales with the surface height: 6e-7 where s is 600.
        EXPECT_NEAR(quarntest::valueat(m, "Depth", k), s - v, 1e-9 * s) << k;
        EXPECT_NEAR(quarntest::valueat(m, "FreeSurfGrad1", k), c.threed ? 0.01 : -0.03, 1e-12);
        // A 2D section has one horizontal direction, so its second slope must be 0.
        EXPECT_NEAR(quarntest::valueat(m, "FreeSurfGrad2", k), c.threed ? -0.02 : 0.0, 1e-12);
    }
}

// The bed changes where the nodes lie but not the expected formulas. In the prism case the bed at
// -100 under a surface of 500 gives a depth of 600 at the origin.
INSTANTIATE_TEST_SUITE_P(
    Quarn, DepthOnStructuredMesh,
    testing::Values(
        depthcase_t{"quads", "kind = \"rectangle\"\nx = [0.0, 5000.0]\ndivisions = [10, 4]\nbed = \"100 + 0.02*x\"\n"
                             "surface = \"600 - 0.03*x\"",
                    false},
        depthcase_t{"triangles",
                    "kind = \"rectangle\"\nx = [0.0, 5000.0]\ndivisions = [7, 3]\nelement = \"triangle\"\n"
                    "bed = \"100 + 0.02*x\"\nsurface = \"600 - 0.03*x\"",
                    false},
        depthcase_t{"hexahedra",
                    "kind = \"box\"\nx = [0.0, 4000.0]\ny = [0.0, 3000.0]\ndivisions = [4, 3, 3]\n"
                    "bed = \"0.01*x\"\nsurface = \"500 + 0.01*x - 0.02*y\"",
                    true},
        depthcase_t{"prisms",
                    "kind = \"box\"\nx = [0.0, 4000.0]\ny = [0.0, 3000.0]\ndivisions = [4, 3, 2]\n"
                    "element = \"prism\"\nbed = \"-100\"\nsurface = \"500 + 0.01*x - 0.02*y\"",
                    true}),
    [](const testing::TestParamInfo<depthcase_t>& info) { return std::string(info.param.name); });

// A prescribed vector field: each component from its keyword, a component
// without one is 0; given again at every step of a transient run.
TEST(SetVariable, ComponentsFromTheirKeywordsAtEveryStep) {
    const std::string model =
        "[simulation]\n\"Simulation Type\" = \"Transient\"\n\"Timestep Sizes\" = [0.5]\n\"Timestep Intervals\" = [3]\n"
        "[mesh]\nkind = \"flowline\"\nx = [0.0, 100.0]\ndivisions = 4\n"
        "[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = [1]\n"
        "[[solver]]\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Flow Solution\"\n\"Variable DOFs\" = 3\n"
        "\"Flow Solution 1\" = { expression = \"2*x + t\" }\n"
        "\"Flow Solution 2\" = { table = [[0, 1], [100, 3]], variable = \"Coordinate 1\" }\n"
        "[output]\nvtu = false\n";
    auto r = quarntest::runmodeltext("setvariable", model);
    quarn::model_t& m = *r.run->model;
    // Three steps of 0.5 end at 1.5, the time the first component must have been evaluated at.
    EXPECT_DOUBLE_EQ(m.time, 1.5);
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const double x = m.mesh->nodes.x(k);
        // A value set at the first step and then kept would be 2x + 0.5, so the final state alone
        // shows the repeated evaluation.
        EXPECT_DOUBLE_EQ(quarntest::valueat(m, "Flow Solution", k, 1), 2 * x + 1.5);
        // The table rises by 2 over 100, a slope of 1/50: at x = 50 it gives 2.
        EXPECT_DOUBLE_EQ(quarntest::valueat(m, "Flow Solution", k, 2), 1.0 + x / 50.0);
        EXPECT_EQ(quarntest::valueat(m, "Flow Solution", k, 3), 0.0);
    }
}

}  // namespace
