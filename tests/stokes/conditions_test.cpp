// Boundary conditions and nonlinear iteration of the Stokes solver: no flow
// through a curved sliding bed, periodic images, tractions and an external
// pressure against hand values, Picard and Newton reaching one solution, and
// bad inputs ending the run with a clear message.
#include <cmath>

#include "flowmodel.h"
#include "solverutils.h"
#include "stokes/stokes.h"

using namespace flowtest;

namespace {

constexpr double L = 4000.0, H = 500.0, rho = 910.0, g = 9.81;
const double alpha = 2.0 * M_PI / 180.0;

double bed(double x) { return 100.0 * std::sin(2.0 * M_PI * x / L); }

// A section over a sinusoidal bed, periodic in x, gravity tilted by alpha,
// Glen's law; the bed condition is left to the caller.
std::unique_ptr<flowmodel> section(int nx, int nz) {
    mesh_t mesh = makerectanglemesh(nx, nz, 0.0, L, 0.0, 1.0);
    followbedandsurface(mesh, 0.0, 1.0, [](double x, double) { return bed(x); }, [](double, double) { return H; });
    auto f = makeflowmodel(std::move(mesh), 2);
    listaddreal(*f->material, "Density", rho);
    listaddreal(*f->material, "Viscosity", 2.0 * std::pow(2.0 * 1e-16, -1.0 / 3.0));
    listaddreal(*f->bodyforce, "Flow BodyForce 1", g * std::sin(alpha));
    listaddreal(*f->bodyforce, "Flow BodyForce 2", -g * std::cos(alpha));
    listaddinteger(*addboundarycondition(f->model, 2, {2}), "Periodic BC", 4);
    return f;
}

int nodeat(const flowmodel& f, double x, double y) {
    for (int k = 1; k <= f.model.mesh->numberofnodes; ++k)
        if (std::abs(coordinate(f, k, 1) - x) < 1e-6 && std::abs(coordinate(f, k, 2) - y) < 1e-6) return k;
    return 0;
}

}  // namespace

// No penetration on the host's averaged normals of a curved bed, with
// linear friction: u.n = 0 at every bed node to rounding, the basal flow
// itself of the order of the surface speed.
TEST(StokesConditions, NoFlowThroughACurvedSlidingBed) {
    auto f = section(24, 6);
    valuelist_t* b = addboundarycondition(f->model, 1, {1});
    listaddlogical(*b, "Normal-Tangential Velocity", true);
    listaddreal(*b, "Slip Coefficient 1", 1e3);
    start(*f);
    run(*f);
    int bn = 0;
    vec<int> reorder;
    mat<double> normals, t1, t2;
    checknormaltangentialboundary(f->model, "Normal-Tangential Velocity", bn, reorder, normals, t1, t2, 2);
    averageboundarynormals(f->model, "Normal-Tangential Velocity", bn, reorder, normals, t1, t2, 2);
    ASSERT_EQ(bn, 25);
    double fastest = 0.0, basal = 0.0;
    for (int k = 1; k <= f->model.mesh->numberofnodes; ++k) fastest = std::max(fastest, std::abs(value(*f, k, 1)));
    for (int k = 1; k <= reorder.size(); ++k) {
        const int j = reorder(k);
        if (j < 1) continue;
        const double un = value(*f, k, 1) * normals(j, 1) + value(*f, k, 2) * normals(j, 2);
        const double ut = value(*f, k, 1) * t1(j, 1) + value(*f, k, 2) * t1(j, 2);
        EXPECT_NEAR(un, 0.0, 1e-9 * fastest) << "bed node " << k;
        basal = std::max(basal, std::abs(ut));
    }
    EXPECT_GT(basal, 0.1 * fastest);
}

