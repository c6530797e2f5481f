// Viscosity factor: 2 (2 E A)^(-k) with Paterson and Budd's two-regime rate
// factor A evaluated at theta = min(T - T_pm, 0) relative to the melting point.
#include "materialmodel.h"

using namespace materialtest;

namespace {

// The caller expected in message records and fatal errors of this function; records are trimmed
// before they are compared with it.
constexpr std::string_view caller = "Varnholt (getViscosityFactor)";

// Values worked out from A = A_r exp(-Q_r / (R (theta + 273.16))) with
// R = 8.314 J/(mol K), E = 1 and k = 1/3.
struct viscositycase {
    // Temperature and melting point in K, followed by the expected factor. The regime depends on
    // the difference of the first two, not on the temperature itself.
    double temperature, upperlimit, expected;
    const char* what;
};
std::ostream& operator<<(std::ostream& os, const viscositycase& c) { return os << c.what; }

class ViscosityFactor : public ::testing::TestWithParam<viscositycase> {};

TEST_P(ViscosityFactor, FollowsPatersonAndBudd) {
    const viscositycase c = GetParam();
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddreal(materialof(model), "Temperature Upper Limit", c.upperlimit);
    const userfunction_t f = bind("getViscosityFactor");
    const int node = model.currentelement->nodeindexes(4);
    // The expected values are written with 13 significant digits, so their own rounding is below
    // 1e-12; 1e-11 leaves room for that and for the arithmetic.
    expectrelative(evaluate(f, model, node, c.temperature), c.expected, 1e-11);
}

// With the default limit of -10, theta = -20 and -10.5 take the cold pair and -3 the warm one. 263
// against 273 gives exactly -10, which is not less than the limit and so is warm. 280 is cut to
// theta = 0 and matches the row at melting.
INSTANTIATE_TEST_SUITE_P(
    Regimes, ViscosityFactor,
    ::testing::Values(viscositycase{253.16, 273.16, 2.888265432798e+08, "cold, 20 K below melting"},
                      viscositycase{270.16, 273.16, 1.162229421361e+08, "warm, 3 K below melting"},
                      viscositycase{263.0, 273.0, 2.011835021632e+08, "exactly at the limit: warm"},
                      viscositycase{262.5, 273.0, 2.048229769206e+08, "half a kelvin below: cold"},
                      viscositycase{273.16, 273.16, 9.266204272617e+07, "at melting"},
                      viscositycase{280.0, 273.16, 9.266204272617e+07, "above melting: as at it"}),
    [](const ::testing::TestParamInfo<viscositycase>& info) { return testname(info.param.what); });

TEST(ViscosityFactorClamp, AboveMeltingIsExactlyAsAtMelting) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddreal(materialof(model), "Temperature Upper Limit", 272.0);
    const userfunction_t f = bind("getViscosityFactor");
    const int node = model.currentelement->nodeindexes(1);
    const double atmelting = evaluate(f, model, node, 272.0);
    // Exact equality is right here: after the cut both calls compute with the same theta = 0, so
    // not even the last bit may differ.
    EXPECT_EQ(evaluate(f, model, node, 272.5), atmelting);
    EXPECT_EQ(evaluate(f, model, node, 310.0), atmelting);
    // The limit is 272, yet the law is taken at 273.16, because theta = 0 is shifted back by the
    // fixed 273.16 and not by the local melting point.
    expectrelative(atmelting, 2.0 * std::pow(2.0 * ratefactor(273.16, false), -1.0 / 3.0), 1e-13);
}

TEST(ViscosityFactorDefaults, ThreeLevelNineMessagesPerCall) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    const userfunction_t f = bind("getViscosityFactor");
    const int node = 5;
    makecurrentwith(model, node);
    // Made before the log is opened, so that reports belonging to the first call do not mix with
    // those that come with each call.
    evaluate(f, model, node, 250.0);  // first call
    messagelog log;
    const double result = evaluate(f, model, node, 253.16);
    expectrelative(result, 2.0 * std::pow(2.0 * ratefactor(253.16, true), -1.0 / 3.0), 1e-12);
    // The order matters: the vectors are compared entry by entry, so this also fixes the sequence
    // in which the three optional keywords are looked up. Material and node numbers are padded to
    // two characters.
    const std::vector<std::string> expected = {
        "No Enhancement Factor found in Material  1 for node  5.setting E=1",
        "No keyword >Limit Temperature< found in Material  1 for node  5.setting to -10",
        "No Viscosity Exponent found in Material  1 for node  5.setting k=1/3",
    };
    EXPECT_EQ(log.infos(9), expected);
    // Together with the three level 9 texts this rules out records of another kind or level, such
    // as a warning about the upper limit.
    EXPECT_EQ(log.records().size(), 3u);
    for (const messagerecord_t& r : log.records()) EXPECT_EQ(trim(r.caller), caller);
}

