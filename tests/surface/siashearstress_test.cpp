// The shallow-ice shear stress node functions stressSIA and invStressSIA.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "defutils.h"
#include "surfacemodel.h"

using namespace quarn;
using namespace surfacetest;

namespace {

// One row of inputs with its expected result. Only the stressSIA value is stored, because
// invStressSIA must return the same number with the opposite sign.
struct shearcase {
    double depth;
    double gradient;
    double stress;  // stressSIA, worked out as -(918 * 9.81 * d) * g
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of shearcase for failing cases to show their inputs.
void PrintTo(const shearcase& c, std::ostream* os) {
    *os << "depth " << c.depth << ", gradient " << c.gradient;
}

class SiaShearStress : public ::testing::TestWithParam<shearcase> {};

// A vertical section 2000 m long; "Depth" given per node.
void buildsection(model_t& model, bool withdepth = true) {
    // Two cells by one give six nodes, at x = 0, 1000 and 2000 on the bed y = 0 and on the surface
    // y = 100.
    initmodel(model, 2);
    setmesh(model, makerectanglemesh(2, 1, 0.0, 2000.0, 0.0, 100.0));
    // Left out when a test registers its own "Depth" with another permutation, or needs a model
    // that has no such field.
    if (withdepth) addnodefield(model, "Depth", [](double, double y, double) { return 100.0 - y; });
}

}  // namespace

TEST_P(SiaShearStress, OppositeValuesOfTheColumnWeightTimesTheGradient) {
    const shearcase& c = GetParam();
    model_t model;
    buildsection(model);
    variable_t* depth = variableget(model.mesh->variables, "Depth");
    int node = nodeat(*model.mesh, 1000.0, 0.0);
    // nodeat returns 0 when no node matches, and node numbers start at 1, so stop before 0 is used
    // as an index.
    ASSERT_GT(node, 0);
    // Values are stored by position rather than by node number, so the write goes through perm.
    // Only this node changes; the others keep 100 - y.
    depth->values(depth->perm(node)) = c.depth;
    userfunction_t stress = binduserfunction("Varnholt", "stressSIA");
    userfunction_t inverse = binduserfunction("Varnholt", "invStressSIA");
    double gradient = c.gradient;
    // The tolerance leaves room for rounding only: neighbouring doubles near 90055.8 are about
    // 1.5e-11 apart.
    EXPECT_NEAR(stress(model, node, gradient), c.stress, 1e-9);
    EXPECT_NEAR(inverse(model, node, gradient), -c.stress, 1e-9);
}

// With 918 * 9.81 = 9005.58, a depth of 2500 and gradient -0.004 have the product -10, hence
// +90055.8. The first and last cases share the product 1 and so the same stress.
INSTANTIATE_TEST_SUITE_P(Cases, SiaShearStress,
                         ::testing::Values(shearcase{100.0, 0.01, -9005.58}, shearcase{0.0, 0.05, 0.0},
                                           shearcase{2500.0, -0.004, 90055.8}, shearcase{1.0, 1.0, -9005.58}));

TEST(SiaShearStress, EvaluatedByTheHostAsAKeywordProcedure) {
    // Depth 100 - y and a surface gradient 0.002 x / 1000: at the bed node
    // x = 1000 the stress is -(9005.58 * 100) * 0.002 = -1801.116.
    model_t model;
    buildsection(model);
    addnodefield(model, "FreeSurfGrad1", [](double x, double, double) { return 0.002 * x / 1000.0; });
    valuelist_t* bc = addboundarycondition(model, 1, {1});
    // The last argument names the field whose value at each node is handed to the function as its
    // gradient.
    listaddprocedure(*bc, "Shear Stress", binduserfunction("Varnholt", "stressSIA"), "FreeSurfGrad1");
    listaddprocedure(*bc, "Reaction", binduserfunction("Varnholt", "invStressSIA"), "FreeSurfGrad1");
    for (int t = 1; t <= model.mesh->numberofboundaryelements; ++t) {
        element_t& e = model.mesh->boundaryelement(t);
        // The condition was added for boundary 1 alone, so elements of other boundaries are passed
        // over.
        if (e.boundaryinfo->constraint != 1) continue;
        bool found = false;
        const realvalues_t shear = getreal(bc, "Shear Stress", &found, &e);
        ASSERT_TRUE(found);
        const realvalues_t reaction = getreal(bc, "Reaction", &found, &e);
        // Element results come in the element's local node order, so shear(i) belongs to the mesh
        // node nodeindexes(i).
        for (int i = 1; i <= e.nodeindexes.size(); ++i) {
            const double x = model.mesh->nodes.x(e.nodeindexes(i));
            // Each node checked here lies on the bed, where the depth is 100, so only x varies: 0
            // at x = 0 and -3602.232 at x = 2000.
            const double expected = -(918.0 * 9.81 * 100.0) * (0.002 * x / 1000.0);
            EXPECT_NEAR(shear(i), expected, 1e-9);
            EXPECT_NEAR(reaction(i), -expected, 1e-9);
            if (x == 1000.0) {
                EXPECT_NEAR(shear(i), -1801.116, 1e-9);
            }
        }
    }
}

TEST(SiaShearStress, ANodeWithoutDepthEndsTheRun) {
    model_t model;
    buildsection(model, false);
    vec<int> perm(model.mesh->numberofnodes, 0);
    // A zero in perm means that the node has no value. Node 1 alone gets a position, so the field
    // exists but covers a single node.
    perm(1) = 1;
    variable_t* depth = addvariable(*model.mesh, "Depth", 1, &perm);
    depth->values(1) = 100.0;
    userfunction_t stress = binduserfunction("Varnholt", "stressSIA");
    userfunction_t inverse = binduserfunction("Varnholt", "invStressSIA");
    double gradient = 0.01;
    int node = 1;
    // This call must succeed first. It shows that the failures below come from node 2's missing
    // position and not from the field itself.
    EXPECT_NEAR(stress(model, node, gradient), -9005.58, 1e-9);
    node = 2;
    for (userfunction_t f : {stress, inverse}) {
        try {
            f(model, node, gradient);
            ADD_FAILURE() << "returned without a depth at node 2";
        } catch (const fatal_error& e) {
            // The node number is right-aligned in ten columns, the same layout that
            // nodewithoutvalue takes apart.
            EXPECT_EQ(e.text, "Node no.          2 has no value in variable >Depth<");
        }
    }
}

// Depth read through its permutation: positions in reverse node order.
TEST(SiaShearStress, DepthIsReadAtTheNodesPosition) {
    model_t model;
    buildsection(model, false);
    const int m = model.mesh->numberofnodes;
    vec<int> perm(m, 0);
    // With six nodes, node 1 is stored at position 6 and node 6 at position 1. Code that used the
    // node number as the position would read the depth of node m - k + 1.
    for (int k = 1; k <= m; ++k) perm(k) = m - k + 1;
    variable_t* depth = addvariable(*model.mesh, "Depth", 1, &perm);
    for (int k = 1; k <= m; ++k) depth->values(perm(k)) = 100.0 - model.mesh->nodes.y(k);
    userfunction_t stress = binduserfunction("Varnholt", "stressSIA");
    double gradient = 0.01;
    for (int node = 1; node <= m; ++node) {
        const double d = 100.0 - model.mesh->nodes.y(node);
        EXPECT_NEAR(stress(model, node, gradient), -918.0 * 9.81 * d * gradient, 1e-9) << node;
    }
}

TEST(SiaShearStress, AModelWithoutDepthEndsTheRun) {
    model_t model;
    buildsection(model, false);
    double gradient = 0.01;
    int node = 1;
    for (const char* function : {"stressSIA", "invStressSIA"}) {
        userfunction_t f = binduserfunction("Varnholt", function);
        try {
            f(model, node, gradient);
            ADD_FAILURE() << function << " returned without a Depth field";
        } catch (const fatal_error& e) {
            // The message text is the same for both functions; the caller tells them apart, for
            // example "Varnholt (stressSIA)".
            EXPECT_EQ(e.caller, std::string("Varnholt (") + function + ")");
            EXPECT_EQ(e.text, "Could not find Depth field variable");
        }
    }
}
