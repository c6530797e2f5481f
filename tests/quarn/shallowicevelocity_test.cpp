// The shallow-ice surface velocity against closed-form cases: a slab of
// uniform thickness on a uniform slope, and a wedge whose thickness grows
// linearly under a uniform surface slope.
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "messages.h"
#include "modelfixture.h"
#include "quarnrun.h"

namespace {

constexpr double rho = 910.0, g = 9.81, ratefactor = 1.0e-16;

std::string full(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

struct slabcase_t {
    const char* name;
    const char* mesh;        // [mesh] entries
    bool planview;
    double n;                // Glen exponent
    double theta;            // flow direction in plan view, radians from x
};

// The model: the surface variable fixed by its initial condition; only the
// velocity solver runs, once (steady).
std::string slabmodel(const slabcase_t& c, const std::string& bed, const std::string& surface) {
    return std::string("[simulation]\n\"Coordinate System\" = ") + (c.planview ? "\"Cartesian 3D\"" : "\"Cartesian 2D\"") +
           "\n[constants]\n\"Gravity\" = 9.81\n[mesh]\n" + c.mesh +
           "\n[[body]]\n\"Equation\" = 1\n\"Material\" = 1\n\"Initial Condition\" = 1\n"
           "[[equation]]\n\"Active Solvers\" = [1, 2]\n"
           "[[material]]\n\"Density\" = 910.0\n\"Rate Factor\" = 1.0e-16\n\"Bedrock Elevation\" = { expression = \"" +
           bed + "\" }\n[[initial_condition]]\n\"FreeSurf\" = { expression = \"" + surface + "\" }\n" +
           "[[solver]]\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"FreeSurf\"\n"
           "\"Exec Solver\" = \"Never\"\n\"FreeSurf\" = 0.0\n"
           "[[solver]]\nprocedure = [\"quarn\", \"ShallowIceVelocity\"]\n\"Variable\" = \"Flow Solution\"\n"
           "\"Variable DOFs\" = " + (c.planview ? "4" : "3") + "\n\"Glen Exponent\" = " + std::to_string(c.n) +
           "\n[output]\nvtu = false\n";
}

// Whether node k lies inside the mesh (not on its outer boundary).
bool interior(quarn::model_t& model, int k, bool planview, double x1, double y1) {
    const double x = model.mesh->nodes.x(k), y = model.mesh->nodes.y(k);
    const double eps = 1e-9 * x1;
    if (x < eps || x > x1 - eps) return false;
    return !planview || (y > eps && y < y1 - eps);
}

class UniformSlab : public testing::TestWithParam<slabcase_t> {};

// u_s = 2A/(n+1) (rho g tan(alpha))^n H^(n+1) down the slope; the flux is
// uniform, so w_s = u_s . grad s = -|u_s| tan(alpha) away from the ends.
TEST_P(UniformSlab, SurfaceVelocityOfTheClosedForm) {
    const slabcase_t& c = GetParam();
    const double tanalpha = 0.05, h = 200.0;
    const double ct = std::cos(c.theta), st = std::sin(c.theta);
    const std::string along = "(" + full(ct) + "*x + " + full(st) + "*y)";
    const std::string bed = "1000 - 0.05*" + along;
    const std::string surface = "1200 - 0.05*" + along;
    auto r = quarntest::runmodeltext(c.name, slabmodel(c, bed, surface));
    quarn::model_t& model = *r.run->model;
    // The plane's slope along the flow direction, as the solver sees it.
    const double slope = tanalpha * std::hypot(ct, c.planview ? st : 0.0);
    const double speed = 2.0 * ratefactor / (c.n + 1.0) * std::pow(rho * g * slope, c.n) * std::pow(h, c.n + 1.0);
    const double ux = c.planview ? speed * ct : speed, uy = c.planview ? speed * st : 0.0;
    int checked = 0;
    for (int k = 1; k <= model.numberofnodes; ++k) {
        EXPECT_NEAR(quarntest::valueat(model, "Flow Solution", k, 1), ux, 1e-9 * speed) << "node " << k;
        if (c.planview) {
            EXPECT_NEAR(quarntest::valueat(model, "Flow Solution", k, 2), uy, 1e-9 * speed);
        }
        EXPECT_EQ(quarntest::valueat(model, "Flow Solution", k, c.planview ? 4 : 3), 0.0);
        if (!interior(model, k, c.planview, 10000.0, 10000.0)) continue;
        EXPECT_NEAR(quarntest::valueat(model, "Flow Solution", k, c.planview ? 3 : 2), -speed * slope,
                    1e-7 * speed * slope)
            << "node " << k;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Quarn, UniformSlab,
    testing::Values(
        slabcase_t{"flowlineglen3", "kind = \"flowline\"\nx = [0.0, 10000.0]\ndivisions = 50", false, 3.0, 0.0},
        slabcase_t{"flowlinelinear", "kind = \"flowline\"\nx = [0.0, 10000.0]\ndivisions = 50", false, 1.0, 0.0},
        slabcase_t{"planviewquads",
                   "kind = \"plan view\"\nx = [0.0, 10000.0]\ny = [0.0, 10000.0]\ndivisions = [10, 8]", true, 3.0,
                   0.5235987755982988},
        slabcase_t{"planviewtriangles",
                   "kind = \"plan view\"\nx = [0.0, 10000.0]\ny = [0.0, 10000.0]\ndivisions = [9, 7]\n"
                   "element = \"triangle\"",
                   true, 3.0, 2.0}),
    [](const testing::TestParamInfo<slabcase_t>& info) { return std::string(info.param.name); });

// A wedge: uniform surface slope, thickness H = 100 + 0.01 x. Then
// q = 2A/(n+2) (rho g tan)^n H^(n+2) and dq/dx = 2A (rho g tan)^n H^(n+1) dH/dx,
// so w_s = -u_s tan - dq/dx; the discrete divergence is second-order
// accurate inside the domain.
TEST(ShallowIceVelocity, WedgeVerticalVelocityFromFluxDivergence) {
    const slabcase_t c{"wedge", "kind = \"flowline\"\nx = [0.0, 10000.0]\ndivisions = 400", false, 3.0, 0.0};
    auto r = quarntest::runmodeltext(c.name, slabmodel(c, "1000 - 0.06*x", "1100 - 0.05*x"));
    quarn::model_t& model = *r.run->model;
    int checked = 0;
    for (int k = 1; k <= model.numberofnodes; ++k) {
        const double x = model.mesh->nodes.x(k);
        if (x < 1.0 || x > 9999.0) continue;
        const double h = 100.0 + 0.01 * x;
        const double base = 2.0 * ratefactor * std::pow(rho * g * 0.05, 3.0);
        const double u = base / 4.0 * std::pow(h, 4.0);
        const double dqdx = base * std::pow(h, 4.0) * 0.01;
        EXPECT_NEAR(quarntest::valueat(model, "Flow Solution", k, 1), u, 1e-9 * u);
        EXPECT_NEAR(quarntest::valueat(model, "Flow Solution", k, 2), -u * 0.05 - dqdx, 1e-4 * (u * 0.05 + dqdx))
            << "x = " << x;
        ++checked;
    }
    EXPECT_EQ(checked, 399);
}

// The same wedge with the rate factor as an expression (read at the nodes)
// and the bed as the surface's lower limit "Min FreeSurf" (taken when the
// material gives no "Bedrock Elevation"): the same closed form.
TEST(ShallowIceVelocity, WedgeWithRateFactorExpressionAndLimitAsBed) {
    const slabcase_t c{"wedgelimit", "kind = \"flowline\"\nx = [0.0, 10000.0]\ndivisions = 400", false, 3.0, 0.0};
    std::string text = slabmodel(c, "1000 - 0.06*x", "1100 - 0.05*x");
    text = quarntest::replacedonce(text, "\"Rate Factor\" = 1.0e-16", "\"Rate Factor\" = { expression = \"1.0e-16 + 0*x\" }");
    text = quarntest::replacedonce(text, "\"Bedrock Elevation\"", "\"Min FreeSurf\"");
    auto r = quarntest::runmodeltext(c.name, text);
    quarn::model_t& model = *r.run->model;
    const double base = 2.0 * ratefactor * std::pow(rho * g * 0.05, 3.0);
    for (double x : {1000.0, 5000.0, 9000.0}) {
        const int k = static_cast<int>(std::lround(x / 25.0)) + 1;
        ASSERT_NEAR(model.mesh->nodes.x(k), x, 1e-9);
        const double h = 100.0 + 0.01 * x;
        const double u = base / 4.0 * std::pow(h, 4.0);
        EXPECT_NEAR(quarntest::valueat(model, "Flow Solution", k, 1), u, 1e-9 * u) << "x = " << x;
    }
}

// A material without the rate factor, the density or any bed ends the run
// naming the keyword.
TEST(ShallowIceVelocity, MissingMaterialKeywordEndsTheRun) {
    const slabcase_t c{"missing", "kind = \"flowline\"\nx = [0.0, 1000.0]\ndivisions = 10", false, 3.0, 0.0};
    const std::string text = slabmodel(c, "500 - 0.1*x", "600 - 0.1*x");
    const struct {
        const char* keyword;
        const char* message;
    } cases[] = {
        {"\"Rate Factor\" = 1.0e-16\n", "No >Rate Factor< found in the material"},
        {"\"Density\" = 910.0\n", "No >Density< found in the material"},
        {"\"Bedrock Elevation\" = { expression = \"500 - 0.1*x\" }\n",
         "No >Bedrock Elevation< nor >Min FreeSurf< found in the material"},
    };
    for (const auto& m : cases) {
        SCOPED_TRACE(m.keyword);
        try {
            quarntest::runmodeltext("missing", quarntest::replacedonce(text, m.keyword, ""));
            ADD_FAILURE() << "the run went on";
        } catch (const quarn::fatal_error& e) {
            EXPECT_NE(std::string(e.what()).find(m.message), std::string::npos) << e.what();
        }
    }
}

// Where the surface lies on the bed there is no ice and no flow: ice over
// the first 500 m, bare bed from there on; nodes two or more elements away
// from the ice neither move horizontally nor vertically.
TEST(ShallowIceVelocity, IceFreeNodesDoNotMove) {
    const slabcase_t c{"icefree", "kind = \"flowline\"\nx = [0.0, 1000.0]\ndivisions = 10", false, 3.0, 0.0};
    auto r = quarntest::runmodeltext(c.name, slabmodel(c, "500 - 0.1*x", "500 - 0.1*x + max(0, 50 - 0.1*x)"));
    quarn::model_t& model = *r.run->model;
    for (int k = 1; k <= model.numberofnodes; ++k) {
        const double x = model.mesh->nodes.x(k);
        if (x < 100.0) {
            EXPECT_GT(quarntest::valueat(model, "Flow Solution", k, 1), 0.0);
        }
        if (x < 650.0) continue;
        EXPECT_EQ(quarntest::valueat(model, "Flow Solution", k, 1), 0.0) << x;
        EXPECT_EQ(quarntest::valueat(model, "Flow Solution", k, 2), 0.0) << x;
    }
}

}  // namespace
