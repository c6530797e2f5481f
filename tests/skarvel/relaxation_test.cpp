// Displacement limit, relaxation toward the start-of-call surface and the
// iteration count. A flat surface at 0 without convection under an
// accumulation of -4 over dt = 1 solves to -4 in every iteration (or to the
// bound where one is held), so each relaxed surface follows by hand.
#include <gtest/gtest.h>

#include <ostream>
#include <cmath>
#include <string>
#include <vector>

#include "messages.h"
#include "surfacemodel.h"

namespace {

using namespace skarveltest;

constexpr int lastnode = 11;

struct relaxcase {
    const char* name;
    double relaxation;    // "Relaxation Factor", < 0: absent
    double maxdisp;       // "Maximum Displacement", < 0: absent
    double lower;         // "Min FreeSurf", > 0: absent
    int iterations;
    double expected;      // surface after the call
    std::vector<double> displacements;  // reported largest changes
    std::vector<double> factors;        // reported relaxation factors
};
std::ostream& operator<<(std::ostream& out, const relaxcase& c) { return out << c.name; }

class Relaxation : public ::testing::TestWithParam<relaxcase> {};

TEST_P(Relaxation, PullsTowardTheStartOfCallSurface) {
    const relaxcase& c = GetParam();
    surfacesetup setup;
    surfacemodel m(setup);
    listaddstring(*m.equation, "Convection", "none");
    listaddstring(*m.params, "Stabilization Method", "stabilized");
    listaddinteger(*m.params, "Nonlinear System Max Iterations", c.iterations);
    listaddreal(*m.params, "Nonlinear System Convergence Tolerance", 0.0);
    if (c.relaxation >= 0.0) listaddreal(*m.params, "Relaxation Factor", c.relaxation);
    if (c.maxdisp >= 0.0) listaddreal(*m.params, "Maximum Displacement", c.maxdisp);
    if (c.lower <= 0.0) {
        listaddlogical(*m.params, "Apply Dirichlet", true);
        listaddreal(*m.material, "Min FreeSurf", c.lower);
    }
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -4.0);
    m.init();
    m.step(1.0);

    for (int k = 1; k <= lastnode; ++k) EXPECT_NEAR(m.h(k), c.expected, 1e-12) << k;
    const std::vector<double> shown = m.numbers("Maximum displacement ");
    ASSERT_EQ(shown.size(), c.displacements.size());
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(shown[i], c.displacements[i], 0.005);
    const std::vector<double> factors = m.numbers("pp Relaxation factor");
    ASSERT_EQ(factors.size(), c.factors.size());
    for (std::size_t i = 0; i < factors.size(); ++i) EXPECT_NEAR(factors[i], c.factors[i], 0.0051);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Relaxation,
    ::testing::Values(
        // relax alone: (1 - 0.5) 0 + 0.5 (-4), no displacement report
        relaxcase{"FactorOnly", 0.5, -1.0, 1.0, 2, -2.0, {}, {0.5, 0.5}},
        // change 4 > 1: relax 0.25, surface -1; then held at -2: change 2, relax 0.125
        relaxcase{"DisplacementHalvesAgain", -1.0, 1.0, -2.0, 2, -0.25, {4.0, 2.0}, {0.25, 0.125}},
        // a limit not reached leaves the full step
        relaxcase{"DisplacementNotReached", -1.0, 10.0, 1.0, 1, -4.0, {4.0}, {1.0}},
        // no relaxation keyword at all: no relaxation step, no reports
        relaxcase{"Neither", -1.0, -1.0, 1.0, 2, -4.0, {}, {}}),
    [](const ::testing::TestParamInfo<relaxcase>& info) { return std::string(info.param.name); });

TEST(Relaxation, FormatsTheReportedValues) {
    surfacemodel m(surfacesetup{});
    listaddstring(*m.equation, "Convection", "none");
    listaddinteger(*m.params, "Nonlinear System Max Iterations", 1);
    listaddreal(*m.params, "Maximum Displacement", 1.0);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -4.0);
    m.init();
    m.step(1.0);
    EXPECT_EQ(m.texts("Maximum displacement "), std::vector<std::string>{"Maximum displacement 0.40E+01"});
    EXPECT_EQ(m.texts("pp Relaxation factor"), std::vector<std::string>{"pp Relaxation factor    0.25"});
}

// A relaxation factor that first appears on a later call still relaxes
// toward that call's start: -4 + 0.5 (-4).
TEST(Relaxation, FactorAppearingOnALaterCall) {
    surfacemodel m(surfacesetup{});
    listaddstring(*m.equation, "Convection", "none");
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -4.0);
    m.init();
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) EXPECT_NEAR(m.h(k), -4.0, 1e-12);
    listaddreal(*m.params, "Relaxation Factor", 0.5);
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) EXPECT_NEAR(m.h(k), -6.0, 1e-12);
    listremove(*m.params, "Relaxation Factor");
    listaddreal(*m.params, "Maximum Displacement", 1.0);
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) EXPECT_NEAR(m.h(k), -7.0, 1e-12);
}

// No iteration: nothing is assembled or solved and the surface keeps its values.
TEST(Relaxation, ZeroIterationsLeaveTheSurface) {
    surfacemodel m(surfacesetup{});
    listaddstring(*m.equation, "Convection", "none");
    listaddinteger(*m.params, "Nonlinear System Max Iterations", 0);
    listaddreal(*m.params, "Relaxation Factor", 0.5);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -4.0);
    m.init();
    m.setsurface([](double x, double) { return 0.3 + x; });
    m.step(1.0);
    for (int k : m.surfacenodes()) EXPECT_DOUBLE_EQ(m.h(k), 0.3 + m.x(k));
    EXPECT_TRUE(m.texts("start assembly").empty());
    EXPECT_TRUE(m.texts("Non-linear Iteration").empty());
    EXPECT_EQ(m.texts("Memory allocations done").size(), 1u);
}

}  // namespace
