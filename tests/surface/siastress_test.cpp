// The shallow-ice stress solver: traction sigma*nu on "Calc SIA" boundaries.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <string>

#include "surfacemodel.h"

using namespace quarn;
using namespace surfacetest;

namespace {

// Compared character for character, closing parentheses included, with the caller of captured
// messages and of fatal errors.
const char* const caller = "molbrek (getSIAstress))";
// The tests append the count right-aligned in six columns, so 15 is preceded by four spaces and 7
// by five.
const char* const countmessage = "Number of boundary nodes on boundaries associated with SIA stresses:";
// rho g of ice: 918 kg m^-3 * 9.81 m s^-2.
const double rhog = 918.0 * 9.81;

// The shallow-ice stress tensor at depth d under a surface of gradient
// (g1, g2), applied to the normal nu: diagonal -rho g d, shear -rho g d g_i
// between the vertical and horizontal direction i.
std::array<double, 3> traction3d(double d, double g1, double g2, const std::array<double, 3>& nu) {
    // Negative because the ice is in compression. The shear entries reuse p, since g_i * p equals
    // -rho g d g_i.
    const double p = -rhog * d;
    // Symmetric, with no shear between the two horizontal directions. When both gradients are zero
    // only the diagonal is left and the traction is p * nu.
    const double sigma[3][3] = {{p, 0.0, g1 * p}, {0.0, p, g2 * p}, {g1 * p, g2 * p, p}};
    std::array<double, 3> s{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) s[r] += sigma[r][c] * nu[c];
    return s;
}

// The section's version of traction3d, with the second component vertical and the matrix product
// written out row by row.
std::array<double, 2> traction2d(double d, double g1, const std::array<double, 2>& nu) {
    const double p = -rhog * d;
    return {p * nu[0] + g1 * p * nu[1], g1 * p * nu[0] + p * nu[1]};
}

// A 1000 m x 1000 m x 100 m slab with a flat surface; "Calc SIA" on the bed
// (boundary 1) and the face x = 1000 (boundary 4), depth 100 - z.
solver_t& buildflatslab(model_t& model, bool withdepth = true) {
    initmodel(model, 3);
    // Two cells each way give 27 nodes, spaced 500 m horizontally and 50 m vertically. The mesh
    // must be set before the fields, which are evaluated at its node coordinates.
    setmesh(model, makeboxmesh(2, 2, 2, 0.0, 1000.0, 0.0, 1000.0, 0.0, 100.0));
    addicebody(model, 1, 1, 1);
    addconvectionequation(model, 1, "");
    // One condition covers both boundaries, so removing the keyword from condition 1 later unmarks
    // the bed and the face together.
    listaddlogical(*addboundarycondition(model, 1, {1, 4}), "Calc SIA", true);
    if (withdepth) addnodefield(model, "Depth", [](double, double, double z) { return 100.0 - z; });
    // A flat surface still needs both gradient fields: in three dimensions the solver ends the run
    // when either is absent, even if its values would be zero.
    addnodefield(model, "FreeSurfGrad1", [](double, double, double) { return 0.0; });
    addnodefield(model, "FreeSurfGrad2", [](double, double, double) { return 0.0; });
    return addvarnholtsolver(model, "getSIAstress", "SIA Stress", 3);
}

// The flat slab's tractions: -rho g d nu with nu (0, 0, -1) on the bed,
// (1, 0, 0) on the face and (1, 0, -1)/sqrt(2) on the edge both share.
std::array<double, 3> flatslabtraction(double x, double z, double depthfactor = 1.0) {
    const double d = depthfactor * (100.0 - z);
    const bool bed = z == 0.0;
    const bool face = x == 1000.0;
    // This has to come before the single-surface branches, since an edge node satisfies both of
    // them. With d = 100 the components are -636790.67 and +636790.67.
    if (bed && face) return {-rhog * d / std::sqrt(2.0), 0.0, rhog * d / std::sqrt(2.0)};
    if (bed) return {0.0, 0.0, rhog * d};
    if (face) return {-rhog * d, 0.0, 0.0};
    // Nodes on neither marked boundary must hold zero, which includes the interior and the other
    // sides of the box.
    return {0.0, 0.0, 0.0};
}

// Visits each node of the mesh, so a value written outside the selection fails as well. A node
// without a value also fails, because nodevalue then gives NaN.
void expectflatslab(model_t& model, const variable_t& sia, double depthfactor = 1.0) {
    for (int k = 1; k <= model.mesh->numberofnodes; ++k) {
        const auto x = coordinates(model, k);
        const auto expected = flatslabtraction(x[0], x[2], depthfactor);
        for (int c = 1; c <= 3; ++c)
            EXPECT_NEAR(nodevalue(sia, k, c), expected[static_cast<std::size_t>(c - 1)], 1e-8)
                << "node " << k << " component " << c;
    }
}

}  // namespace

