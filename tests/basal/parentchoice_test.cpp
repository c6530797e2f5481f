// Which bulk element is the parent of a boundary element, seen through both
// basal functions on the interface between two bodies of ice: body 1
// (y < 1) of density 900 with temperature field "Temperature", body 2
// (y > 1) of density 450 with temperature field "Enthalpy". The interface
// elements have the body-1 element as left and the body-2 element as right
// neighbour. The melting velocity 0.27 / (rho * 300) is 1e-6 above body 1 and
// 2e-6 above body 2; the slip coefficient is 5.63e8 with homologous
// temperature 0 (body 1) and 5.63e8 e^2 with -2 (body 2).
#include "basalfixture.h"

namespace basaltest {
namespace {

// Picks the function that evaluate calls and, in the test, the row of expected values and the
// caller name of the message.
enum class form { melting, slip };
void PrintTo(form f, std::ostream* os) { *os << (f == form::melting ? "melting" : "slip"); }

// One set-up of the interface element: the body number put into outbody, and the neighbours taken
// away. Which body became the parent is read off the result, since density, field names and
// homologous temperature differ between the two.
struct parentrow {
    const char* name;
    int outbody;
    bool dropleft;
    bool dropright;
    int parentbody;  // 0: no parent, the run ends
};
void PrintTo(const parentrow& c, std::ostream* os) { *os << c.name; }

// The rows follow one order of choice. With outbody below 1 the right neighbour is taken, or the
// left one if there is no right. With outbody 1 or more, a neighbour in that body is passed over:
// for 2 the right element (body 2) drops out and the left is taken, for 3 neither drops out and
// the right comes first.
const parentrow parentrows[] = {
    {"NoOuterBodyRightIsParent", 0, false, false, 2},
    {"NegativeOuterBodyRightIsParent", -1, false, false, 2},
    {"NoOuterBodyOnlyLeft", 0, false, true, 1},
    {"NoOuterBodyOnlyRight", 0, true, false, 2},
    {"OuterBodyIsRightsBodyLeftIsParent", 2, false, false, 1},
    {"OuterBodyIsLeftsBodyRightIsParent", 1, false, false, 2},
    {"OuterBodyElsewhereRightIsParent", 3, false, false, 2},
    {"OuterBodyIsRightsBodyNoLeft", 2, true, false, 0},
    {"OuterBodyNoRightLeftOfOtherBody", 2, false, true, 1},
    {"OuterBodyNoRightLeftOfOuterBody", 1, false, true, 0},
    {"NoNeighbours", 0, true, true, 0},
};

class ParentChoice : public BasalModel, public ::testing::WithParamInterface<std::tuple<form, parentrow>> {
protected:
    element_t* interface = nullptr;
    int node = 0;

    // gtest builds a new fixture for each row, so a neighbour removed by one test is back for the
    // next.
    void SetUp() override {
        BasalModel::SetUp();
        quarn::mesh_t m = quarn::makerectanglemesh(2, 2, 0.0, 2.0, 0.0, 2.0);
        quarn::setbodies(m, [](double, double y, double) { return y < 1.0 ? 1 : 2; });
        // Needs the body numbers set just before. Tag 5 ties these elements to the boundary
        // condition and to the search with boundaryelementwith below.
        quarn::addinterfaceboundaries(m, 5);
        usemesh(std::move(m), 2);
        const char* names[] = {"Temperature", "Enthalpy"};
        const double densities[] = {900.0, 450.0};
        const double homologous[] = {0.0, -2.0};
        for (int b = 1; b <= 2; ++b) {
            quarn::listaddinteger(*quarn::addbody(model, b), "Material", b);
            valuelist_t* material = quarn::addmaterial(model, b);
            const std::string name = names[b - 1];
            quarn::listaddstring(*material, "Temperature Name", name);
            quarn::listaddreal(*material, "Density", densities[b - 1]);
            quarn::listaddreal(*material, "Latent Heat", 300.0);
            field(name);
            field(name + " Residual")->values.fill(-1.0);
            field(name + " Homologous")->values.fill(homologous[b - 1]);
        }
        valuelist_t* bc = quarn::addboundarycondition(model, 1, {5});
        quarn::listaddreal(*bc, "Temperate Slip Coefficient", 5.63e8);
        quarn::listaddreal(*bc, "Thermal Coefficient", 1.0);
        quarn::listaddreal(*bc, "Max Slip Coefficient", 1.0e16);
        // Both heat flux keywords stand in the one condition, because the keyword starts with the
        // temperature name of whichever body becomes the parent.
        quarn::listaddreal(*bc, "Temperature Heat Flux", 0.0);
        quarn::listaddreal(*bc, "Enthalpy Heat Flux", 0.0);
        node = nodeat(1.0, 1.0);
        interface = boundaryelementwith(5, node);
        ASSERT_NE(interface, nullptr);
        // The table counts on body 1 being left and body 2 right. After a failed ASSERT in SetUp
        // gtest does not run the test body.
        ASSERT_EQ(interface->boundaryinfo->left->bodyid, 1);
        ASSERT_EQ(interface->boundaryinfo->right->bodyid, 2);
    }

    double evaluate(form f) {
        model.currentelement = interface;
        int n = node;
        double argument = 0.27;
        if (f == form::melting)
            return quarn::binduserfunction("Varnholt", "getBasalMeltingVelocity")(model, n, argument);
        return quarn::binduserfunction("Varnholt", "basalSlip")(model, n, argument);
    }
};

TEST_P(ParentChoice, TakesTheNeighbourOnTheIceSide) {
    const form f = std::get<0>(GetParam());
    const parentrow& row = std::get<1>(GetParam());
    interface->boundaryinfo->outbody = row.outbody;
    if (row.dropleft) interface->boundaryinfo->left = nullptr;
    if (row.dropright) interface->boundaryinfo->right = nullptr;

    if (row.parentbody == 0) {
        const quarn::fatal_error e = fatalof([&] { evaluate(f); });
        EXPECT_EQ(e.caller, f == form::melting ? "Varnholt (getBasalMeltingVelocity))" : "molbrek (basalSlip)");
        EXPECT_EQ(e.text, "Parent Element for Boundary element no. " + i10(interface->elementindex) + " not found");
    } else {
        const double expected[2][2] = {{1.0e-6, 2.0e-6}, {5.63e8, 4160038583.697956}};
        const double want = expected[f == form::melting ? 0 : 1][row.parentbody - 1];
        // The tolerance is relative: the values run from 1e-6 to about 4e9, where neighbouring
        // doubles already lie much further apart than 1e-12.
        EXPECT_NEAR(evaluate(f), want, 1e-12 * want);
    }
    EXPECT_EQ(model.currentelement, interface);
}

// Two functions times 11 rows give 22 tests, named like MeltingNoNeighbours; gtest wants these
// names unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Basal, ParentChoice,
                         ::testing::Combine(::testing::Values(form::melting, form::slip),
                                            ::testing::ValuesIn(parentrows)),
                         [](const ::testing::TestParamInfo<std::tuple<form, parentrow>>& info) {
                             return std::string(std::get<0>(info.param) == form::melting ? "Melting" : "Slip") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace basaltest
