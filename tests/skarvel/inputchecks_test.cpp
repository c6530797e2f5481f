// What the solver says about inputs that would silently give a wrong
// surface: an inflow edge without a surface value, bounds with a single
// nonlinear iteration, keyword texts in another letter case; and the order
// in which an element's inputs are read.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "messages.h"
#include "surfacemodel.h"

namespace {

using namespace skarveltest;

std::vector<std::string> warnings(const surfacemodel& m) {
    std::vector<std::string> out;
    for (const messagerecord_t& r : m.messages)
        if (r.kind == 'W' && trim(r.caller) == "Skarvel (FreeSurf)") out.push_back(std::string(trim(r.text)));
    return out;
}

struct inflowcase {
    const char* name;
    meshkind kind;
    double u, v;      // constant velocity
    bool withvalue;   // the inflow boundaries carry a Dirichlet value
    std::string expected;  // the warning, empty for none
};
std::ostream& operator<<(std::ostream& out, const inflowcase& c) { return out << c.name; }

class InflowEdge : public ::testing::TestWithParam<inflowcase> {};

std::string inflowwarning(int node, const std::string& where, int count) {
    return "Ice flows in across the edge of the surface at node " + std::to_string(node) + " (x =" + where +
           "), one of " + std::to_string(count) +
           " inflow nodes to which no boundary condition gives a value of >FreeSurf<: the surface on an inflow "
           "edge is not determined without one";
}

// Warned once, on the first call, naming the lowest such node; an inflow
// edge with a surface value, and an outflow-only edge, give no warning.
TEST_P(InflowEdge, IsWarnedOnceWhenItHasNoSurfaceValue) {
    const inflowcase& c = GetParam();
    surfacesetup setup;
    setup.kind = c.kind;
    setup.nx = setup.ny = 4;
    surfacemodel m(setup);
    listaddstring(*m.params, "Stabilization Method", "stabilized");
    listaddreal(*m.material, "Convection Velocity 1", c.u);
    listaddreal(*m.material, "Convection Velocity 2", c.v);
    if (c.withvalue) m.setinflow("1.0");
    m.init();
    m.step(0.1);
    m.step(0.1);
    if (c.expected.empty())
        EXPECT_TRUE(warnings(m).empty());
    else
        EXPECT_EQ(warnings(m), std::vector<std::string>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(
    Skarvel, InflowEdge,
    ::testing::Values(
        // Flowline on [0, 1], ice moving in +x: node 1 at x = 0 is the inflow end.
        inflowcase{"FlowlineWithoutValue", meshkind::line, 1.0, 0.0, false,
                   inflowwarning(1, fmte(0.0, 11, 4), 1)},
        inflowcase{"FlowlineWithValue", meshkind::line, 1.0, 0.0, true, ""},
            // Moving in -x, the inflow end is node 5 at x = 1.
        inflowcase{"FlowlineBackwards", meshkind::line, -1.0, 0.0, false,
                   inflowwarning(5, fmte(1.0, 11, 4), 1)},
        inflowcase{"FlowlineAtRest", meshkind::line, 0.0, 0.0, false, ""},
        // Plan view, 5 x 5 nodes numbered along x first: v = (1, 0) enters
        // across x = 0 (nodes 1, 6, 11, 16, 21).
        inflowcase{"PlanViewWithoutValue", meshkind::planquads, 1.0, 0.0, false,
                   inflowwarning(1, fmte(0.0, 11, 4) + ", y =" + fmte(0.0, 11, 4), 5)},
        inflowcase{"PlanViewTrianglesWithValue", meshkind::plantriangles, 1.0, 1.0, true, ""}),
    [](const ::testing::TestParamInfo<inflowcase>& info) { return std::string(info.param.name); });

// A mesh reported changed is checked again: the same warning while the mesh
// and the velocity are the same, and the new inflow edge once either moves
// it. On 5 x 5 nodes numbered along x first, v = (1, 0) enters across x = 0
// (nodes 1, 6, ..., 21) and v = (-1, 0) across x = 1 (nodes 5, 10, ..., 25);
// with the nodes mirrored to x -> 1 - x, v = (-1, 0) enters across the new
// x = 1, where nodes 1, 6, ... now are. A velocity that varies over the
// nodes (an expression) is read element by element and checked the same way.
TEST(InflowEdge, IsCheckedAgainAfterAMeshChange) {
    for (const bool expression : {false, true}) {
        surfacesetup setup;
        setup.kind = meshkind::planquads;
        setup.nx = setup.ny = 4;
        surfacemodel m(setup);
        listaddstring(*m.params, "Stabilization Method", "stabilized");
        auto velocity = [&](double u) {
            if (expression)
                listaddexpression(*m.material, "Convection Velocity 1", u > 0 ? "1 + 0 * x" : "-1 + 0 * x");
            else
                listaddreal(*m.material, "Convection Velocity 1", u);
        };
        velocity(1.0);
        m.init();
        const std::string zero = fmte(0.0, 11, 4), one = fmte(1.0, 11, 4);
        const std::string west = inflowwarning(1, zero + ", y =" + zero, 5);
        m.step(0.1);
        m.model.mesh->changed = true;
        m.step(0.1);
        EXPECT_EQ(warnings(m), (std::vector<std::string>{west, west})) << expression;

        velocity(-1.0);
        m.model.mesh->changed = true;
        m.step(0.1);
        EXPECT_EQ(warnings(m).back(), inflowwarning(5, one + ", y =" + zero, 5)) << expression;

        for (int k = 1; k <= m.model.mesh->numberofnodes; ++k) m.model.mesh->nodes.x(k) = 1.0 - m.model.mesh->nodes.x(k);
        m.model.mesh->changed = true;
        m.step(0.1);
        EXPECT_EQ(warnings(m).back(), inflowwarning(1, one + ", y =" + zero, 5)) << expression;
        // Unchanged since: no further warning without a mesh change.
        m.step(0.1);
        EXPECT_EQ(warnings(m).size(), 4u) << expression;
    }
}

// Bounds with one nonlinear iteration cannot hold a node in the step in which
// it crosses its bound: said once, on the first call.
TEST(InputChecks, BoundsWithOneIterationAreWarnedOnce) {
    surfacemodel m(surfacesetup{});
    listaddstring(*m.equation, "Convection", "none");
    listaddlogical(*m.params, "Apply Dirichlet", true);
    listaddreal(*m.material, "Min FreeSurf", -0.5);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -1.0);
    m.init();
    m.step(1.0);
    // The step in which the surface crosses the bound ends beyond it.
    EXPECT_NEAR(m.h(1), -1.0, 1e-12);
    m.step(1.0);
    const std::string text =
        "\"Apply Dirichlet\" with one nonlinear iteration (\"Nonlinear System Max Iterations\" = 1): a node that "
        "crosses its bound is held from the next time step on only, so the surface can end a step beyond its "
        "bound; give at least 2 iterations";
    EXPECT_EQ(warnings(m), std::vector<std::string>{text});
}

TEST(InputChecks, BoundsWithTwoIterationsOrNoneAppliedAreNotWarned) {
    for (const bool apply : {true, false}) {
        surfacemodel m(surfacesetup{});
        listaddstring(*m.equation, "Convection", "none");
        listaddlogical(*m.params, "Apply Dirichlet", apply);
        listaddinteger(*m.params, "Nonlinear System Max Iterations", apply ? 2 : 1);
        listaddreal(*m.material, "Min FreeSurf", -0.5);
        m.init();
        m.step(1.0);
        EXPECT_TRUE(warnings(m).empty()) << apply;
    }
}

struct casecase {
    const char* name;
    const char* convection;
    const char* stabilization;
    double expected;  // surface at x = 0.5 after the step
    const char* chosen;  // the stabilisation message
};
std::ostream& operator<<(std::ostream& out, const casecase& c) { return out << c.name; }

class LetterCase : public ::testing::TestWithParam<casecase> {};

// Texts of choice keywords mean the same in any letter case. A surface
// h = x moved by u = 1 for dt = 0.1 with an inflow value: h(0.5) = 0.4 with
// convection, 0.5 without (up to the pull of the inflow value through the
// mass matrix).
TEST_P(LetterCase, ChoiceTextsIgnoreLetterCase) {
    const casecase& c = GetParam();
    surfacemodel m(surfacesetup{});
    listaddstring(*m.equation, "Convection", c.convection);
    listaddstring(*m.params, "Stabilization Method", c.stabilization);
    listaddreal(*m.material, "Convection Velocity 1", 1.0);
    m.setinflow("x - t");
    m.init();
    m.setsurface([](double x, double) { return x; });
    m.step(0.1);
    EXPECT_NEAR(m.h(6), c.expected, 1e-4);
    EXPECT_EQ(m.texts("Using").size(), 1u);
    EXPECT_EQ(m.texts("Using"), std::vector<std::string>{c.chosen});
}

INSTANTIATE_TEST_SUITE_P(
    Skarvel, LetterCase,
    ::testing::Values(
        casecase{"ConstantCapital", "Constant", "Stabilized", 0.4, "Using residual squared-stabilized formulation."},
        casecase{"ConstantUpper", "CONSTANT", "BUBBLES", 0.4, "Using residual free bubble stabilization"},
        casecase{"ConstantLower", "constant", "stabilized", 0.4, "Using residual squared-stabilized formulation."},
        casecase{"NoConvection", "None", "Bubbles", 0.5, "Using residual free bubble stabilization"}),
    [](const ::testing::TestParamInfo<casecase>& info) { return std::string(info.param.name); });

// The bounds of an element are read before its "Convection": a missing
// "Convection" ends the run after the bound procedure was evaluated.
int boundcalls = 0;
double countedbound(model_t&, int&, double&) {
    ++boundcalls;
    return -10.0;
}

TEST(InputChecks, BoundsAreReadBeforeTheConvectionCheck) {
    surfacemodel m(surfacesetup{});
    listremove(*m.equation, "Convection");
    listaddprocedure(*m.material, "Min FreeSurf", countedbound, "Coordinate 1");
    m.init();
    boundcalls = 0;
    std::string text;
    try {
        m.step(1.0);
    } catch (const fatal_error& e) {
        text = trim(e.text);
    }
    EXPECT_EQ(text, "No string for keyword >Convection< found in Equation");
    EXPECT_EQ(boundcalls, 2);  // the two nodes of the first element
}

}  // namespace