TEST(ViscosityFactorDefaults, ExponentIsTheDoubleNearestOneThird) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    const userfunction_t f = bind("getViscosityFactor");
    const int node = model.currentelement->nodeindexes(1);
    const double defaulted = evaluate(f, model, node, 265.0);
    listaddreal(materialof(model), "Viscosity Exponent", 1.0 / 3.0);
    listaddreal(materialof(model), "Enhancement Factor", 1.0);
    listaddreal(materialof(model), "Limit Temperature", -10.0);
    // The default and the given 1.0 / 3.0 must agree to the last bit. A single precision third is
    // off by about 1e-8, and with 2 E A near 1e-24 that would shift the factor by some 5e-7 of its
    // value.
    EXPECT_EQ(evaluate(f, model, node, 265.0), defaulted);
}

TEST(ViscosityFactorKeywords, EnhancementAndExponentEnterTheLaw) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddreal(materialof(model), "Enhancement Factor", 3.0);
    listaddreal(materialof(model), "Viscosity Exponent", 0.25);
    const userfunction_t f = bind("getViscosityFactor");
    // Expected is 2 (2 * 3 * A)^(-0.25) with the cold A at 253.16 K. With 2A near 3.32e-25 the
    // base is about 9.96e-25, and the result is close to 2.002e6.
    expectrelative(evaluate(f, model, model.currentelement->nodeindexes(1), 253.16), 2.001958231374e+06, 1e-11);
}

TEST(ViscosityFactorKeywords, LimitTemperatureMovesTheRegimeBoundary) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddreal(materialof(model), "Temperature Upper Limit", 273.0);
    // With the default limit of -10 both temperatures below would be warm. At -2 they fall on
    // different sides, the second one exactly on the boundary.
    listaddreal(materialof(model), "Limit Temperature", -2.0);
    const userfunction_t f = bind("getViscosityFactor");
    const int node = model.currentelement->nodeindexes(1);
    // theta = -3: cold regime now; theta = -2 exactly: warm.
    expectrelative(evaluate(f, model, node, 270.0), 2.0 * std::pow(2.0 * ratefactor(270.16, true), -1.0 / 3.0), 1e-12);
    expectrelative(evaluate(f, model, node, 271.0), 2.0 * std::pow(2.0 * ratefactor(271.16, false), -1.0 / 3.0), 1e-12);
}

TEST(ViscosityFactorKeywords, LimitThatIsNotANumberTakesTheWarmRegime) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    // A comparison with NaN is false, so theta < limit does not hold even at theta = -20, and the
    // warm pair is used where the default limit would choose the cold one.
    listaddreal(materialof(model), "Limit Temperature", std::nan(""));
    const userfunction_t f = bind("getViscosityFactor");
    expectrelative(evaluate(f, model, model.currentelement->nodeindexes(1), 253.16),
                   2.0 * std::pow(2.0 * ratefactor(253.16, false), -1.0 / 3.0), 1e-12);
}

TEST(ViscosityFactorUpperLimit, MissingMeansTheLawAtTheTriplePointEveryTime) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listremove(materialof(model), "Temperature Upper Limit");
    const userfunction_t f = bind("getViscosityFactor");
    const int node = model.currentelement->nodeindexes(2);
    evaluate(f, model, node, 250.0);  // first call
    // Without the keyword the factor no longer depends on the temperature: 200, 250 and 300 K give
    // the value at melting from the table above. With a limit of 273.16 given, the first two would
    // be in the cold regime.
    for (double t : {200.0, 250.0, 300.0}) {
        // A new log in each pass shows that the warning comes with every one of these calls, once
        // each, and not just with the first.
        messagelog log;
        expectrelative(evaluate(f, model, node, t), 9.266204272617e+07, 1e-11);
        const std::vector<std::string> expected = {
            "No entry for Temperature Upper Limit found in material no.   1. Using 273.16 K."};
        EXPECT_EQ(log.texts('W'), expected);
    }
}

