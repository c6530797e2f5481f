// A manufactured solution on the unit square: the divergence-free velocity
//   u = sin(pi x) cos(pi y),  w = -cos(pi x) sin(pi y),
// the pressure p = cos(pi x) cos(pi y), and the body force that makes them
// solve -div(2 eta D(u)) + grad p = f (unit density) for a Newtonian and a
// regularised Glen viscosity. The velocity is prescribed on the bed and the
// sides, the exact traction (2 eta D - p I) n on the top. The nodal errors
// fall as h^2 for the velocity and at least as h^1.5 for the pressure, on
// quadrilaterals and on triangles (linear pressure on triangles: h^1.5).
#include <cmath>

#include "flowmodel.h"

using namespace flowtest;

namespace {

struct mmscase {
    const char* name;
    bool glen;
    bool triangles;
};

constexpr double critical = 0.5, glenn = 3.0, factor = 1.0;

double exact(int c, double x, double y) {
    if (c == 1) return std::sin(M_PI * x) * std::cos(M_PI * y);
    if (c == 2) return -std::cos(M_PI * x) * std::sin(M_PI * y);
    return std::cos(M_PI * x) * std::cos(M_PI * y);
}

// The stress 2 eta D(u) - p I of the exact solution.
void stress(bool glen, double x, double y, double s[2][2]) {
    const double c = std::cos(M_PI * x) * std::cos(M_PI * y);
    const double d11 = M_PI * c, d22 = -M_PI * c, d12 = 0.0;
    double eta = 1.0;
    if (glen) {
        const double e2 = 0.5 * (d11 * d11 + d22 * d22 + 2.0 * d12 * d12) + critical * critical;
        eta = 0.5 * factor * std::pow(2.0 * std::sqrt(e2), (1.0 - glenn) / glenn);
    }
    const double p = exact(3, x, y);
    s[0][0] = 2.0 * eta * d11 - p;
    s[1][1] = 2.0 * eta * d22 - p;
    s[0][1] = s[1][0] = 2.0 * eta * d12;
}

// f = -div(sigma), by central differences of the closed-form stress.
double bodyforce(bool glen, int c, double x, double y) {
    const double h = 1e-5;
    double sxp[2][2], sxm[2][2], syp[2][2], sym[2][2];
    stress(glen, x + h, y, sxp);
    stress(glen, x - h, y, sxm);
    stress(glen, x, y + h, syp);
    stress(glen, x, y - h, sym);
    const int i = c - 1;
    return -((sxp[i][0] - sxm[i][0]) + (syp[i][1] - sym[i][1])) / (2.0 * h);
}

variable_t* nodefield(flowmodel& f, const char* name, const std::function<double(double, double)>& v) {
    variable_t* var = addvariable(*f.model.mesh, name);
    for (int k = 1; k <= f.model.mesh->numberofnodes; ++k)
        var->values(var->perm(k)) = v(coordinate(f, k, 1), coordinate(f, k, 2));
    return var;
}

// Root mean square nodal errors of velocity and pressure on an n x n mesh.
std::pair<double, double> errors(const mmscase& c, int n) {
    auto f = makeflowmodel(makerectanglemesh(n, n, 0.0, 1.0, 0.0, 1.0, c.triangles), 2);
    listaddreal(*f->material, "Density", 1.0);
    if (c.glen) {
        listaddreal(*f->material, "Viscosity", factor);
        listaddreal(*f->material, "Glen Exponent", glenn);
        listaddreal(*f->material, "Critical Strain Rate", critical);
    } else {
        listaddstring(*f->material, "Viscosity Model", "Newtonian");
        listaddreal(*f->material, "Viscosity", 1.0);
    }
    for (int a = 1; a <= 2; ++a) {
        const std::string s = std::to_string(a);
        nodefield(*f, ("Force" + s).c_str(), [&](double x, double y) { return bodyforce(c.glen, a, x, y); });
        nodefield(*f, ("Exact" + s).c_str(), [&](double x, double y) { return exact(a, x, y); });
        nodefield(*f, ("Traction" + s).c_str(), [&](double x, double y) {
            double st[2][2];
            stress(c.glen, x, y, st);
            return st[a - 1][1];  // sigma n, n = (0, 1) on the top
        });
        listaddexpression(*f->bodyforce, "Flow BodyForce " + s, "Force" + s);
    }
    valuelist_t* walls = addboundarycondition(f->model, 1, {1, 2, 4});
    listaddexpression(*walls, "Velocity 1", "Exact1");
    listaddexpression(*walls, "Velocity 2", "Exact2");
    valuelist_t* top = addboundarycondition(f->model, 2, {3});
    listaddexpression(*top, "Surface Traction 1", "Traction1");
    listaddexpression(*top, "Surface Traction 2", "Traction2");
    listaddreal(*f->params, "Nonlinear System Convergence Tolerance", 1e-8);
    listaddinteger(*f->params, "Nonlinear System Newton After Iterations", 1);
    start(*f);
    run(*f);
    double eu = 0.0, ep = 0.0;
    const int nodes = f->model.mesh->numberofnodes;
    for (int k = 1; k <= nodes; ++k) {
        const double x = coordinate(*f, k, 1), y = coordinate(*f, k, 2);
        for (int a = 1; a <= 2; ++a) eu += std::pow(value(*f, k, a) - exact(a, x, y), 2);
        ep += std::pow(value(*f, k, 3) - exact(3, x, y), 2);
    }
    return {std::sqrt(eu / (2.0 * nodes)), std::sqrt(ep / nodes)};
}

class Manufactured : public ::testing::TestWithParam<mmscase> {};

}  // namespace

TEST_P(Manufactured, ObservedOrders) {
    const mmscase c = GetParam();
    // The power law reaches its asymptotic order from 24 cells on.
    const int base = c.glen ? 12 : 8;
    const auto coarse = errors(c, base), medium = errors(c, 2 * base), fine = errors(c, 4 * base);
    const double ou1 = std::log2(coarse.first / medium.first), ou2 = std::log2(medium.first / fine.first);
    const double op1 = std::log2(coarse.second / medium.second), op2 = std::log2(medium.second / fine.second);
    RecordProperty("velocity_order", std::to_string(ou2));
    RecordProperty("pressure_order", std::to_string(op2));
    std::printf("%s: velocity errors %.3e %.3e %.3e (orders %.2f %.2f), pressure %.3e %.3e %.3e (orders %.2f %.2f)\n",
                c.name, coarse.first, medium.first, fine.first, ou1, ou2, coarse.second, medium.second, fine.second,
                op1, op2);
    EXPECT_GT(ou2, 1.8);
    EXPECT_GT(op2, 1.4);
    EXPECT_LT(fine.first, 5e-3);
}

INSTANTIATE_TEST_SUITE_P(Cases, Manufactured,
                         ::testing::Values(mmscase{"NewtonianQuadrilaterals", false, false},
                                           mmscase{"NewtonianTriangles", false, true},
                                           mmscase{"GlenQuadrilaterals", true, false},
                                           mmscase{"GlenTriangles", true, true}),
                         [](const ::testing::TestParamInfo<mmscase>& i) { return std::string(i.param.name); });