TEST(SiaStress, FlatSurfaceGivesTheOverburdenAlongTheAveragedNormal) {
    model_t model;
    solver_t& solver = buildflatslab(model);
    // Has to exist before the solver runs, as messages are collected only during its lifetime.
    capturedmessages messages;
    callsolver(model, solver);
    expectflatslab(model, *solver.variable);

    // 100 m of ice: 900558 Pa on the bed, half of it 50 m up the face.
    const mesh_t& mesh = *model.mesh;
    EXPECT_NEAR(nodevalue(*solver.variable, nodeat(mesh, 500.0, 500.0, 0.0), 3), 900558.0, 1e-8);
    EXPECT_NEAR(nodevalue(*solver.variable, nodeat(mesh, 1000.0, 500.0, 50.0), 1), -450279.0, 1e-8);
    // 900558 / sqrt(2), given to five decimals, hence the wider tolerance. This corner also
    // touches the side y = 0, but that side is not marked and adds nothing to the averaged normal.
    EXPECT_NEAR(nodevalue(*solver.variable, nodeat(mesh, 1000.0, 0.0, 0.0), 1), -636790.66865, 1e-4);
    // The top of the face lies at depth 0.
    EXPECT_EQ(nodevalue(*solver.variable, nodeat(mesh, 1000.0, 500.0, 100.0), 1), 0.0);

    // Bed 3 x 3 nodes, face 3 x 3, sharing 3.
    EXPECT_EQ(countmessages(messages.list, 'I', std::string(countmessage) + "    15"), 1);
    for (const messagerecord_t& m : messages.list) EXPECT_EQ(m.caller, caller);
}

// A vertical section 4000 m x 200 m (4 x 2 quadrilaterals) with a flat
// surface, "Calc SIA" on the bed (boundary 1) and the side x = 4000
// (boundary 2), depth d = 200 - y, g1 = 0: the stress vector is
// S = -C d nu with C = 918 * 9.81 = 9005.58. Bed nu = (0, -1): S2 = C d,
// 200 m of ice 1801116; side nu = (1, 0): S1 = -C d, 100 m 900558; at the
// corner nu = (1, -1)/sqrt 2: S = (-1, 1) * 1801116/sqrt 2 =
// (-1, 1) * 1273581.3373035896. The top of the side has d = 0.
TEST(SiaStress, FlatSurfaceInTwoDimensionsGivesTheOverburdenAlongTheNormal) {
    model_t model;
    initmodel(model, 2);
    setmesh(model, makerectanglemesh(4, 2, 0.0, 4000.0, 0.0, 200.0));
    addicebody(model, 1, 1, 1);
    addconvectionequation(model, 1, "");
    listaddlogical(*addboundarycondition(model, 1, {1, 2}), "Calc SIA", true);
    addnodefield(model, "Depth", [](double, double y, double) { return 200.0 - y; });
    addnodefield(model, "FreeSurfGrad1", [](double, double, double) { return 0.0; });
    solver_t& solver = addvarnholtsolver(model, "getSIAstress", "SIA Stress", 2);
    // A nonzero start value makes the zero checks below meaningful: they pass only if the solver
    // itself resets the nodes outside the selection.
    solver.variable->values.fill(5.0);
    capturedmessages messages;
    callsolver(model, solver);

    struct nodestress {
        double x, y, s1, s2;
    };
    const double corner = 1273581.3373035896;
    // The seven selected nodes: five along the bed, and the two on the side above the shared
    // corner.
    const nodestress selected[] = {
        {0.0, 0.0, 0.0, 1801116.0},    {1000.0, 0.0, 0.0, 1801116.0}, {2000.0, 0.0, 0.0, 1801116.0},
        {3000.0, 0.0, 0.0, 1801116.0}, {4000.0, 0.0, -corner, corner}, {4000.0, 100.0, -900558.0, 0.0},
        {4000.0, 200.0, 0.0, 0.0},
    };
    std::set<int> nodes;
    for (const nodestress& n : selected) {
        const int k = nodeat(*model.mesh, n.x, n.y);
        ASSERT_GT(k, 0);
        nodes.insert(k);
        EXPECT_NEAR(nodevalue(*solver.variable, k, 1), n.s1, 1e-8) << "x = " << n.x << ", y = " << n.y;
        EXPECT_NEAR(nodevalue(*solver.variable, k, 2), n.s2, 1e-8) << "x = " << n.x << ", y = " << n.y;
    }
    for (int k = 1; k <= model.mesh->numberofnodes; ++k) {
        // The mesh has 5 x 3 = 15 nodes, so eight remain after the seven in the table, and these
        // must be exactly zero.
        if (nodes.count(k) != 0) continue;
        EXPECT_EQ(nodevalue(*solver.variable, k, 1), 0.0) << "node " << k;
        EXPECT_EQ(nodevalue(*solver.variable, k, 2), 0.0) << "node " << k;
    }
    // Bed 5 nodes, side 3, sharing 1.
    EXPECT_EQ(countmessages(messages.list, 'I', std::string(countmessage) + "     7"), 1);
}