// Periodic images share their unknowns: every node of the right side has
// the velocity and pressure of its image on the left, over a bed whose
// slope differs at the two ends of each layer's element row.
TEST(StokesConditions, PeriodicSidesRepeatEachOther) {
    auto f = section(16, 5);
    valuelist_t* b = addboundarycondition(f->model, 1, {1});
    listaddreal(*b, "Velocity 1", 0.0);
    listaddreal(*b, "Velocity 2", 0.0);
    start(*f);
    run(*f);
    int pairs = 0;
    for (int k = 1; k <= f->model.mesh->numberofnodes; ++k) {
        if (std::abs(coordinate(*f, k, 1)) > 1e-9) continue;
        const int image = nodeat(*f, L, coordinate(*f, k, 2));
        ASSERT_GT(image, 0);
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(value(*f, k, c), value(*f, image, c)) << "node " << k;
        ++pairs;
    }
    EXPECT_EQ(pairs, 6);
    EXPECT_GT(value(*f, nodeat(*f, 0.0, H), 1), 1.0);
}

// A Newtonian layer without gravity under a shear traction tau and an
// external pressure P on its top, over a bed held still: simple shear,
// u = tau z / eta, w = 0, p = P everywhere; the effective viscosity is eta.
TEST(StokesConditions, TractionAndExternalPressureByHand) {
    const double eta = 2e5, tau = 5e4, P = 3e6, depth = 200.0;
    auto f = makeflowmodel(makerectanglemesh(2, 4, 0.0, 100.0, 0.0, depth), 2);
    listaddreal(*f->material, "Density", rho);
    listaddstring(*f->material, "Viscosity Model", "Newtonian");
    listaddreal(*f->material, "Viscosity", eta);
    listaddreal(*f->bodyforce, "Flow BodyForce 1", 0.0);
    listaddreal(*f->bodyforce, "Flow BodyForce 2", 0.0);
    valuelist_t* b = addboundarycondition(f->model, 1, {1});
    listaddreal(*b, "Velocity 1", 0.0);
    listaddreal(*b, "Velocity 2", 0.0);
    listaddinteger(*addboundarycondition(f->model, 2, {2}), "Periodic BC", 4);
    valuelist_t* top = addboundarycondition(f->model, 3, {3});
    listaddreal(*top, "Surface Traction 1", tau);
    listaddreal(*top, "External Pressure", P);
    start(*f);
    run(*f);
    variable_t* visc = variableget(f->model.mesh->variables, "Effective Viscosity");
    ASSERT_NE(visc, nullptr);
    for (int k = 1; k <= f->model.mesh->numberofnodes; ++k) {
        const double z = coordinate(*f, k, 2);
        EXPECT_NEAR(value(*f, k, 1), tau * z / eta, 1e-9 * tau * depth / eta) << "node " << k;
        EXPECT_NEAR(value(*f, k, 2), 0.0, 1e-9 * tau * depth / eta);
        EXPECT_NEAR(value(*f, k, 3), P, 1e-9 * P);
        EXPECT_NEAR(visc->values(visc->perm(k)), eta, 1e-9 * eta);
    }
}

// Picard's method alone and Picard followed by Newton's reach the same
// velocity; Newton's takes fewer iterations.
TEST(StokesConditions, PicardAndNewtonAgree) {
    std::vector<double> solutions[2];
    std::size_t iterations[2];
    for (int method = 0; method < 2; ++method) {
        auto f = section(12, 5);
        valuelist_t* b = addboundarycondition(f->model, 1, {1});
        listaddreal(*b, "Velocity 1", 0.0);
        listaddreal(*b, "Velocity 2", 0.0);
        listaddinteger(*f->params, "Nonlinear System Max Iterations", 200);
        listaddreal(*f->params, "Nonlinear System Convergence Tolerance", 1e-10);
        if (method == 0) {
            listaddreal(*f->params, "Nonlinear System Newton After Tolerance", 0.0);
        } else {
            listaddinteger(*f->params, "Nonlinear System Newton After Iterations", 5);
        }
        start(*f);
        run(*f);
        const auto& stats = quarn::solvers::stokes::laststatistics(*f->solver);
        ASSERT_TRUE(stats.converged);
        iterations[method] = stats.iterations.size();
        for (const auto& it : stats.iterations) EXPECT_EQ(it.newton, method == 1 && &it - &stats.iterations[0] >= 5);
        solutions[method].assign(flow(*f).values.d.begin(), flow(*f).values.d.end());
    }
    double scale = 0.0;
    for (std::size_t k = 0; k < solutions[0].size(); k += 3) scale = std::max(scale, std::abs(solutions[0][k]));
    for (std::size_t k = 0; k < solutions[0].size(); ++k) {
        if (k % 3 == 2) continue;
        EXPECT_NEAR(solutions[0][k], solutions[1][k], 1e-6 * scale) << "unknown " << k;
    }
    EXPECT_LT(iterations[1] + 5, iterations[0]);
}

