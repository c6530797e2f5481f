// Steady surface under a constant velocity and an accumulation rate a normal
// to the surface: u . grad h = a sqrt(1 + |grad h|^2). With the inflow value
// h = alpha x + beta y the solution is that plane, whose x-slope solves
//   u1 alpha + u2 beta = a sqrt(1 + alpha^2 + beta^2),
// a quadratic in alpha. The slope that scales the accumulation is taken from
// the current surface, so the nonlinear iteration converges to the plane.
#include <gtest/gtest.h>

#include <ostream>
#include <cmath>
#include <sstream>
#include <string>

#include "surfacemodel.h"

namespace {

using namespace skarveltest;

struct steadycase {
    const char* name;
    meshkind kind;
    const char* stabilization;
};
std::ostream& operator<<(std::ostream& out, const steadycase& c) { return out << c.name; }

// Positive root of (u1 alpha + u2 beta)^2 = a^2 (1 + alpha^2 + beta^2).
double steadyslope(double v1, double v2, double acc, double beta) {
    const double qa = v1 * v1 - acc * acc;
    const double qb = 2.0 * v1 * v2 * beta;
    const double qc = v2 * v2 * beta * beta - acc * acc * (1.0 + beta * beta);
    return (-qb + std::sqrt(qb * qb - 4.0 * qa * qc)) / (2.0 * qa);
}

class SteadyProfile : public ::testing::TestWithParam<steadycase> {};

TEST_P(SteadyProfile, ConvergesToThePlaneOfBalancedAccumulation) {
    const steadycase& c = GetParam();
    const bool threed = dimensionof(c.kind) == 3;
    const double v1 = 1.0, v2 = threed ? 0.5 : 0.0, acc = 0.5, beta = threed ? 0.2 : 0.0;
    const double alpha = steadyslope(v1, v2, acc, beta);
    if (!threed) {
        EXPECT_NEAR(alpha, 1.0 / std::sqrt(3.0), 1e-15);
    }

    surfacesetup setup;
    setup.kind = c.kind;
    setup.nx = setup.ny = 8;
    setup.transient = false;
    surfacemodel m(setup);
    listaddstring(*m.params, "Stabilization Method", c.stabilization);
    listaddinteger(*m.params, "Nonlinear System Max Iterations", 80);
    listaddreal(*m.params, "Nonlinear System Convergence Tolerance", 1e-13);
    listaddreal(*m.material, "Convection Velocity 1", v1);
    if (threed) listaddreal(*m.material, "Convection Velocity 2", v2);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", acc);
    std::ostringstream inflow;
    inflow.precision(17);
    inflow << alpha << "*x + " << beta << "*y";
    m.setinflow(inflow.str());
    m.init();
    m.steadycall();

    EXPECT_EQ(m.texts("Converged after").size(), 1u);
    EXPECT_LT(m.maxerror([&](double x, double y) { return alpha * x + beta * y; }), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, SteadyProfile,
                         ::testing::Values(steadycase{"LineUpwind", meshkind::line, "stabilized"},
                                           steadycase{"LineBubbles", meshkind::line, "bubbles"},
                                           steadycase{"QuadsUpwind", meshkind::planquads, "stabilized"},
                                           steadycase{"QuadsBubbles", meshkind::planquads, "bubbles"}),
                         [](const ::testing::TestParamInfo<steadycase>& info) { return std::string(info.param.name); });

}  // namespace
