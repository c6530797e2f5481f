// The mass budget of a free surface: its columns against volumes worked out
// by hand, and its closure on the flowline glacier, where the lower limit
// keeps adding the ice that the ablation area would lose below the bed.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "quarnrun.h"

namespace {

using quarntest::csvtable_t;
using quarntest::readcsv;
using quarntest::replacedonce;
using quarntest::runquarn;

// One step of 2 years of a free surface over x in [0, 1000] m.
std::string surfacemodel(const std::string& material, const std::string& surface, const std::string& accumulation,
                         const std::string& convection, const std::string& stabilization) {
    return R"([simulation]
"Coordinate System" = "Cartesian 2D"
"Simulation Type" = "Transient"
"Timestep Sizes" = [2.0]
"Timestep Intervals" = [1]
"Output Intervals" = [1]

[mesh]
kind = "flowline"
x = [0.0, 1000.0]
divisions = 10

[[body]]
"Equation" = 1
"Material" = 1
"Body Force" = 1
"Initial Condition" = 1

[[equation]]
"Active Solvers" = [1]
"Convection" = ")" + convection + R"("

[[material]]
)" + material + R"(

[[body_force]]
"FreeSurfAccumulation" = )" + accumulation + R"(

[[initial_condition]]
"FreeSurf" = { expression = ")" + surface + R"(" }

[[solver]]
procedure = ["Skarvel", "Skarvel"]
"Variable" = "FreeSurf"
"Exported Variable 1" = "FreeSurf Residual"
"Linear System Solver" = "Direct"
"Linear System Convergence Tolerance" = 1.0e-12
"Nonlinear System Max Iterations" = 20
"Nonlinear System Convergence Tolerance" = 1.0e-10
"Apply Dirichlet" = true
"Stabilization Method" = ")" + stabilization + R"("
)";
}

struct budgetcase {
    const char* name;
    std::string material, surface, accumulation, convection;
    double volumechange, accumulated, vertical, lower, upper;  // m^2 (per unit width); NaN: not checked
    std::string stabilization = "stabilized";
    double bubbles = 0.0;
};

class MassBudget : public testing::TestWithParam<budgetcase> {};

}  // namespace

