// Heat capacity: c_ref + g * min(T - 273.16, 0), by default
// 2127.5 + 7.253 * min(T - 273.16, 0) J/(kg K).
#include "materialmodel.h"

using namespace materialtest;

namespace {

// Checked against the trimmed caller of messages and fatals, so it must match the function's own
// text character for character.
constexpr std::string_view caller = "Varnholt (getHeatCapacity)";

struct capacitycase {
    double temperature, expected;  // K, J/(kg K)
};
// GoogleTest prints the parameter through this operator when a case fails; without it the struct
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const capacitycase& c) { return os << c.temperature << " K"; }

class HeatCapacityDefaults : public ::testing::TestWithParam<capacitycase> {};

// No keyword is put on the material, so both coefficients come from the defaults, and the 1e-9
// tolerance leaves room for rounding alone.
TEST_P(HeatCapacityDefaults, UseReferenceAndGradientDefaults) {
    const capacitycase c = GetParam();
    model_t model;
    makesquaremodel(model);
    const userfunction_t f = bind("getHeatCapacity");
    EXPECT_NEAR(evaluate(f, model, model.currentelement->nodeindexes(2), c.temperature), c.expected, 1e-9);
}

// The cases surround 273.16 K, where min(T - 273.16, 0) switches: two lie below it, one exactly on
// it and one above, where the gradient no longer counts.
INSTANTIATE_TEST_SUITE_P(Temperatures, HeatCapacityDefaults,
                         ::testing::Values(capacitycase{263.16, 2054.97},     // 2127.5 - 10 * 7.253
                                           capacitycase{250.0, 1959.52052},   // 2127.5 - 23.16 * 7.253
                                           capacitycase{273.16, 2127.5},
                                           capacitycase{300.0, 2127.5}),  // constant above melting
                         [](const ::testing::TestParamInfo<capacitycase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so 263.16 becomes "263_16_K".
                             return testname(info.param.temperature) + "_K";
                         });

TEST(HeatCapacityDefaults, AgreeWithTheAbsoluteTemperatureLaw) {
    // 146.3 + 7.253 T J/(kg K): the defaults give 2127.5 - 7.253 * 273.16 = 146.27052.
    model_t model;
    makesquaremodel(model);
    const userfunction_t f = bind("getHeatCapacity");
    // Below melting the two laws differ by the constant 146.3 - 146.27052 = 0.02948, which just
    // fits the tolerance of 0.03. The temperatures must stay below 273.16 K, since above it the
    // capacity is constant while the linear law keeps rising.
    for (double t : {200.0, 230.0, 250.0, 270.0})
        EXPECT_NEAR(evaluate(f, model, model.currentelement->nodeindexes(1), t), 146.3 + 7.253 * t, 0.03) << t;
}

TEST(HeatCapacityDefaults, FourMessagesEveryCall) {
    model_t model;
    makelargemodel(model);
    const userfunction_t f = bind("getHeatCapacity");
    // The node must belong to the current element, or the call would end with a fatal message
    // instead of a value.
    makecurrentwith(model, 42);
    // Made before the log exists, so that the once-only initialization message is not counted
    // below.
    evaluate(f, model, 42, 250.0);  // first call
    messagelog log;
    for (int call = 1; call <= 2; ++call) {
        // Emptied on each pass, so the second call has to send its four messages again.
        log.clear();
        evaluate(f, model, 42, 250.0);
        const std::vector<std::string> expected = {
            "Keyword >Reference Capacity< not found for node no.         42",
            "Using default value of 2.1275x10^03",
            "Keyword >Capacity Temperature Gradient< not found for node no.         42",
            "Using default value of 7.253",
        };
        EXPECT_EQ(log.infos(4), expected);
        // infos(4) looks at level 4 alone; the total also catches a message of another level or
        // kind.
        EXPECT_EQ(log.records().size(), 4u);
        for (const messagerecord_t& r : log.records()) EXPECT_EQ(trim(r.caller), caller);
    }
}

