// Bounds on the surface held by the active set. The surface starts flat at 0
// on a line of ten elements of length 0.1 with no convection, so over a step
// dt = 1 a free surface moves by exactly the accumulation a; where that would
// cross a bound, the node is held at the bound.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "messages.h"
#include "spariterglobals.h"
#include "surfacemodel.h"

namespace {

using namespace skarveltest;

constexpr int lastnode = 11;

surfacesetup linesetup() {
    surfacesetup setup;
    setup.nx = 10;
    return setup;
}

void configure(surfacemodel& m, const char* stabilization, int iterations, double tolerance = 0.0) {
    listaddstring(*m.equation, "Convection", "none");
    listaddstring(*m.params, "Stabilization Method", stabilization);
    listaddlogical(*m.params, "Apply Dirichlet", true);
    listaddinteger(*m.params, "Nonlinear System Max Iterations", iterations);
    listaddreal(*m.params, "Linear System Convergence Tolerance", 1e-10);
    listaddreal(*m.params, "Nonlinear System Convergence Tolerance", tolerance);
}

std::vector<double> lowercounts(const surfacemodel& m) {
    return m.numbers("Number of constrained points (lower limit):");
}
std::vector<double> uppercounts(const surfacemodel& m) {
    return m.numbers("Number of constrained points (upper limit):");
}

struct heldcase {
    const char* name;
    const char* stabilization;
    bool lower;  // a lower bound under a sinking surface, else an upper one over a rising surface
    int partitions;
};
std::ostream& operator<<(std::ostream& out, const heldcase& c) { return out << c.name; }

class HeldRegion : public ::testing::TestWithParam<heldcase> {};

// The bound is 0.5 below (above) the start on x >= 0.45 and far away on
// x <= 0.4; the surface moves by 1. Nodes 6..11 end at the bound, the others
// stay free on the far side of it.
TEST_P(HeldRegion, EndsExactlyAtTheBoundWithResidualOnlyAtHeldNodes) {
    const heldcase& c = GetParam();
    parenv.pes = c.partitions;
    surfacemodel m(linesetup());
    configure(m, c.stabilization, 5, 1e-8);
    const double sign = c.lower ? -1.0 : 1.0;
    listaddtable(*m.material, c.lower ? "Min FreeSurf" : "Max FreeSurf", "Coordinate 1", {0.4, 0.45},
                 {10.0 * sign, 0.5 * sign});
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", sign);
    m.init();
    m.residual().values.fill(0.0);
    m.step(1.0);

    for (int k = 1; k <= lastnode; ++k) {
        if (k >= 6) {
            EXPECT_NEAR(m.h(k), 0.5 * sign, 1e-13) << k;
            // The unconstrained surface wants to move further: the residual
            // A h - b points back against the bound.
            EXPECT_GT(-sign * m.r(k), 0.0) << k;
        } else {
            EXPECT_GT(sign * m.h(k), 0.5) << k;
            EXPECT_EQ(m.r(k), 0.0) << k;
        }
    }
    if (std::string(c.stabilization) == "stabilized") {
        // Galerkin rows of held nodes with held neighbours: (M (h - h_prev) - M a) / dt,
        // a mass row summing to the node's share of length, times (0.5 - 1).
        for (int k = 7; k <= 10; ++k) EXPECT_NEAR(m.r(k), -sign * 0.5 * 0.1, 1e-12) << k;
        EXPECT_NEAR(m.r(lastnode), -sign * 0.5 * 0.05, 1e-12);
    }
    // Iteration 1 activates, 2 solves with the held nodes, 3 repeats 2.
    EXPECT_EQ(m.texts("Converged after"), std::vector<std::string>{"Converged after         3 iterations"});
    const std::vector<double> held(3, 6.0), none(3, 0.0);
    EXPECT_EQ(c.lower ? lowercounts(m) : uppercounts(m), held);
    EXPECT_EQ(c.lower ? uppercounts(m) : lowercounts(m), none);
    EXPECT_EQ(m.numbers("Number of surface nodes: "), std::vector<double>(3, 11.0));
    parenv.pes = 1;
}

INSTANTIATE_TEST_SUITE_P(Bounds, HeldRegion,
                         ::testing::Values(heldcase{"LowerUpwind", "stabilized", true, 1},
                                           heldcase{"LowerBubbles", "bubbles", true, 1},
                                           heldcase{"UpperUpwind", "stabilized", false, 1},
                                           heldcase{"UpperBubbles", "bubbles", false, 1},
                                           heldcase{"LowerUpwindPartitioned", "stabilized", true, 2}),
                         [](const ::testing::TestParamInfo<heldcase>& info) { return std::string(info.param.name); });

// The call ends with the system as assembled, the held rows put back: on
// the line of ten elements of length 0.1 without convection and dt = 1 the
// streamline-upwind row of an inner node is the Galerkin mass row
// (0.1/6, 4 * 0.1/6, 0.1/6) and its right-hand side the accumulation times
// the node's length, -0.1, whether the node ended held (7) or free (3). With
// bubbles the condensed rows differ from the mass row, but the rows of the
// two inner nodes are still alike.
TEST(HeldRegion, SystemEndsTheCallAsAssembled) {
    for (const char* stabilization : {"stabilized", "bubbles"}) {
        SCOPED_TRACE(stabilization);
        surfacemodel m(linesetup());
        configure(m, stabilization, 5, 1e-8);
        listaddtable(*m.material, "Min FreeSurf", "Coordinate 1", {0.4, 0.45}, {-10.0, -0.5});
        listaddreal(*m.bodyforce, "FreeSurfAccumulation", -1.0);
        m.init();
        m.step(1.0);
        ASSERT_EQ(lowercounts(m).back(), 6.0);
        const matrix_t& a = *m.solver->matrix;
        const variable_t& h = *m.solver->variable;
        // Diagonal, neighbours' sum and right-hand side of node k's row.
        auto row = [&](int k) {
            const int r = h.perm(k);
            std::vector<double> v = {0.0, 0.0, a.rhs(r)};
            for (int p = a.rows(r); p < a.rows(r + 1); ++p) {
                if (a.cols(p) == r)
                    v[0] += a.values(p);
                else if (a.cols(p) == h.perm(k - 1) || a.cols(p) == h.perm(k + 1))
                    v[1] += a.values(p);
                else
                    EXPECT_EQ(a.values(p), 0.0) << k;
            }
            return v;
        };
        const std::vector<double> free = row(3), held = row(7);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(held[c], free[c], 1e-14) << c;
        if (std::string(stabilization) == "stabilized") {
            EXPECT_NEAR(held[0], 0.4 / 6.0, 1e-14);
            EXPECT_NEAR(held[1], 0.2 / 6.0, 1e-14);
            EXPECT_NEAR(held[2], -0.1, 1e-14);
        }
    }
}

// Held rows that do not follow one another: the bound is 0.5 below the
// start at the odd nodes (x = 0, 0.2, ..., 1) and far away at the even ones,
// and the surface sinks by 1. After the first iteration the odd nodes are
// held at -0.5; an even node then solves its Galerkin mass row
// (0.1/6)(h_l + 4 h + h_r) = 0.1 a with both neighbours at -0.5, h = -1.25.
// The residual of a held inner node is (0.1/6)(-1.25 - 2 - 1.25) + 0.1 =
// 0.025, of an end node (0.1/6)(2 (-0.5) - 1.25) + 0.05 = 0.0125, zero at the
// free nodes; and the call ends with every row as assembled, the held
// diagonal 4 * 0.1/6 (2 * 0.1/6 at the ends).
TEST(HeldRegion, AlternateHeldNodes) {
    surfacemodel m(linesetup());
    configure(m, "stabilized", 5, 1e-8);
    std::vector<double> xs, bounds;
    for (int k = 1; k <= lastnode; ++k) {
        const double bound = k % 2 == 1 ? -0.5 : -10.0;
        const double x = 0.1 * (k - 1);
        xs.insert(xs.end(), {x - 0.02, x + 0.02});
        bounds.insert(bounds.end(), {bound, bound});
    }
    listaddtable(*m.material, "Min FreeSurf", "Coordinate 1", xs, bounds);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -1.0);
    m.init();
    m.step(1.0);