TEST(ViscosityFactorUpperLimit, NamedAfterTheTemperatureVariable) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddstring(materialof(model), "Temperature Name", "Ice Temp");
    // The keyword is built from the value of Temperature Name plus " Upper Limit". Against 273 the
    // temperature 263 gives theta = -10, warm; against 273.16 it would be -10.16 and cold, so a
    // lookup under the wrong name changes the result.
    listaddreal(materialof(model), "Ice Temp Upper Limit", 273.0);
    const userfunction_t f = bind("getViscosityFactor");
    messagelog log;
    expectrelative(evaluate(f, model, model.currentelement->nodeindexes(1), 263.0), 2.011835021632e+08, 1e-11);
    EXPECT_TRUE(log.texts('W').empty());
    // With the entry gone, the warning must name the keyword that was built, not the usual
    // Temperature Upper Limit.
    listremove(materialof(model), "Ice Temp Upper Limit");
    evaluate(f, model, model.currentelement->nodeindexes(1), 263.0);
    const std::vector<std::string> expected = {
        "No entry for Ice Temp Upper Limit found in material no.   1. Using 273.16 K."};
    EXPECT_EQ(log.texts('W'), expected);
}

TEST(ViscosityFactorUpperLimit, FollowsARenamedTemperatureVariable) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddreal(materialof(model), "Temperature Upper Limit", 273.0);
    listaddreal(materialof(model), "Temp Upper Limit", 272.5);
    const userfunction_t f = bind("getViscosityFactor");
    const int node = model.currentelement->nodeindexes(1);
    expectrelative(evaluate(f, model, node, 263.0), 2.011835021632e+08, 1e-11);  // theta = -10: warm
    // The name changes between calls of the same bound function, so the keyword has to be built
    // anew in each call. A name kept from the first call would still give theta = -10.
    listaddstring(materialof(model), "Temperature Name", "Temp");
    // theta = -9.5 against the other limit.
    expectrelative(evaluate(f, model, node, 263.0), 2.0 * std::pow(2.0 * ratefactor(263.66, false), -1.0 / 3.0), 1e-12);
    // Going back to the first name must bring back the first value, so nothing from the renamed
    // call may linger.
    listaddstring(materialof(model), "Temperature Name", "Temperature");
    expectrelative(evaluate(f, model, node, 263.0), 2.011835021632e+08, 1e-11);
}

TEST(ViscosityFactorArrays, ThreeEntriesPerNodeUseTheFirstTwo) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    // The first entry is the cold regime and the second the warm one. The third is so extreme that
    // using it would throw the result off by many orders of magnitude.
    listaddrealarray(materialof(model), "Activation Energies", 3, 1, {coldenergy, warmenergy, 1.0e9});
    listaddrealarray(materialof(model), "Arrhenius Factors", 3, 1, {coldfactor, warmfactor, 1.0e30});
    const userfunction_t f = bind("getViscosityFactor");
    const int node = model.currentelement->nodeindexes(1);
    expectrelative(evaluate(f, model, node, 253.16), 2.888265432798e+08, 1e-11);
    expectrelative(evaluate(f, model, node, 270.16), 1.162229421361e+08, 1e-11);
}

TEST(ViscosityFactorArrays, OneEntryPerNodeIsOneRegimeForAllTemperatures) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    // A plain real gives one entry per node. Both keywords are reduced together, so energy and
    // factor still form a pair.
    listaddreal(materialof(model), "Activation Energies", coldenergy);
    listaddreal(materialof(model), "Arrhenius Factors", coldfactor);
    const userfunction_t f = bind("getViscosityFactor");
    const int node = model.currentelement->nodeindexes(1);
    expectrelative(evaluate(f, model, node, 253.16), 2.888265432798e+08, 1e-11);
    // 3 K below melting, where a second regime would apply: still the cold law.
    expectrelative(evaluate(f, model, node, 270.16), 1.588392972621e+08, 1e-11);
}

// One faulty array and the text it must end with. A case with cols = 0 stands for a missing
// keyword and carries no values.
struct arraycase {
    const char* keyword;
    int rows, cols;
    std::vector<double> values;
    const char* text;
};
std::ostream& operator<<(std::ostream& os, const arraycase& c) { return os << c.keyword << " " << c.rows << " x " << c.cols; }

class ViscosityFactorArrayFailure : public ::testing::TestWithParam<arraycase> {};

