// The mesh update: each column of a section or an extruded mesh moves to the
// surface variable with the bed fixed and its layers in proportion, never
// thinner than the minimum thickness; keyword expressions in the vertical
// coordinate and the boundary normals see the new positions; the topology
// stays (the mesh is not marked changed).
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "builtins.h"
#include "lists.h"
#include "messages.h"
#include "modelfixture.h"
#include "quarnrun.h"
#include "solverutils.h"

namespace {

struct updatecase_t {
    const char* name;
    bool threed;
    const char* mesh;
    int layers;  // element layers of the mesh, for the expected relative heights
    double (*bed)(double x, double y);
    // The surface the free-surface variable is set to at time t.
    double (*surface)(double x, double y, double t);
    const char* surfaceexpression;
    double minimum;
};

double sectionbed(double x, double) { return 100.0 + 0.02 * x; }
double sectionsurface(double x, double, double t) { return 700.0 - 0.15 * x + 10.0 * t; }
double boxbed(double x, double y) { return 50.0 + 0.01 * x - 0.02 * y; }
double boxsurface(double x, double y, double t) { return 650.0 - 0.15 * x + 0.05 * y + 10.0 * t; }

const updatecase_t cases[] = {
    {"section", false,
     "kind = \"rectangle\"\nx = [0.0, 4000.0]\ndivisions = [8, 4]\nbed = \"100 + 0.02*x\"\nsurface = \"600\"\n", 4,
     sectionbed, sectionsurface, "700 - 0.15*x + 10*t", 50.0},
    {"extrudedprisms", true,
     "kind = \"extruded\"\nlayers = 3\nbed = \"50 + 0.01*x - 0.02*y\"\nsurface = \"500\"\n"
     "[mesh.plan]\nkind = \"plan view\"\nx = [0.0, 4000.0]\ny = [0.0, 2000.0]\ndivisions = [8, 2]\n"
     "element = \"triangle\"\n",
     3, boxbed, boxsurface, "650 - 0.15*x + 0.05*y + 10*t", 40.0},
    {"extrudedhexahedra", true,
     "kind = \"extruded\"\nlayers = 5\nbed = \"50 + 0.01*x - 0.02*y\"\nsurface = \"500\"\n"
     "[mesh.plan]\nkind = \"plan view\"\nx = [0.0, 4000.0]\ny = [0.0, 2000.0]\ndivisions = [4, 2]\n",
     5, boxbed, boxsurface, "650 - 0.15*x + 0.05*y + 10*t", 40.0},
};

// Two steps: the free surface set by an expression in x, y and t on the
// surface body, then the mesh update, then the vertical coordinate saved
// through a material keyword { expression = "y" or "z" }.
std::string model(const updatecase_t& c, const std::string& minimum) {
    const std::string vertical = c.threed ? "z" : "y";
    return std::string("[simulation]\n\"Coordinate System\" = ") + (c.threed ? "\"Cartesian 3D\"" : "\"Cartesian 2D\"") +
           "\n\"Simulation Type\" = \"Transient\"\n\"Timestep Sizes\" = [1.0]\n\"Timestep Intervals\" = [2]\n"
           "[[body]]\nname = \"ice\"\n\"Equation\" = \"ice\"\n\"Material\" = \"ice\"\n"
           "[[body]]\nname = \"surface\"\n\"Equation\" = \"surface\"\n\"Material\" = \"ice\"\n"
           "[[equation]]\nname = \"ice\"\n\"Active Solvers\" = [\"mesh\", \"height\"]\n"
           "[[equation]]\nname = \"surface\"\n\"Active Solvers\" = [\"surface\"]\n"
           "[[material]]\nname = \"ice\"\n\"Height\" = { expression = \"" + vertical + "\" }\n"
           "[[boundary_condition]]\nboundaries = [\"surface\"]\n\"Body Id\" = \"surface\"\n\"Surface Normal\" = true\n"
           "[[solver]]\nname = \"surface\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"FreeSurf\"\n"
           "\"FreeSurf\" = { expression = \"" + c.surfaceexpression + "\" }\n"
           "[[solver]]\nname = \"mesh\"\nprocedure = [\"quarn\", \"MeshUpdate\"]\n\"Variable\" = \"Mesh Displacement\"\n" +
           minimum +
           "[[solver]]\nname = \"height\"\nprocedure = [\"quarn\", \"EvaluateKeyword\"]\n\"Variable\" = \"Height\"\n"
           "[output]\nvtu = false\n"
           "[mesh]\n" + c.mesh;
}

// The relative height of node k in its column of the generated mesh: its
// level over the number of layers (levels are numbered bed first).
double zeta(const quarn::model_t& m, const updatecase_t& c, int k) {
    const int columns = m.numberofnodes / (c.layers + 1);
    return static_cast<double>((k - 1) / columns) / c.layers;
}

double expectedheight(const updatecase_t& c, double x, double y, double z, double t) {
    const double b = c.bed(x, y);
    return b + z * std::max(c.surface(x, y, t) - b, c.minimum);
}

class MeshUpdate : public testing::TestWithParam<updatecase_t> {};

TEST_P(MeshUpdate, ColumnsFollowTheSurfaceInProportionAboveTheMinimum) {
    const updatecase_t& c = GetParam();
    auto r = quarntest::runmodeltext(c.name, model(c, "\"Minimum Thickness\" = " + std::to_string(c.minimum) + "\n"));
    quarn::model_t& m = *r.run->model;
    ASSERT_DOUBLE_EQ(m.time, 2.0);
    int held = 0, free = 0;
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const double x = m.mesh->nodes.x(k), y = c.threed ? m.mesh->nodes.y(k) : 0.0;
        const double v = c.threed ? m.mesh->nodes.z(k) : m.mesh->nodes.y(k);
        const double z = zeta(m, c, k);
        EXPECT_NEAR(v, expectedheight(c, x, y, z, 2.0), 1e-9 * 1000.0) << "node " << k;
        // The expression in the vertical coordinate, evaluated after the
        // update, sees the node where it now is.
        EXPECT_NEAR(quarntest::valueat(m, "Height", k), v, 1e-9 * 1000.0) << k;
        // The displacement of the second step: the surface rose by 10, or
        // less where the column is held at the minimum thickness.
        const double moved = expectedheight(c, x, y, z, 2.0) - expectedheight(c, x, y, z, 1.0);
        EXPECT_NEAR(quarntest::valueat(m, "Mesh Displacement", k), moved, 1e-9 * 1000.0) << k;
        if (z == 1.0) (c.surface(x, y, 2.0) - c.bed(x, y) < c.minimum ? held : free) += 1;
    }
    // Both kinds of column occur.
    EXPECT_GT(held, 0);
    EXPECT_GT(free, 0);
}

