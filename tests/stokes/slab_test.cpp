// The parallel-sided slab: ice of thickness H on a bed inclined at alpha
// (gravity tilted in a flat, periodic mesh), sliding with u_b = rho g H
// sin(alpha) / beta or frozen to the bed (u_b = 0). Glen's law gives
//
//   u(z) = u_b + 2 (rho g sin(alpha))^n / (n+1) A [H^(n+1) - (H - z)^(n+1)]
//
// for a uniform rate factor A, and in general
//
//   u(z) = u_b + int_0^z 2 A(z') (rho g sin(alpha) (H - z'))^n dz',
//
// w = 0 and a hydrostatic pressure p = rho g cos(alpha) (H - z). Cases in 2D
// and 3D, n = 1 (Newtonian) and n = 3, no slip and linear sliding, and the
// viscosity from getViscosityFactor over a temperature field.
#include <cmath>

#include "flowmodel.h"

using namespace flowtest;

namespace {

constexpr double H = 1000.0, rho = 910.0, g = 9.81;
const double alpha = 0.5 * M_PI / 180.0;
constexpr double A3 = 1e-16;  // Pa^-3 a^-1
constexpr double eta1 = 1e6;  // Pa a
constexpr double beta = 1e3;  // Pa a / m

// The two-regime Arrhenius law of the viscosity factor's material keywords:
// continuous at the limit temperature -10 C.
constexpr double R = 8.314, Q1 = 60e3, Q2 = 139e3, A1 = 2.2e-4, Tpm = 273.15;
double rateA2() { return A1 * std::exp((Q2 - Q1) / (R * (-10.0 + 273.16))); }
double arrhenius(double T) {
    const double theta = std::min(T - Tpm, 0.0);
    return theta < -10.0 ? A1 * std::exp(-Q1 / (R * (theta + 273.16))) : rateA2() * std::exp(-Q2 / (R * (theta + 273.16)));
}
double temperature(double z) { return 268.0 + (253.0 - 268.0) * z / H; }

enum class rheology { newtonian, glen, varnholt };

struct slabcase {
    const char* name;
    int dim;
    rheology law;
    bool sliding;
    bool iterative = false;  // the field-split Krylov solver instead of the direct one
};

double slope() { return rho * g * std::sin(alpha); }

// Closed form at height z (Simpson's rule for a varying rate factor).
double exactu(const slabcase& c, double z) {
    const double ub = c.sliding ? slope() * H / beta : 0.0;
    if (c.law == rheology::newtonian) return ub + slope() / (2.0 * eta1) * (H * H - (H - z) * (H - z));
    if (c.law == rheology::glen) return ub + 2.0 * A3 * std::pow(slope(), 3) / 4.0 * (std::pow(H, 4) - std::pow(H - z, 4));
    const int steps = 2000;
    const double h = z / steps;
    double s = 0.0;
    for (int i = 0; i <= steps; ++i) {
        const double zi = i * h;
        const double f = 2.0 * arrhenius(temperature(zi)) * std::pow(slope() * (H - zi), 3);
        s += f * (i == 0 || i == steps ? 1.0 : (i % 2 ? 4.0 : 2.0));
    }
    return ub + s * h / 3.0;
}

std::unique_ptr<flowmodel> slab(const slabcase& c, int layers) {
    mesh_t mesh = c.dim == 2 ? makerectanglemesh(3, layers, 0.0, 3000.0, 0.0, H)
                             : makeboxmesh(2, 2, layers, 0.0, 2000.0, 0.0, 2000.0, 0.0, H);
    auto f = makeflowmodel(std::move(mesh), c.dim);
    listaddreal(*f->material, "Density", rho);
    switch (c.law) {
        case rheology::newtonian:
            listaddstring(*f->material, "Viscosity Model", "Newtonian");
            listaddreal(*f->material, "Viscosity", eta1);
            break;
        case rheology::glen: listaddreal(*f->material, "Viscosity", 2.0 * std::pow(2.0 * A3, -1.0 / 3.0)); break;
        case rheology::varnholt: {
            variable_t* T = addvariable(*f->model.mesh, "Temperature");
            for (int k = 1; k <= f->model.mesh->numberofnodes; ++k)
                T->values(T->perm(k)) = temperature(coordinate(*f, k, c.dim));
            listaddprocedure(*f->material, "Viscosity", binduserfunction("Varnholt", "getViscosityFactor"), "Temperature");
            listaddrealarray(*f->material, "Activation Energies", 2, 1, {Q1, Q2});
            listaddrealarray(*f->material, "Arrhenius Factors", 2, 1, {A1, rateA2()});
            listaddstring(*f->material, "Temperature Name", "Temperature");
            listaddreal(*f->material, "Temperature Upper Limit", Tpm);
            break;
        }
    }
    listaddreal(*f->bodyforce, "Flow BodyForce 1", g * std::sin(alpha));
    listaddreal(*f->bodyforce, "Flow BodyForce " + std::to_string(c.dim), -g * std::cos(alpha));
    // Bed, and the periodic pairs of the sides.
    valuelist_t* bed = addboundarycondition(f->model, 1, {1});
    if (c.sliding) {
        listaddlogical(*bed, "Normal-Tangential Velocity", true);
        listaddreal(*bed, "Slip Coefficient", beta);
    } else {
        for (int a = 1; a <= c.dim; ++a) listaddreal(*bed, "Velocity " + std::to_string(a), 0.0);
    }
    if (c.dim == 2) {
        listaddinteger(*addboundarycondition(f->model, 2, {2}), "Periodic BC", 4);
    } else {
        listaddinteger(*addboundarycondition(f->model, 2, {4}), "Periodic BC", 3);
        listaddinteger(*addboundarycondition(f->model, 3, {6}), "Periodic BC", 5);
    }
    if (c.iterative) {
        listaddstring(*f->params, "Linear System Solver", "Iterative");
        listaddreal(*f->params, "Linear System Convergence Tolerance", 1e-12);
    }
    listaddreal(*f->params, "Nonlinear System Convergence Tolerance", 1e-9);
    listaddinteger(*f->params, "Nonlinear System Max Iterations", 100);
    start(*f);
    return f;
}

class Slab : public ::testing::TestWithParam<slabcase> {};

}  // namespace