TEST_P(MassBudget, ColumnsAreTheVolumesOfTheStep) {
    const budgetcase& c = GetParam();
    const std::string folder = quarntest::freshfolder(std::string("budget-") + c.name);
    quarntest::writefile(folder + "/model.toml",
                         surfacemodel(c.material, c.surface, c.accumulation, c.convection, c.stabilization));
    const auto r = runquarn({"run", folder + "/model.toml", "--output", folder + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const csvtable_t t = readcsv(folder + "/out/freesurf_budget.csv");
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.at(0, "step"), 1.0);
    EXPECT_DOUBLE_EQ(t.at(0, "time"), 2.0);
    EXPECT_DOUBLE_EQ(t.at(0, "dt"), 2.0);
    const double scale = 1e-8 * 4000.0;
    auto check = [&](const char* column, double expected) {
        if (!std::isnan(expected)) {
            EXPECT_NEAR(t.at(0, column), expected, scale) << column;
        }
    };
    check("volume change", c.volumechange);
    check("accumulation", c.accumulated);
    check("vertical velocity", c.vertical);
    check("lower limit", c.lower);
    check("upper limit", c.upper);
    check("bubbles", c.bubbles);
    const double sum = t.at(0, "accumulation") + t.at(0, "vertical velocity") + t.at(0, "convection") +
                       t.at(0, "lower limit") + t.at(0, "upper limit") + t.at(0, "bubbles");
    EXPECT_NEAR(t.at(0, "volume change"), sum, scale);
    EXPECT_DOUBLE_EQ(t.at(0, "imbalance"), t.at(0, "volume change") - sum);
}

const double unchecked = std::nan("");

// a dt L = 2 * 2 * 1000 m^2 and so on; on the slope 0.1 the normal rate
// counts sqrt(1 + 0.1^2) times; a surface held at its bound keeps its volume
// and the limit takes what the climate brings.
//
// With residual-free bubbles a uniform source leaves the bubbles at 0. Over
// nodes held at a bound the bubble of each element, B = x (1 - x) on its
// reference line, takes what the held nodes cannot: its rows give
// b = a dt int B / int B^2, so the bubbles hold a dt L (int B)^2 / int B^2
// = 5/6 of the step's ablation (-5000 of -6000 m^2, entered as +5000), and
// the limit's reaction adds the remaining 1/6 (1000 m^2).
INSTANTIATE_TEST_SUITE_P(
    Cases, MassBudget,
    testing::Values(
        budgetcase{"free", "", "100", "2.0", "none", 4000.0, 4000.0, 0.0, 0.0, 0.0},
        budgetcase{"sloped", "", "100 + 0.1*x", "2.0", "none", 4000.0 * std::sqrt(1.01), 4000.0 * std::sqrt(1.01), 0.0,
                   0.0, 0.0},
        budgetcase{"held at the upper bound", "\"Max FreeSurf\" = 100.0", "100", "2.0", "none", 0.0, 4000.0, 0.0, 0.0,
                   -4000.0},
        budgetcase{"held at the lower bound", "\"Min FreeSurf\" = 100.0\n\"Max FreeSurf\" = 500.0", "100", "-3.0",
                   "none", 0.0, -6000.0, 0.0, 6000.0, 0.0},
        budgetcase{"convected", "\"Convection Velocity 1\" = 1.0\n\"Convection Velocity 2\" = 0.5", "100 + 0.01*x",
                   "0.0", "constant", unchecked, 0.0, 1000.0, 0.0, 0.0},
        // The same budget whether the section gives the accumulation as a
        // number, as an expression (1 + x/500 has the mean 2 over the
        // line) or as a procedure called per element (2x: dt int 2x dx =
        // 2 * 1000^2); a bound given as an expression, on a slope.
        budgetcase{"expression accumulation", "", "100", "{ expression = \"1.0 + x/500\" }", "none", 4000.0, 4000.0,
                   0.0, 0.0, 0.0},
        budgetcase{"procedure accumulation", "", "100",
                   "{ procedure = [\"QuarnTestPlugin\", \"doubleArgument\"], variable = \"Coordinate 1\" }", "none",
                   2.0e6, 2.0e6, 0.0, 0.0, 0.0},
        budgetcase{"held at a sloped bound",
                   "\"Min FreeSurf\" = { expression = \"100 + 0.1*x\" }\n\"Max FreeSurf\" = 500.0", "100 + 0.1*x",
                   "-3.0", "none", 0.0, -6000.0 * std::sqrt(1.01), 0.0, 6000.0 * std::sqrt(1.01), 0.0},
        budgetcase{"free with bubbles", "", "100", "2.0", "none", 4000.0, 4000.0, 0.0, 0.0, 0.0, "bubbles", 0.0},
        budgetcase{"held at the lower bound with bubbles", "\"Min FreeSurf\" = 100.0\n\"Max FreeSurf\" = 500.0",
                   "100", "-3.0", "none", 0.0, -6000.0, 0.0, 1000.0, 0.0, "bubbles", 5000.0},
        budgetcase{"convected with bubbles",
                   "\"Convection Velocity 1\" = 1.0\n\"Convection Velocity 2\" = 0.5", "100 + 0.0001*x^2", "1.0",
                   "constant", unchecked, unchecked, 1000.0, 0.0, 0.0, "bubbles", unchecked}),
    [](const testing::TestParamInfo<budgetcase>& info) {
        std::string n;
        for (const char* p = info.param.name; *p; ++p) n += *p == ' ' ? '_' : *p;
        return n;
    });

class MassBudgetOfTheFlowline : public testing::TestWithParam<const char*> {};

// The flowline glacier over its first 50 years: the budget closes at every
// step to within the solver's nonlinear tolerance, the lower limit adds ice
// where ablation would take the surface below the bed, and nothing holds the
// surface from above; under streamline upwinding (the example's choice) and
// under residual-free bubbles, whose bubbles take most of the ablation over
// the held, ice-free valley.
TEST_P(MassBudgetOfTheFlowline, ClosesAtEveryStep) {
    const std::string stabilization = GetParam();
    const std::string folder = quarntest::freshfolder("budget-flowline-" + stabilization);
    std::string model = quarntest::readfile(std::string(QUARN_SOURCE_DIR) + "/examples/flowline/glacier.toml");
    model = replacedonce(model, "\"Timestep Intervals\" = [7000]", "\"Timestep Intervals\" = [500]");
    model = replacedonce(model, "\"Stabilization Method\" = \"stabilized\"",
                     "\"Stabilization Method\" = \"" + stabilization + "\"");
    quarntest::writefile(folder + "/glacier.toml", model);
    const auto r = runquarn({"run", folder + "/glacier.toml", "--output", folder + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const csvtable_t t = readcsv(folder + "/out/freesurf_budget.csv");
    ASSERT_EQ(t.rows.size(), 500u);
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        EXPECT_EQ(t.at(i, "step"), static_cast<double>(i + 1));
        const double terms[] = {t.at(i, "accumulation"), t.at(i, "vertical velocity"), t.at(i, "convection"),
                                t.at(i, "lower limit"), t.at(i, "upper limit"), t.at(i, "bubbles")};
        double sum = 0.0, size = std::fabs(t.at(i, "volume change"));
        for (double v : terms) {
            sum += v;
            size += std::fabs(v);
        }
        EXPECT_NEAR(t.at(i, "volume change"), sum, 1e-9 * size) << "step " << i + 1;
        EXPECT_GT(t.at(i, "lower limit"), 0.0);
        EXPECT_EQ(t.at(i, "upper limit"), 0.0);
        if (stabilization == "stabilized") {
            EXPECT_EQ(t.at(i, "bubbles"), 0.0);
        } else {
            EXPECT_GT(t.at(i, "bubbles"), 0.0);  // ablation left in the bubbles below the bed
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stabilizations, MassBudgetOfTheFlowline, testing::Values("stabilized", "bubbles"));