TEST_P(ViscosityFactorArrayFailure, EndsTheRun) {
    const arraycase c = GetParam();
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    // Just one of the two keywords is spoiled in each case; the other keeps the entry from
    // addpatersonbudd, so the message must name the right one.
    if (c.cols == 0)
        listremove(materialof(model), c.keyword);
    else
        listaddrealarray(materialof(model), c.keyword, c.rows, c.cols, c.values);
    makecurrentwith(model, 5);
    const userfunction_t f = bind("getViscosityFactor");
    expectfatal([&] { evaluate(f, model, 5, 260.0); }, caller, c.text);
}

// The accepted shape is one column with the regimes in rows, as in the array tests above. Two
// columns end the run even if the number of entries would suffice, as in the 1 x 2 case. The
// doubled blank before "found" is part of the expected text.
INSTANTIATE_TEST_SUITE_P(
    Keywords, ViscosityFactorArrayFailure,
    ::testing::Values(
        arraycase{"Activation Energies", 0, 0, {}, "No Value for Activation Energy  found in Material  1 for node  5"},
        arraycase{"Arrhenius Factors", 0, 0, {}, "No Value for Arrhenius Factors  found in Material  1 for node  5"},
        arraycase{"Activation Energies", 2, 2, {6e4, 6e4, 1.39e5, 1.39e5},
                  "Incorrect array size for Activation Energy in Material  1 for node  5"},
        arraycase{"Arrhenius Factors", 1, 2, {3.985e-13, 1.916e3},
                  "Incorrect array size for Arrhenius Factors in Material  1 for node  5"}),
    [](const ::testing::TestParamInfo<arraycase>& info) {
        const arraycase& c = info.param;
        // The keyword alone would give duplicate instance names, so the shape or "missing" is
        // added.
        return testname(c.keyword) + (c.cols == 0 ? "_missing" : "_" + std::to_string(c.rows) + "_by_" + std::to_string(c.cols));
    });

TEST(ViscosityFactorGasConstant, DefaultReportedOnFirstCallOnly) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listremove(*model.constants, "Gas Constant");
    const userfunction_t f = bind("getViscosityFactor");
    const int node = model.currentelement->nodeindexes(1);
    // Opened before the first evaluation, because both the default for the gas constant and the
    // allocation are reported there.
    messagelog log;
    expectrelative(evaluate(f, model, node, 253.16), 2.888265432798e+08, 1e-11);
    const std::vector<std::string> expected = {
        "No entry for Gas Constant (Constants) in input file found. Setting to 0.8314E+01 (J/mol)"};
    EXPECT_EQ(log.infos(4), expected);
    EXPECT_EQ(log.infos(3), std::vector<std::string>{"Memory allocations done"});
    // Cleared so that the second call is judged alone. It must be silent on both levels yet give
    // the same value, which means the default is kept between calls.
    log.clear();
    expectrelative(evaluate(f, model, node, 253.16), 2.888265432798e+08, 1e-11);
    EXPECT_TRUE(log.infos(4).empty());
    EXPECT_TRUE(log.infos(3).empty());
}

TEST(ViscosityFactorGasConstant, ReadOnceFromTheConstants) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    listaddreal(*model.constants, "Gas Constant", 8.0);
    const userfunction_t f = bind("getViscosityFactor");
    const int node = model.currentelement->nodeindexes(1);
    messagelog log;
    // A smaller gas constant makes Q / (R T) larger and the rate factor smaller, so the factor
    // rises from 2.888e8 to 4.194e8.
    expectrelative(evaluate(f, model, node, 253.16), 4.193845507213e+08, 1e-11);
    EXPECT_TRUE(log.infos(4).empty());
    listaddreal(*model.constants, "Gas Constant", 8.314);
    // The constant in the list is now 8.314, but the value from the first call stays in use and
    // the result does not move. Changing the constant during a run therefore has no effect on this
    // function.
    expectrelative(evaluate(f, model, node, 253.16), 4.193845507213e+08, 1e-11);
}

struct nodepartcase {
    int node;
    const char* text;
};
std::ostream& operator<<(std::ostream& os, const nodepartcase& c) { return os << "node " << c.node; }

class ViscosityFactorNodePart : public ::testing::TestWithParam<nodepartcase> {};

