// Inputs the temperature solver refuses, each with a message that says what
// is wrong: non-positive material coefficients, temperatures that are no
// kelvin where a material law reads them, a nonlinear iteration that does
// not converge, missing or malformed flow fields.
#include <string>

#include <gtest/gtest.h>

#include "messages.h"
#include "modelfixture.h"
#include "quarnrun.h"
#include "temperaturemodels.h"

namespace {

// Each case holds fragments of description text that badmodel pastes into one small ice column
// shared by all cases. The run is expected to throw quarn::fatal_error, whose text is then
// searched for the case's message. The fragments go in unchanged, so a keyword fragment must end
// with its own newline, or the next section header would land on the same line.
struct badcase_t {
    // Serves both as part of the run name and as the test's parameter name, so it must be unique
    // and use only letters, digits and underscores.
    const char* name;
    const char* simulation;  // extra [simulation] keywords
    const char* material;
    const char* equation;
    const char* solver;      // extra temperature solver keywords
    // Any text here also puts "flow" in the active solvers, so it has to define a solver of that
    // name.
    const char* extra;       // further sections (solvers before the temperature's)
    const char* message;     // part of the fatal message
    // Last and with a default, so that a row may leave it out; only celsius_temperature sets it,
    // to -10.0.
    const char* initial = "263.15";  // the initial temperature
};

std::string badmodel(const badcase_t& c) {
    // In TOML a keyword belongs to the header above it, which fixes the order: equation keywords
    // follow "Active Solvers", material keywords follow [[material]]. The extra text comes after
    // the bed condition and must therefore open with its own header.
    return quarntest::columnmesh("quadrilateral", 4, 1000.0, 100.0, c.simulation) +
           "[[body]]\n\"Equation\" = 1\n\"Material\" = 1\n\"Initial Condition\" = 1\n[[equation]]\n"
           "\"Active Solvers\" = " + (std::string(c.extra).empty() ? "[\"temperature\"]" : "[\"flow\", \"temperature\"]") + "\n" +
           c.equation + "[[material]]\n" + c.material +
           "[[initial_condition]]\n\"Temperature\" = " + c.initial + "\n"
           "[[boundary_condition]]\nboundaries = [\"surface\"]\n\"Temperature\" = 253.15\n"
           "[[boundary_condition]]\nboundaries = [\"bed\"]\n\"Temperature Heat Flux\" = 0.06\n" +
           c.extra + quarntest::temperaturesolver(c.solver) + "[output]\nvtu = false\n";
}

class TemperatureBadInput : public testing::TestWithParam<badcase_t> {};

TEST_P(TemperatureBadInput, EndsTheRunWithAClearMessage) {
    const badcase_t& c = GetParam();
    try {
        quarntest::runmodeltext(std::string("bad_") + c.name, badmodel(c));
        // Reached only when nothing was thrown; a run that completes is the failure here.
        FAIL() << "the run did not end";
    } catch (const quarn::fatal_error& e) {
        // The exact caller ties the refusal to the temperature solver, so the same words raised
        // elsewhere would not pass.
        EXPECT_EQ(e.caller, "quarn (Temperature)");
        EXPECT_NE(e.text.find(c.message), std::string::npos) << e.text;
    }
}

// A "Convection" word outside "constant", "computed" and "none" is refused
// as the description is read, with its line, before the solver sees it.
TEST(TemperatureBadInputDescription, UnknownConvectionWordIsRefusedWithTheWordsAllowed) {
    // The misspelt "computd" is the input under test. The message field stays unused, since the
    // expected texts are spelled out below.
    const badcase_t c{"unknown_convection", "", "\"Heat Conductivity\" = 2.1\n", "\"Convection\" = \"computd\"\n", "", "",
                      ""};
    try {
        quarntest::runmodeltext(std::string("bad_") + c.name, badmodel(c));
        FAIL() << "the run did not end";
    } catch (const quarn::fatal_error& e) {
        EXPECT_NE(e.text.find("keyword \"Convection\""), std::string::npos) << e.text;
        // The whole list of words is matched, so adding or reordering an allowed word means
        // changing this text too.
        EXPECT_NE(e.text.find("expected one of \"constant\", \"computed\", \"none\" (in any letter case), got \"computd\""),
                  std::string::npos)
            << e.text;
    }
}

// A conductivity that depends on the solution, about 2.32 at 253.15 K and 2.19 at 263.15 K, so the
// solver has to iterate. The kelvin and convergence cases both rely on that.
constexpr const char* law =
    "\"Conductivity Factor\" = 9.828\n\"Conductivity Exponent Factor\" = -5.7e-3\n"
    "\"Heat Conductivity\" = { procedure = [\"Varnholt\", \"getHeatConductivity\"], variable = \"Temperature\" }\n";

// Each case switches on the term that needs the faulty input: zero_capacity runs transient and
// negative_density advects, because steady conduction uses neither coefficient. The strain heating
// case supplies a flow with the three components 2D expects, so that only the viscosity is absent.
// The no_convergence case pairs two iterations with a tolerance of 1e-14, and its expected text
// includes the padding before the count.
INSTANTIATE_TEST_SUITE_P(
    Temperature, TemperatureBadInput,
    testing::Values(
        badcase_t{"negative_conductivity", "", "\"Heat Conductivity\" = -2.1\n", "", "", "",
                  "Keyword >Heat Conductivity< must be positive, got -2.1"},
        badcase_t{"zero_capacity", "\"Simulation Type\" = \"Transient\"\n\"Timestep Sizes\" = [1.0]\n"
                                   "\"Timestep Intervals\" = [1]\n",
                  "\"Heat Conductivity\" = 2.1\n\"Density\" = 910.0\n\"Heat Capacity\" = 0.0\n", "", "", "",
                  "Keyword >Heat Capacity< must be positive, got 0"},
        badcase_t{"negative_density", "",
                  "\"Heat Conductivity\" = 2.1\n\"Density\" = -910.0\n\"Heat Capacity\" = 2009.0\n"
                  "\"Convection Velocity 2\" = -1.0e-7\n",
                  "\"Convection\" = \"constant\"\n", "", "", "Keyword >Density< must be positive"},
        badcase_t{"celsius_temperature", "", law, "", "", "", "the laws need temperatures in kelvin", "-10.0"},
        badcase_t{"no_convergence", "", law, "",
                  "\"Nonlinear System Max Iterations\" = 2\n\"Nonlinear System Convergence Tolerance\" = 1e-14\n", "",
                  "No convergence after         2 iterations"},
        badcase_t{"no_conductivity", "", "\"Density\" = 910.0\n", "", "", "", "No >Heat Conductivity< in the material"},
        badcase_t{"advection_without_capacity", "", "\"Heat Conductivity\" = 2.1\n\"Density\" = 910.0\n",
                  "\"Convection\" = \"constant\"\n", "", "", "No >Heat Capacity<"},
        badcase_t{"strain_heating_without_viscosity", "", "\"Heat Conductivity\" = 2.1\n", "",
                  "\"Strain Heating\" = true\n",
                  "[[solver]]\nname = \"flow\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Flow Solution\"\n"
                  "\"Variable DOFs\" = 3\n\"Flow Solution 1\" = 1.0\n",
                  "needs the viscosity of the flow, the variable >Effective Viscosity<"},
        badcase_t{"flow_of_wrong_layout", "", "\"Heat Conductivity\" = 2.1\n\"Density\" = 910.0\n"
                                              "\"Heat Capacity\" = 2009.0\n",
                  "\"Convection\" = \"computed\"\n", "",
                  "[[solver]]\nname = \"flow\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Flow Solution\"\n"
                  "\"Variable DOFs\" = 2\n\"Flow Solution 1\" = 1.0\n",
                  "has 2 components; in 2D it holds the velocity and the pressure, 3 components"},
        badcase_t{"no_flow", "", "\"Heat Conductivity\" = 2.1\n\"Density\" = 910.0\n\"Heat Capacity\" = 2009.0\n",
                  "\"Convection\" = \"computed\"\n", "", "", "No variable >Flow Solution<"}),
    [](const testing::TestParamInfo<badcase_t>& info) { return std::string(info.param.name); });

// Through the command: the message and exit status 1, no crash.
TEST(TemperatureBadInput, CommandReportsTheFatalAndExits) {
    // Zero is the edge of the positive range, complementing the negative conductivity above.
    const badcase_t c{"command", "", "\"Heat Conductivity\" = 0.0\n", "", "", "", ""};
    const std::string dir = quarntest::freshfolder("temperature_command");
    quarntest::writefile(dir + "/bad.toml", badmodel(c));
    const quarntest::commandresult_t r = quarntest::runquarn({"run", dir + "/bad.toml", "--output", dir + "/out"});
    EXPECT_EQ(r.status, 1);
    // Here the fatal error is seen from outside, as text on the command's error stream rather than
    // as an exception.
    EXPECT_NE(r.err.find("Keyword >Heat Conductivity< must be positive, got 0"), std::string::npos) << r.err;
}

}  // namespace