    EXPECT_EQ(lowercounts(m), std::vector<double>(3, 6.0));
    const matrix_t& a = *m.solver->matrix;
    const variable_t& h = *m.solver->variable;
    for (int k = 1; k <= lastnode; ++k) {
        const bool end = k == 1 || k == lastnode;
        if (k % 2 == 1) {
            EXPECT_NEAR(m.h(k), -0.5, 1e-12) << k;
            EXPECT_NEAR(m.r(k), end ? 0.0125 : 0.025, 1e-11) << k;
        } else {
            EXPECT_NEAR(m.h(k), -1.25, 1e-10) << k;
            EXPECT_EQ(m.r(k), 0.0) << k;
        }
        const int row = h.perm(k);
        EXPECT_NEAR(a.values(a.diag(row)), (end ? 2.0 : 4.0) * 0.1 / 6.0, 1e-15) << k;
        EXPECT_NEAR(a.rhs(row), end ? -0.05 : -0.1, 1e-15) << k;
    }
}

struct latecase {
    const char* name;
    const char* stabilization;
    bool lower;
};
std::ostream& operator<<(std::ostream& out, const latecase& c) { return out << c.name; }

class LateActivation : public ::testing::TestWithParam<latecase> {};

// The surface sinks (rises) by 1 in one step. Nodes 6..11 meet their bound 0
// at once and are held there from iteration 2 on, 1 above (below) their
// free value; through the mass matrix that pulls their free neighbour, node
// 5, about 0.27 further down (up), past its bound 1.1 away, which it reaches
// only in iteration 2. Its residual there comes from a solve in which it was
// free (about 0), yet it must be held in the next solve, and the call may
// not end as converged in the iteration that changed the active set.
TEST_P(LateActivation, ANodeReachingItsBoundAfterTheFirstIterationIsHeld) {
    const latecase& c = GetParam();
    surfacemodel m(linesetup());
    configure(m, c.stabilization, 10, 1e-8);
    const double sign = c.lower ? 1.0 : -1.0;  // bounds below (above) the surface
    listaddtable(*m.material, c.lower ? "Min FreeSurf" : "Max FreeSurf", "Coordinate 1", {0.3, 0.4, 0.5},
                 {-5.0 * sign, -1.1 * sign, 0.0});
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -sign);
    m.init();
    m.step(1.0);

    auto bound = [&](int k) { return k <= 4 ? -5.0 * sign : k == 5 ? -1.1 * sign : 0.0; };
    for (int k = 1; k <= lastnode; ++k) EXPECT_GE(sign * (m.h(k) - bound(k)), -1e-12) << k;
    EXPECT_NEAR(m.h(5), -1.1 * sign, 1e-12);
    for (int k = 6; k <= lastnode; ++k) EXPECT_NEAR(m.h(k), 0.0, 1e-12) << k;
    // Held: 6 after the first iteration, 7 once node 5 has joined.
    const std::vector<double> held = c.lower ? lowercounts(m) : uppercounts(m);
    ASSERT_GE(held.size(), 3u);
    EXPECT_EQ(held.front(), 6.0);
    EXPECT_EQ(held.back(), 7.0);
    const std::vector<std::string> converged = m.texts("Converged after");
    ASSERT_EQ(converged.size(), 1u);
    EXPECT_EQ(converged[0], "Converged after" + fmti(static_cast<long long>(held.size()), 10) + " iterations");
}

