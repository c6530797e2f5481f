// Heat conduction in a column of ice: with a constant conductivity the steady
// profile is linear and linear elements hold it exactly; with Varnholt's
// conductivity law over the temperature itself the profile follows from the
// constant flux -kappa(T) dT/dz = G, worked out here by quadrature of the law.
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "lists.h"
#include "modelfixture.h"
#include "temperaturemodels.h"

namespace {

using quarntest::valueat;

double vertical(quarn::model_t& m, int k) { return m.dimension == 3 ? m.mesh->nodes.z(k) : m.mesh->nodes.y(k); }

std::string conductionmodel(const std::string& element, int layers, const std::string& material) {
    return quarntest::columnmesh(element, layers, 1000.0) +
           "[[body]]\n\"Equation\" = 1\n\"Material\" = 1\n\"Initial Condition\" = 1\n[[equation]]\n\"Active Solvers\" = [\"temperature\"]\n"
           "[[material]]\n\"Temperature Name\" = \"Temperature\"\n" +
           material +
           "[[initial_condition]]\n\"Temperature\" = 260.0\n"
           "[[boundary_condition]]\nboundaries = [\"surface\"]\n\"Temperature\" = 253.15\n"
           "[[boundary_condition]]\nboundaries = [\"bed\"]\n\"Temperature Heat Flux\" = 0.06\n" +
           quarntest::temperaturesolver() + "[output]\nvtu = false\n";
}

class LinearConduction : public testing::TestWithParam<const char*> {};

// T = 253.15 + 0.06 (1000 - z) / 2.1 at every node, the internal heat flux
// -kappa grad T = (0, G) upward, and the homologous temperature relative to
// 273.16 K where no upper limit is given.
TEST_P(LinearConduction, ProfileFluxAndHomologousTemperature) {
    const std::string element = GetParam();
    auto r = quarntest::runmodeltext("conduction_" + element,
                                     conductionmodel(element, 5, "\"Heat Conductivity\" = 2.1\n"));
    quarn::model_t& m = *r.run->model;
    const int dim = m.dimension;
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const double z = vertical(m, k);
        const double t = quarntest::linearconduction(z, 253.15, 0.06, 2.1, 1000.0);
        EXPECT_NEAR(valueat(m, "Temperature", k), t, 1e-9) << "node " << k;
        EXPECT_NEAR(valueat(m, "Temperature Homologous", k), t - 273.16, 1e-9);
        for (int d = 1; d < dim; ++d) EXPECT_NEAR(valueat(m, "Temperature Internal Heat Flux", k, d), 0.0, 1e-11);
        EXPECT_NEAR(valueat(m, "Temperature Internal Heat Flux", k, dim), 0.06, 1e-11);
        EXPECT_EQ(valueat(m, "Temperature Residual", k), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Temperature, LinearConduction,
                         testing::Values("quadrilateral", "triangle", "hexahedron", "prism"));

// kappa(T) = 9.828 exp(-5.7e-3 T): the steady flux G = -kappa(T) dT/dz is the
// same at every height, so F(T(z)) = int_{T_s}^{T(z)} kappa(s) ds = G (H - z):
// F by Simpson's rule, T(z) by bisection on F.
double kirchhoffprofile(double z, double ts, double g, double height, const std::function<double(double)>& kappa) {
    auto integral = [&](double t) {
        const int n = 2000;
        const double h = (t - ts) / n;
        double s = kappa(ts) + kappa(t);
        for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * kappa(ts + i * h);
        return s * h / 3.0;
    };
    const double target = g * (height - z);
    double lo = ts, hi = ts + 200.0;
    for (int it = 0; it < 200; ++it) {
        const double mid = 0.5 * (lo + hi);
        (integral(mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The law evaluated at the current iterate, iterated to the tolerance: the
// nodal temperatures meet the profile within the discretisation error, which
// falls as h^2.
TEST(TemperatureConduction, ConductivityLawOverTheTemperatureItself) {
    const std::string law =
        "\"Conductivity Factor\" = 9.828\n\"Conductivity Exponent Factor\" = -5.7e-3\n"
        "\"Heat Conductivity\" = { procedure = [\"Varnholt\", \"getHeatConductivity\"], variable = \"Temperature\" }\n";
    auto kappa = [](double t) { return 9.828 * std::exp(-5.7e-3 * t); };
    // A strong flux so that kappa varies by a quarter over the column.
    double errors[2];
    int layers[2] = {8, 16};
    for (int c = 0; c < 2; ++c) {
        std::string model = conductionmodel("quadrilateral", layers[c], law);
        model.replace(model.find("0.06"), 4, "0.12");
        model.replace(model.find("\"Linear System Solver\""), 0, "\"Nonlinear System Convergence Tolerance\" = 1e-12\n");
        auto r = quarntest::runmodeltext("kirchhoff" + std::to_string(c), model);
        quarn::model_t& m = *r.run->model;
        double worst = 0.0;
        for (int k = 1; k <= m.numberofnodes; ++k) {
            const double z = vertical(m, k);
            const double expected = kirchhoffprofile(z, 253.15, 0.12, 1000.0, kappa);
            worst = std::max(worst, std::fabs(valueat(m, "Temperature", k) - expected));
        }
        errors[c] = worst;
    }
    EXPECT_LT(errors[1], 0.05) << errors[0];
    const double order = std::log2(errors[0] / errors[1]);
    EXPECT_GT(order, 1.8) << errors[0] << " " << errors[1];
}

// Time stepping of an insulated block with a uniform heat source Q: the
// temperature stays uniform and rises by Q dt / (rho c) each step, exactly
// under implicit Euler, whatever the mesh.
TEST(TemperatureTransient, UniformHeatingOfAnInsulatedBlock) {
    const std::string model =
        "[simulation]\n\"Coordinate System\" = \"Cartesian 2D\"\n\"Simulation Type\" = \"Transient\"\n"
        "\"Timestep Sizes\" = [1.0e6]\n\"Timestep Intervals\" = [3]\n"
        "[mesh]\nkind = \"rectangle\"\nx = [0.0, 300.0]\ny = [0.0, 100.0]\ndivisions = [3, 4]\nelement = \"triangle\"\n"
        "[[body]]\n\"Equation\" = 1\n\"Material\" = 1\n\"Initial Condition\" = 1\n\"Body Force\" = 1\n"
        "[[equation]]\n\"Active Solvers\" = [\"temperature\"]\n"
        "[[material]]\n\"Heat Conductivity\" = 2.1\n\"Density\" = 910.0\n\"Heat Capacity\" = 2000.0\n"
        "[[body_force]]\n\"Heat Source\" = 0.0182\n"
        "[[initial_condition]]\n\"Temperature\" = 250.0\n" +
        quarntest::temperaturesolver() + "[output]\nvtu = false\n";
    auto r = quarntest::runmodeltext("uniformheating", model);
    quarn::model_t& m = *r.run->model;
    // 3 steps of 1e6 s at 0.0182 W m^-3 / (910 * 2000 J m^-3 K^-1) = 1e-8 K/s.
    for (int k = 1; k <= m.numberofnodes; ++k) EXPECT_NEAR(valueat(m, "Temperature", k), 250.03, 1e-9);
}

// A column cooled from its surface: T0 throughout at t = 0, T_s at the
// surface from then on, an insulated bed. With zeta = H - z the depth,
//   T = T_s + (T0 - T_s) sum_n 4 / ((2n+1) pi) sin(l_n zeta) exp(-a l_n^2 t),
//   l_n = (2n+1) pi / (2H), a = kappa / (rho c).
double cooledcolumn(double z, double t, double t0, double tsurface, double diffusivity, double height) {
    double sum = 0.0;
    for (int n = 0; n < 200; ++n) {
        const double l = (2 * n + 1) * M_PI / (2.0 * height);
        sum += 4.0 / ((2 * n + 1) * M_PI) * std::sin(l * (height - z)) * std::exp(-diffusivity * l * l * t);
    }
    return tsurface + (t0 - tsurface) * sum;
}

// Implicit Euler: the error at a fixed time halves with the step (first
// order), on a mesh fine enough that the time error dominates.
TEST(TemperatureTransient, CooledColumnConvergesAtFirstOrderInTime) {
    const double height = 100.0, diffusivity = 2.1 / (910.0 * 2009.0);
    const double end = 0.1 * height * height / diffusivity;
    double errors[3];
    const int steps[3] = {5, 10, 20};
    for (int c = 0; c < 3; ++c) {
        const std::string model =
            "[simulation]\n\"Coordinate System\" = \"Cartesian 2D\"\n\"Simulation Type\" = \"Transient\"\n"
            "\"Timestep Sizes\" = [" + std::to_string(end / steps[c]) + "]\n\"Timestep Intervals\" = [" +
            std::to_string(steps[c]) +
            "]\n\"Output Intervals\" = [0]\n"
            "[mesh]\nkind = \"rectangle\"\nx = [0.0, 10.0]\ny = [0.0, 100.0]\ndivisions = [1, 100]\n"
            "[[body]]\n\"Equation\" = 1\n\"Material\" = 1\n\"Initial Condition\" = 1\n"
            "[[equation]]\n\"Active Solvers\" = [\"temperature\"]\n"
            "[[material]]\n\"Heat Conductivity\" = 2.1\n\"Density\" = 910.0\n\"Heat Capacity\" = 2009.0\n"
            "[[initial_condition]]\n\"Temperature\" = 263.15\n"
            "[[boundary_condition]]\nboundaries = [\"surface\"]\n\"Temperature\" = 253.15\n" +
            quarntest::temperaturesolver() + "[output]\nvtu = false\n";
        auto r = quarntest::runmodeltext("cooled" + std::to_string(c), model);
        quarn::model_t& m = *r.run->model;
        double worst = 0.0;
        for (int k = 1; k <= m.numberofnodes; ++k) {
            const double expected = cooledcolumn(m.mesh->nodes.y(k), m.time, 263.15, 253.15, diffusivity, height);
            worst = std::max(worst, std::fabs(valueat(m, "Temperature", k) - expected));
        }
        errors[c] = worst;
    }
    for (int c = 1; c < 3; ++c)
        std::printf("%2d steps: max error %.3e K, order %.2f\n", steps[c], errors[c], std::log2(errors[c - 1] / errors[c]));
    EXPECT_NEAR(std::log2(errors[1] / errors[2]), 1.0, 0.15);
    EXPECT_LT(errors[2], 0.1);
}

}  // namespace