TEST_P(Slab, VelocityProfileAndHydrostaticPressure) {
    const slabcase c = GetParam();
    auto f = slab(c, 16);
    run(*f);
    const double us = exactu(c, H);
    // Linear elements are exact at the nodes for the quadratic Newtonian
    // profile; the power law's quartic profile is resolved to O(h^2), and
    // the rate factor of a temperature field is interpolated between nodes.
    const double tolerance = c.law == rheology::newtonian ? 1e-7 : c.law == rheology::glen ? 5e-3 : 1.5e-2;
    double worst = 0.0;
    for (int k = 1; k <= f->model.mesh->numberofnodes; ++k) {
        const double z = coordinate(*f, k, c.dim);
        worst = std::max(worst, std::abs(value(*f, k, 1) - exactu(c, z)) / us);
        for (int a = 2; a <= c.dim; ++a) EXPECT_NEAR(value(*f, k, a), 0.0, 1e-6 * us) << "node " << k;
        EXPECT_NEAR(value(*f, k, c.dim + 1), rho * g * std::cos(alpha) * (H - z), 1e-6 * rho * g * H) << "node " << k;
    }
    EXPECT_LT(worst, tolerance) << "surface velocity " << us;
}

INSTANTIATE_TEST_SUITE_P(Cases, Slab,
                         ::testing::Values(slabcase{"Newtonian2D", 2, rheology::newtonian, false},
                                           slabcase{"NewtonianSliding2D", 2, rheology::newtonian, true},
                                           slabcase{"Glen2D", 2, rheology::glen, false},
                                           slabcase{"GlenSliding2D", 2, rheology::glen, true},
                                           slabcase{"ViscosityFactor2D", 2, rheology::varnholt, false},
                                           slabcase{"Newtonian3D", 3, rheology::newtonian, false},
                                           slabcase{"GlenSliding3D", 3, rheology::glen, true},
                                           slabcase{"Glen3D", 3, rheology::glen, false},
                                           slabcase{"ViscosityFactorSliding3D", 3, rheology::varnholt, true},
                                           slabcase{"NewtonianIterative3D", 3, rheology::newtonian, false, true},
                                           slabcase{"GlenSlidingIterative2D", 2, rheology::glen, true, true}),
                         [](const ::testing::TestParamInfo<slabcase>& i) { return std::string(i.param.name); });
