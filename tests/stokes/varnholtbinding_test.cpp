// The Stokes solver's boundary keywords bound to Varnholt's entry points, in
// a real vertical-section run through the loader:
//
// - a parallel-sided slab of thickness H on a bed inclined at alpha (gravity
//   tilted in a flat mesh), frozen to the bed, whose two lateral ends (inflow
//   and outflow, H apart) carry the shallow-ice traction sigma n instead of
//   being periodic. With the ice weight per unit depth rho g cos(alpha) equal to Varnholt's 918 * 9.81 Pa/m
//   and the surface gradient field ds/dx = -tan(alpha), the shallow-ice
//   stress (p = -rho g cos(alpha) d on the diagonal, tau_xz = rho g sin(alpha)
//   d) is the exact stress of the slab, so the interior must follow
//
//     u(z) = 2 A (rho g sin(alpha))^n [H^(n+1) - (H - z)^(n+1)] / (n+1)
//
//   (Newtonian: u = rho g sin(alpha) / (2 eta) [H^2 - (H - z)^2]), w = 0,
//   p = rho g cos(alpha) (H - z). The traction comes either from
//   getSIAstress's variable ("Surface Traction 1, 2") or per node from
//   invStressSIA / stressSIA (the shear part on the inflow / outflow end)
//   with the overburden as "External Pressure";
// - a periodic sliding slab whose "Slip Coefficient" is basalSlip, so that
//   u_b = rho g H sin(alpha) / beta with beta = beta_t exp(-theta c) kept
//   between beta_t and the maximum, worked out by hand below.
#include <cmath>
#include <cstdio>

#include "flowmodel.h"

using namespace flowtest;

