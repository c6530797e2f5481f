// Direct solves over a whole run: the free surface's sparse LU keeps one
// symbolic analysis for the run and factorises again only when the entries
// of its system change. Under a constant convection velocity and no bound
// the system of an implicit Euler step, M/dt plus the upwinded advection, is
// the same bit for bit as long as the step size is; only its right-hand
// side (the previous surface) changes from step to step.
#include <string>

#include <gtest/gtest.h>

#include "execute.h"
#include "linearsolve.h"
#include "massbudget.h"
#include "modelfixture.h"

namespace {

struct factorisationcase_t {
    const char* name;
    const char* method;     // "Linear System Direct Method"
    const char* sizes;      // "Timestep Sizes"
    const char* intervals;  // "Timestep Intervals"
    int numeric;            // factorisations expected: one per distinct step size
};

std::string surfacemodel(const factorisationcase_t& c) {
    return std::string(R"([simulation]
"Coordinate System" = "Cartesian 2D"
"Simulation Type" = "Transient"
"Timestep Sizes" = )") + c.sizes + R"(
"Timestep Intervals" = )" + c.intervals + R"(

[mesh]
kind = "flowline"
x = [0.0, 1000.0]
divisions = 10

[[body]]
"Equation" = 1
"Material" = 1
"Body Force" = 1
"Initial Condition" = 1

[[equation]]
"Active Solvers" = [1]
"Convection" = "constant"

[[material]]
"Convection Velocity 1" = 5.0
"Convection Velocity 2" = 0.0

[[body_force]]
"FreeSurfAccumulation" = 1.0

[[initial_condition]]
"FreeSurf" = { expression = "100 + 0.01*x" }

[[solver]]
procedure = ["Skarvel", "Skarvel"]
"Variable" = "FreeSurf"
"Exported Variable 1" = "FreeSurf Residual"
"Linear System Solver" = "Direct"
"Linear System Direct Method" = ")" + c.method + R"("
"Linear System Convergence Tolerance" = 1.0e-12
"Nonlinear System Max Iterations" = 20
"Nonlinear System Convergence Tolerance" = 1.0e-10
"Apply Dirichlet" = true
"Stabilization Method" = "stabilized"

[output]
vtu = false
)";
}

class DirectFactorisation : public testing::TestWithParam<factorisationcase_t> {};

}  // namespace

TEST_P(DirectFactorisation, OneAnalysisPerRunOneFactorisationPerStepSize) {
    const factorisationcase_t& c = GetParam();
    quarntest::ranmodel_t r = quarntest::runmodeltext(std::string("factorisations-") + c.name, surfacemodel(c));
    const auto surfaces = quarn::command::freesurfacesolvers(*r.run);
    ASSERT_EQ(surfaces.size(), 1u);
    quarn::solver_t& solver = *surfaces.front()->solver;
    ASSERT_NE(solver.matrix, nullptr);
    const quarn::factorisationcounts_t counts = quarn::factorisationcounts(*solver.matrix);
    EXPECT_EQ(counts.symbolic, 1);
    EXPECT_EQ(counts.numeric, c.numeric);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DirectFactorisation,
    testing::Values(factorisationcase_t{"umfpack_one_size", "UMFPACK", "[2.0]", "[4]", 1},
                    factorisationcase_t{"umfpack_two_sizes", "UMFPACK", "[2.0, 0.5]", "[2, 3]", 2},
                    factorisationcase_t{"sparselu_two_sizes", "SparseLU", "[2.0, 0.5]", "[2, 3]", 2}),
    [](const testing::TestParamInfo<factorisationcase_t>& info) { return std::string(info.param.name); });
