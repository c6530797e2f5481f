// Pressure melting point: 273.16 - beta * max(p, 0) kelvin.
#include "materialmodel.h"

using namespace materialtest;

namespace {

// The caller expected in message records and fatal errors in these tests. Recorded callers go
// through trim before the comparison, so blanks that pad the name do not matter.
constexpr std::string_view caller = "Varnholt (getPressureMeltingPoint)";

// One row of the table: pressure in Pa, beta in K/Pa, expected melting point in K. The rows lie on
// both sides of zero pressure, where max(p, 0) starts to matter.
struct meltingcase {
    double pressure, beta, expected;
};
// googletest prints the parameter of a failing case through this operator.
std::ostream& operator<<(std::ostream& os, const meltingcase& c) { return os << c.pressure << " Pa, beta " << c.beta; }

class PressureMeltingPoint : public ::testing::TestWithParam<meltingcase> {};

TEST_P(PressureMeltingPoint, FollowsClausiusClapeyronAboveZeroPressure) {
    const meltingcase c = GetParam();
    model_t model;
    makesquaremodel(model);
    listaddreal(materialof(model), "Clausius Clapeyron", c.beta);
    // One binding serves the four nodes of the element. With a constant beta the result must not
    // depend on which of them is asked for.
    const userfunction_t f = bind("getPressureMeltingPoint");
    for (int i = 1; i <= 4; ++i) {
        const int node = model.currentelement->nodeindexes(i);
        EXPECT_DOUBLE_EQ(evaluate(f, model, node, c.pressure), c.expected) << "node " << node;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PressureMeltingPoint,
                         ::testing::Values(meltingcase{-1.0e5, 9.8e-8, 273.16},  // tension: as at zero pressure
                                           meltingcase{0.0, 9.8e-8, 273.16},
                                           meltingcase{1.0e7, 9.8e-8, 272.18},   // 273.16 - 0.98
                                           meltingcase{1.0e6, -1.0e-7, 273.26}),  // negative beta lifts it
                         [](const ::testing::TestParamInfo<meltingcase>& info) {
                             // googletest wants instance names that are unique and made of
                             // letters, digits and underscores, so both numbers pass through
                             // testname. Including beta keeps rows of equal pressure apart.
                             return testname(info.param.pressure) + "_Pa_beta_" + testname(info.param.beta);
                         });

TEST(PressureMeltingPointAtZero, IsExactlyTheTriplePointValue) {
    model_t model;
    makesquaremodel(model);
    listaddreal(materialof(model), "Clausius Clapeyron", 9.8e-8);
    const userfunction_t f = bind("getPressureMeltingPoint");
    const int node = model.currentelement->nodeindexes(2);
    // An exact comparison is possible because beta times zero is zero, and 273.16 minus zero needs
    // no rounding.
    EXPECT_EQ(evaluate(f, model, node, 0.0), 273.16);
    // The tension is raised to zero before it is multiplied. Without that step the result would be
    // 273.16 + 0.294 = 273.454.
    EXPECT_EQ(evaluate(f, model, node, -3.0e6), 273.16);
}

TEST(PressureMeltingPointByNode, EachNodeTakesItsOwnConstant) {
    model_t model;
    makesquaremodel(model);
    // beta = 1e-8 (1 + x) K/Pa, at 1 MPa: T_pm = 273.16 - 0.01 (1 + x).
    listaddexpression(materialof(model), "Clausius Clapeyron", "1.0e-8*(1+x)");
    const userfunction_t f = bind("getPressureMeltingPoint");
    const mesh_t& mesh = *model.mesh;
    for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
        // The function works on the model's current element, so this has to change before nodes of
        // the next element are evaluated.
        model.currentelement = &model.mesh->element(t);
        for (int i = 1; i <= 4; ++i) {
            const int node = model.currentelement->nodeindexes(i);
            const double x = mesh.nodes.x(node);
            // At x = 1 beta is 2e-8, so 1 MPa lowers the point by 0.02 K to 273.14. The tolerance
            // leaves room for rounding in the expression: doubles near 273 lie about 6e-14 apart.
            EXPECT_NEAR(evaluate(f, model, node, 1.0e6), 273.16 - 0.01 * (1.0 + x), 1e-12)
                << "element " << t << " node " << node;
        }
    }
}

TEST(PressureMeltingPointFirstCall, ReportsAllocationOnce) {
    model_t model;
    makesquaremodel(model);
    listaddreal(materialof(model), "Clausius Clapeyron", 9.8e-8);
    const userfunction_t f = bind("getPressureMeltingPoint");
    // The log has to exist before the first evaluation, since that call makes the report. Sixteen
    // evaluations follow, and a report from a later one would show up as a second record.
    messagelog log;
    for (int t = 1; t <= 4; ++t) {
        model.currentelement = &model.mesh->element(t);
        for (int i = 1; i <= 4; ++i) evaluate(f, model, model.currentelement->nodeindexes(i), 1.0e5);
    }
    // A fatal check, because the lines after it index the first record and need it to exist.
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].kind, 'I');
    EXPECT_EQ(log.records()[0].level, 3);
    EXPECT_EQ(trim(log.records()[0].caller), caller);
    EXPECT_EQ(trim(log.records()[0].text), "Memory allocation done");
}