// Boundary normals are computed from the coordinates when asked for: after
// the update the surface normal is that of the new surface plane, n = (-ds/dx,
// [-ds/dy,] 1)/|.|, here (0.15, [-0.05,] 1) normalised.
TEST_P(MeshUpdate, SurfaceNormalsOfTheMovedSurface) {
    const updatecase_t& c = GetParam();
    auto r = quarntest::runmodeltext(c.name, model(c, "\"Minimum Thickness\" = " + std::to_string(c.minimum) + "\n"));
    quarn::model_t& m = *r.run->model;
    const int dim = c.threed ? 3 : 2;
    int bn = 0;
    quarn::vec<int> reorder;
    quarn::mat<double> normals, t1, t2;
    quarn::checknormaltangentialboundary(m, "Surface Normal", bn, reorder, normals, t1, t2, dim);
    quarn::averageboundarynormals(m, "Surface Normal", bn, reorder, normals, t1, t2, dim);
    const double gx = 0.15, gy = c.threed ? -0.05 : 0.0, length = std::sqrt(1.0 + gx * gx + gy * gy);
    int checked = 0;
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const int j = reorder(k);
        if (j == 0) continue;
        const double x = m.mesh->nodes.x(k);
        if (x > 2000.0) continue;  // away from the bend where the minimum thickness holds the surface
        EXPECT_NEAR(normals(j, 1), gx / length, 1e-12) << k;
        EXPECT_NEAR(normals(j, dim), 1.0 / length, 1e-12) << k;
        EXPECT_NEAR(c.threed ? normals(j, 2) : 0.0, gy / length, 1e-12) << k;
        ++checked;
    }
    EXPECT_GT(checked, 2);
}

// A further update on the same surface keeps the topology: nothing is
// marked changed, the variables keep their positions, the coordinates'
// version counts the move, and the nodes stay where they are.
TEST_P(MeshUpdate, KeepsTheTopologyAndMarksNothingChanged) {
    const updatecase_t& c = GetParam();
    auto r = quarntest::runmodeltext(c.name, model(c, "\"Minimum Thickness\" = " + std::to_string(c.minimum) + "\n"));
    quarn::model_t& m = *r.run->model;
    quarn::solver_t* update = nullptr;
    for (quarn::solver_t& s : m.solvers)
        if (s.procedure == quarn::solvers::meshupdate) update = &s;
    ASSERT_NE(update, nullptr);
    const int version = m.mesh->coordinateversion;
    EXPECT_EQ(version, 2);  // one move per step
    const quarn::vec<double> before = c.threed ? m.mesh->nodes.z : m.mesh->nodes.y;
    const quarn::vec<int> perm = quarn::variableget(m.mesh->variables, "FreeSurf")->perm;
    const int elements = static_cast<int>(m.mesh->elements.size());
    m.mesh->changed = false;
    double dt = 1.0;
    bool transient = true;
    quarn::solvers::meshupdate(m, *update, dt, transient);
    EXPECT_FALSE(m.mesh->changed);
    EXPECT_EQ(m.mesh->coordinateversion, version + 1);
    EXPECT_EQ(static_cast<int>(m.mesh->elements.size()), elements);
    EXPECT_EQ(quarn::variableget(m.mesh->variables, "FreeSurf")->perm.d, perm.d);
    const quarn::vec<double>& after = c.threed ? m.mesh->nodes.z : m.mesh->nodes.y;
    for (int k = 1; k <= m.numberofnodes; ++k) EXPECT_NEAR(after(k), before(k), 1e-9) << k;
}

