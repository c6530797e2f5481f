// Fluidity: 2 E A with Paterson and Budd's two-regime rate factor A, and its
// relation to the viscosity factor, 2 (2 E A)^(-k) = 2 fluidity^(-k).
#include "materialmodel.h"

using namespace materialtest;

namespace {

// The caller name recorded with each message, padded there, so the tests trim it before comparing.
// FlowLawGuard builds the same form from the name of the function under test.
constexpr std::string_view caller = "Varnholt (getFluidity)";

struct fluiditycase {
    double temperature, upperlimit, expected;  // K, K, s^-1 Pa^-3
    // Printed with a failing case and also turned into the test name by testname, so two rows must
    // not share a label.
    const char* what;
};
// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& os, const fluiditycase& c) { return os << c.what; }

class Fluidity : public ::testing::TestWithParam<fluiditycase> {};

// The comparison is relative because the values lie near 1e-25: any ordinary absolute tolerance
// would accept even a zero result.
TEST_P(Fluidity, FollowsPatersonAndBudd) {
    const fluiditycase c = GetParam();
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddreal(materialof(model), "Temperature Upper Limit", c.upperlimit);
    const userfunction_t f = bind("getFluidity");
    expectrelative(evaluate(f, model, model.currentelement->nodeindexes(3), c.temperature), c.expected, 1e-11);
}

// The law works with theta = temperature - upper limit, held at 0 from above, and the absolute
// temperature theta + 273.16. For 263.0 and 273.0, theta is -10, equal to the default limit, and
// the warm regime applies at 263.16 K. For 262.5, theta is -10.5, and the cold regime applies at
// 262.66 K. For 290.0, theta is held at 0, which gives the value at 273.16 K.
INSTANTIATE_TEST_SUITE_P(
    Regimes, Fluidity,
    ::testing::Values(fluiditycase{253.16, 273.16, 3.320310350619e-25, "cold, 20 K below melting"},
                      fluiditycase{270.16, 273.16, 5.095823664647e-24, "warm, 3 K below melting"},
                      fluiditycase{263.0, 273.0, 9.824555152684e-25, "exactly at the limit: warm"},
                      fluiditycase{262.5, 273.0, 9.310091841251e-25, "half a kelvin below: cold"},
                      fluiditycase{290.0, 273.16, 1.005505330172e-23, "above melting: as at it"}),
    [](const ::testing::TestParamInfo<fluiditycase>& info) { return testname(info.param.what); });

// No Enhancement Factor must act as exactly 1, then 3 must scale the result by exactly 3. Both are
// compared bit for bit, without a tolerance.
TEST(FluidityDefaults, WithoutEnhancementExactlyTwiceTheRateFactor) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddreal(materialof(model), "Temperature Upper Limit", 273.0);
    const userfunction_t f = bind("getFluidity");
    const int node = model.currentelement->nodeindexes(1);
    // The sum is written as theta + 273.16, with theta = 263.0 - 273.0 = -10, and not as 263.16:
    // the exact comparison below needs the same rounding as the law.
    const double warm = warmfactor * std::exp(-warmenergy / (gasconstant * (-10.0 + 273.16)));
    EXPECT_EQ(evaluate(f, model, node, 263.0), 2.0 * warm);
    listaddreal(materialof(model), "Enhancement Factor", 3.0);
    EXPECT_EQ(evaluate(f, model, node, 263.0), 2.0 * 3.0 * warm);
}

TEST(FluidityDefaults, TwoLevelNineMessagesAndNoneForTheExponent) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    const userfunction_t f = bind("getFluidity");
    makecurrentwith(model, 5);
    // Made before the log exists, so that messages given only on the first call do not count
    // below.
    evaluate(f, model, 5, 250.0);  // first call
    messagelog log;
    evaluate(f, model, 5, 250.0);
    const std::vector<std::string> expected = {
        "No Enhancement Factor found in Material  1 for node  5.setting E=1",
        "No keyword >Limit Temperature< found in Material  1 for node  5.setting to -10",
    };
    EXPECT_EQ(log.infos(9), expected);
    // The records hold messages of every level, so a count of two also rules out a message about
    // the missing Viscosity Exponent, which the fluidity does not use.
    EXPECT_EQ(log.records().size(), 2u);
    for (const messagerecord_t& r : log.records()) EXPECT_EQ(trim(r.caller), caller);
}

