// The stabilisation choice and its persistence between calls, seen on one
// line element [0, 1] with u = 1, dt = 1, the inflow node held at h = 1 and
// the outflow node starting at 0.
//
// Streamline upwinding: tau = h_K / (2u) = 1/2, test functions
// phi_p + tau u phi_p'. Bubbles: Galerkin on span{phi_1, phi_2, phi_1 B,
// phi_2 B} with B the element bubble (any multiple of x (1 - x) spans the same
// space), the bubble unknowns starting from 0 every step. Worked out in exact
// rational arithmetic, the outflow values after each step are
//   upwind, upwind:   12/19, 312/361
//   upwind, bubbles:  12/19, 427/494
//   bubbles, bubbles: 115/182, 28635/33124.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "surfacemodel.h"

namespace {

using namespace skarveltest;

struct stabilizationcase {
    const char* name;
    const char* first;   // "Stabilization Method" of call 1 ("" absent)
    const char* second;  // of call 2
    double h1, h2;       // outflow value after call 1 and call 2
    std::vector<std::string> notes;  // stabilisation notes of both calls
};
std::ostream& operator<<(std::ostream& out, const stabilizationcase& c) { return out << c.name; }

class Stabilization : public ::testing::TestWithParam<stabilizationcase> {};

TEST_P(Stabilization, PersistsUntilChanged) {
    const stabilizationcase& c = GetParam();
    if (std::string(c.first).empty() && solvercalls() > 0)
        GTEST_SKIP() << "the choice at load needs a fresh plug-in: run this test in a process of its own "
                        "(as ctest does), not after other calls of the solver";
    surfacesetup setup;
    setup.nx = 1;
    setup.withbodyforce = false;
    surfacemodel m(setup);
    listaddreal(*m.material, "Convection Velocity 1", 1.0);
    m.setinflow("1");
    m.init();
    m.h(1) = 1.0;
    m.h(2) = 0.0;
    auto stab = [&](const char* method) {
        if (std::string(method).empty())
            listremove(*m.params, "Stabilization Method");
        else
            listaddstring(*m.params, "Stabilization Method", method);
    };
    stab(c.first);
    m.step(1.0);
    EXPECT_NEAR(m.h(1), 1.0, 1e-14);
    EXPECT_NEAR(m.h(2), c.h1, 1e-13);
    stab(c.second);
    m.step(1.0);
    EXPECT_NEAR(m.h(2), c.h2, 1e-13);
    std::vector<std::string> notes = m.texts("Using residual");
    EXPECT_EQ(notes, c.notes);
}

const char* const upwindnote = "Using residual squared-stabilized formulation.";
const char* const bubblenote = "Using residual free bubble stabilization";

INSTANTIATE_TEST_SUITE_P(
    Calls, Stabilization,
    ::testing::Values(
        stabilizationcase{"BubblesByDefault", "", "", 115.0 / 182.0, 28635.0 / 33124.0, {}},
        stabilizationcase{"UpwindKeptWithoutKeyword", "stabilized", "", 12.0 / 19.0, 312.0 / 361.0, {upwindnote}},
        stabilizationcase{"UnknownTextKeepsChoice", "stabilized", "galerkin", 12.0 / 19.0, 312.0 / 361.0,
                          {upwindnote}},
        // the element arrays sized for upwinding grow to the bubble size
        stabilizationcase{"SwitchToBubbles", "stabilized", "bubbles", 12.0 / 19.0, 427.0 / 494.0,
                          {upwindnote, bubblenote}},
        stabilizationcase{"BubblesNamed", "bubbles", "", 115.0 / 182.0, 28635.0 / 33124.0, {bubblenote}}),
    [](const ::testing::TestParamInfo<stabilizationcase>& info) { return std::string(info.param.name); });

}  // namespace
