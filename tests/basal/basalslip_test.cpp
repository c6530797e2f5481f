// Basal slip coefficient on the bed of a vertical section of ice, 2 x 1
// quadrilaterals on [0, 2] x [0, 1], bed = boundary 1 under boundary
// condition 1, the homologous temperature set directly.
#include <algorithm>
#include <limits>

#include "basalfixture.h"

namespace basaltest {
namespace {

const std::string slipcaller = "molbrek (basalSlip)";
const double absent = std::numeric_limits<double>::quiet_NaN();

class BasalSlip : public BasalModel {
public:
    quarn::userfunction_t slip = nullptr;
    valuelist_t* body = nullptr;
    valuelist_t* material = nullptr;
    valuelist_t* bc = nullptr;
    variable_t* homologous = nullptr;
    element_t* bed = nullptr;
    int node = 0;

protected:
    void SetUp() override {
        BasalModel::SetUp();
        usemesh(quarn::makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0), 2);
        body = quarn::addbody(model, 1);
        quarn::listaddinteger(*body, "Material", 1);
        material = quarn::addmaterial(model, 1);
        quarn::listaddstring(*material, "Temperature Name", "Temperature");
        bc = quarn::addboundarycondition(model, 1, {1});
        field("Temperature");
        homologous = field("Temperature Homologous");
        slip = quarn::binduserfunction("Varnholt", "basalSlip");
        node = nodeat(1.0, 0.0);
        bed = boundaryelementwith(1, node);
        ASSERT_NE(bed, nullptr);
    }

public:
    void givekeywords(double temperate, double thermal, double maximum) {
        if (!std::isnan(temperate)) quarn::listaddreal(*bc, "Temperate Slip Coefficient", temperate);
        if (!std::isnan(thermal)) quarn::listaddreal(*bc, "Thermal Coefficient", thermal);
        if (!std::isnan(maximum)) quarn::listaddreal(*bc, "Max Slip Coefficient", maximum);
    }
    double call(double temperature = 0.0) {
        model.currentelement = bed;
        int n = node;
        return slip(model, n, temperature);
    }
};

struct slipcase {
    const char* name;
    double homologous;
    double temperate, thermal, maximum;  // absent: keyword not given
    double expected;
    const char* bound;  // the bound's info text, or null
};
void PrintTo(const slipcase& c, std::ostream* os) { *os << c.name; }

// 5.63e8 e^2 = 4160038583.697956; 5.63e8 e^40 = 1.33e26 exceeds 1.0e16;
// 5.63e8 e^-2 falls below 5.63e8.
const slipcase slipcases[] = {
    {"TemperateIce", 0.0, 5.63e8, 1.0, 1.0e16, 5.63e8, nullptr},
    {"AboveMeltingCountsAsTemperate", 1.5, 5.63e8, 1.0, 1.0e16, 5.63e8, nullptr},
    {"TwoKelvinBelowMelting", -2.0, 5.63e8, 1.0, 1.0e16, 4160038583.697956, nullptr},
    {"FortyKelvinBelowMelting", -40.0, 5.63e8, 1.0, 1.0e16, 1.0e16, "Applied upper threshold of 0.1000E+17"},
    {"NegativeThermalCoefficient", -2.0, 5.63e8, -1.0, 1.0e16, 5.63e8, "Applied lower threshold of 0.5630E+09"},
    {"TemperateAboveMaximum", 0.0, 2.0e16, 1.0, 1.0e16, 1.0e16, "Applied upper threshold of 0.1000E+17"},
    {"DefaultsTwoKelvinBelow", -2.0, absent, absent, absent, 4160038583.697956, nullptr},
    {"DefaultsFortyKelvinBelow", -40.0, absent, absent, absent, 1.0e16, "Applied upper threshold of 0.1000E+17"},
    {"NegativeBoundsShowWithoutLeadingZero", -2.0, -5.63e8, 1.0, 1.0e16, -5.63e8,
     "Applied lower threshold of -.5630E+09"},
    // Below the lower bound and a maximum below it too: the lower bound is
    // applied and the upper one is not tested after it.
    {"LowerBoundWinsOverAMaximumBelowIt", -2.0, 5.63e8, -1.0, 1.0e8, 5.63e8, "Applied lower threshold of 0.5630E+09"},
};

class SlipCases : public BasalSlip, public ::testing::WithParamInterface<slipcase> {};

TEST_P(SlipCases, FollowsTheSlipLawWithinItsBounds) {
    const slipcase& c = GetParam();
    homologous->values.fill(c.homologous);
    givekeywords(c.temperate, c.thermal, c.maximum);

    const double beta = call();

    EXPECT_NEAR(beta, c.expected, 1e-12 * std::fabs(c.expected));
    EXPECT_EQ(model.currentelement, bed);
    int bounds = 0;
    for (const messagerecord_t& m : messages) {
        if (m.text.rfind("Applied ", 0) != 0) continue;
        ++bounds;
        ASSERT_NE(c.bound, nullptr) << m.text;
        EXPECT_EQ(m.text, c.bound);
        EXPECT_EQ(m.kind, 'I');
        EXPECT_EQ(m.level, 9);
        EXPECT_EQ(m.caller, slipcaller);
    }
    EXPECT_EQ(bounds, c.bound ? 1 : 0);
    const bool defaults = std::isnan(c.temperate);
    EXPECT_EQ(countkind('W'), defaults ? 6 : 0);
}

INSTANTIATE_TEST_SUITE_P(Basal, SlipCases, ::testing::ValuesIn(slipcases),
                         [](const ::testing::TestParamInfo<slipcase>& info) { return info.param.name; });

// A box of ice, 2 x 2 x 1 hexahedra on [0, 2]^2 x [0, 1], bed = boundary 1
// (z = 0) under boundary condition 1 with temperate coefficient 5.63e8,
// thermal coefficient 1 and maximum 1.0e16. Only the hexahedron standing on
// the bed face at hand is body 1, whose material names the temperature
// field "Temperature"; the other three columns are body 2, naming
// "Enthalpy". "Temperature Homologous" is the case's value on the bed and 0
// on the top face, "Enthalpy Homologous" 0 everywhere, so a wrong element,
// or a node of the parent's top face, gives the temperate 5.63e8. Worked by
// hand: 5.63e8 e^2 = 4160038583.697956 at -2, 5.63e8 at 0, both within the
// bounds.
struct boxslipcase {
    const char* name;
    double x, y;  // the bed node
    double homologous;
    double expected;
};
void PrintTo(const boxslipcase& c, std::ostream* os) { *os << c.name; }

const boxslipcase boxslipcases[] = {
    {"InteriorBedNodeTwoKelvinBelow", 1.0, 1.0, -2.0, 4160038583.697956},
    {"CornerBedNodeTwoKelvinBelow", 0.0, 2.0, -2.0, 4160038583.697956},
    {"EdgeBedNodeTemperate", 2.0, 1.0, 0.0, 5.63e8},
};

class SlipOnABox : public BasalModel, public ::testing::WithParamInterface<boxslipcase> {};

TEST_P(SlipOnABox, TakesTheIceOfTheHexahedronAboveTheBedFace) {
    const boxslipcase& c = GetParam();
    usemesh(quarn::makeboxmesh(2, 2, 1, 0.0, 2.0, 0.0, 2.0, 0.0, 1.0), 3);
    int node = nodeat(c.x, c.y, 0.0);
    ASSERT_GT(node, 0);
    element_t* bed = boundaryelementwith(1, node);
    ASSERT_NE(bed, nullptr);
    const element_t* above = isolateelementon(*bed);
    ASSERT_NE(above, nullptr);
    EXPECT_EQ(above->type->family, quarn::family_hexahedron);
    EXPECT_EQ(nodesatheight(*above, 0.0), 4);
    EXPECT_EQ(nodesatheight(*above, 1.0), 4);
    const char* names[] = {"Temperature", "Enthalpy"};
    for (int b = 1; b <= 2; ++b) {
        quarn::listaddinteger(*quarn::addbody(model, b), "Material", b);
        quarn::listaddstring(*quarn::addmaterial(model, b), "Temperature Name", names[b - 1]);
    }
    valuelist_t* bc = quarn::addboundarycondition(model, 1, {1});
    quarn::listaddreal(*bc, "Temperate Slip Coefficient", 5.63e8);
    quarn::listaddreal(*bc, "Thermal Coefficient", 1.0);
    quarn::listaddreal(*bc, "Max Slip Coefficient", 1.0e16);
    const double theta = c.homologous;
    setfield(field("Temperature Homologous"), [theta](double, double, double z) { return z < 0.5 ? theta : 0.0; });
    field("Enthalpy Homologous")->values.fill(0.0);
    quarn::userfunction_t slip = quarn::binduserfunction("Varnholt", "basalSlip");

    model.currentelement = bed;
    double temperature = 0.0;
    const double beta = slip(model, node, temperature);

    EXPECT_NEAR(beta, c.expected, 1e-12 * c.expected);
    EXPECT_EQ(model.currentelement, bed);
    EXPECT_EQ(countkind('W'), 0);
    for (const messagerecord_t& m : messages) EXPECT_NE(m.text.rfind("Applied ", 0), 0u) << m.text;
}

INSTANTIATE_TEST_SUITE_P(Basal, SlipOnABox, ::testing::ValuesIn(boxslipcases),
                         [](const ::testing::TestParamInfo<boxslipcase>& info) { return info.param.name; });

TEST_F(BasalSlip, MissingKeywordsGiveTheSixWarningsAtEveryCall) {
    homologous->values.fill(0.0);
    EXPECT_NEAR(call(), 5.63e8, 1e-3);
    const std::vector<std::string> expected = {
        "Keyword >Temperate Slip Coefficient< not found", "Asuming Default 5.63D08 [kg /(s m^2)]",
        "Keyword >Thermal Coefficient< not found",        "Asuming Default 1 [1/K]",
        "Keyword >Max Slip Coefficient< not found",       "Asuming Default 1.0E+16 [kg /(s m^2)]",
    };
    std::vector<std::string> warnings;
    for (const messagerecord_t& m : messages) {
        if (m.kind != 'W') continue;
        warnings.push_back(m.text);
        EXPECT_EQ(m.caller, slipcaller);
    }
    EXPECT_EQ(warnings, expected);
    call();
    EXPECT_EQ(countkind('W'), 12);
}

TEST_F(BasalSlip, TemperatureArgumentHasNoInfluence) {
    homologous->values.fill(-2.0);
    givekeywords(5.63e8, 1.0, 1.0e16);
    for (double t : {0.0, -50.0, 273.15, 1.0e6}) EXPECT_NEAR(call(t), 4160038583.697956, 1e-3);
}

// The node is first in the reversed bed element and second in the
// quadrilateral above it; the temperate coefficient 5.63e8 (1 + x) belongs
// to the boundary element's nodes, the homologous temperature -x to the
// parent's. At x = 1: 1.126e9 e = 3060785338.844885.
TEST_F(BasalSlip, ReadsEachElementAtTheNodesOwnPosition) {
    std::reverse(bed->nodeindexes.d.begin(), bed->nodeindexes.d.end());
    ASSERT_EQ(bed->nodeindexes(1), node);
    ASSERT_NE(bed->boundaryinfo->left->nodeindexes(1), node);
    setfield(homologous, [](double x, double, double) { return -x; });
    quarn::listaddexpression(*bc, "Temperate Slip Coefficient", "5.63e8*(1 + x)");
    givekeywords(absent, 1.0, 1.0e16);
    EXPECT_NEAR(call(), 3060785338.844885, 1e-3);
}

// A temperate coefficient given by a user function that returns the body
// number of the current element: it is read while the boundary element
// (body 5) is current again, not the parent (body 1).
TEST_F(BasalSlip, ReadsTheBoundaryConditionWithTheBoundaryElementCurrent) {
    bed->bodyid = 5;
    homologous->values.fill(0.0);
    quarn::listaddprocedure(*bc, "Temperate Slip Coefficient",
                            quarn::binduserfunction("QuarnTestPlugin", "currentBody"), "Temperature");
    givekeywords(absent, 1.0, 1.0e16);
    EXPECT_EQ(call(), 5.0);
    EXPECT_EQ(model.currentelement, bed);
}

// The work arrays follow the elements even when model_t maxelementnodes
// claims fewer nodes than a parent has.
TEST_F(BasalSlip, ElementsLargerThanTheModelsCountStillGiveTheirValues) {
    model.maxelementnodes = 1;
    std::reverse(bed->nodeindexes.d.begin(), bed->nodeindexes.d.end());
    setfield(homologous, [](double x, double, double) { return -x; });
    quarn::listaddexpression(*bc, "Temperate Slip Coefficient", "5.63e8*(1 + x)");
    givekeywords(absent, 1.0, 1.0e16);
    EXPECT_NEAR(call(), 3060785338.844885, 1e-3);
    model.maxelementnodes = 8;
    EXPECT_NEAR(call(), 3060785338.844885, 1e-3);
}

// Slip form order: parent and material come before the node test, so a node
// outside the element meets the parent's fatal first; the melting form
// tests the node first and gives 0 with its warning.
TEST_F(BasalSlip, ChoosesTheParentBeforeTestingTheNode) {
    bed->boundaryinfo->left = nullptr;
    bed->boundaryinfo->right = nullptr;
    int outside = nodeat(0.0, 1.0);
    double argument = 0.06;
    model.currentelement = bed;
    const quarn::fatal_error e = fatalof([&] { slip(model, outside, argument); });
    EXPECT_EQ(e.text, "Parent Element for Boundary element no. " + i10(bed->elementindex) + " not found");
    model.currentelement = bed;
    EXPECT_EQ(quarn::binduserfunction("Varnholt", "getBasalMeltingVelocity")(model, outside, argument), 0.0);
    EXPECT_EQ(count('W', "Node not found in Current Element"), 1);
}

TEST_F(BasalSlip, LooksUpTheMaterialBeforeTestingTheNode) {
    quarn::listremove(*body, "Material");
    int outside = nodeat(0.0, 1.0);
    double argument = 0.0;
    model.currentelement = bed;
    const quarn::fatal_error e = fatalof([&] { slip(model, outside, argument); });
    EXPECT_EQ(e.text, "No material values found for body no " + i10(1) + " under material id " + i10(0));
    EXPECT_EQ(model.currentelement, bed);
}

struct slipfatal {
    const char* name;
    std::function<void(BasalSlip&)> change;
    std::function<std::string(BasalSlip&)> text;
    int node = 0;  // 0: the fixture's node
};
void PrintTo(const slipfatal& c, std::ostream* os) { *os << c.name; }

class SlipFatals : public BasalSlip, public ::testing::WithParamInterface<slipfatal> {};

TEST_P(SlipFatals, EndsTheRunWithTheMessage) {
    const slipfatal& c = GetParam();
    givekeywords(5.63e8, 1.0, 1.0e16);
    c.change(*this);
    const std::string expected = c.text(*this);
    const bool withelement = std::string(c.name) != "NoCurrentElement";
    const quarn::fatal_error e = fatalof([&] {
        model.currentelement = withelement ? bed : nullptr;
        int n = c.node != 0 ? c.node : node;
        double t = 0.0;
        slip(model, n, t);
    });
    EXPECT_EQ(e.caller, slipcaller);
    EXPECT_EQ(e.text, expected);
    if (withelement) {
        EXPECT_EQ(model.currentelement, bed);
    }
}

const slipfatal slipfatals[] = {
    {"NoCurrentElement", [](BasalSlip&) {}, [](BasalSlip&) { return std::string("No boundary element found"); }},
    {"NoParent",
     [](BasalSlip& s) {
         s.bed->boundaryinfo->left = nullptr;
         s.bed->boundaryinfo->right = nullptr;
     },
     [](BasalSlip& s) {
         return "Parent Element for Boundary element no. " + i10(s.bed->elementindex) + " not found";
     }},
    {"MaterialSectionMissing", [](BasalSlip& s) { quarn::listaddinteger(*s.body, "Material", 4); },
     [](BasalSlip&) { return "No material values found for body no " + i10(1) + " under material id " + i10(4); }},
    {"NoBoundaryCondition", [](BasalSlip& s) { s.model.boundaryconditions(1).targets(1) = 3; },
     [](BasalSlip&) { return std::string("No Boundary Condition associated"); }},
    {"NoTemperatureName", [](BasalSlip& s) { quarn::listremove(*s.material, "Temperature Name"); },
     [](BasalSlip&) { return "No Temperature Name found for parent material no. " + i10(1); }},
    {"NoHomologousField", [](BasalSlip& s) { s.removevariable("Temperature Homologous"); },
     [](BasalSlip&) { return std::string("Variable >Temperature Homologous< not found"); }},
    {"NodeWithoutHomologousValue",
     [](BasalSlip& s) { s.homologous = s.fieldwithout("Temperature Homologous", s.node); },
     [](BasalSlip& s) { return "Node no. " + i10(s.node) + " has no value in variable >Temperature Homologous<"; }},
    {"NodeOutsideBoundaryElement", [](BasalSlip&) {},
     [](BasalSlip& s) {
         return "Node no. " + i10(s.nodeat(0.0, 1.0)) + " not found in Boundary element no. " +
                i10(s.bed->elementindex);
     },
     4},
    {"NodeOutsideParent",
     [](BasalSlip& s) {
         element_t* parent = s.bed->boundaryinfo->left;
         for (int i = 1; i <= parent->nodeindexes.size(); ++i)
             if (parent->nodeindexes(i) == s.node) parent->nodeindexes(i) = 1000;
     },
     [](BasalSlip& s) {
         return "Node no. " + i10(s.node) + " not found in Parent element no. " +
                i10(s.bed->boundaryinfo->left->elementindex) + " of Boundary element no. " +
                i10(s.bed->elementindex);
     }},
};

INSTANTIATE_TEST_SUITE_P(Basal, SlipFatals, ::testing::ValuesIn(slipfatals),
                         [](const ::testing::TestParamInfo<slipfatal>& info) { return info.param.name; });

}  // namespace
}  // namespace basaltest
