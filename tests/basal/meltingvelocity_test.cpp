// Basal melting velocity on the bed of a vertical section of ice, 2 x 1
// quadrilaterals on [0, 2] x [0, 1], bed = boundary 1 under boundary
// condition 1; ice of density 900 kg/m^3 and latent heat 300 J/kg (small
// numbers keep the hand-worked values exact).
#include <algorithm>
#include <limits>

#include "basalfixture.h"
#include "spariterglobals.h"

namespace basaltest {
namespace {

const std::string meltingcaller = "Varnholt (getBasalMeltingVelocity))";
const double absent = std::numeric_limits<double>::quiet_NaN();

class MeltingVelocity : public BasalModel {
public:
    quarn::userfunction_t melting = nullptr;
    valuelist_t* body = nullptr;
    valuelist_t* material = nullptr;
    valuelist_t* bc = nullptr;
    variable_t* residual = nullptr;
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
        quarn::listaddreal(*material, "Density", 900.0);
        quarn::listaddreal(*material, "Latent Heat", 300.0);
        bc = quarn::addboundarycondition(model, 1, {1});
        field("Temperature");
        residual = field("Temperature Residual");
        residual->values.fill(-1.0);
        melting = quarn::binduserfunction("Varnholt", "getBasalMeltingVelocity");
        node = nodeat(1.0, 0.0);
        bed = boundaryelementwith(1, node);
        ASSERT_NE(bed, nullptr);
    }

public:
    double call(double heatflux) {
        model.currentelement = bed;
        int n = node;
        return melting(model, n, heatflux);
    }
    quarn::fatal_error fatalcall(double heatflux = 0.06) {
        return fatalof([&] { call(heatflux); });
    }
};

struct meltingcase {
    const char* name;
    double residual;
    double heatflux;
    double externalflux;  // absent: no heat flux keyword
    double offset;        // absent: no offset keyword
    double expected;
    const char* offsetmessage;  // the offset's info text, or null
};
void PrintTo(const meltingcase& c, std::ostream* os) { *os << c.name; }

// Worked by hand: v = (q_ext + q) / (900 * 300) = (q_ext + q) / 270000.
const meltingcase meltingcases[] = {
    {"FluxFromArgumentOnly", -1.0, 0.06, absent, absent, 2.2222222222222222e-07, nullptr},
    {"ExternalFluxAdded", -1.0, 0.06, 0.21, absent, 1.0e-6, nullptr},
    {"ResidualZero", 0.0, 0.06, 0.21, 4e-3, 0.0, "Setting Basal melting offset to    0.00"},
    {"ResidualPositive", 0.5, 0.06, 0.21, absent, 0.0, nullptr},
    {"NegativeFluxBoundedByZero", -1.0, -0.06, absent, absent, 0.0, nullptr},
    {"OffsetAboveVelocity", -1.0, 0.06, absent, 4e-3, 4e-3, "Setting Basal melting offset to    0.00"},
    {"OffsetBelowVelocity", -1.0, 0.06, 0.21, 1e-7, 1.0e-6, "Setting Basal melting offset to    0.00"},
    {"NegativeOffsetLetsFreezingThrough", -1.0, -0.27, 0.0, -2e-6, -1.0e-6,
     "Setting Basal melting offset to    0.00"},
    {"OffsetFillsItsField", -1.0, 0.06, absent, 12345.678, 12345.678, "Setting Basal melting offset to12345.68"},
    {"OffsetTooWideShowsAsterisks", -1.0, 0.06, absent, 123456.7, 123456.7,
     "Setting Basal melting offset to********"},
};

class MeltingCases : public MeltingVelocity, public ::testing::WithParamInterface<meltingcase> {};

TEST_P(MeltingCases, GivesTheHandWorkedVelocity) {
    const meltingcase& c = GetParam();
    residual->values.fill(c.residual);
    if (!std::isnan(c.externalflux)) quarn::listaddreal(*bc, "Temperature Heat Flux", c.externalflux);
    if (!std::isnan(c.offset)) quarn::listaddreal(*bc, "Basal Melting Offset", c.offset);

    const double v = call(c.heatflux);

    EXPECT_NEAR(v, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)));
    EXPECT_EQ(model.currentelement, bed);
    const int warnings = std::isnan(c.externalflux) ? 1 : 0;
    EXPECT_EQ(count('W', "Keyword >Temperature Heat Flux< not found"), warnings);
    EXPECT_EQ(countkind('W'), warnings);
    if (c.offsetmessage) {
        const messagerecord_t* m = find('I', c.offsetmessage);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->level, 10);
        EXPECT_EQ(m->caller, meltingcaller);
    } else {
        for (const messagerecord_t& m : messages) EXPECT_EQ(m.text.find("Basal melting offset"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Basal, MeltingCases, ::testing::ValuesIn(meltingcases),
                         [](const ::testing::TestParamInfo<meltingcase>& info) { return info.param.name; });

// A box of ice, 2 x 2 x 1 hexahedra on [0, 2]^2 x [0, 1], bed = boundary 1
// (z = 0) under boundary condition 1 with no heat flux keyword. Only the
// hexahedron standing on the bed face at hand is body 1 (material 1:
// density 900 + 100 z, latent heat 300); the other three columns are body 2
// (material 2: latent heat 3000), so data taken from a wrong element, or
// from a node of the parent's top face, changes the result. The residual is
// the case's value at the node and of the opposite sign (or -1) elsewhere.
// Worked by hand at a bed node (z = 0): 0.06 / (900 * 300) =
// 2.2222222222222222e-07 where the residual is negative, 0 where it is 0 or
// positive.
struct boxmeltingcase {
    const char* name;
    double x, y;  // the bed node
    double residual;
    double expected;
};
void PrintTo(const boxmeltingcase& c, std::ostream* os) { *os << c.name; }

const boxmeltingcase boxmeltingcases[] = {
    {"InteriorBedNodeMelts", 1.0, 1.0, -1.0, 2.2222222222222222e-07},
    {"CornerBedNodeMelts", 2.0, 0.0, -0.25, 2.2222222222222222e-07},
    {"ResidualZeroGivesZero", 1.0, 1.0, 0.0, 0.0},
    {"ResidualPositiveGivesZero", 0.0, 1.0, 0.5, 0.0},
};

class MeltingOnABox : public BasalModel, public ::testing::WithParamInterface<boxmeltingcase> {};

TEST_P(MeltingOnABox, TakesTheIceOfTheHexahedronAboveTheBedFace) {
    const boxmeltingcase& c = GetParam();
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
    const double latentheat[] = {300.0, 3000.0};
    for (int b = 1; b <= 2; ++b) {
        quarn::listaddinteger(*quarn::addbody(model, b), "Material", b);
        valuelist_t* material = quarn::addmaterial(model, b);
        quarn::listaddstring(*material, "Temperature Name", "Temperature");
        quarn::listaddexpression(*material, "Density", "900 + 100*z");
        quarn::listaddreal(*material, "Latent Heat", latentheat[b - 1]);
    }
    quarn::addboundarycondition(model, 1, {1});
    field("Temperature");
    variable_t* residual = field("Temperature Residual");
    residual->values.fill(c.residual < 0.0 ? 1.0 : -1.0);
    residual->values(residual->perm(node)) = c.residual;
    quarn::userfunction_t melting = quarn::binduserfunction("Varnholt", "getBasalMeltingVelocity");

    model.currentelement = bed;
    double q = 0.06;
    const double v = melting(model, node, q);

    EXPECT_NEAR(v, c.expected, 1e-12 * c.expected);
    EXPECT_EQ(model.currentelement, bed);
    EXPECT_EQ(count('W', "Keyword >Temperature Heat Flux< not found"), 1);
    EXPECT_EQ(countkind('W'), 1);
}

INSTANTIATE_TEST_SUITE_P(Basal, MeltingOnABox, ::testing::ValuesIn(boxmeltingcases),
                         [](const ::testing::TestParamInfo<boxmeltingcase>& info) { return info.param.name; });

TEST_F(MeltingVelocity, ReportsAllocationOnceAndTheTemperatureName) {
    call(0.06);
    const messagerecord_t* done = find('I', "Allocations done");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->level, 1);
    EXPECT_EQ(done->caller, meltingcaller);
    const messagerecord_t* name = find('I', "Variable Name for temperature: Temperature");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->level, 21);

    mesh().changed = false;
    call(0.06);
    EXPECT_EQ(count('I', "Allocations done"), 1);
    EXPECT_EQ(count('I', "Variable Name for temperature: Temperature"), 2);
    mesh().changed = true;
    call(0.06);
    EXPECT_EQ(count('I', "Allocations done"), 2);
}