TEST(SiaStress, SlopingSurfaceOverASlopingBed) {
    // Bed b = 0.05 x - 0.02 y, surface s = 500 - 0.01 x + 0.005 y; the stress
    // on the bed, whose outward normal is (0.05, -0.02, -1)/sqrt(1.0029).
    model_t model;
    initmodel(model, 3);
    // The box is built with height 1 and then stretched, its bottom to the bed and its top to the
    // surface. This must precede setmesh, which takes the mesh over, and addnodefield, which reads
    // the final coordinates.
    mesh_t mesh = makeboxmesh(2, 2, 2, 0.0, 1000.0, 0.0, 1000.0, 0.0, 1.0);
    const auto bed = [](double x, double y) { return 0.05 * x - 0.02 * y; };
    const auto surface = [](double x, double y) { return 500.0 - 0.01 * x + 0.005 * y; };
    followbedandsurface(mesh, 0.0, 1.0, bed, surface);
    setmesh(model, std::move(mesh));
    addicebody(model, 1, 1, 1);
    addconvectionequation(model, 1, "");
    listaddlogical(*addboundarycondition(model, 1, {1}), "Calc SIA", true);
    addnodefield(model, "Depth", [&](double x, double y, double z) { return surface(x, y) - z; });
    // This and the next field are the derivatives of the surface function in x and y, and must be
    // changed along with it.
    addnodefield(model, "FreeSurfGrad1", [](double, double, double) { return -0.01; });
    addnodefield(model, "FreeSurfGrad2", [](double, double, double) { return 0.005; });
    solver_t& solver = addvarnholtsolver(model, "getSIAstress", "SIA Stress", 3);
    callsolver(model, solver);

    const double norm = std::sqrt(1.0 + 0.05 * 0.05 + 0.02 * 0.02);
    // The bed is a plane, so its elements share one normal and averaging at the nodes leaves it
    // unchanged. A single nu therefore serves all bed nodes.
    const std::array<double, 3> nu = {0.05 / norm, -0.02 / norm, -1.0 / norm};
    const std::set<int> bednodes = boundarynodes(*model.mesh, {1});
    for (int k = 1; k <= model.mesh->numberofnodes; ++k) {
        const auto x = coordinates(model, k);
        std::array<double, 3> expected{};
        // At x = y = 0 the depth is 500 and p = -4502790, so the vertical component is p *
        // (-0.0005 - 0.0001 - 1) / norm = 4505491.674 / norm. Nodes off the bed keep the expected
        // value zero.
        if (bednodes.count(k) != 0) expected = traction3d(surface(x[0], x[1]) - x[2], -0.01, 0.005, nu);
        for (int c = 1; c <= 3; ++c)
            EXPECT_NEAR(nodevalue(*solver.variable, k, c), expected[static_cast<std::size_t>(c - 1)], 1e-6)
                << "node " << k << " component " << c;
    }
}

namespace {
// The parameter is the number of components of the solver's variable.
class SiaStressTwoDimensions : public ::testing::TestWithParam<int> {};
}  // namespace