// The exponent belongs to the viscosity factor alone. The result must be the same to the last bit
// with and without it.
TEST(FluidityKeywords, ViscosityExponentHasNoEffect) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    const userfunction_t f = bind("getFluidity");
    const int node = model.currentelement->nodeindexes(2);
    const double without = evaluate(f, model, node, 255.0);
    listaddreal(materialof(model), "Viscosity Exponent", 0.25);
    EXPECT_EQ(evaluate(f, model, node, 255.0), without);
}

// Every ordered comparison with NaN is false. At 253.16 K, 20 K below melting, a usable limit of
// -10 would select the cold regime, so the warm value shows which branch is the fallback.
TEST(FluidityKeywords, LimitThatIsNotANumberTakesTheWarmRegime) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddreal(materialof(model), "Limit Temperature", std::nan(""));
    const userfunction_t f = bind("getFluidity");
    expectrelative(evaluate(f, model, model.currentelement->nodeindexes(1), 253.16), 2.0 * ratefactor(253.16, false),
                   1e-12);
}

// Without the upper limit the given temperature is ignored: 150 K, 263.16 K and 275 K all yield
// the value at 273.16 K, the same number as the case above melting in the Regimes table. The
// warning comes with each evaluation, not just the first.
TEST(FluidityUpperLimit, MissingMeansTheLawAtTheTriplePointEveryTime) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listremove(materialof(model), "Temperature Upper Limit");
    const userfunction_t f = bind("getFluidity");
    const int node = model.currentelement->nodeindexes(2);
    evaluate(f, model, node, 250.0);
    for (double t : {150.0, 263.16, 275.0}) {
        messagelog log;
        expectrelative(evaluate(f, model, node, t), 1.005505330172e-23, 1e-11);
        const std::vector<std::string> expected = {
            "No entry for Temperature Upper Limit found in material no.   1. Using 273.16 K."};
        EXPECT_EQ(log.texts('W'), expected);
        ASSERT_EQ(log.records().size(), 3u);  // two defaults and the warning
        EXPECT_EQ(trim(log.records()[2].caller), caller);
    }
}

// Enhancement Factor and Limit Temperature are set because their defaults are reported at every
// evaluation and would add to the count. The fallback gas constant must also reproduce the value
// of the cold case in the Regimes table.
TEST(FluidityFirstCall, GasConstantAndAllocationReportedOnce) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listremove(*model.constants, "Gas Constant");
    listaddreal(materialof(model), "Enhancement Factor", 1.0);
    listaddreal(materialof(model), "Limit Temperature", -10.0);
    const userfunction_t f = bind("getFluidity");
    messagelog log;
    // Sixteen evaluations over four elements: neither a new node nor a new element may repeat the
    // two first-call messages.
    for (int t = 1; t <= 4; ++t) {
        model.currentelement = &model.mesh->element(t);
        for (int i = 1; i <= 4; ++i)
            expectrelative(evaluate(f, model, model.currentelement->nodeindexes(i), 253.16), 3.320310350619e-25, 1e-11);
    }
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(log.records()[0].level, 4);
    EXPECT_EQ(trim(log.records()[0].text),
              "No entry for Gas Constant (Constants) in input file found. Setting to 0.8314E+01 (J/mol)");
    EXPECT_EQ(log.records()[1].level, 3);
    EXPECT_EQ(trim(log.records()[1].text), "Memory allocations done");
    for (const messagerecord_t& r : log.records()) EXPECT_EQ(trim(r.caller), caller);
}

