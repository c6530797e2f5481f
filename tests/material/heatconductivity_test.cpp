// Heat conductivity: a * exp(b * T), here with 9.828 W/(m K) and -5.7e-3 1/K.
#include "materialmodel.h"

using namespace materialtest;

namespace {

constexpr std::string_view caller = "Varnholt (getHeatConductivity))";

// This function has no defaults: the failure tests below show that a missing coefficient ends the
// run. Tests that expect a value therefore need both.
void addcoefficients(model_t& model) {
    listaddreal(materialof(model), "Conductivity Factor", 9.828);
    listaddreal(materialof(model), "Conductivity Exponent Factor", -5.7e-3);
}

struct conductivitycase {
    double temperature, expected;  // K, W/(m K)
};
std::ostream& operator<<(std::ostream& os, const conductivitycase& c) { return os << c.temperature << " K"; }

class HeatConductivity : public ::testing::TestWithParam<conductivitycase> {};

TEST_P(HeatConductivity, FollowsTheExponentialLaw) {
    const conductivitycase c = GetParam();
    model_t model;
    makesquaremodel(model);
    addcoefficients(model);
    const userfunction_t f = bind("getHeatConductivity");
    const int node = model.currentelement->nodeindexes(3);
    // The table holds 12 decimals, so its own rounding stays well within 1e-11.
    EXPECT_NEAR(evaluate(f, model, node, c.temperature), c.expected, 1e-11);
}

// Worked for 200 K: the exponent is -5.7e-3 * 200 = -1.14, exp(-1.14) is about 0.3198, and times
// 9.828 that gives about 3.1432.
INSTANTIATE_TEST_SUITE_P(Temperatures, HeatConductivity,
                         ::testing::Values(conductivitycase{200.0, 3.143181346411},
                                           conductivitycase{273.15, 2.071515478562},  // about 2.07 at melting
                                           conductivitycase{240.0, 2.502362922940}),
                         [](const ::testing::TestParamInfo<conductivitycase>& info) {
                             // The decimal point is not allowed in a test name, so 273.15 becomes
                             // "273_15_K".
                             return testname(info.param.temperature) + "_K";
                         });

TEST(HeatConductivityAtZeroKelvin, IsTheFactorItself) {
    model_t model;
    makesquaremodel(model);
    addcoefficients(model);
    const userfunction_t f = bind("getHeatConductivity");
    // Exact comparison is possible because the exponent is zero, exp of zero is exactly 1, and
    // multiplying by 1 leaves the factor unchanged.
    EXPECT_EQ(evaluate(f, model, model.currentelement->nodeindexes(1), 0.0), 9.828);
}

TEST(HeatConductivityByNode, EachNodeTakesItsOwnCoefficients) {
    model_t model;
    makesquaremodel(model);
    // The factor varies with x and the exponent factor with y, so a mix-up of nodes in either
    // shows. At x = 1, y = 1 the factor is 10.8108 and the exponent -0.0114 * 250 = -2.85, giving
    // about 0.625.
    listaddexpression(materialof(model), "Conductivity Factor", "9.828*(1+0.1*x)");
    listaddexpression(materialof(model), "Conductivity Exponent Factor", "-5.7e-3*(1+y)");
    const userfunction_t f = bind("getHeatConductivity");
    const nodes_t& nodes = model.mesh->nodes;
    model.currentelement = &model.mesh->element(4);
    for (int i = 1; i <= 4; ++i) {
        const int node = model.currentelement->nodeindexes(i);
        const double x = nodes.x(node), y = nodes.y(node);
        const double expected = 9.828 * (1.0 + 0.1 * x) * std::exp(-5.7e-3 * (1.0 + y) * 250.0);
        EXPECT_NEAR(evaluate(f, model, node, 250.0), expected, 1e-12) << "node " << node;
    }
}

// The 16 calls cover four elements and revisit the nodes they share, yet one message is expected:
// moving to another element of the same size must not report a new allocation.
TEST(HeatConductivityFirstCall, ReportsAllocationOnce) {
    model_t model;
    makesquaremodel(model);
    addcoefficients(model);
    const userfunction_t f = bind("getHeatConductivity");
    messagelog log;
    for (int t = 1; t <= 4; ++t) {
        model.currentelement = &model.mesh->element(t);
        for (int i = 1; i <= 4; ++i) evaluate(f, model, model.currentelement->nodeindexes(i), 260.0);
    }
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, 3);
    EXPECT_EQ(trim(log.records()[0].caller), caller);
    EXPECT_EQ(trim(log.records()[0].text), "Memory allocation done");
}

TEST(HeatConductivityFailure, MissingExponentFactor) {
    model_t model;
    makesquaremodel(model);
    listaddreal(materialof(model), "Conductivity Factor", 9.828);
    // Node 5 has to lie in the current element; otherwise the run would end over the node before
    // the missing keyword could be the cause.
    makecurrentwith(model, 5);
    const userfunction_t f = bind("getHeatConductivity");
    expectfatal([&] { evaluate(f, model, 5, 260.0); }, caller,
                "No Conductivity Exponent Factor found in Material  1 for node  5.setting E=1");
}

// The counterpart of the test above: the exponent factor is present, and the message must name the
// factor as the missing keyword.
TEST(HeatConductivityFailure, MissingFactorEvenWithExponentFactor) {
    model_t model;
    makesquaremodel(model);
    listaddreal(materialof(model), "Conductivity Exponent Factor", -5.7e-3);
    makecurrentwith(model, 5);
    const userfunction_t f = bind("getHeatConductivity");
    expectfatal([&] { evaluate(f, model, 5, 260.0); }, caller,
                "No Conductivity Factor found in Material  1 for node  5.setting E=1");
}

TEST(HeatConductivityFailure, BodyWithoutMaterial) {
    model_t model;
    makelargemodel(model);
    // Both coefficients are present, so the material number removed next is the one thing missing.
    addcoefficients(model);
    listremove(bodyof(model), "Material");
    // A three-digit node does not fit the two-character field of this message, so the expected
    // text shows "**" in place of 123.
    makecurrentwith(model, 123);
    const userfunction_t f = bind("getHeatConductivity");
    expectfatal([&] { evaluate(f, model, 123, 260.0); }, caller,
                "No material id for current element of node **, body  1 found");
}

TEST(HeatConductivityFailure, NodeNumberInMaterialMessage) {
    model_t model;
    makelargemodel(model);
    // Material 1 gets the factor too, although the body is about to point to material 7. The 7 in
    // the message must thus come from the body's current number.
    listaddreal(materialof(model), "Conductivity Factor", 9.828);
    addmaterial(model, 7);
    listaddinteger(bodyof(model), "Material", 7);
    listaddreal(*model.materials(7).values, "Conductivity Factor", 9.828);
    // Node 12 fills the two-character field, so the single blank before it is the one in the text;
    // node 5 above is padded with a second.
    makecurrentwith(model, 12);
    const userfunction_t f = bind("getHeatConductivity");
    expectfatal([&] { evaluate(f, model, 12, 260.0); }, caller,
                "No Conductivity Exponent Factor found in Material  7 for node 12.setting E=1");
}

}  // namespace