TEST_P(ViscosityFactorNodePart, MaterialAndNodeInTwoCharacters) {
    const nodepartcase c = GetParam();
    model_t model;
    makelargemodel(model);
    // A second material under number 7 makes the number in the message differ from the 1 of the
    // other tests. The body is pointed to it below.
    valuelist_t* seventh = addmaterial(model, 7);
    addpatersonbudd(model, *seventh);
    listaddinteger(bodyof(model), "Material", 7);
    // Limit and exponent are given so that their own default messages stay away and the missing
    // enhancement factor is the one level 9 text left.
    listaddreal(*seventh, "Limit Temperature", -10.0);
    listaddreal(*seventh, "Viscosity Exponent", 1.0 / 3.0);
    makecurrentwith(model, c.node);
    const userfunction_t f = bind("getViscosityFactor");
    messagelog log;
    evaluate(f, model, c.node, 260.0);
    EXPECT_EQ(log.infos(9), std::vector<std::string>{c.text});
}

// Node 12 just fits the field of two characters, while 123 overflows it and is shown as "**". The
// material number 7 is padded in the same way.
INSTANTIATE_TEST_SUITE_P(Nodes, ViscosityFactorNodePart,
                         ::testing::Values(nodepartcase{12, "No Enhancement Factor found in Material  7 for node 12.setting E=1"},
                                           nodepartcase{123, "No Enhancement Factor found in Material  7 for node **.setting E=1"}),
                         [](const ::testing::TestParamInfo<nodepartcase>& info) {
                             return "node" + std::to_string(info.param.node);
                         });

TEST(ViscosityFactorFailure, MissingTemperatureName) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    // Unlike the exponent or the enhancement factor, the temperature name has no default, since
    // the keyword of the upper limit is built from it.
    listremove(materialof(model), "Temperature Name");
    const userfunction_t f = bind("getViscosityFactor");
    expectfatal([&] { evaluate(f, model, model.currentelement->nodeindexes(1), 260.0); }, caller,
                "No Temperature Name found");
}

TEST(ViscosityFactorFailure, BodyWithoutMaterial) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    // This error has its own short text without node or body, unlike the one for a number that
    // leads to no section.
    listremove(bodyof(model), "Material");
    const userfunction_t f = bind("getViscosityFactor");
    expectfatal([&] { evaluate(f, model, model.currentelement->nodeindexes(1), 260.0); }, caller,
                "No Material ID found");
}

TEST(ViscosityFactorFailure, MaterialNumberWithoutSection) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    // The number is present but no section belongs to it. The text is the one the pressure melting
    // point uses for the same case.
    listaddinteger(bodyof(model), "Material", 2);
    makecurrentwith(model, 5);
    const userfunction_t f = bind("getViscosityFactor");
    expectfatal([&] { evaluate(f, model, 5, 260.0); }, caller,
                "No Material for current element of node  5, body  1 found");
}

TEST(ViscosityFactorByNode, EachNodeTakesItsOwnValues) {
    model_t model;
    makesquaremodel(model);
    addpatersonbudd(model, materialof(model));
    // E = 1 + x, T_pm = 273 - 0.5 y, limit -10 + y, k = 0.3 + 0.01 x.
    listaddexpression(materialof(model), "Enhancement Factor", "1+x");
    // Four keywords vary in space at once, two with x, two with y or both kinds in the law, so a
    // value taken from another node changes the result.
    listaddexpression(materialof(model), "Temperature Upper Limit", "273-0.5*y");
    listaddexpression(materialof(model), "Limit Temperature", "-10+y");
    listaddexpression(materialof(model), "Viscosity Exponent", "0.3+0.01*x");
    const userfunction_t f = bind("getViscosityFactor");
    const nodes_t& nodes = model.mesh->nodes;
    for (int t = 1; t <= model.mesh->numberofbulkelements; ++t) {
        model.currentelement = &model.mesh->element(t);
        for (int i = 1; i <= 4; ++i) {
            const int node = model.currentelement->nodeindexes(i);
            const double x = nodes.x(node), y = nodes.y(node);
            const double temperature = 263.0;  // both regimes occur over the mesh
            const double theta = std::min(temperature - (273.0 - 0.5 * y), 0.0);
            // At 263 K theta is -10 + 0.5 y, which is below -10 + y wherever y > 0. Nodes with y =
            // 0 sit exactly on the limit and are warm; at y = 1 theta is -9.5 against a limit of
            // -9, so cold.
            const bool cold = theta < -10.0 + y;
            const double a = ratefactor(theta + 273.16, cold);
            // At x = 1 the enhancement factor is 2 and the exponent 0.31, which gives 2 (4
            // A)^(-0.31).
            const double expected = 2.0 * std::pow(2.0 * (1.0 + x) * a, -(0.3 + 0.01 * x));
            expectrelative(evaluate(f, model, node, temperature), expected, 1e-12);
        }
    }
}

}  // namespace