TEST(HeatCapacityKeywords, GivenValuesReplaceTheDefaultsSilently) {
    model_t model;
    makesquaremodel(model);
    listaddreal(materialof(model), "Reference Capacity", 2000.0);
    listaddreal(materialof(model), "Capacity Temperature Gradient", 7.0);
    const userfunction_t f = bind("getHeatCapacity");
    // Uses up the first-call message, so the log below can be expected to stay empty.
    evaluate(f, model, model.currentelement->nodeindexes(1), 250.0);
    messagelog log;
    // 10 K below melting: 2000 - 10 * 7 = 1930. At 290 K the gradient drops out and 2000 remains.
    EXPECT_NEAR(evaluate(f, model, model.currentelement->nodeindexes(1), 263.16), 1930.0, 1e-9);
    EXPECT_NEAR(evaluate(f, model, model.currentelement->nodeindexes(1), 290.0), 2000.0, 1e-12);
    EXPECT_TRUE(log.records().empty());
}

// The two keywords fall back independently: the given 2000 is kept while the gradient takes its
// default, so 10 K below melting gives 2000 - 72.53 = 1927.47.
TEST(HeatCapacityKeywords, OneDefaultOnlyReportsThatOne) {
    model_t model;
    makesquaremodel(model);
    listaddreal(materialof(model), "Reference Capacity", 2000.0);
    const userfunction_t f = bind("getHeatCapacity");
    const int node = model.currentelement->nodeindexes(1);
    evaluate(f, model, node, 250.0);
    messagelog log;
    EXPECT_NEAR(evaluate(f, model, node, 263.16), 2000.0 - 72.53, 1e-9);
    const std::vector<std::string> expected = {
        "Keyword >Capacity Temperature Gradient< not found for node no. " + fmti(node, 10),
        "Using default value of 7.253"};
    EXPECT_EQ(log.infos(4), expected);
}

TEST(HeatCapacityByNode, EachNodeTakesItsOwnCoefficients) {
    model_t model;
    makesquaremodel(model);
    // The coefficients depend on different coordinates, so taking either from the wrong node
    // shifts the result. At x = 1, y = 1 they are 2010 and 8, which gives 2010 - 20 * 8 = 1850.
    listaddexpression(materialof(model), "Reference Capacity", "2000+10*x");
    listaddexpression(materialof(model), "Capacity Temperature Gradient", "7+y");
    const userfunction_t f = bind("getHeatCapacity");
    const nodes_t& nodes = model.mesh->nodes;
    model.currentelement = &model.mesh->element(4);
    for (int i = 1; i <= 4; ++i) {
        const int node = model.currentelement->nodeindexes(i);
        const double x = nodes.x(node), y = nodes.y(node);
        // 20 K below the melting point.
        EXPECT_NEAR(evaluate(f, model, node, 253.16), 2000.0 + 10.0 * x - 20.0 * (7.0 + y), 1e-9) << node;
    }
}

TEST(HeatCapacityFirstCall, ReportsInitializationOnce) {
    model_t model;
    makesquaremodel(model);
    listaddreal(materialof(model), "Reference Capacity", 2000.0);
    listaddreal(materialof(model), "Capacity Temperature Gradient", 7.0);
    const userfunction_t f = bind("getHeatCapacity");
    // Opened before the first call, unlike in the tests above, because the first-call message is
    // what is being counted. Both keywords are given, so no default messages mix in over the 16
    // calls.
    messagelog log;
    for (int t = 1; t <= 4; ++t) {
        model.currentelement = &model.mesh->element(t);
        for (int i = 1; i <= 4; ++i) evaluate(f, model, model.currentelement->nodeindexes(i), 260.0);
    }
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, 1);
    EXPECT_EQ(trim(log.records()[0].caller), caller);
    EXPECT_EQ(trim(log.records()[0].text), "Initialization done");
}

TEST(HeatCapacityFailure, BodyWithoutMaterial) {
    model_t model;
    makesquaremodel(model);
    listremove(bodyof(model), "Material");
    const userfunction_t f = bind("getHeatCapacity");
    expectfatal([&] { evaluate(f, model, model.currentelement->nodeindexes(1), 260.0); }, caller,
                "No Material found");
}

// The body names material 4, but makemodel adds only section 1. The outcome is the same fatal text
// as for a body with no material number at all.
TEST(HeatCapacityFailure, MaterialNumberWithoutSection) {
    model_t model;
    makesquaremodel(model);
    listaddinteger(bodyof(model), "Material", 4);
    const userfunction_t f = bind("getHeatCapacity");
    expectfatal([&] { evaluate(f, model, model.currentelement->nodeindexes(1), 260.0); }, caller,
                "No Material found");
}

}  // namespace
