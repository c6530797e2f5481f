// The mass balance solver u*g1 + v*g2 - w on "Mass Balance" boundaries.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "surfacemodel.h"

using namespace quarn;
using namespace surfacetest;

namespace {

// Compared character by character with the caller of warnings and fatal ends, so both closing
// parentheses belong to the expected text.
const char* const caller = "Varnholt (computeMassBalance))";
// The node count follows directly, right-aligned to six characters: nine nodes read as five blanks
// and a 9. The tests append it with fmti(n, 6) or as a literal.
const char* const countmessage = "Number of boundary nodes on boundaries associated with mass balance computation:";

// Velocity field of the tests (m/a), in closed form and as keyword expressions.
double velocityu(double x, double, double) { return 100.0 + 0.01 * x; }
// In two dimensions this second component serves as the vertical velocity, so the tests then
// subtract it instead of multiplying it by a gradient.
double velocityv(double, double y, double z) { return 20.0 - 0.005 * y + 0.001 * z; }
double velocityw(double x, double y, double z) { return -0.5 + 0.0002 * x + 0.001 * y + 0.002 * z; }
// These strings must describe the same field as the three functions above: the constant cases feed
// the strings to the model while the expected values come from the functions. Change a coefficient
// in both places.
const char* const expressionu = "100 + 0.01*x";
const char* const expressionv = "20 - 0.005*y + 0.001*z";
const char* const expressionw = "-0.5 + 0.0002*x + 0.001*y + 0.002*z";

// A sloping surface: s = 200 - 0.02 x in two dimensions (boundary 3),
// s = 300 - 0.02 x - 0.01 y in three (boundary 2), with its gradient as the
// two gradient fields.
struct slopedice {
    int dim;
    int surface;  // boundary number of the free surface
    // Plan gradients of the surface, constant over the mesh. They must equal the slopes in the
    // surface functions below, because the expected values use them while the solver reads the
    // fields filled from them.
    double g1, g2;
};

// Sets up everything except the velocity source: mesh, body 1, the marked surface boundary and
// both gradient fields. The caller still has to add a convection equation, velocities and then the
// solver. The returned surface number is what the tests pass to boundarynodes to find the selected
// nodes.
slopedice buildslopedice(model_t& model, int dim) {
    initmodel(model, dim);
    slopedice ice{dim, 0, -0.02, 0.0};
    if (dim == 2) {
        mesh_t mesh = makerectanglemesh(4, 2, 0.0, 4000.0, 0.0, 1.0);
        // The mesh is generated with unit height and then stretched between bed and surface. With
        // the bed at 0 the ice is 200 m thick at x = 0 and 200 - 0.02*4000 = 120 m at x = 4000.
        followbedandsurface(mesh, 0.0, 1.0, [](double, double) { return 0.0; },
                            [](double x, double) { return 200.0 - 0.02 * x; });
        setmesh(model, std::move(mesh));
        ice.surface = 3;
    } else {
        // Nodes lie 1000 m apart in plan. The surface falls from 300 m at the origin to 300 - 60 -
        // 20 = 220 m at the far corner (3000, 2000).
        mesh_t mesh = makeboxmesh(3, 2, 2, 0.0, 3000.0, 0.0, 2000.0, 0.0, 1.0);
        followbedandsurface(mesh, 0.0, 1.0, [](double, double) { return 0.0; },
                            [](double x, double y) { return 300.0 - 0.02 * x - 0.01 * y; });
        setmesh(model, std::move(mesh));
        ice.surface = 2;
        ice.g2 = -0.01;
    }
    addicebody(model, 1, 1, 1);
    // This is boundary condition 1, which a later test looks up by that number to take the keyword
    // away again.
    valuelist_t* bc = addboundarycondition(model, 1, {ice.surface});
    listaddlogical(*bc, "Mass Balance", true);
    // Copied to plain locals so that each closure captures a number by value and does not refer to
    // the local struct.
    const double g1 = ice.g1, g2 = ice.g2;
    addnodefield(model, "FreeSurfGrad1", [g1](double, double, double) { return g1; });
    addnodefield(model, "FreeSurfGrad2", [g2](double, double, double) { return g2; });
    return ice;
}

// Writes the three components in either dimension. Tests that want other values for a component
// must set them after this call, since the entries have the same names.
void setconstantvelocity(model_t& model, int material) {
    valuelist_t* m = model.materials(material).values;
    listaddexpression(*m, "Convection Velocity 1", expressionu);
    listaddexpression(*m, "Convection Velocity 2", expressionv);
    listaddexpression(*m, "Convection Velocity 3", expressionw);
}

// (u, v, w, p) with four components, (u, v, p) with three.
void setflowsolution(model_t& model, std::string_view name, int dofs) {
    // The closure returns four numbers for either layout. With three components the pressure sits
    // third and the last 0.0 is padding. A solver that took the third component for w would be
    // wrong by about 9e5, far beyond the tolerances used here.
    addflowfield(model, name, dofs, [dofs](double x, double y, double z) -> std::array<double, 4> {
        const double p = 9.0e5;
        if (dofs == 3) return {velocityu(x, y, z), velocityv(x, y, z), p, 0.0};
        return {velocityu(x, y, z), velocityv(x, y, z), velocityw(x, y, z), p};
    });
}

// One combination of dimension and velocity source. The label becomes the test name, so it may
// hold only letters and digits.
struct velocitycase {
    const char* label;
    int dim;
    const char* convection;
    int nsdofs;  // flow solution components; 0 for constant velocities
};

// googletest finds this by argument lookup and prints the label when a case fails; without it the
// parameter would be shown as raw bytes.
void PrintTo(const velocitycase& c, std::ostream* os) { *os << c.label; }

class MassBalanceVelocity : public ::testing::TestWithParam<velocitycase> {};

}  // namespace