// One activation energy and one Arrhenius factor, instead of a pair of each, switch off the choice
// by temperature.
TEST(FluidityArrays, OneEntryPerNodeIsOneRegimeForAllTemperatures) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    // A single regime that varies along the mesh: Q = 60 kJ/mol (1 + 0.01 x).
    listaddexpression(materialof(model), "Activation Energies", "6.0e4*(1+0.01*x)");
    listaddreal(materialof(model), "Arrhenius Factors", coldfactor);
    const userfunction_t f = bind("getFluidity");
    const nodes_t& nodes = model.mesh->nodes;
    model.currentelement = &model.mesh->element(4);
    for (int i = 1; i <= 4; ++i) {
        const int node = model.currentelement->nodeindexes(i);
        const double q = 6.0e4 * (1.0 + 0.01 * nodes.x(node));
        // 3 K below melting, where a second regime would apply: still this one.
        expectrelative(evaluate(f, model, node, 270.16), 2.0 * coldfactor * std::exp(-q / (gasconstant * 270.16)),
                       1e-12);
    }
    // At x = 0 the energy is 6.0e4, so a fixed number can be checked: 1.996e-24 at 270.16 K, where
    // the two-regime law gives 5.096e-24.
    for (int node = 1; node <= model.mesh->numberofnodes; ++node) {
        if (nodes.x(node) != 0.0) continue;
        makecurrentwith(model, node);
        expectrelative(evaluate(f, model, node, 270.16), 1.996255455555e-24, 1e-11);  // at x = 0
    }
}

TEST(FluidityFailure, MessagesCarryItsCallerName) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    // Four values in a 2 x 2 array fit neither the single-regime form nor the pair of regimes.
    listaddrealarray(materialof(model), "Arrhenius Factors", 2, 2, {1.0, 2.0, 3.0, 4.0});
    makecurrentwith(model, 5);
    const userfunction_t f = bind("getFluidity");
    expectfatal([&] { evaluate(f, model, 5, 260.0); }, caller,
                "Incorrect array size for Arrhenius Factors in Material  1 for node  5");
    // The wrong array is still in place, so this also shows that the material is looked up before
    // its arrays are checked.
    listremove(bodyof(model), "Material");
    expectfatal([&] { evaluate(f, model, 5, 260.0); }, caller, "No Material ID found");
}

struct identitycase {
    // An exponent of 0 stands for a keyword that is not given; the expected value then uses 1/3.
    double temperature, enhancement, exponent;
};
std::ostream& operator<<(std::ostream& os, const identitycase& c) {
    return os << c.temperature << " K, E " << c.enhancement << ", k " << c.exponent;
}

class ViscosityAndFluidity : public ::testing::TestWithParam<identitycase> {};

// Both functions get the same node, temperature and material, so the identity holds only if they
// share one rate factor and enhancement. For example, k = 1/3 and a fluidity of 1e-24 give a
// viscosity factor of 2e8.
TEST_P(ViscosityAndFluidity, ViscosityFactorIsTwiceFluidityToMinusK) {
    const identitycase c = GetParam();
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddreal(materialof(model), "Temperature Upper Limit", 272.9);
    listaddreal(materialof(model), "Enhancement Factor", c.enhancement);
    if (c.exponent > 0.0) listaddreal(materialof(model), "Viscosity Exponent", c.exponent);
    const double k = c.exponent > 0.0 ? c.exponent : 1.0 / 3.0;
    const userfunction_t viscosity = bind("getViscosityFactor");
    const userfunction_t fluidity = bind("getFluidity");
    for (int i = 1; i <= 4; ++i) {
        const int node = model.currentelement->nodeindexes(i);
        const double phi = evaluate(fluidity, model, node, c.temperature);
        expectrelative(evaluate(viscosity, model, node, c.temperature), 2.0 * std::pow(phi, -k), 1e-13);
    }
}