namespace {

struct badcase {
    const char* name;
    std::function<void(flowmodel&)> spoil;
    const char* says;
};

class BadInput : public ::testing::TestWithParam<badcase> {};

}  // namespace

TEST_P(BadInput, EndsTheRunWithAClearMessage) {
    const badcase c = GetParam();
    auto f = section(4, 2);
    valuelist_t* b = addboundarycondition(f->model, 1, {1});
    listaddlogical(*b, "Normal-Tangential Velocity", true);
    listaddreal(*b, "Slip Coefficient", 1e3);
    c.spoil(*f);
    start(*f);
    const std::string text = fatalof(*f);
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        badcase{"NegativeViscosity", [](flowmodel& f) { listaddreal(*f.material, "Viscosity", -1.0); },
                "The >Viscosity< must be positive"},
        badcase{"ViscosityNotANumber", [](flowmodel& f) { listaddreal(*f.material, "Viscosity", std::nan("")); },
                "The >Viscosity< must be positive"},
        badcase{"ZeroGlenExponent", [](flowmodel& f) { listaddreal(*f.material, "Glen Exponent", 0.0); },
                "The >Glen Exponent< must be positive"},
        badcase{"NegativeGlenExponent", [](flowmodel& f) { listaddreal(*f.material, "Glen Exponent", -3.0); },
                "The >Glen Exponent< must be positive"},
        badcase{"NoDensity", [](flowmodel& f) { listremove(*f.material, "Density"); }, "No >Density<"},
        badcase{"FlowLayout", [](flowmodel& f) { listaddinteger(*f.params, "Variable DOFs", 2); },
                "needs 3 components"},
        badcase{"VelocityAndSlip",
                [](flowmodel& f) { listaddreal(*f.model.boundaryconditions(1).values, "Velocity 2", 0.0); },
                "has both >Velocity 2< and a slip coefficient"},
        badcase{"SlipWithoutFrame",
                [](flowmodel& f) { listaddlogical(*f.model.boundaryconditions(1).values, "Normal-Tangential Velocity", false); },
                "needs >Normal-Tangential Velocity<"},
        badcase{"UnknownViscosityModel",
                [](flowmodel& f) { listaddstring(*f.material, "Viscosity Model", "Bingham"); },
                "Unknown >Viscosity Model<"},
        badcase{"DivergingSolve",
                [](flowmodel& f) {
                    listaddstring(*f.params, "Linear System Solver", "Iterative");
                    listaddinteger(*f.params, "Linear System Max Iterations", 2);
                },
                "The linear solve did not converge"},
        badcase{"NotConverged",
                [](flowmodel& f) { listaddinteger(*f.params, "Nonlinear System Max Iterations", 2); },
                "Did not converge in"},
        badcase{"PeriodicWithoutImages",
                [](flowmodel& f) { listaddinteger(*addboundarycondition(f.model, 3, {3}), "Periodic BC", 1); },
                ">Periodic BC<"}),
    [](const ::testing::TestParamInfo<badcase>& i) { return std::string(i.param.name); });