// The node is first in the reversed bed element and second in the
// quadrilateral above it; the external flux 0.01 x belongs to the boundary
// element's nodes and the density 900 + 100 x to the parent's. At x = 1:
// (0.01 + 0.06) / (1000 * 300).
TEST_F(MeltingVelocity, ReadsEachElementAtTheNodesOwnPosition) {
    std::reverse(bed->nodeindexes.d.begin(), bed->nodeindexes.d.end());
    element_t* parent = bed->boundaryinfo->left;
    ASSERT_EQ(bed->nodeindexes(1), node);
    ASSERT_NE(parent->nodeindexes(1), node);
    quarn::listaddexpression(*bc, "Temperature Heat Flux", "0.01*x");
    quarn::listaddexpression(*material, "Density", "900 + 100*x");
    EXPECT_NEAR(call(0.06), 2.3333333333333336e-07, 1e-20);
}

// The latent heat, too, is the value at the node's own position in the
// parent: 300 + 50 x is 350 at x = 1, so 0.06 / (900 * 350).
TEST_F(MeltingVelocity, LatentHeatIsTheNodesOwn) {
    std::reverse(bed->nodeindexes.d.begin(), bed->nodeindexes.d.end());
    ASSERT_NE(bed->boundaryinfo->left->nodeindexes(1), node);
    quarn::listaddexpression(*material, "Latent Heat", "300 + 50*x");
    EXPECT_NEAR(call(0.06), 0.06 / (900.0 * 350.0), 1e-20);
}

