// Heat sources of the flow: the strain heating 2 eta D(u):D(u) of a
// parallel-sided slab in simple shear, and the frictional heating
// beta |u_b|^2 of a sliding bed, each switched on by its keyword, with the
// flow and its viscosity set as fields (as the Stokes solver leaves them).
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modelfixture.h"
#include "temperaturemodels.h"

namespace {

using quarntest::valueat;

constexpr double ts = 253.15, g = 0.05, kappa = 2.1, height = 500.0, eta = 1.0e14;
// rho g sin(alpha) of a slab sloping at 0.05 rad (sin taken as the value).
constexpr double drive = 910.0 * 9.81 * 0.05;

std::string slabmodel(const std::string& element, int layers, bool strainheating) {
    const bool threed = element == "hexahedron" || element == "prism";
    const std::string z = threed ? "z" : "y";
    const std::string u = "{ expression = \"" + std::to_string(drive) + "*(2*500*" + z + " - " + z + "^2)/(2*1.0e14)\" }";
    return quarntest::columnmesh(element, layers, height) +
           "[[body]]\n\"Equation\" = 1\n\"Material\" = 1\n[[equation]]\n"
           "\"Active Solvers\" = [\"flow\", \"viscosity\", \"temperature\"]\n"
           "[[material]]\n\"Heat Conductivity\" = 2.1\n"
           "[[boundary_condition]]\nboundaries = [\"surface\"]\n\"Temperature\" = 253.15\n"
           "[[boundary_condition]]\nboundaries = [\"bed\"]\n\"Temperature Heat Flux\" = 0.05\n"
           "[[solver]]\nname = \"flow\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Flow Solution\"\n"
           "\"Variable DOFs\" = " +
           std::string(threed ? "4" : "3") + "\n\"Flow Solution 1\" = " + u +
           "\n[[solver]]\nname = \"viscosity\"\nprocedure = [\"quarn\", \"SetVariable\"]\n"
           "\"Variable\" = \"Effective Viscosity\"\n\"Effective Viscosity\" = 1.0e14\n" +
           quarntest::temperaturesolver(std::string("\"Strain Heating\" = ") + (strainheating ? "true" : "false") +
                                        "\n") +
           "[output]\nvtu = false\n";
}

double slaberror(const std::string& element, int layers, bool strainheating) {
    auto r = quarntest::runmodeltext("slab_" + element + std::to_string(layers), slabmodel(element, layers, strainheating));
    quarn::model_t& m = *r.run->model;
    const double c = strainheating ? drive * drive / eta : 0.0;
    double worst = 0.0;
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const double z = m.dimension == 3 ? m.mesh->nodes.z(k) : m.mesh->nodes.y(k);
        worst = std::max(worst, std::fabs(valueat(m, "Temperature", k) -
                                          quarntest::strainheatedslab(z, ts, g, kappa, c, height)));
    }
    return worst;
}

// The strain heating warms the bed by C H^4 / (4 kappa) = 4.9 K more than
// conduction alone; the profile converges to the closed form at second order.
TEST(TemperatureStrainHeating, SlabInSimpleShearAgainstItsClosedForm) {
    const std::vector<int> layers{5, 10, 20};
    std::vector<double> errors;
    for (int l : layers) errors.push_back(slaberror("quadrilateral", l, true));
    for (std::size_t i = 1; i < errors.size(); ++i)
        std::printf("layers %3d: max error %.3e K, order %.2f\n", layers[i], errors[i],
                    std::log2(errors[i - 1] / errors[i]));
    EXPECT_GT(std::log2(errors[1] / errors[2]), 1.8);
    EXPECT_LT(errors[2], 0.03);
}

// Switched off, the same flow leaves the linear conduction profile; in 3D the
// strain heating of the slab is the same.
TEST(TemperatureStrainHeating, SwitchAndThreeDimensions) {
    EXPECT_LT(slaberror("quadrilateral", 5, false), 1e-9);
    EXPECT_LT(slaberror("hexahedron", 10, true), 0.1);
}

// A bed sliding at u_b under the friction coefficient beta adds beta u_b^2 to
// the geothermal flux: T = T_s + (G + beta u_b^2)(H - z) / kappa. The flow is
// a uniform plug moving along x (and y in 3D, where one "Slip Coefficient"
// serves both tangents).
struct slidingcase_t {
    const char* element;
    bool frictionalheating;
};

class FrictionalHeating : public testing::TestWithParam<slidingcase_t> {};

TEST_P(FrictionalHeating, SlidingBedAddsBetaUbSquared) {
    const slidingcase_t& c = GetParam();
    const bool threed = std::string(c.element) == "hexahedron" || std::string(c.element) == "prism";
    constexpr double ub = 1.0e-6, betacoef = 3.0e10;  // m/s, Pa s/m: 0.03 W m^-2
    const std::string model =
        quarntest::columnmesh(c.element, 4, height) +
        "[[body]]\n\"Equation\" = 1\n\"Material\" = 1\n[[equation]]\n\"Active Solvers\" = [\"flow\", \"temperature\"]\n"
        "[[material]]\n\"Heat Conductivity\" = 2.1\n"
        "[[boundary_condition]]\nboundaries = [\"surface\"]\n\"Temperature\" = 253.15\n"
        "[[boundary_condition]]\nboundaries = [\"bed\"]\n\"Temperature Heat Flux\" = 0.05\n"
        "\"Normal-Tangential Velocity\" = true\n" +
        std::string(threed ? "\"Slip Coefficient\"" : "\"Slip Coefficient 1\"") + " = 3.0e10\n"
        "[[solver]]\nname = \"flow\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Flow Solution\"\n"
        "\"Variable DOFs\" = " +
        std::string(threed ? "4" : "3") + "\n\"Flow Solution 1\" = " + (threed ? "0.6e-6" : "1.0e-6") +
        (threed ? "\n\"Flow Solution 2\" = 0.8e-6" : "") + "\n" +
        quarntest::temperaturesolver(std::string("\"Frictional Heating\" = ") +
                                     (c.frictionalheating ? "true" : "false") + "\n") +
        "[output]\nvtu = false\n";
    auto r = quarntest::runmodeltext(std::string("friction_") + c.element, model);
    quarn::model_t& m = *r.run->model;
    const double flux = g + (c.frictionalheating ? betacoef * ub * ub : 0.0);
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const double z = threed ? m.mesh->nodes.z(k) : m.mesh->nodes.y(k);
        EXPECT_NEAR(valueat(m, "Temperature", k), quarntest::linearconduction(z, ts, flux, kappa, height), 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Temperature, FrictionalHeating,
                         testing::Values(slidingcase_t{"quadrilateral", true}, slidingcase_t{"quadrilateral", false},
                                         slidingcase_t{"hexahedron", true}, slidingcase_t{"prism", true}),
                         [](const testing::TestParamInfo<slidingcase_t>& info) {
                             return std::string(info.param.element) + (info.param.frictionalheating ? "_on" : "_off");
                         });

}  // namespace