namespace {

constexpr double H = 1000.0, L = 3000.0, g = 9.81;
const double alpha = 0.5 * M_PI / 180.0;
constexpr double siaweight = 918.0 * 9.81;  // Pa/m, the ice weight per depth of the shallow-ice stress
constexpr double A3 = 1e-16;                // Pa^-3 a^-1
constexpr double eta1 = 1e6;                // Pa a

// getSIAstress's variable, the node functions, or (for reference) the
// closed-form traction as expressions.
enum class tractionsource { siasolver, nodefunctions, exact };

struct tractioncase {
    const char* name;
    tractionsource source;
    bool glen;
};

double density() { return siaweight / (g * std::cos(alpha)); }
double drivingstress() { return density() * g * std::sin(alpha); }  // per unit depth, Pa/m

double slabu(bool glen, double z) {
    if (!glen) return drivingstress() / (2.0 * eta1) * (H * H - (H - z) * (H - z));
    return 2.0 * A3 * std::pow(drivingstress(), 3) / 4.0 * (std::pow(H, 4) - std::pow(H - z, 4));
}

void setrheology(flowmodel& f, bool glen) {
    if (glen) {
        listaddreal(*f.material, "Viscosity", 2.0 * std::pow(2.0 * A3, -1.0 / 3.0));
    } else {
        listaddstring(*f.material, "Viscosity Model", "Newtonian");
        listaddreal(*f.material, "Viscosity", eta1);
    }
}

void tiltedgravity(flowmodel& f) {
    listaddreal(*f.bodyforce, "Flow BodyForce 1", g * std::sin(alpha));
    listaddreal(*f.bodyforce, "Flow BodyForce 2", -g * std::cos(alpha));
}

void tightiteration(flowmodel& f) {
    listaddreal(*f.params, "Nonlinear System Convergence Tolerance", 1e-9);
    listaddinteger(*f.params, "Nonlinear System Max Iterations", 100);
}

variable_t* nodefield(flowmodel& f, const std::string& name, const std::function<double(double)>& ofz) {
    variable_t* v = addvariable(*f.model.mesh, name);
    for (int k = 1; k <= f.model.mesh->numberofnodes; ++k) v->values(v->perm(k)) = ofz(coordinate(f, k, 2));
    return v;
}

std::string fmt(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

struct laterallyloaded {
    std::unique_ptr<flowmodel> flow;
    solver_t* sia = nullptr;
    valuelist_t* ends[2] = {nullptr, nullptr};
};

// An H x H section of the slab in divisions x divisions squares. Boundaries:
// 1 bed, 2 outflow end (x = H), 3 surface, 4 inflow end (x = 0).
laterallyloaded laterallyloadedslab(const tractioncase& c, int divisions) {
    laterallyloaded s;
    s.flow = makeflowmodel(makerectanglemesh(divisions, divisions, 0.0, H, 0.0, H), 2);
    flowmodel& f = *s.flow;
    listaddreal(*f.material, "Density", density());
    setrheology(f, c.glen);
    tiltedgravity(f);
    nodefield(f, "Depth", [](double z) { return H - z; });
    nodefield(f, "FreeSurfGrad1", [](double) { return -std::tan(alpha); });
    valuelist_t* bed = addboundarycondition(f.model, 1, {1});
    listaddreal(*bed, "Velocity 1", 0.0);
    listaddreal(*bed, "Velocity 2", 0.0);
    valuelist_t* outflow = addboundarycondition(f.model, 2, {2});
    valuelist_t* inflow = addboundarycondition(f.model, 3, {4});
    s.ends[0] = inflow;
    s.ends[1] = outflow;
    if (c.source == tractionsource::siasolver) {
        s.sia = &addsolver(f.model, "getSIAstress", bindusersolver("Varnholt", "getSIAstress"));
        listaddstring(*s.sia->values, "Variable", "SIA Stress");
        listaddinteger(*s.sia->values, "Variable DOFs", 2);
        listaddrealarray(*addequation(f.model, 1), "Active Solvers", 1, 2, {1.0, 2.0});
        for (valuelist_t* end : {inflow, outflow}) {
            listaddlogical(*end, "Calc SIA", true);
            listaddexpression(*end, "Surface Traction 1", "SIA_Stress_1");
            listaddexpression(*end, "Surface Traction 2", "SIA_Stress_2");
        }
    } else if (c.source == tractionsource::exact) {
        const std::string w = fmt(siaweight), t = fmt(siaweight * std::tan(alpha)), h = fmt(H);
        listaddexpression(*inflow, "Surface Traction 1", w + "*(" + h + "-y)");
        listaddexpression(*inflow, "Surface Traction 2", "-" + t + "*(" + h + "-y)");
        listaddexpression(*outflow, "Surface Traction 1", "-" + w + "*(" + h + "-y)");
        listaddexpression(*outflow, "Surface Traction 2", t + "*(" + h + "-y)");
    } else {
        // sigma n on the inflow end (n = (-1, 0)) is (rho g d, -tau_xz), on
        // the outflow end (-rho g d, tau_xz), tau_xz = stressSIA.
        for (valuelist_t* end : {inflow, outflow})
            listaddtable(*end, "External Pressure", "Depth", {0.0, H}, {0.0, siaweight * H});
        listaddprocedure(*inflow, "Surface Traction 2", binduserfunction("Varnholt", "invStressSIA"), "FreeSurfGrad1");
        listaddprocedure(*outflow, "Surface Traction 2", binduserfunction("Varnholt", "stressSIA"), "FreeSurfGrad1");
    }
    tightiteration(f);
    start(f);
    if (s.sia) initsolver(f.model, *s.sia);
    return s;
}

class LateralSiaTraction : public ::testing::TestWithParam<tractioncase> {};

// The basal slip law by hand: beta_t exp(-theta c) with theta <= 0, kept
// between beta_t and the maximum.
struct slipcase {
    const char* name;
    double theta;      // homologous temperature of the basal ice, K
    double thermal;    // "Thermal Coefficient", 1/K
    double temperate;  // "Temperate Slip Coefficient", Pa a/m
    double maximum;    // "Max Slip Coefficient", Pa a/m
    double beta;       // the coefficient basalSlip must give, worked out by hand
};

constexpr double rho = 910.0;

std::unique_ptr<flowmodel> slidingslab(const slipcase& c, int layers) {
    auto f = makeflowmodel(makerectanglemesh(3, layers, 0.0, L, 0.0, H), 2);
    listaddreal(*f->material, "Density", rho);
    setrheology(*f, false);
    listaddstring(*f->material, "Temperature Name", "Temperature");
    tiltedgravity(*f);
    nodefield(*f, "Temperature", [&](double) { return 273.15 + c.theta; });
    nodefield(*f, "Temperature Homologous", [&](double) { return c.theta; });
    valuelist_t* bed = addboundarycondition(f->model, 1, {1});
    listaddlogical(*bed, "Normal-Tangential Velocity", true);
    listaddprocedure(*bed, "Slip Coefficient", binduserfunction("Varnholt", "basalSlip"), "Temperature");
    listaddreal(*bed, "Temperate Slip Coefficient", c.temperate);
    listaddreal(*bed, "Thermal Coefficient", c.thermal);
    listaddreal(*bed, "Max Slip Coefficient", c.maximum);
    listaddinteger(*addboundarycondition(f->model, 2, {2}), "Periodic BC", 4);
    tightiteration(*f);
    start(*f);
    return f;
}

class BasalSlipCoefficient : public ::testing::TestWithParam<slipcase> {};

}  // namespace

// Largest deviation from the slab profile, relative to the surface velocity.
double profileerror(const tractioncase& c, int divisions) {
    laterallyloaded s = laterallyloadedslab(c, divisions);
    flowmodel& f = *s.flow;
    if (s.sia) callsolver(f.model, *s.sia);
    run(f);
    double worst = 0.0;
    for (int k = 1; k <= f.model.mesh->numberofnodes; ++k)
        worst = std::max(worst, std::abs(value(f, k, 1) - slabu(c.glen, coordinate(f, k, 2))) / slabu(c.glen, H));
    return worst;
}

TEST_P(LateralSiaTraction, SlabProfileBetweenLoadedEnds) {
    // The pressure stabilisation of equal-order elements is not consistent
    // for a driving stress that linear elements cannot balance in the
    // element interiors; periodic ends hide it, loaded ends show it as an
    // O(h^2) error near the ends (0.5 % / 1.3 % on 8 x 8 squares, 0.14 % /
    // 0.31 % on 16 x 16 for n = 1 / n = 3).
    const tractioncase c = GetParam();
    const double coarse = profileerror(c, 8), fine = profileerror(c, 16);
    EXPECT_LT(fine, c.glen ? 4e-3 : 2e-3);
    EXPECT_GT(coarse / fine, 3.4) << "observed order " << std::log2(coarse / fine);
}

TEST_P(LateralSiaTraction, SameFlowAsTheClosedFormTraction) {
    // The traction is linear in depth, so the nodal Varnholt values carry
    // the closed-form traction exactly: the flow must be the one under
    // (+-rho g d, -+tau_xz) written out as expressions of y.
    const tractioncase c = GetParam();
    std::vector<double> loaded;
    {
        laterallyloaded s = laterallyloadedslab(c, 8);
        if (s.sia) callsolver(s.flow->model, *s.sia);
        run(*s.flow);
        for (int k = 1; k <= s.flow->model.mesh->numberofnodes; ++k)
            for (int a = 1; a <= 3; ++a) loaded.push_back(value(*s.flow, k, a));
    }
    laterallyloaded r = laterallyloadedslab(tractioncase{"", tractionsource::exact, c.glen}, 8);
    run(*r.flow);
    const double scale[3] = {slabu(c.glen, H), slabu(c.glen, H), siaweight * H};
    ASSERT_EQ(loaded.size(), static_cast<std::size_t>(3 * r.flow->model.mesh->numberofnodes));
    for (int k = 1; k <= r.flow->model.mesh->numberofnodes; ++k)
        for (int a = 1; a <= 3; ++a)
            EXPECT_NEAR(loaded[static_cast<std::size_t>(3 * (k - 1) + a - 1)], value(*r.flow, k, a),
                        1e-8 * scale[a - 1])
                << "node " << k << " component " << a;
}

TEST_P(LateralSiaTraction, UnloadedEndsSpoilTheProfile) {
    // The same slab with its ends traction-free is far from the profile:
    // the loads above are what the test measures.
    tractioncase c = GetParam();
    laterallyloaded s = laterallyloadedslab(c, 8);
    flowmodel& f = *s.flow;
    for (valuelist_t* end : s.ends)
        for (const char* k : {"Surface Traction 1", "Surface Traction 2", "External Pressure"}) listremove(*end, k);
    if (s.sia) callsolver(f.model, *s.sia);
    run(f);
    double worst = 0.0;
    for (int k = 1; k <= f.model.mesh->numberofnodes; ++k)
        worst = std::max(worst, std::abs(value(f, k, 1) - slabu(c.glen, coordinate(f, k, 2))) / slabu(c.glen, H));
    EXPECT_GT(worst, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Cases, LateralSiaTraction,
                         ::testing::Values(tractioncase{"SolverNewtonian", tractionsource::siasolver, false},
                                           tractioncase{"SolverGlen", tractionsource::siasolver, true},
                                           tractioncase{"NodeFunctionsNewtonian", tractionsource::nodefunctions, false},
                                           tractioncase{"NodeFunctionsGlen", tractionsource::nodefunctions, true}),
                         [](const ::testing::TestParamInfo<tractioncase>& i) { return std::string(i.param.name); });

TEST_P(BasalSlipCoefficient, SlidingVelocityOfTheSlab) {
    const slipcase c = GetParam();
    auto f = slidingslab(c, 8);
    run(*f);
    const double slope = rho * g * std::sin(alpha);
    const double ub = slope * H / c.beta;
    for (int k = 1; k <= f->model.mesh->numberofnodes; ++k) {
        const double z = coordinate(*f, k, 2);
        const double u = ub + slope / (2.0 * eta1) * (H * H - (H - z) * (H - z));
        EXPECT_NEAR(value(*f, k, 1), u, 1e-6 * u) << "node " << k << " at height " << z;
        if (z == 0.0) {
            EXPECT_NEAR(value(*f, k, 1), ub, 1e-6 * ub) << "node " << k;
        }
    }
}

// rho g H sin(alpha) = 77.9 kPa against beta of 1e3 .. 5e3 Pa a/m: sliding
// of 15 .. 78 m/a beside the 39 m/a of internal deformation.
INSTANTIATE_TEST_SUITE_P(Cases, BasalSlipCoefficient,
                         ::testing::Values(
                             // 1e3 exp(2 * 0.5) = 2718.28...
                             slipcase{"ColdIce", -2.0, 0.5, 1e3, 1e16, 1e3 * 2.718281828459045},
                             // theta above the melting point counts as 0
                             slipcase{"TemperateIce", 0.3, 0.5, 1e3, 1e16, 1e3},
                             // 1e3 exp(10) = 2.2e7 is kept at the maximum
                             slipcase{"UpperBound", -10.0, 1.0, 1e3, 5e3, 5e3},
                             // a negative thermal coefficient is kept at beta_t
                             slipcase{"LowerBound", -2.0, -1.0, 2e3, 1e16, 2e3}),
                         [](const ::testing::TestParamInfo<slipcase>& i) { return std::string(i.param.name); });