// An external heat flux given on one call and gone on the next counts as 0
// then, not as the earlier call's value.
TEST_F(MeltingVelocity, AnExternalFluxThatIsGoneCountsAsZero) {
    quarn::listaddreal(*bc, "Temperature Heat Flux", 0.21);
    EXPECT_NEAR(call(0.06), 1.0e-6, 1e-20);
    quarn::listremove(*bc, "Temperature Heat Flux");
    EXPECT_NEAR(call(0.06), 0.06 / 270000.0, 1e-20);
    EXPECT_EQ(count('W', "Keyword >Temperature Heat Flux< not found"), 1);
}

// The work arrays follow the elements even when model_t maxelementnodes
// claims fewer nodes than a parent has.
TEST_F(MeltingVelocity, ElementsLargerThanTheModelsCountStillGiveTheirValues) {
    model.maxelementnodes = 1;
    std::reverse(bed->nodeindexes.d.begin(), bed->nodeindexes.d.end());
    quarn::listaddexpression(*bc, "Temperature Heat Flux", "0.01*x");
    quarn::listaddexpression(*material, "Density", "900 + 100*x");
    EXPECT_NEAR(call(0.06), 2.3333333333333336e-07, 1e-20);
}

// Latent heat and external flux given by a user function that returns the
// body number of the current element: the material is read while the parent
// (body 3) is current, the boundary condition while the boundary element
// (body 5) is: (5 + 0.4) / (900 * 3) = 0.002.
TEST_F(MeltingVelocity, ReadsTheParentWhileItIsCurrentAndTheBoundaryAfterwards) {
    quarn::setbodies(mesh(), [](double, double, double) { return 3; });
    quarn::listaddinteger(*quarn::addbody(model, 3), "Material", 1);
    bed->bodyid = 5;
    quarn::userfunction_t currentbody = quarn::binduserfunction("QuarnTestPlugin", "currentBody");
    quarn::listaddprocedure(*material, "Latent Heat", currentbody, "Temperature");
    quarn::listaddprocedure(*bc, "Temperature Heat Flux", currentbody, "Temperature");
    EXPECT_NEAR(call(0.4), 0.002, 1e-15);
    EXPECT_EQ(model.currentelement, bed);
}

// An element of another partition gives 0 before anything is looked at: the
// node is not in the element, the element has no parent and the body no
// material, and still no message comes.
TEST_F(MeltingVelocity, ElementOfAnotherPartitionGivesZeroSilently) {
    call(0.06);
    messages.clear();
    mesh().changed = false;
    bed->partindex = quarn::parenv.mype + 1;
    bed->boundaryinfo->left = nullptr;
    bed->boundaryinfo->right = nullptr;
    quarn::listremove(*body, "Material");
    model.currentelement = bed;
    int outside = nodeat(0.0, 1.0);
    double q = 0.06;
    EXPECT_EQ(melting(model, outside, q), 0.0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(model.currentelement, bed);
}

TEST_F(MeltingVelocity, NodeOutsideTheBoundaryElementWarnsAndGivesZero) {
    model.currentelement = bed;
    int outside = nodeat(0.0, 1.0);
    double q = 0.06;
    EXPECT_EQ(melting(model, outside, q), 0.0);
    const messagerecord_t* w = find('W', "Node not found in Current Element");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->caller, meltingcaller);
    EXPECT_EQ(model.currentelement, bed);
}

struct meltingfatal {
    const char* name;
    std::function<void(MeltingVelocity&)> change;
    std::function<std::string(MeltingVelocity&)> text;
};
void PrintTo(const meltingfatal& c, std::ostream* os) { *os << c.name; }

class MeltingFatals : public MeltingVelocity, public ::testing::WithParamInterface<meltingfatal> {};

