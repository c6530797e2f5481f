// The pressure-melting limit of the temperature: a column whose geothermal
// flux G exceeds what conduction can carry up from a bed at its melting
// point holds the bed there. The residual of the unconstrained system is
// the heat the limit takes out, -(G - q_c) per unit bed area (per metre of
// width in a vertical section), q_c =
// kappa (T_pm - T_s) / H the conducted flux; Varnholt's basal melting
// velocity over the normal heat flux of the exported internal heat flux is
// then (G - q_c) / (rho L). When the flux falls below q_c the bed is
// released and the column conducts freely.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "modelfixture.h"
#include "quarnrun.h"
#include "temperaturemodels.h"

namespace {

constexpr double ts = 253.15, kappa = 2.1, height = 1000.0, width = 100.0, rho = 910.0, latent = 334000.0;
constexpr double beta = 9.8e-8, gravity = 9.81;

// Step 1 with G = 0.1 W m^-2 (more than q_c), step 2 with 0.02 (less); the
// temperature is solved steady at each step.
std::string limitmodel(const std::string& element) {
    const std::string z = element == "hexahedron" || element == "prism" ? "z" : "y";
    return quarntest::columnmesh(element, 10, height, width,
                                 "\"Simulation Type\" = \"Transient\"\n\"Timestep Sizes\" = [1.0]\n"
                                 "\"Timestep Intervals\" = [2]\n") +
           "[[body]]\nname = \"ice\"\n\"Equation\" = \"ice\"\n\"Material\" = \"ice\"\n"
           "[[body]]\nname = \"bed\"\n\"Equation\" = \"bed\"\n\"Material\" = \"ice\"\n"
           "[[equation]]\nname = \"ice\"\n\"Active Solvers\" = [\"pressure\", \"temperature\", \"normal flux\"]\n"
           "[[equation]]\nname = \"bed\"\n\"Active Solvers\" = [\"melting\"]\n"
           "[[material]]\nname = \"ice\"\n\"Temperature Name\" = \"Temperature\"\n\"Heat Conductivity\" = 2.1\n"
           "\"Density\" = 910.0\n\"Latent Heat\" = 334000.0\n\"Clausius Clapeyron\" = 9.8e-8\n"
           "\"Temperature Upper Limit\" = { procedure = [\"Varnholt\", \"getPressureMeltingPoint\"], variable = "
           "\"Pressure\" }\n"
           "[[boundary_condition]]\nboundaries = [\"surface\"]\n\"Temperature\" = 253.15\n"
           "[[boundary_condition]]\nboundaries = [\"bed\"]\n\"Body Id\" = \"bed\"\n\"Basal Melting\" = true\n"
           "\"Temperature Heat Flux\" = { expression = \"t < 1.5 ? 0.1 : 0.02\" }\n"
           "\"Basal Melting Velocity\" = { procedure = [\"Varnholt\", \"getBasalMeltingVelocity\"], variable = "
           "\"Temperature Normal Heat Flux\" }\n"
           "[[solver]]\nname = \"pressure\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Pressure\"\n"
           "\"Pressure\" = { expression = \"910*9.81*(1000 - " + z + ")\" }\n" +
           quarntest::temperaturesolver("\"Simulation Type\" = \"Steady State\"\n") +
           "[[solver]]\nname = \"normal flux\"\nprocedure = [\"Varnholt\", \"getNormalHeatFlux\"]\n"
           "\"Variable\" = \"Temperature Normal Heat Flux\"\n"
           "[[solver]]\nname = \"melting\"\nprocedure = [\"quarn\", \"EvaluateKeyword\"]\n"
           "\"Variable\" = \"Basal Melting Velocity\"\n\"Section\" = \"Boundary Condition\"\n"
           "[output]\nvtu = false\n[[output.csv]]\nname = \"bed\"\nboundaries = [\"bed\"]\n"
           "variables = [\"Temperature\", \"Temperature Residual\", \"Temperature Homologous\", "
           "\"Basal Melting Velocity\"]\n";
}

class TemperatureLimit : public testing::TestWithParam<const char*> {};

TEST_P(TemperatureLimit, HeldAtMeltingPointClosesTheEnergyBalanceAndReleases) {
    const std::string element = GetParam();
    const bool threed = element == "hexahedron" || element == "prism";
    const double area = threed ? width * width : width;  // of the bed (per metre of width in 2D)
    auto r = quarntest::runmodeltext("meltinglimit_" + element, limitmodel(element));
    const auto series = quarntest::csvseries(r.output, "bed");
    ASSERT_EQ(series.size(), 3u);
    const double melting = 273.16 - beta * rho * gravity * height;
    const double conducted = kappa * (melting - ts) / height;

    // Step 1: every bed node held at its melting point; the residuals add up
    // to the excess heat over the bed's width; the melting velocity is the
    // excess flux over rho L.
    const quarntest::csvtable_t held = quarntest::readcsv(series[1]);
    ASSERT_EQ(held.rows.size(), threed ? 9u : 3u);
    double sum = 0.0;
    for (std::size_t i = 0; i < held.rows.size(); ++i) {
        EXPECT_NEAR(held.at(i, "Temperature"), melting, 1e-9);
        EXPECT_NEAR(held.at(i, "Temperature Homologous"), 0.0, 1e-9);
        EXPECT_LT(held.at(i, "Temperature Residual"), 0.0);
        EXPECT_NEAR(held.at(i, "Basal Melting Velocity"), (0.1 - conducted) / (rho * latent), 1e-9 * 0.1 / (rho * latent));
        sum += held.at(i, "Temperature Residual");
    }
    EXPECT_NEAR(sum, -(0.1 - conducted) * area, 1e-9 * area);

    // Step 2: the flux no longer reaches the melting point; released, the
    // bed conducts freely, nothing melts.
    const quarntest::csvtable_t released = quarntest::readcsv(series[2]);
    for (std::size_t i = 0; i < released.rows.size(); ++i) {
        EXPECT_NEAR(released.at(i, "Temperature"), ts + 0.02 * height / kappa, 1e-9);
        EXPECT_LT(released.at(i, "Temperature Homologous"), 0.0);
        EXPECT_EQ(released.at(i, "Temperature Residual"), 0.0);
        EXPECT_EQ(released.at(i, "Basal Melting Velocity"), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Temperature, TemperatureLimit, testing::Values("quadrilateral", "triangle", "hexahedron"));

}  // namespace