// With the upper limit of 272.9, theta is -32.9 (cold), -7.9 and -1.9 (warm), and 7.1, which is
// held at 0.
INSTANTIATE_TEST_SUITE_P(Cases, ViscosityAndFluidity,
                         ::testing::Values(identitycase{240.0, 1.0, 0.0}, identitycase{265.0, 3.0, 0.0},
                                           identitycase{271.0, 1.0, 0.25}, identitycase{280.0, 5.0, 0.5}),
                         [](const ::testing::TestParamInfo<identitycase>& info) {
                             // The exponent is not part of the name, so cases that differ only in
                             // it would clash.
                             return testname(info.param.temperature) + "_K_E" + testname(info.param.enhancement);
                         });

}  // namespace

namespace {

struct guardcase {
    // Used unchanged as the test name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* function;
    double gasconstant;  // J/(mol K)
    double temperature;  // as passed; the upper limit is 273.15 K
};
std::ostream& operator<<(std::ostream& os, const guardcase& c) { return os << c.name; }

// The instantiated suite is called Laws/FlowLawGuard, so the plain test below can use the bare
// name without mixing two fixtures in one suite.
class FlowLawGuard : public ::testing::TestWithParam<guardcase> {};

// A temperature given in degrees Celsius (-10 for 263.15 K) puts the
// absolute temperature theta + 273.16 at -283.15 + 273.16 = -9.99 K, and a
// gas constant of 0 or less has no meaning: the law would return inf, 0 or
// garbage, so the run ends naming the node, its temperature and the material.
TEST_P(FlowLawGuard, EndsTheRunWhereTheArrheniusExponentHasNoMeaning) {
    const guardcase& c = GetParam();
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddreal(materialof(model), "Temperature Upper Limit", 273.15);
    listaddreal(*model.constants, "Gas Constant", c.gasconstant);
    const userfunction_t f = bind(c.function);
    const int node = model.currentelement->nodeindexes(3);
    // The absolute temperature is computed in the order of the law, and the widths of the numbers
    // are part of the expected text.
    const std::string text =
        c.gasconstant > 0.0
            ? "Temperature" + fmte(c.temperature, 13, 6) + " K at node " + fmti(node, 10) + " of material no.   1" +
                  " gives the absolute temperature" + fmte(c.temperature - 273.15 + 273.16, 13, 6) +
                  " K, not positive: the flow law needs temperatures in kelvin"
            : "Gas Constant" + fmte(c.gasconstant, 13, 6) + " (J/mol K) is not positive: no rate factor at node " +
                  fmti(node, 10) + " of material no.   1";
    expectfatal([&] { evaluate(f, model, node, c.temperature); }, std::string("Varnholt (") + c.function + ")",
                text);
}

INSTANTIATE_TEST_SUITE_P(
    Laws, FlowLawGuard,
    ::testing::Values(guardcase{"FluidityCelsius", "getFluidity", 8.314, -10.0},
                      guardcase{"ViscosityCelsius", "getViscosityFactor", 8.314, -10.0},
                      guardcase{"FluidityAbsoluteZero", "getFluidity", 8.314, 273.15 - 273.16},
                      guardcase{"FluidityZeroGasConstant", "getFluidity", 0.0, 263.0},
                      guardcase{"ViscosityNegativeGasConstant", "getViscosityFactor", -8.314, 263.0}),
    [](const ::testing::TestParamInfo<guardcase>& info) { return std::string(info.param.name); });

// Just above absolute zero the law still answers.
TEST(FlowLawGuard, ColdestPositiveTemperatureStillAnswers) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddreal(materialof(model), "Temperature Upper Limit", 273.16);
    const userfunction_t f = bind("getFluidity");
    // At 1 K an activation energy of 60 kJ/mol makes the exponent about -7200, and the exponential
    // underflows to 0. Zero is therefore a valid answer here, while NaN would fail the comparison.
    EXPECT_GE(evaluate(f, model, model.currentelement->nodeindexes(1), 1.0), 0.0);
}

}  // namespace