INSTANTIATE_TEST_SUITE_P(Bounds, LateActivation,
                         ::testing::Values(latecase{"LowerUpwind", "stabilized", true},
                                           latecase{"LowerBubbles", "bubbles", true},
                                           latecase{"UpperUpwind", "stabilized", false},
                                           latecase{"UpperBubbles", "bubbles", false}),
                         [](const ::testing::TestParamInfo<latecase>& info) { return std::string(info.param.name); });

// A node held at a bound that the material no longer gives is free again:
// the lower bound is dropped between two calls.
TEST(Limits, ANodeHeldAtABoundThatIsGoneIsReleased) {
    surfacemodel m(linesetup());
    configure(m, "stabilized", 3);
    listaddreal(*m.material, "Min FreeSurf", -0.5);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -1.0);
    m.init();
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) EXPECT_NEAR(m.h(k), -0.5, 1e-13);

    listremove(*m.material, "Min FreeSurf");
    m.step(1.0);
    // Free from the first iteration: -0.5 - 1, not pinned at 0.
    for (int k = 1; k <= lastnode; ++k) {
        EXPECT_NEAR(m.h(k), -1.5, 1e-12) << k;
        EXPECT_EQ(m.r(k), 0.0) << k;
    }
    const std::vector<double> held = lowercounts(m);
    ASSERT_EQ(held.size(), 6u);
    EXPECT_EQ(held[3], 0.0);
}

