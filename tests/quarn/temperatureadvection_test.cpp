// The steady advection-diffusion column: ice sinking at w(z) = -b z / H from
// an accumulating surface to a bed without melting, geothermal flux G at the
// bed, T_s at the surface. The closed form is the error-function profile
// (advectioncolumn in temperaturemodels.h); the column Peclet number
// rho c b H / kappa is 87, the element Peclet numbers of the coarsest mesh
// above 4, so the streamline upwinding is at work.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modelfixture.h"
#include "temperaturemodels.h"

namespace {

using quarntest::valueat;

constexpr double ts = 253.15, g = 0.05, kappa = 2.1, rho = 910.0, c = 2009.0, b = 1.0e-7, height = 1000.0;

// The velocity as material keywords ("constant") or as a flow solution set
// by SetVariable ("computed").
std::string advectionmodel(const std::string& element, int layers, bool computed) {
    const bool threed = element == "hexahedron" || element == "prism";
    const std::string zname = threed ? "z" : "y";
    const std::string w = "{ expression = \"-1.0e-7*" + zname + "/1000\" }";
    std::string s = quarntest::columnmesh(element, layers, height) +
                    "[[body]]\n\"Equation\" = 1\n\"Material\" = 1\n"
                    "[[equation]]\n\"Active Solvers\" = [\"flow\", \"temperature\"]\n\"Convection\" = " +
                    std::string(computed ? "\"computed\"" : "\"constant\"") +
                    "\n[[material]]\n\"Heat Conductivity\" = 2.1\n\"Density\" = 910.0\n\"Heat Capacity\" = 2009.0\n";
    if (!computed) s += "\"Convection Velocity " + std::string(threed ? "3" : "2") + "\" = " + w + "\n";
    s += "[[boundary_condition]]\nboundaries = [\"surface\"]\n\"Temperature\" = 253.15\n"
         "[[boundary_condition]]\nboundaries = [\"bed\"]\n\"Temperature Heat Flux\" = 0.05\n"
         "[[solver]]\nname = \"flow\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Flow Solution\"\n"
         "\"Variable DOFs\" = " +
         std::string(threed ? "4" : "3") + "\n";
    s += computed ? "\"Flow Solution " + std::string(threed ? "3" : "2") + "\" = " + w + "\n"
                  : std::string("\"Flow Solution 1\" = 0.0\n");
    return s + quarntest::temperaturesolver() + "[output]\nvtu = false\n";
}

double maxerror(const std::string& element, int layers, bool computed) {
    auto r = quarntest::runmodeltext(element + "_" + std::to_string(layers), advectionmodel(element, layers, computed));
    quarn::model_t& m = *r.run->model;
    double worst = 0.0;
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const double z = m.dimension == 3 ? m.mesh->nodes.z(k) : m.mesh->nodes.y(k);
        const double expected = quarntest::advectioncolumn(z, ts, g, kappa, rho * c, b, height);
        worst = std::max(worst, std::fabs(valueat(m, "Temperature", k) - expected));
    }
    return worst;
}

// Observed order of the largest nodal error over four meshes: second order
// once the boundary layer at the surface (l = 152 m) is resolved.
TEST(TemperatureAdvection, ErrorFunctionColumnConvergesAtSecondOrder) {
    const std::vector<int> layers{10, 20, 40, 80};
    std::vector<double> errors;
    for (int l : layers) errors.push_back(maxerror("quadrilateral", l, false));
    for (std::size_t i = 1; i < errors.size(); ++i) {
        const double order = std::log2(errors[i - 1] / errors[i]);
        RecordProperty("order_" + std::to_string(layers[i]), std::to_string(order));
        std::printf("layers %3d: max error %.3e K, order %.2f\n", layers[i], errors[i], order);
    }
    EXPECT_GT(std::log2(errors[2] / errors[3]), 1.8);
    EXPECT_LT(errors[3], 0.01);
}

struct advectioncase_t {
    const char* element;
    bool computed;
    double tolerance;  // K, at 20 layers
};

class AdvectionColumn : public testing::TestWithParam<advectioncase_t> {};

// The same column advected by the flow solution, in 2D and 3D, against the
// closed form at 20 layers.
TEST_P(AdvectionColumn, MatchesTheErrorFunctionProfile) {
    const advectioncase_t& a = GetParam();
    EXPECT_LT(maxerror(a.element, 20, a.computed), a.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Temperature, AdvectionColumn,
                         testing::Values(advectioncase_t{"quadrilateral", true, 0.05},
                                         advectioncase_t{"triangle", true, 0.05},
                                         advectioncase_t{"hexahedron", true, 0.05},
                                         advectioncase_t{"prism", false, 0.05}),
                         [](const testing::TestParamInfo<advectioncase_t>& info) {
                             return std::string(info.param.element) + (info.param.computed ? "_computed" : "_constant");
                         });

// A solver section's own "Convection" wins over its equation's: "none" there
// leaves the conduction profile although the equation advects.
TEST(TemperatureAdvection, SolverConvectionOverridesTheEquation) {
    std::string model = advectionmodel("quadrilateral", 10, true);
    model.replace(model.find("\"Linear System Solver\""), 0, "\"Convection\" = \"none\"\n");
    auto r = quarntest::runmodeltext("convection_override", model);
    quarn::model_t& m = *r.run->model;
    for (int k = 1; k <= m.numberofnodes; ++k)
        EXPECT_NEAR(valueat(m, "Temperature", k), quarntest::linearconduction(m.mesh->nodes.y(k), ts, g, kappa, height),
                    1e-9);
}

}  // namespace