TEST_P(SiaStressTwoDimensions, NeedsNoSecondGradientAndWritesTwoComponents) {
    // A vertical section: bed b = 100 + 0.02 x, surface s = 600 - 0.03 x.
    const int dofs = GetParam();
    model_t model;
    initmodel(model, 2);
    mesh_t mesh = makerectanglemesh(4, 2, 0.0, 4000.0, 0.0, 1.0);
    const auto surface = [](double x) { return 600.0 - 0.03 * x; };
    followbedandsurface(mesh, 0.0, 1.0, [](double x, double) { return 100.0 + 0.02 * x; },
                        [&](double x, double) { return surface(x); });
    setmesh(model, std::move(mesh));
    addicebody(model, 1, 1, 1);
    addconvectionequation(model, 1, "");
    listaddlogical(*addboundarycondition(model, 1, {1}), "Calc SIA", true);
    addnodefield(model, "Depth", [&](double x, double y, double) { return surface(x) - y; });
    // "FreeSurfGrad2" is deliberately not added: the call below must succeed without it, whereas a
    // three-dimensional model ends the run.
    addnodefield(model, "FreeSurfGrad1", [](double, double, double) { return -0.03; });
    solver_t& solver = addvarnholtsolver(model, "getSIAstress", "SIA Stress", dofs);
    // With three components the solver has to overwrite this value in the third one too, although
    // a section has only two stress components.
    solver.variable->values.fill(5.0);
    callsolver(model, solver);

    const double norm = std::sqrt(1.0 + 0.02 * 0.02);
    const std::array<double, 2> nu = {0.02 / norm, -1.0 / norm};
    const std::set<int> bednodes = boundarynodes(*model.mesh, {1});
    for (int k = 1; k <= model.mesh->numberofnodes; ++k) {
        const auto x = coordinates(model, k);
        std::array<double, 2> expected{};
        if (bednodes.count(k) != 0) expected = traction2d(surface(x[0]) - x[1], -0.03, nu);
        for (int c = 1; c <= 2; ++c)
            EXPECT_NEAR(nodevalue(*solver.variable, k, c), expected[static_cast<std::size_t>(c - 1)], 1e-6)
                << "node " << k << " component " << c;
        // Runs only when dofs is 3; with two components the loop body is never entered.
        for (int c = 3; c <= dofs; ++c) EXPECT_EQ(nodevalue(*solver.variable, k, c), 0.0);
    }
    // At x = 0: 500 m of ice on a bed of slope 0.02, surface slope -0.03.
    const int k = nodeat(*model.mesh, 0.0, 100.0);
    ASSERT_GT(k, 0);
    const double p = -rhog * 500.0;
    // p = -4502790, so the numerator is 4502790 + 2701.674 = 4505491.674. The small second term is
    // the surface shear acting on the sloping bed.
    EXPECT_NEAR(nodevalue(*solver.variable, k, 2), (-p + -0.03 * p * 0.02) / norm, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Dofs, SiaStressTwoDimensions, ::testing::Values(2, 3));

TEST(SiaStress, LaterCallsRecomputeFromTheCurrentFieldsWithTheKeptSelection) {
    model_t model;
    solver_t& solver = buildflatslab(model);
    capturedmessages messages;
    callsolver(model, solver);
    const vec<double> first = solver.variable->values;
    callsolver(model, solver);
    // Compared exactly, not within a tolerance: with unchanged inputs a second call must neither
    // add to the earlier result nor average the normals differently.
    EXPECT_EQ(solver.variable->values.d, first.d);
    expectflatslab(model, *solver.variable);

    // A thicker slab: twice the depth everywhere, twice the stress.
    variable_t* depth = variableget(model.mesh->variables, "Depth");
    // Scales the stored values in place and leaves the mesh alone, so the solver must read the
    // depth again while keeping its node selection.
    for (double& d : depth->values.d) d *= 2.0;
    callsolver(model, solver);
    expectflatslab(model, *solver.variable, 2.0);
    const std::string count = std::string(countmessage) + "    15";
    // Still one message after three calls: the count is reported when the selection is built, not
    // on each call.
    EXPECT_EQ(countmessages(messages.list, 'I', count), 1);

    // Marks the mesh as changed so that the next call builds the selection again, which shows as a
    // second count message. The stresses stay the same because the geometry did not move.
    model.mesh->changed = true;
    callsolver(model, solver);
    expectflatslab(model, *solver.variable, 2.0);
    EXPECT_EQ(countmessages(messages.list, 'I', count), 2);
}

TEST(SiaStress, WithoutMarkedBoundariesEveryValueIsZero) {
    model_t model;
    solver_t& solver = buildflatslab(model);
    listremove(*model.boundaryconditions(1).values, "Calc SIA");
    // Starting from 1 shows that the zeros are written by the solver even when no node is
    // selected.
    solver.variable->values.fill(1.0);
    capturedmessages messages;
    callsolver(model, solver);
    EXPECT_EQ(countmessages(messages.list, 'I', std::string(countmessage) + "     0"), 1);
    for (double v : solver.variable->values.d) EXPECT_EQ(v, 0.0);
}

TEST(SiaStress, NodesWithoutAValueInAFieldEndTheRun) {
    model_t model;
    solver_t& solver = buildflatslab(model);
    // Depth known on the half x < 600 only.
    vec<int> perm(model.mesh->numberofnodes, 0);
    int positions = 0;
    // Positions are handed out without gaps from 1, while nodes at x = 1000 keep 0. The columns x
    // = 0 and x = 500 give 18 positions for 27 nodes.
    for (int k = 1; k <= perm.size(); ++k)
        if (model.mesh->nodes.x(k) < 600.0) perm(k) = ++positions;
    // The test depends on this field taking the place of the one buildflatslab added, which has a
    // value at every node.
    variable_t* depth = addvariable(*model.mesh, "Depth", 1, &perm);
    for (int k = 1; k <= perm.size(); ++k)
        if (perm(k) > 0) depth->values(perm(k)) = 100.0 - model.mesh->nodes.z(k);
    const auto [who, text] = fatalof(model, solver);
    EXPECT_EQ(who, "molbrek (getSIAstress))");
    const int node = nodewithoutvalue(text, "Depth");
    ASSERT_GT(node, 0) << text;
    // Which node is reported first depends on the order in which the solver visits them, so the
    // test only requires one from the half without depth.
    EXPECT_GE(model.mesh->nodes.x(node), 600.0);
}

namespace {

struct siafatalcase {
    const char* label;
    bool withvariable;
    // Value stored under "Calc SIA". When it is false the keyword is present but selects no
    // boundary.
    bool calcsia;
    // The one field the test leaves out; a name that matches none of the three keeps them all.
    const char* missingfield;
    const char* text;
};

void PrintTo(const siafatalcase& c, std::ostream* os) { *os << c.label; }

class SiaStressFatal : public ::testing::TestWithParam<siafatalcase> {};

}  // namespace

TEST_P(SiaStressFatal, EndsTheRunWithItsMessage) {
    const siafatalcase& c = GetParam();
    model_t model;
    initmodel(model, 3);
    setmesh(model, makeboxmesh(1, 1, 1, 0.0, 1000.0, 0.0, 1000.0, 0.0, 100.0));
    addicebody(model, 1, 1, 1);
    addconvectionequation(model, 1, "");
    listaddlogical(*addboundarycondition(model, 1, {1}), "Calc SIA", c.calcsia);
    for (const char* name : {"Depth", "FreeSurfGrad1", "FreeSurfGrad2"}) {
        // Converted to std::string so that the characters are compared and not the two pointers.
        if (std::string(name) != c.missingfield) addnodefield(model, name, [](double, double, double) { return 1.0; });
    }
    // Without a variable name addvarnholtsolver sets neither "Variable" nor "Variable DOFs", which
    // leads to the "No variable associated" case.
    solver_t& solver = addvarnholtsolver(model, "getSIAstress", c.withvariable ? "SIA Stress" : "", 3);
    // If the solver returns normally, fatalof records a failure and gives two empty strings, so
    // the comparisons below fail as well.
    const auto [who, text] = fatalof(model, solver);
    EXPECT_EQ(who, caller);
    EXPECT_EQ(text, c.text);
}

// NoDepthWithoutSelection shows that the fields are looked up even when no boundary asks for
// stresses. The labels become part of the test names, so they must be unique and contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiaStressFatal,
    ::testing::Values(siafatalcase{"NoVariable", false, true, "", "No variable associated"},
                      siafatalcase{"NoDepth", true, true, "Depth", "Could not find Depth field variable"},
                      siafatalcase{"NoDepthWithoutSelection", true, false, "Depth",
                                   "Could not find Depth field variable"},
                      siafatalcase{"NoGradient1", true, true, "FreeSurfGrad1",
                                   "Could not find Surface Gradient 1 field variable"},
                      siafatalcase{"NoGradient2", true, true, "FreeSurfGrad2",
                                   "Could not find Surface Gradient 2 field variable"}),
    [](const ::testing::TestParamInfo<siafatalcase>& info) { return std::string(info.param.label); });