TEST_P(MeltingFatals, EndsTheRunWithTheMessage) {
    const meltingfatal& c = GetParam();
    c.change(*this);
    const std::string expected = c.text(*this);
    element_t* entry = bed;
    const quarn::fatal_error e = fatalof([&] {
        model.currentelement = std::string(c.name) == "NoCurrentElement" ? nullptr : bed;
        int n = node;
        double q = 0.06;
        melting(model, n, q);
    });
    EXPECT_EQ(e.caller, meltingcaller);
    EXPECT_EQ(e.text, expected);
    if (std::string(c.name) != "NoCurrentElement") {
        EXPECT_EQ(model.currentelement, entry);
    }
}

const meltingfatal meltingfatals[] = {
    {"NoCurrentElement", [](MeltingVelocity&) {}, [](MeltingVelocity&) { return std::string("No boundary element found"); }},
    {"NoParent",
     [](MeltingVelocity& m) {
         auto& f = m;
         f.bed->boundaryinfo->left = nullptr;
         f.bed->boundaryinfo->right = nullptr;
     },
     [](MeltingVelocity& m) {
         return "Parent Element for Boundary element no. " + i10(m.bed->elementindex) +
                " not found";
     }},
    {"BodyWithoutMaterial", [](MeltingVelocity& m) { quarn::listremove(*m.body, "Material"); },
     [](MeltingVelocity&) { return "No material values found for body no " + i10(1) + " under material id " + i10(0); }},
    {"MaterialSectionMissing",
     [](MeltingVelocity& m) { quarn::listaddinteger(*m.body, "Material", 7); },
     [](MeltingVelocity&) { return "No material values found for body no " + i10(1) + " under material id " + i10(7); }},
    {"NoTemperatureName",
     [](MeltingVelocity& m) { quarn::listremove(*m.material, "Temperature Name"); },
     [](MeltingVelocity&) { return "No Temperature Name found for parent material no. " + i10(1); }},
    {"NoTemperatureField", [](MeltingVelocity& m) { m.removevariable("Temperature"); },
     [](MeltingVelocity&) { return std::string("Variable >Temperature< not found"); }},
    {"NoResidualField", [](MeltingVelocity& m) { m.removevariable("Temperature Residual"); },
     [](MeltingVelocity&) { return std::string("Variable >Temperature Residual< not found"); }},
    {"NoLatentHeat",
     [](MeltingVelocity& m) { quarn::listremove(*m.material, "Latent Heat"); },
     [](MeltingVelocity&) { return std::string("No value for >Latent Heat< found"); }},
    {"NoDensity", [](MeltingVelocity& m) { quarn::listremove(*m.material, "Density"); },
     [](MeltingVelocity&) { return std::string("No value for >Density< found"); }},
    {"NoBoundaryCondition",
     [](MeltingVelocity& m) { m.model.boundaryconditions(1).targets(1) = 2; },
     [](MeltingVelocity&) { return std::string("No Boundary Condition associated"); }},
    {"ZeroDensity", [](MeltingVelocity& m) { quarn::listaddreal(*m.material, "Density", 0.0); },
     [](MeltingVelocity&) {
         return "Density times Latent Heat is zero for parent material no. " + i10(1) + " (body no. " + i10(1) + ")";
     }},
    {"ZeroLatentHeat",
     [](MeltingVelocity& m) { quarn::listaddreal(*m.material, "Latent Heat", 0.0); },
     [](MeltingVelocity&) {
         return "Density times Latent Heat is zero for parent material no. " + i10(1) + " (body no. " + i10(1) + ")";
     }},
    {"NodeWithoutResidual",
     [](MeltingVelocity& m) {
         auto& f = m;
         f.residual = f.fieldwithout("Temperature Residual", f.node);
         f.residual->values.fill(-1.0);
     },
     [](MeltingVelocity& m) {
         return "Node no. " + i10(m.node) +
                " has no value in variable >Temperature Residual<";
     }},
    {"NodeOutsideParent",
     [](MeltingVelocity& m) {
         auto& f = m;
         element_t* parent = f.bed->boundaryinfo->left;
         for (int i = 1; i <= parent->nodeindexes.size(); ++i)
             if (parent->nodeindexes(i) == f.node) parent->nodeindexes(i) = 1000;
     },
     [](MeltingVelocity& m) {
         auto& f = m;
         return "Node no. " + i10(f.node) + " not found in Parent element no. " +
                i10(f.bed->boundaryinfo->left->elementindex) + " of Boundary element no. " +
                i10(f.bed->elementindex);
     }},
};

INSTANTIATE_TEST_SUITE_P(Basal, MeltingFatals, ::testing::ValuesIn(meltingfatals),
                         [](const ::testing::TestParamInfo<meltingfatal>& info) { return info.param.name; });

}  // namespace
}  // namespace basaltest