// A held node is released once its residual says the surface would rise off
// the bound, from the second iteration of a call on.
TEST(Limits, ReleasesAHeldNodeWhenItsResidualTurns) {
    surfacemodel m(linesetup());
    configure(m, "stabilized", 3);
    listaddreal(*m.material, "Min FreeSurf", -0.5);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -1.0);
    m.init();
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) EXPECT_NEAR(m.h(k), -0.5, 1e-13);
    EXPECT_EQ(lowercounts(m), (std::vector<double>{11, 11, 11}));

    listaddreal(*m.bodyforce, "FreeSurfAccumulation", 1.0);
    m.step(1.0);
    // Held in iteration 1, released in 2, free in 3: -0.5 + 1.
    for (int k = 1; k <= lastnode; ++k) {
        EXPECT_NEAR(m.h(k), 0.5, 1e-12);
        EXPECT_EQ(m.r(k), 0.0);
    }
    EXPECT_EQ(lowercounts(m), (std::vector<double>{11, 11, 11, 11, 0, 0}));
}

// The surface lies on its lower bound and a faint ablation (1e-6 per step)
// would take it just below: held, the reaction at each node is about 1e-7,
// under the linear tolerance 1e-3, so the release test frees it in
// iteration 2; free, it sinks 1e-6 through the bound and is held again in
// iteration 3. Released once already, it is not freed again for a reaction
// within the tolerance: the call settles on the bound (iteration 5) instead of
// holding and freeing every node in turn until the iterations run out.
TEST(Limits, ANodeWithAReactionWithinTheToleranceIsNotHeldAndFreedInTurn) {
    surfacemodel m(linesetup());
    configure(m, "stabilized", 10, 1e-8);
    listaddreal(*m.params, "Linear System Convergence Tolerance", 1e-3);
    listaddreal(*m.material, "Min FreeSurf", 0.0);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -1e-6);
    m.init();
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) EXPECT_EQ(m.h(k), 0.0) << "node " << k;
    EXPECT_EQ(lowercounts(m), (std::vector<double>{11, 0, 11, 11, 11}));
    EXPECT_EQ(m.texts("Converged after"), std::vector<std::string>{"Converged after         5 iterations"});
}

// The surface starts flat at 1000, node 11 on its bound 1000 (the other
// nodes' bound is far below), and an accumulation of 1e-4 per step would lift
// it by that much. Against the right-hand side of the whole surface that
// change is a relative residual of about 1e-7, under the linear tolerance
// 1e-6, so BiCGStab takes no step and every solve returns its starting
// values. Iteration 1 leaves node 11 on the bound and holds it; held, its
// reaction is minus its share of the accumulation, -1e-4 / 30, beyond the
// tolerance, so iteration 2 frees it; the free solve of iteration 3 leaves it
// exactly on the bound again. Resting there it is not held once more (to be
// freed by the same reaction in iteration 4, and so on until the iterations
// run out): the call settles in iteration 3.
TEST(Limits, AFreedNodeThatTheSolveLeavesOnItsBoundIsNotHeldAgain) {
    surfacemodel m(linesetup());
    configure(m, "stabilized", 10, 1e-8);
    listaddreal(*m.params, "Linear System Convergence Tolerance", 1e-6);
    listaddstring(*m.params, "Linear System Solver", "Iterative");
    listaddstring(*m.params, "Linear System Iterative Method", "BiCGStab");
    listaddstring(*m.params, "Linear System Preconditioning", "ILU0");
    listaddexpression(*m.material, "Min FreeSurf", "x > 0.95 ? 1000 : -1e6");
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", 1e-4);
    m.init();
    m.setsurface([](double, double) { return 1000.0; });
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) EXPECT_EQ(m.h(k), 1000.0) << "node " << k;
    EXPECT_EQ(m.r(lastnode), 0.0);
    EXPECT_EQ(lowercounts(m), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(m.texts("Converged after"), std::vector<std::string>{"Converged after         3 iterations"});
}

// Call 1 holds the surface at an upper bound 1; call 2 raises the lower
// bound to 1.5 above it. The held node then carries both flags and is held at
// the lower bound; the upper flag goes once the residual releases it.
TEST(Limits, ANodeWithBothFlagsIsHeldAtItsLowerBound) {
    surfacemodel m(linesetup());
    configure(m, "stabilized", 3);
    listaddreal(*m.material, "Max FreeSurf", 1.0);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", 2.0);
    m.init();
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) EXPECT_NEAR(m.h(k), 1.0, 1e-13);

    listaddreal(*m.material, "Min FreeSurf", 1.5);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", 0.0);
    listaddinteger(*m.params, "Nonlinear System Max Iterations", 2);
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) EXPECT_NEAR(m.h(k), 1.5, 1e-13);
    EXPECT_EQ(lowercounts(m), (std::vector<double>{0, 0, 0, 11, 11}));
    EXPECT_EQ(uppercounts(m), (std::vector<double>{11, 11, 11, 11, 0}));
}