INSTANTIATE_TEST_SUITE_P(Quarn, MeshUpdate, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<updatecase_t>& info) { return std::string(info.param.name); });

// Without "Minimum Thickness" every column keeps at least 1 (length unit).
TEST(MeshUpdateKeywords, DefaultMinimumThicknessIsOne) {
    updatecase_t c = cases[0];
    c.minimum = 1.0;
    auto r = quarntest::runmodeltext("defaultminimum", model(c, ""));
    quarn::model_t& m = *r.run->model;
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const double x = m.mesh->nodes.x(k);
        EXPECT_NEAR(m.mesh->nodes.y(k), expectedheight(c, x, 0.0, zeta(m, c, k), 2.0), 1e-9 * 1000.0) << k;
    }
}

struct updatefault_t {
    const char* name;
    std::string description;
    const char* expected;
};

class MeshUpdateFault : public testing::TestWithParam<updatefault_t> {};

TEST_P(MeshUpdateFault, EndsTheRunWithAClearMessage) {
    const updatefault_t& f = GetParam();
    try {
        quarntest::runmodeltext(f.name, f.description);
        ADD_FAILURE() << "the run did not end";
    } catch (const quarn::fatal_error& e) {
        EXPECT_NE(e.text.find(f.expected), std::string::npos) << e.text;
        EXPECT_EQ(e.caller, "quarn (MeshUpdate)");
    }
}

std::string gmshsection() {
    return "[simulation]\n\"Coordinate System\" = \"Cartesian 2D\"\n[mesh]\nkind = \"gmsh\"\nfile = \"" +
           std::string(QUARN_SOURCE_DIR) +
           "/examples/gmsh-glacier/valley.msh\"\n[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = [1]\n"
           "[[solver]]\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"FreeSurf\"\n\"FreeSurf\" = 2500.0\n"
           "[[solver]]\nprocedure = [\"quarn\", \"MeshUpdate\"]\n[output]\nvtu = false\n";
}

INSTANTIATE_TEST_SUITE_P(
    Quarn, MeshUpdateFault,
    testing::Values(updatefault_t{"negativeminimum", model(cases[0], "\"Minimum Thickness\" = -5.0\n"),
                                  "\"Minimum Thickness\" must be positive"},
                    updatefault_t{"nosurface",
                                  model(cases[0], "\"Surface Variable\" = \"Upper Surface\"\n"),
                                  "No variable >Upper Surface<"},
                    updatefault_t{"unstructured", gmshsection(), "stands alone in its vertical column"}),
    [](const testing::TestParamInfo<updatefault_t>& info) { return std::string(info.param.name); });

}  // namespace

// A run stopped after a mesh update continues from the moved mesh: the
// restart file carries the node coordinates, and names the mesh by its
// state at the start of the run.
TEST(MeshUpdateRestart, StoppedRunContinuesOnTheMovedMesh) {
    std::string text = model(cases[0], "\"Minimum Thickness\" = 50.0\n");
    auto replace = [&text](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("\"Timestep Intervals\" = [2]", "\"Timestep Intervals\" = [4]");
    replace("[output]\nvtu = false\n",
            "[output]\nvtu = false\n[[output.csv]]\nname = \"nodes\"\n"
            "variables = [\"FreeSurf\", \"Height\", \"Mesh Displacement\"]\n");
    const std::string folder = quarntest::freshfolder("meshupdate-restart");
    const std::string file = folder + "/model.toml";
    quarntest::writefile(file, text);
    ASSERT_EQ(quarntest::runquarn({"run", file, "--output", folder + "/whole"}).status, 0);
    const auto stopped = quarntest::runquarn({"run", file, "--output", folder + "/parts", "--stop-after", "2"});
    ASSERT_EQ(stopped.status, 0) << stopped.err;
    const auto continued = quarntest::runquarn({"run", file, "--restart", folder + "/parts"});
    ASSERT_EQ(continued.status, 0) << continued.err;
    const quarntest::csvtable_t whole = quarntest::readcsv(folder + "/whole/nodes_0004.csv");
    const quarntest::csvtable_t parts = quarntest::readcsv(folder + "/parts/nodes_0004.csv");
    ASSERT_EQ(whole.rows.size(), 45u);
    ASSERT_EQ(parts.rows.size(), whole.rows.size());
    for (std::size_t i = 0; i < whole.rows.size(); ++i) {
        for (const char* column : {"x", "y", "Height", "Mesh Displacement"})
            EXPECT_NEAR(parts.at(i, column), whole.at(i, column), 1e-9) << column << " row " << i;
    }
}