// Runs the solver on the sloping ice and recomputes the imbalance at each node from its
// coordinates. The same loop covers nodes off the surface, where the expected value stays 0.
TEST_P(MassBalanceVelocity, SurfaceNodesGetTheKinematicImbalanceAndOthersZero) {
    const velocitycase& c = GetParam();
    model_t model;
    const slopedice ice = buildslopedice(model, c.dim);
    valuelist_t* eq = addconvectionequation(model, 1, c.convection);
    if (c.nsdofs == 0) {
        setconstantvelocity(model, 1);
    } else {
        // Naming the flow solution keeps the solver from falling back to its default name, which
        // would add the warning counted as 0 below.
        listaddstring(*eq, "Flow Solution Name", "Velocity");
        setflowsolution(model, "Velocity", c.nsdofs);
    }
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
    // Created just before the call, so that the messages counted below are those of the solver
    // run.
    capturedmessages messages;
    callsolver(model, solver);

    const std::set<int> surfacenodes = boundarynodes(*model.mesh, {ice.surface});
    ASSERT_FALSE(surfacenodes.empty());
    const long long selected = static_cast<long long>(surfacenodes.size());
    EXPECT_EQ(countmessages(messages.list, 'I', countmessage + fmti(selected, 6)), 1);
    EXPECT_EQ(countmessages(messages.list, 'W', "Keyword >Flow Solution Name< not found in section >Equation<"), 0);
    // A three-component flow in a box carries u, v and p but no w, and the solver is then expected
    // to use w = 0. In two dimensions this flag has no effect on the expected value.
    const bool haswvalue = c.nsdofs != 3;
    for (int k = 1; k <= model.mesh->numberofnodes; ++k) {
        const auto x = coordinates(model, k);
        double expected = 0.0;
        // Example at x = 1000, where the surface is at y = 180: u = 110 and v = 20 - 0.9 = 19.1,
        // so the node gets -0.02*110 - 19.1 = -21.3.
        if (surfacenodes.count(k) != 0 && c.dim == 2) {
            // A vertical section: the second component (of the flow, or
            // "Convection Velocity 2") is the vertical velocity.
            expected = ice.g1 * velocityu(x[0], x[1], x[2]) - velocityv(x[0], x[1], x[2]);
        } else if (surfacenodes.count(k) != 0) {
            // Without w the surface node at (1000, 1000, 270) gets -0.02*110 - 0.01*15.27 =
            // -2.3527; with w = 1.24 it gets -3.5927.
            const double w = haswvalue ? velocityw(x[0], x[1], x[2]) : 0.0;
            expected = ice.g1 * velocityu(x[0], x[1], x[2]) + ice.g2 * velocityv(x[0], x[1], x[2]) - w;
        }
        EXPECT_NEAR(nodevalue(*solver.variable, k), expected, 1e-12) << "node " << k;
    }
    // A value worked out by hand backs up the loop above, which shares its velocity functions with
    // the model input. It applies where the flow has a w, so the other three cases skip it.
    if (c.dim == 3 && haswvalue) {
        // At (1000, 1000) the surface is at 270 m: u = 110, v = 15.27,
        // w = 1.24, so -0.02*110 - 0.01*15.27 - 1.24 = -3.5927.
        const int k = nodeat(*model.mesh, 1000.0, 1000.0, 270.0);
        // Stops here if no node lies at that point, before the number is used as an index.
        ASSERT_GT(k, 0);
        EXPECT_NEAR(nodevalue(*solver.variable, k), -3.5927, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MassBalanceVelocity,
    ::testing::Values(velocitycase{"Constant2D", 2, "constant", 0}, velocitycase{"Constant3D", 3, "constant", 0},
                      velocitycase{"Computed2DThreeComponents", 2, "computed", 3},
                      velocitycase{"Computed2DFourComponents", 2, "computed", 4},
                      velocitycase{"Computed3DThreeComponents", 3, "computed", 3},
                      velocitycase{"Computed3DFourComponents", 3, "computed", 4}),
    [](const ::testing::TestParamInfo<velocitycase>& info) { return std::string(info.param.label); });

// With both gradients 0 the horizontal velocity drops out, although it is about 100 m/a here, and
// the minus sign of the last term is what remains to be checked.
TEST(MassBalance, FlatSurfaceGivesMinusTheVerticalVelocity) {
    model_t model;
    initmodel(model, 2);
    setmesh(model, makerectanglemesh(4, 2, 0.0, 4000.0, 0.0, 200.0));
    addicebody(model, 1, 1, 1);
    addconvectionequation(model, 1, "constant");
    // Must come before the two entries below, which give components 2 and 3 the values this test
    // relies on. In the other order component 2 would be expressionv again and the table of top
    // values would not hold.
    setconstantvelocity(model, 1);
    // In a vertical section the vertical velocity is "Convection Velocity
    // 2"; a third component has no meaning there and is not read.
    listaddexpression(*model.materials(1).values, "Convection Velocity 2", expressionw);
    // Chosen far from the other numbers: if it were subtracted, each top value would be off by
    // about 1000.
    listaddreal(*model.materials(1).values, "Convection Velocity 3", 1000.0);
    listaddlogical(*addboundarycondition(model, 1, {3}), "Mass Balance", true);
    addnodefield(model, "FreeSurfGrad1", [](double, double, double) { return 0.0; });
    addnodefield(model, "FreeSurfGrad2", [](double, double, double) { return 0.0; });
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
    callsolver(model, solver);

    // w = -0.5 + 0.0002 x + 0.001 y at y = 200: -0.3 + 0.0002 x.
    const std::array<std::pair<double, double>, 5> topvalues = {
        {{0.0, 0.3}, {1000.0, 0.1}, {2000.0, -0.1}, {3000.0, -0.3}, {4000.0, -0.5}}};
    for (const auto& [x, expected] : topvalues) {
        const int k = nodeat(*model.mesh, x, 200.0);
        ASSERT_GT(k, 0);
        EXPECT_NEAR(nodevalue(*solver.variable, k), expected, 1e-12) << "x = " << x;
    }
    // Compared exactly, not within a tolerance: nodes at mid-height and on the bed are not
    // selected, so their value is a plain 0 and not the result of arithmetic.
    EXPECT_EQ(nodevalue(*solver.variable, nodeat(*model.mesh, 2000.0, 100.0)), 0.0);
    EXPECT_EQ(nodevalue(*solver.variable, nodeat(*model.mesh, 2000.0, 0.0)), 0.0);

    // Constant velocities are evaluated with the parent current; the last
    // one stays current.
    const element_t& last = model.mesh->boundaryelement(model.mesh->numberofboundaryelements);
    // With no right neighbour, the left one is the only element that can be the parent whose
    // velocities were evaluated.
    ASSERT_EQ(last.boundaryinfo->right, nullptr);
    EXPECT_EQ(model.currentelement, last.boundaryinfo->left);
}

// A flowline section whose flow solution is (u, w, p) = (10, -1, p): on a
// flat surface the kinematic value u ds/dx - w is +1 (ice sinking at 1 m/a
// below a surface that needs 1 m/a of accumulation to stay put).
TEST(MassBalance, VerticalSectionFlowHasItsVerticalVelocitySecond) {
    // The vertical velocity is second whether the flow has three or four components, so both
    // layouts must give 0*10 - (-1) = 1.
    for (const int dofs : {3, 4}) {
        model_t model;
        initmodel(model, 2);
        setmesh(model, makerectanglemesh(4, 2, 0.0, 4000.0, 0.0, 200.0));
        addicebody(model, 1, 1, 1);
        addconvectionequation(model, 1, "computed");
        // Boundary 3 is the top side of the rectangle, here at y = 200.
        listaddlogical(*addboundarycondition(model, 1, {3}), "Mass Balance", true);
        addnodefield(model, "FreeSurfGrad1", [](double, double, double) { return 0.0; });
        addnodefield(model, "FreeSurfGrad2", [](double, double, double) { return 0.0; });
        // No flow solution name is set, so the field has to carry the default name. The third and
        // fourth entries are both 5e5: with either count a solver taking the third component as
        // vertical would give -5e5 instead of 1.
        addflowfield(model, "Flow Solution", dofs, [](double, double, double) -> std::array<double, 4> {
            return {10.0, -1.0, 5.0e5, 5.0e5};
        });
        solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
        callsolver(model, solver);
        for (double x : {0.0, 2000.0, 4000.0})
            EXPECT_NEAR(nodevalue(*solver.variable, nodeat(*model.mesh, x, 200.0)), 1.0, 1e-15) << dofs << " " << x;
    }
}

namespace {
// The parameter is the convection word itself; it goes straight into the equation and also selects
// which velocity source the test sets up.
class MassBalanceFlat3D : public ::testing::TestWithParam<const char*> {};
}  // namespace

// A slab 2000 m x 1000 m x 200 m with a flat surface: both plan gradients 0,
// so each surface node gets -w, with w = -0.5 + 0.0002 x + 0.001 y + 0.002 z
// taken as constant velocities or from a four-component flow solution. At
// z = 200: -w = 0.1 - 0.0002 x - 0.001 y. Nodes below the surface get 0.
TEST_P(MassBalanceFlat3D, SurfaceNodesGetMinusTheVerticalVelocity) {
    model_t model;
    initmodel(model, 3);
    setmesh(model, makeboxmesh(2, 2, 2, 0.0, 2000.0, 0.0, 1000.0, 0.0, 200.0));
    addicebody(model, 1, 1, 1);
    valuelist_t* eq = addconvectionequation(model, 1, GetParam());
    // Turned into a std::string because comparing two char pointers would compare addresses, not
    // letters.
    if (std::string(GetParam()) == "constant") {
        setconstantvelocity(model, 1);
    } else {
        listaddstring(*eq, "Flow Solution Name", "Velocity");
        setflowsolution(model, "Velocity", 4);
    }
    listaddlogical(*addboundarycondition(model, 1, {2}), "Mass Balance", true);
    addnodefield(model, "FreeSurfGrad1", [](double, double, double) { return 0.0; });
    addnodefield(model, "FreeSurfGrad2", [](double, double, double) { return 0.0; });
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
    // A start value that is not a correct result at any node. The nodes below the surface are
    // expected to read 0 afterwards, so the solver has to clear the variable and not merely fill
    // in the surface.
    solver.variable->values.fill(7.0);
    capturedmessages messages;
    callsolver(model, solver);

    struct surfacevalue {
        double x, y, expected;
    };
    // Nine nodes, three by three. For (1000, 500): 0.1 - 0.2 - 0.5 = -0.6. The values differ from
    // node to node, so mixing up nodes or the roles of x and y shows.
    const surfacevalue surface[] = {
        {0.0, 0.0, 0.1},     {1000.0, 0.0, -0.1},   {2000.0, 0.0, -0.3},
        {0.0, 500.0, -0.4},  {1000.0, 500.0, -0.6}, {2000.0, 500.0, -0.8},
        {0.0, 1000.0, -0.9}, {1000.0, 1000.0, -1.1}, {2000.0, 1000.0, -1.3},
    };
    for (const surfacevalue& s : surface) {
        const int k = nodeat(*model.mesh, s.x, s.y, 200.0);
        ASSERT_GT(k, 0);
        EXPECT_NEAR(nodevalue(*solver.variable, k), s.expected, 1e-12) << "x = " << s.x << ", y = " << s.y;
    }
    for (int k = 1; k <= model.mesh->numberofnodes; ++k) {
        // The strict comparison leaves out the top layer, whose nine nodes were checked above.
        if (model.mesh->nodes.z(k) < 200.0) {
            EXPECT_EQ(nodevalue(*solver.variable, k), 0.0) << "node " << k;
        }
    }
    // The selection counts each node once although neighbouring surface elements share nodes: 2 x
    // 2 faces have 3 x 3 = 9 nodes.
    EXPECT_EQ(countmessages(messages.list, 'I', std::string(countmessage) + "     9"), 1);
    EXPECT_EQ(countmessages(messages.list, 'W', "Keyword >Flow Solution Name< not found in section >Equation<"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MassBalanceFlat3D, ::testing::Values("constant", "computed"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "constant" ? std::string("ConstantVelocities")
                                                                         : std::string("FlowSolution");
                         });

// The equation has no flow solution name. The solver must then warn, use the field called "Flow
// Solution" and still get the same value as with an explicit name.
TEST(MassBalance, DefaultFlowSolutionNameIsWarnedAndUsed) {
    model_t model;
    buildslopedice(model, 3);
    addconvectionequation(model, 1, "computed");
    // Stored under the default name, which is the one the solver falls back to; under another name
    // the run would end with no flow solution associated.
    setflowsolution(model, "Flow Solution", 4);
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
    capturedmessages messages;
    callsolver(model, solver);

    // Both warnings once for every boundary element whose parent takes the
    // computed velocity: every boundary face of the 3 x 2 x 2 box, 2 (3 x 2)
    // + 2 (3 x 2) + 2 (2 x 2) = 32.
    ASSERT_EQ(model.mesh->numberofboundaryelements, 32);
    // The sides and the bed count too, not just the 3 x 2 = 6 marked surface faces, since the
    // velocity is fetched for their parents as well.
    EXPECT_EQ(countmessages(messages.list, 'W', "Keyword >Flow Solution Name< not found in section >Equation<"), 32);
    EXPECT_EQ(countmessages(messages.list, 'W', "Taking default value >Flow Solution<"), 32);
    // The total of 65 leaves no room for any other message.
    EXPECT_EQ(static_cast<int>(messages.list.size()), 1 + 2 * 32);  // and the count of selected nodes
    const int k = nodeat(*model.mesh, 1000.0, 1000.0, 270.0);
    ASSERT_GT(k, 0);
    EXPECT_NEAR(nodevalue(*solver.variable, k), -3.5927, 1e-12);
    // Warnings and the node count alike must carry the solver's own name.
    for (const messagerecord_t& m : messages.list) EXPECT_EQ(m.caller, caller);
}

// Two ways to end up with zero velocity: a convection word the solver does not act on, and the
// word "constant" with no velocity in the material.
TEST(MassBalance, UnknownConvectionWordsAndAbsentVelocitiesGiveZero) {
    // "Constants" begins with a valid word and "computing" shares its stem with one, so matching
    // by prefix would fail here.
    for (const char* word : {"none", "Constants", "computing"}) {
        model_t model;
        const slopedice ice = buildslopedice(model, 2);
        addconvectionequation(model, 1, word);
        // Both velocity sources are present and nonzero, so a 0 at the surface can come only from
        // the word. The start value 7 shows that the zeros are written by the call.
        setconstantvelocity(model, 1);
        setflowsolution(model, "Flow Solution", 4);
        solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
        solver.variable->values.fill(7.0);
        callsolver(model, solver);
        for (int k : boundarynodes(*model.mesh, {ice.surface})) EXPECT_EQ(nodevalue(*solver.variable, k), 0.0) << word;
    }
    model_t model;
    const slopedice ice = buildslopedice(model, 3);
    // setconstantvelocity is left out on purpose: a missing component counts as 0 and does not end
    // the run.
    addconvectionequation(model, 1, "constant");
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
    callsolver(model, solver);
    for (int k : boundarynodes(*model.mesh, {ice.surface})) EXPECT_EQ(nodevalue(*solver.variable, k), 0.0);
}

// The two words mean the same in any letter case, as for the free surface.
TEST(MassBalance, ConvectionWordsIgnoreLetterCase) {
    // Each word gets a new model, so that no result is carried over from the word before.
    for (const char* word : {"Constant", "CONSTANT", "Computed", "COMPUTED"}) {
        model_t model;
        const slopedice ice = buildslopedice(model, 2);
        addconvectionequation(model, 1, word);
        // The material and the flow solution describe the same field, so one formula for the
        // expected value holds for both words.
        setconstantvelocity(model, 1);
        setflowsolution(model, "Flow Solution", 4);
        solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
        callsolver(model, solver);
        for (int k : boundarynodes(*model.mesh, {ice.surface})) {
            const auto x = coordinates(model, k);
            const double expected = ice.g1 * velocityu(x[0], x[1], x[2]) - velocityv(x[0], x[1], x[2]);
            EXPECT_NEAR(nodevalue(*solver.variable, k), expected, 1e-12) << word;
        }
    }
}

namespace {

// One layer of two square elements on [0, 2] x [0, 1]: body 1 (material 1,
// u = 1) on the left, body 2 (material 2, u = 5) on the right, g1 = 0.1, so
// a top node takes 0.1 from body 1 and 0.5 from body 2. The top middle node
// (1, 1) belongs to both parents.
solver_t& buildtwobodies(model_t& model, const std::function<double(const mesh_t&, const element_t&)>& rank,
                         const char* rightconvection, bool rightactive = true) {
    initmodel(model, 2);
    mesh_t mesh = makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0);
    setbodies(mesh, [](double x, double, double) { return x < 1.0 ? 1 : 2; });
    // The rank decides which boundary elements remain and in what order: lower ranks come first
    // and negative ones are dropped. Rearranging is done before the mesh is moved into the model.
    arrangeboundaryelements(mesh, rank);
    setmesh(model, std::move(mesh));
    addicebody(model, 1, 1, 1);
    addicebody(model, 2, 2, 2);
    addconvectionequation(model, 1, "constant");
    // With rightactive false the solver does not work in body 2, and nodes that belong to that
    // body alone get no position in its variable.
    addconvectionequation(model, 2, rightconvection, rightactive);
    // No second component is given, so the vertical velocity is 0 and the node values are simply
    // 0.1*1 = 0.1 and 0.1*5 = 0.5.
    listaddreal(*model.materials(1).values, "Convection Velocity 1", 1.0);
    listaddreal(*model.materials(2).values, "Convection Velocity 1", 5.0);
    listaddlogical(*addboundarycondition(model, 1, {3}), "Mass Balance", true);
    addnodefield(model, "FreeSurfGrad1", [](double, double, double) { return 0.1; });
    // Has no influence on the result in a vertical section, but the field must exist: the solver
    // ends the run when either gradient is missing.
    addnodefield(model, "FreeSurfGrad2", [](double, double, double) { return 0.0; });
    return addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
}

// Keeps the top elements (constraint 3) and ranks them by centroid: 0.5 for the left one, 1.5 for
// the right one. The others get -1 and are dropped.
double topleftfirst(const mesh_t& mesh, const element_t& e) {
    return e.boundaryinfo->constraint == 3 ? centroidx(mesh, e) : -1.0;
}
// The same selection in the opposite order: 10 - 1.5 = 8.5 for the right element comes before 10 -
// 0.5 = 9.5 for the left one. Starting from 10 keeps both ranks positive.
double toprightfirst(const mesh_t& mesh, const element_t& e) {
    return e.boundaryinfo->constraint == 3 ? 10.0 - centroidx(mesh, e) : -1.0;
}

// An element order and a convection word for the right body, with the values they lead to. The
// middle node shows who came first: 0.1 from the left body, 0.5 from the right one.
struct sharedcase {
    const char* label;
    double (*rank)(const mesh_t&, const element_t&);
    const char* rightconvection;
    double left, middle, right;  // values at the top nodes x = 0, 1, 2
};

void PrintTo(const sharedcase& c, std::ostream* os) { *os << c.label; }

class MassBalanceSharedNode : public ::testing::TestWithParam<sharedcase> {};

}  // namespace

// A node takes its value from the first element that reaches it and is left alone afterwards.
// Values are neither summed, which would give 0.6 at the middle node, nor replaced by the later
// element.
TEST_P(MassBalanceSharedNode, FirstBoundaryElementInBoundaryOrderDecides) {
    const sharedcase& c = GetParam();
    model_t model;
    solver_t& solver = buildtwobodies(model, c.rank, c.rightconvection);
    // Confirms that just the two top elements are left. A remaining bed or side element could
    // reach the middle node first through its parent and blur what the order decides.
    ASSERT_EQ(model.mesh->numberofboundaryelements, 2);
    const mesh_t& mesh = *model.mesh;
    callsolver(model, solver);
    EXPECT_NEAR(nodevalue(*solver.variable, nodeat(mesh, 0.0, 1.0)), c.left, 1e-15);
    EXPECT_NEAR(nodevalue(*solver.variable, nodeat(mesh, 1.0, 1.0)), c.middle, 1e-15);
    EXPECT_NEAR(nodevalue(*solver.variable, nodeat(mesh, 2.0, 1.0)), c.right, 1e-15);
}

// The first two cases swap the order with both bodies moving. The last two put the right body at
// rest, so its 0 must count as a result when it comes first and must not inherit u = 1 when it
// comes second.
INSTANTIATE_TEST_SUITE_P(
    Cases, MassBalanceSharedNode,
    ::testing::Values(sharedcase{"LeftBodyFirst", topleftfirst, "constant", 0.1, 0.1, 0.5},
                      sharedcase{"RightBodyFirst", toprightfirst, "constant", 0.1, 0.5, 0.5},
                      // The right body's ice at rest still marks the shared node as done.
                      sharedcase{"RightBodyAtRestFirst", toprightfirst, "none", 0.1, 0.0, 0.0},
                      // Ice at rest after a moving parent: its velocities start from 0.
                      sharedcase{"RightBodyAtRestSecond", topleftfirst, "none", 0.1, 0.1, 0.0}),
    [](const ::testing::TestParamInfo<sharedcase>& info) { return std::string(info.param.label); });

// The solver writes to the selected nodes of the whole parent element, not just to those of the
// boundary element itself. An unmarked boundary therefore contributes too if its parent touches
// the marked surface.
TEST(MassBalance, ParentOfAnUnmarkedBoundaryGivesSelectedNodesTheirValue) {
    // The bed element under the right body comes first; its parent holds the
    // top nodes (1, 1) and (2, 1), which take body 2's value from it.
    model_t model;
    solver_t& solver = buildtwobodies(
        model,
        [](const mesh_t& mesh, const element_t& e) {
            // Ranks: 0 for the bed element under the right body, 1.5 for the left top element and
            // 2.5 for the right one. Without the bed element the left top element would lead and
            // the middle node would read 0.1.
            const int b = e.boundaryinfo->constraint;
            if (b == 1 && centroidx(mesh, e) > 1.0) return 0.0;
            if (b == 3) return 1.0 + centroidx(mesh, e);
            return -1.0;
        },
        "constant");
    callsolver(model, solver);
    const mesh_t& mesh = *model.mesh;
    EXPECT_NEAR(nodevalue(*solver.variable, nodeat(mesh, 0.0, 1.0)), 0.1, 1e-15);
    EXPECT_NEAR(nodevalue(*solver.variable, nodeat(mesh, 1.0, 1.0)), 0.5, 1e-15);
    EXPECT_NEAR(nodevalue(*solver.variable, nodeat(mesh, 2.0, 1.0)), 0.5, 1e-15);
    // This bed node belongs to the same parent but is not on a marked boundary, so it stays 0.
    EXPECT_EQ(nodevalue(*solver.variable, nodeat(mesh, 2.0, 0.0)), 0.0);
}

TEST(MassBalance, BoundaryElementsOfOtherSolversContributeNothing) {
    // The right body is not in the solver: the top element over it has a
    // node without a position and is passed over, so the shared node takes
    // body 1's value although that element comes first.
    model_t model;
    solver_t& solver = buildtwobodies(model, toprightfirst, "constant", false);
    callsolver(model, solver);
    const mesh_t& mesh = *model.mesh;
    // Position 0 means that the node has no value in this variable. This is the condition that
    // makes the solver pass over the element.
    EXPECT_EQ(solver.variable->perm(nodeat(mesh, 2.0, 1.0)), 0);
    EXPECT_NEAR(nodevalue(*solver.variable, nodeat(mesh, 0.0, 1.0)), 0.1, 1e-15);
    EXPECT_NEAR(nodevalue(*solver.variable, nodeat(mesh, 1.0, 1.0)), 0.1, 1e-15);
}

// The boundary elements of a line mesh are single points. The end node is still selected and
// counted, but no velocity is applied to it; with u = 3 and a gradient of 1 it would otherwise
// read 3.
TEST(MassBalance, PointBoundaryElementsContributeNothing) {
    model_t model;
    initmodel(model, 2);
    setmesh(model, makelinemesh(2, 0.0, 2.0));
    addicebody(model, 1, 1, 1);
    addconvectionequation(model, 1, "constant");
    listaddreal(*model.materials(1).values, "Convection Velocity 1", 3.0);
    listaddlogical(*addboundarycondition(model, 1, {2}), "Mass Balance", true);
    addnodefield(model, "FreeSurfGrad1", [](double, double, double) { return 1.0; });
    addnodefield(model, "FreeSurfGrad2", [](double, double, double) { return 1.0; });
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
    capturedmessages messages;
    callsolver(model, solver);
    EXPECT_EQ(countmessages(messages.list, 'I', std::string(countmessage) + "     1"), 1);
    for (int k = 1; k <= model.mesh->numberofnodes; ++k) EXPECT_EQ(nodevalue(*solver.variable, k), 0.0);
}

TEST(MassBalance, SelectedNodesWithoutAPositionEndTheRun) {
    // The solver works on the free surface only (its boundary elements form
    // body 2), while the right side is marked as well: the side nodes below
    // the surface are selected but have no value in the solver's variable.
    model_t model;
    initmodel(model, 2);
    setmesh(model, makerectanglemesh(2, 2, 0.0, 2000.0, 0.0, 100.0));
    addicebody(model, 1, 1, 1);
    // The false keeps the solver out of the bulk body, so that its variable gets positions from
    // body 2 alone.
    addconvectionequation(model, 1, "constant", false);
    valuelist_t* surfacebody = addbody(model, 2);
    listaddinteger(*surfacebody, "Equation", 2);
    addequation(model, 2);
    // A 1 x 1 array holding solver number 1: this is what makes the solver work on the surface
    // body.
    listaddrealarray(*model.equations(2).values, "Active Solvers", 1, 1, {1.0});
    listaddreal(*model.materials(1).values, "Convection Velocity 1", 10.0);
    listaddreal(*model.materials(1).values, "Convection Velocity 3", 0.25);
    valuelist_t* top = addboundarycondition(model, 1, {3});
    listaddlogical(*top, "Mass Balance", true);
    listaddinteger(*top, "Body Id", 2);
    listaddlogical(*addboundarycondition(model, 2, {2}), "Mass Balance", true);
    // Has to follow the "Body Id" entry above, which it applies to the boundary elements. The
    // solver is added later, because its variable takes its positions from the bodies.
    assignboundarybodies(model);
    addnodefield(model, "FreeSurfGrad1", [](double, double, double) { return -0.01; });
    addnodefield(model, "FreeSurfGrad2", [](double, double, double) { return 0.0; });
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
    const mesh_t& mesh = *model.mesh;
    // Precondition of the test: a node halfway up the marked side has no position. If it had one,
    // the run would not end as expected below.
    ASSERT_EQ(solver.variable->perm(nodeat(mesh, 2000.0, 50.0)), 0);
    capturedmessages messages;
    const auto [who, text] = fatalof(model, solver);

    // Surface and right side share one node: 3 + 3 - 1 selected nodes; a
    // side node below the surface has no place for its value.
    EXPECT_EQ(countmessages(messages.list, 'I', std::string(countmessage) + "     5"), 1);
    EXPECT_EQ(who, caller);
    const int node = nodewithoutvalue(text, "Mass Balance Value");
    ASSERT_GT(node, 0) << text;
    // Either side node below the surface, at y = 0 or y = 50, is accepted. The order in which the
    // solver meets them is not fixed here.
    EXPECT_EQ(mesh.nodes.x(node), 2000.0);
    EXPECT_LT(mesh.nodes.y(node), 100.0);
}

TEST(MassBalance, SelectedNodesWithoutAGradientEndTheRun) {
    model_t model;
    const slopedice ice = buildslopedice(model, 2);
    addconvectionequation(model, 1, "constant");
    setconstantvelocity(model, 1);
    // A gradient field with values at the nodes of the left half only.
    vec<int> perm(model.mesh->numberofnodes, 0);
    // Positions run from 1 without gaps, and 0 stays for nodes without a value. The columns x = 0,
    // 1000 and 2000 have three nodes each, so nine of the fifteen nodes get one.
    int positions = 0;
    for (int k = 1; k <= perm.size(); ++k)
        if (model.mesh->nodes.x(k) < 2500.0) perm(k) = ++positions;
    variable_t* g1 = addvariable(*model.mesh, "FreeSurfGrad1", 1, &perm);
    // Filled with the right gradient, so what is wrong with the field is its missing nodes, not
    // its values.
    g1->values.fill(ice.g1);
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
    const auto [who, text] = fatalof(model, solver);
    EXPECT_EQ(who, caller);
    const int node = nodewithoutvalue(text, "FreeSurfGrad1");
    ASSERT_GT(node, 0) << text;
    EXPECT_GE(model.mesh->nodes.x(node), 2500.0);
    // The node named must also be selected. Interior and bed nodes at x = 3000 and 4000 lack a
    // gradient too, but no value is computed there, so they must not be the cause.
    EXPECT_EQ(boundarynodes(*model.mesh, {ice.surface}).count(node), 1u);
}

// Each gradient field is read through its own permutation: FreeSurfGrad2
// with positions in reverse node order and a value that varies along x,
// g2 = -0.01 - 1e-6 x, on the sloped box.
TEST(MassBalance, EachGradientFieldIsReadThroughItsOwnPermutation) {
    model_t model;
    const slopedice ice = buildslopedice(model, 3);
    // The field from buildslopedice is changed in place; FreeSurfGrad1 keeps its own positions.
    variable_t* g2 = variableget(model.mesh->variables, "FreeSurfGrad2");
    ASSERT_NE(g2, nullptr);
    const int m = model.mesh->numberofnodes;
    // Runs from -0.01 at x = 0 to -0.013 at x = 3000, so a value fetched from another node's
    // position changes the result by far more than the tolerance.
    auto gradient2 = [](double x) { return -0.01 - 1e-6 * x; };
    for (int k = 1; k <= m; ++k) {
        // The box has 4 x 3 x 3 = 36 nodes: node 1 gets position 36 and node 36 gets position 1.
        // The position must be set before the next line, which stores the value through it.
        g2->perm(k) = m - k + 1;
        g2->values(g2->perm(k)) = gradient2(model.mesh->nodes.x(k));
    }
    addconvectionequation(model, 1, "constant");
    setconstantvelocity(model, 1);
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
    callsolver(model, solver);
    for (int k : boundarynodes(*model.mesh, {ice.surface})) {
        const auto x = coordinates(model, k);
        const double expected = ice.g1 * velocityu(x[0], x[1], x[2]) + gradient2(x[0]) * velocityv(x[0], x[1], x[2]) -
                                velocityw(x[0], x[1], x[2]);
        EXPECT_NEAR(nodevalue(*solver.variable, k), expected, 1e-12) << "node " << k;
    }
}

// "Equation" of a parent's body is an equation number from 1 to the model's
// count: a number beyond it ends the run, even when a section of that number
// happens to be stored.
TEST(MassBalance, AnEquationNumberBeyondTheModelsCountEndsTheRun) {
    model_t model;
    buildslopedice(model, 2);
    addconvectionequation(model, 1, "constant");
    addconvectionequation(model, 2, "constant");
    setconstantvelocity(model, 1);
    // Body 1 now points to the second equation, whose section exists and is complete, so a plain
    // lookup of the section would succeed.
    listaddinteger(*model.bodies(1).values, "Equation", 2);
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
    // Lowered after both equations and the solver are in place. The stored sections stay, and just
    // the count makes number 2 invalid.
    model.numberofequations = 1;
    const auto [who, text] = fatalof(model, solver);
    EXPECT_NE(text.find("\"Equation\""), std::string::npos) << text;
    EXPECT_NE(text.find("value 2 is outside the range [1, 1]"), std::string::npos) << text;
}

// Having nothing to select is not fatal: the variable is set to 0 and three warnings follow. They
// come back at every call, whereas the count of 0 nodes is reported once.
TEST(MassBalance, WithoutMarkedBoundariesWarnsAtEveryCallAndLeavesZero) {
    model_t model;
    buildslopedice(model, 2);
    listremove(*model.boundaryconditions(1).values, "Mass Balance");
    addconvectionequation(model, 1, "constant");
    setconstantvelocity(model, 1);
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
    capturedmessages messages;
    for (int call = 1; call <= 2; ++call) {
        // Refilled before each call, so that the zeros of the second call are not left over from
        // the first.
        solver.variable->values.fill(3.0);
        callsolver(model, solver);
        for (int k = 1; k <= model.mesh->numberofnodes; ++k) EXPECT_EQ(nodevalue(*solver.variable, k), 0.0);
    }
    EXPECT_EQ(countmessages(messages.list, 'I', std::string(countmessage) + "     0"), 1);
    // Compared word for word with the solver's output, spelling included.
    const std::vector<std::string> warnings = {"No keyword >Mass Balance< found in any of the boundary conditions",
                                               "No points selected for mass abalance computation",
                                               "Are you sure you need that solver?"};
    std::vector<std::string> shown;
    for (const messagerecord_t& m : messages.list) {
        if (m.kind != 'W') continue;
        EXPECT_EQ(m.caller, caller);
        shown.push_back(m.text);
    }
    // The three warnings twice over, in this order. Comparing whole lists also excludes any
    // further warning and any mixing of the two calls.
    std::vector<std::string> expected = warnings;
    expected.insert(expected.end(), warnings.begin(), warnings.end());
    EXPECT_EQ(shown, expected);
}

TEST(MassBalance, LaterCallsReproduceTheFirstAndSelectAgainOnlyAfterAMeshChange) {
    model_t model;
    const slopedice ice = buildslopedice(model, 3);
    valuelist_t* eq = addconvectionequation(model, 1, "computed");
    listaddstring(*eq, "Flow Solution Name", "Flow Solution");
    setflowsolution(model, "Flow Solution", 4);
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", "Mass Balance Value");
    capturedmessages messages;
    callsolver(model, solver);
    // A copy, since the next lines overwrite the variable.
    const vec<double> first = solver.variable->values;
    // No value may survive from here: the second call has to write the surface values and the
    // zeros elsewhere again.
    solver.variable->values.fill(-1.0);
    callsolver(model, solver);
    // Exact equality of the stored numbers: the same input must take the same path through the
    // arithmetic.
    EXPECT_EQ(solver.variable->values.d, first.d);
    const long long selected = static_cast<long long>(boundarynodes(*model.mesh, {ice.surface}).size());
    const std::string count = countmessage + fmti(selected, 6);
    EXPECT_EQ(countmessages(messages.list, 'I', count), 1);

    // New inputs give new values: twice the velocity, twice the imbalance.
    variable_t* flow = variableget(model.mesh->variables, "Flow Solution");
    // Scales the pressure as well, which does not enter the result. The imbalance is linear in the
    // velocity, so -3.5927 at (1000, 1000) becomes -7.1854.
    for (double& value : flow->values.d) value *= 2.0;
    callsolver(model, solver);
    for (int i = 1; i <= first.size(); ++i) EXPECT_NEAR(solver.variable->values(i), 2.0 * first(i), 1e-12);

    // The flag makes the solver select its nodes anew, which shows as a second count message. The
    // mesh itself is the same, so the count and the values do not change.
    model.mesh->changed = true;
    callsolver(model, solver);
    // Two counts over four calls: one from the first call and one from the call after the mesh
    // change.
    EXPECT_EQ(countmessages(messages.list, 'I', count), 2);
    for (int i = 1; i <= first.size(); ++i) EXPECT_NEAR(solver.variable->values(i), 2.0 * first(i), 1e-12);
}

namespace {

// One way to spoil a model that would otherwise run, with the message it must lead to. The text is
// a function of the model because some messages contain element numbers known only once the mesh
// exists.
struct fatalcase {
    const char* label;
    std::function<void(model_t&)> breakmodel;  // applied before the solver is added
    bool withvariable;
    std::function<std::string(model_t&)> text;
};

void PrintTo(const fatalcase& c, std::ostream* os) { *os << c.label; }

class MassBalanceFatal : public ::testing::TestWithParam<fatalcase> {};

// Turns a literal into the std::string that fatalcase::text returns.
std::string fixed(const char* text) { return text; }

// The parent of the first boundary element (the generated meshes give the
// outer boundaries a left neighbour only).
const element_t& firstparent(model_t& model) {
    // EXPECT and not ASSERT below, because the ASSERT macros return without a value and so cannot
    // be used in a function that returns something.
    const element_t& e = model.mesh->boundaryelement(1);
    EXPECT_EQ(e.boundaryinfo->right, nullptr);
    return *e.boundaryinfo->left;
}

}  // namespace

// Starts from the complete two-dimensional model and applies the one change of the case. The exact
// text and caller are then compared, so stopping at a different check also fails the test.
TEST_P(MassBalanceFatal, EndsTheRunWithItsMessage) {
    const fatalcase& c = GetParam();
    model_t model;
    buildslopedice(model, 2);
    addconvectionequation(model, 1, "constant");
    setconstantvelocity(model, 1);
    c.breakmodel(model);
    solver_t& solver = addvarnholtsolver(model, "computeMassBalance", c.withvariable ? "Mass Balance Value" : "");
    // Worked out after the change but before the run, from the model in the state the solver will
    // see.
    const std::string expected = c.text(model);
    const auto [who, text] = fatalof(model, solver);
    EXPECT_EQ(who, caller);
    EXPECT_EQ(text, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MassBalanceFatal,
    ::testing::Values(
        fatalcase{"NoVariable", [](model_t&) {}, false, [](model_t&) { return fixed("No variable associated"); }},
        fatalcase{"NoGradient1",
                  [](model_t& m) {
                      // Takes the field out of the mesh's variables, so the lookup by name finds
                      // nothing. The blank at the start of the expected message is part of the
                      // text.
                      auto& list = m.mesh->variables.list;
                      list.erase(std::remove_if(list.begin(), list.end(),
                                                [](const auto& v) { return v->name.trimmed() == "FreeSurfGrad1"; }),
                                 list.end());
                  },
                  true, [](model_t&) { return fixed(" Variable >FreeSurfGrad1< not found"); }},
        fatalcase{"NoGradient2",
                  [](model_t& m) {
                      // FreeSurfGrad1 stays in place, so the message must name the second field.
                      auto& list = m.mesh->variables.list;
                      list.erase(std::remove_if(list.begin(), list.end(),
                                                [](const auto& v) { return v->name.trimmed() == "FreeSurfGrad2"; }),
                                 list.end());
                  },
                  true, [](model_t&) { return fixed(" Variable >FreeSurfGrad2< not found"); }},
        fatalcase{"NoConvection", [](model_t& m) { listremove(*m.equations(1).values, "Convection"); }, true,
                  [](model_t&) { return fixed("No keyword >Convection< found in section Equation      1"); }},
        fatalcase{"NoMaterialKeyword", [](model_t& m) { listremove(*m.bodies(1).values, "Material"); }, true,
                  [](model_t& m) {
                      // Boundary element 1 is the first one handled, so the message names its
                      // parent, with the element number padded to ten characters.
                      return "No material for Parent Element no. " + fmti(firstparent(m).elementindex, 10) + " found";
                  }},
        fatalcase{"MaterialWithoutSection", [](model_t& m) { listaddinteger(*m.bodies(1).values, "Material", 7); },
                  true,
                  [](model_t& m) {
                      // Material number 7 has no section in this model. The message is the same as
                      // for a body without the keyword.
                      return "No material for Parent Element no. " + fmti(firstparent(m).elementindex, 10) + " found";
                  }},
        fatalcase{"NoParent",
                  [](model_t& m) {
                      // Both neighbours are cleared because either of them could serve as the
                      // parent. The message then names the boundary element itself.
                      boundaryinfo_t& info = *m.mesh->boundaryelement(1).boundaryinfo;
                      info.left = nullptr;
                      info.right = nullptr;
                  },
                  true,
                  [](model_t& m) {
                      return "Parent Element for Boundary element no. " +
                             fmti(m.mesh->boundaryelement(1).elementindex, 10) + " not found";
                  }},
        fatalcase{"NoFlowSolution",
                  [](model_t& m) { listaddstring(*m.equations(1).values, "Convection", "computed"); }, true,
                  [](model_t&) { return fixed("No >Flow Solution< associated"); }},
        fatalcase{"NamedFlowSolutionMissing",
                  [](model_t& m) {
                      // Replaces the word "constant" set by the test body, so the solver looks for
                      // a flow field.
                      listaddstring(*m.equations(1).values, "Convection", "computed");
                      listaddstring(*m.equations(1).values, "Flow Solution Name", "Velocity");
                      // The field exists under the default name only. Since a name is given and
                      // not found, the run must end; the default is no substitute for a wrong
                      // name.
                      setflowsolution(m, "Flow Solution", 4);
                  },
                  true, [](model_t&) { return fixed("No >Flow Solution< associated"); }}),
    [](const ::testing::TestParamInfo<fatalcase>& info) { return std::string(info.param.label); });