TEST(PressureMeltingPointFailure, MissingClausiusClapeyron) {
    model_t model;
    makesquaremodel(model);
    const userfunction_t f = bind("getPressureMeltingPoint");
    const int node = model.currentelement->nodeindexes(1);
    // Beta has no default: without the keyword the run ends, even though a pressure is given.
    expectfatal([&] { evaluate(f, model, node, 1.0e5); }, caller, "No value for Clausius Clapeyron parameter found");
}

// A body without "Material": the node number in two characters.
struct idcase {
    int node;
    std::string text;
};
std::ostream& operator<<(std::ostream& os, const idcase& c) { return os << "node " << c.node; }

class PressureMeltingPointNoMaterialId : public ::testing::TestWithParam<idcase> {};

TEST_P(PressureMeltingPointNoMaterialId, NamesNodeAndBody) {
    const idcase c = GetParam();
    model_t model;
    makelargemodel(model);
    listaddreal(materialof(model), "Clausius Clapeyron", 9.8e-8);
    // Beta stays in the material, so its absence cannot be what ends the run; the missing material
    // number is.
    listremove(bodyof(model), "Material");
    makecurrentwith(model, c.node);
    const userfunction_t f = bind("getPressureMeltingPoint");
    expectfatal([&] { evaluate(f, model, c.node, 1.0e5); }, caller, c.text);
}

// The field is two characters wide: 7 is padded to " 7", 42 fills it, and 123 does not fit and
// appears as "**", as Fortran writes a number too wide for its field.
INSTANTIATE_TEST_SUITE_P(Nodes, PressureMeltingPointNoMaterialId,
                         ::testing::Values(idcase{7, "No material id for current element of node  7, body  1 found"},
                                           idcase{42, "No material id for current element of node 42, body  1 found"},
                                           idcase{123, "No material id for current element of node **, body  1 found"}),
                         [](const ::testing::TestParamInfo<idcase>& info) { return "node" + std::to_string(info.param.node); });

// A material number that names no material section.
class PressureMeltingPointNoMaterial : public ::testing::TestWithParam<int> {};

TEST_P(PressureMeltingPointNoMaterial, NamesNodeAndBody) {
    model_t model;
    makesquaremodel(model);
    listaddreal(materialof(model), "Clausius Clapeyron", 9.8e-8);
    // The body does have a number here, so the lookup gets past the missing id case and fails on
    // the section itself. Zero and negative numbers must end in the same message as numbers that
    // are too large.
    listaddinteger(bodyof(model), "Material", GetParam());
    const userfunction_t f = bind("getPressureMeltingPoint");
    const int node = 5;
    makecurrentwith(model, node);
    expectfatal([&] { evaluate(f, model, node, 1.0e5); }, caller,
                "No Material for current element of node  5, body  1 found");
}

INSTANTIATE_TEST_SUITE_P(MaterialNumbers, PressureMeltingPointNoMaterial, ::testing::Values(0, -1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return "material" + testname(info.param); });

TEST(PressureMeltingPointFailure, MaterialSectionWithoutKeywords) {
    model_t model;
    makesquaremodel(model);
    // Number 1 is valid and its section exists, but it has no keyword list. That must be reported
    // just like a number without a section.
    model.materials(1).values = nullptr;
    const userfunction_t f = bind("getPressureMeltingPoint");
    makecurrentwith(model, 5);
    expectfatal([&] { evaluate(f, model, 5, 1.0e5); }, caller,
                "No Material for current element of node  5, body  1 found");
}

}  // namespace