struct carrycase {
    const char* name;
    bool meshchanged;    // the mesh reports a change between the calls
    double expected;     // surface after the second call
    double reaction;     // its residual at an inner node, (h - h_prev - a dt) / dt times the node's length 0.1
    double tolerance;    // of that residual: exact for a held solve, the linear tolerance for a free one
};
std::ostream& operator<<(std::ostream& out, const carrycase& c) { return out << c.name; }

class ActiveSetCarry : public ::testing::TestWithParam<carrycase> {};

// With one iteration per call a node solved below its bound is only
// activated; the next call holds it from its first iteration, unless a mesh
// change has cleared the active set. The residual of that only iteration is
// what the call exports at its held nodes: held at -0.5 from -1 under a = -1
// it is (0.5 + 1) times the node's length (half of it at the end nodes);
// solved free to -2 it is zero up to the linear tolerance.
TEST_P(ActiveSetCarry, FirstIterationOnlyActivates) {
    const carrycase& c = GetParam();
    surfacemodel m(linesetup());
    configure(m, "stabilized", 1);
    listaddreal(*m.material, "Min FreeSurf", -0.5);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -1.0);
    m.init();
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) EXPECT_NEAR(m.h(k), -1.0, 1e-13);
    EXPECT_EQ(lowercounts(m), std::vector<double>{11});

    if (c.meshchanged) m.model.mesh->changed = true;
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) EXPECT_NEAR(m.h(k), c.expected, 1e-13);
    EXPECT_EQ(m.texts("Memory allocations done").size(), c.meshchanged ? 2u : 1u);
    EXPECT_EQ(lowercounts(m).back(), 11.0);
    for (int k = 1; k <= lastnode; ++k) {
        const double length = k == 1 || k == lastnode ? 0.05 : 0.1;
        EXPECT_NEAR(m.r(k), c.reaction * length / 0.1, c.tolerance) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, ActiveSetCarry,
                         ::testing::Values(carrycase{"Kept", false, -0.5, 0.15, 1e-13},
                                           carrycase{"MeshChanged", true, -2.0, 0.0, 1e-9}),
                         [](const ::testing::TestParamInfo<carrycase>& info) { return std::string(info.param.name); });

// The bounds go to "FreeSurf Lower Limit" and "FreeSurf Upper Limit" where
// a section exports them: the bound at each node, NaN where none is given.
TEST(Limits, BoundsAreExportedBesideTheSurface) {
    surfacemodel m(linesetup());
    configure(m, "stabilized", 3);
    listaddstring(*m.params, "Exported Variable 2", "FreeSurf Lower Limit");
    listaddstring(*m.params, "Exported Variable 3", "FreeSurf Upper Limit");
    listaddtable(*m.material, "Min FreeSurf", "Coordinate 1", {0.4, 0.45}, {-10.0, -0.5});
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -1.0);
    m.init();
    m.step(1.0);
    variable_t* lower = variableget(m.model.mesh->variables, "FreeSurf Lower Limit");
    variable_t* upper = variableget(m.model.mesh->variables, "FreeSurf Upper Limit");
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    for (int k = 1; k <= lastnode; ++k) {
        EXPECT_EQ(lower->values(lower->perm(k)), k >= 6 ? -0.5 : -10.0) << k;
        EXPECT_TRUE(std::isnan(upper->values(upper->perm(k)))) << k;
    }
    listremove(*m.material, "Min FreeSurf");
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) EXPECT_TRUE(std::isnan(lower->values(lower->perm(k)))) << k;
}

// Without "Apply Dirichlet" the bounds are read but neither imposed nor
// tested, and the residual variable is left alone.
TEST(Limits, WithoutApplyDirichletBoundsAreIgnored) {
    surfacemodel m(linesetup());
    configure(m, "stabilized", 3);
    listremove(*m.params, "Apply Dirichlet");
    listaddreal(*m.material, "Min FreeSurf", -0.5);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -1.0);
    m.init();
    m.residual().values.fill(7.0);
    m.step(1.0);
    for (int k = 1; k <= lastnode; ++k) {
        EXPECT_NEAR(m.h(k), -1.0, 1e-13);
        EXPECT_EQ(m.r(k), 7.0);
    }
    EXPECT_TRUE(m.texts("Using Dirichlet method for limitation").empty());
    EXPECT_TRUE(m.texts("Number of").empty());
}

}  // namespace
