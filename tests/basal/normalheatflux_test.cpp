// Normal heat flux solver: a constant internal heat flux field projected on
// the averaged outward normals of the melting boundaries, the bed and the
// side x = 0. Bed normal: down; side normal: -x; where they meet, their
// normalised sum (-1, 0, -1)/sqrt 2 (in 2D (-1, -1)/sqrt 2).
#include <memory>

#include "heatfluxsolver.h"

namespace basaltest {
namespace {

const std::string normalcaller = "Varnholt (getNormalHeatFlux))";
const double rsqrt2 = 0.70710678118654752;

class NormalHeatFlux : public HeatFluxSolver {
public:
    valuelist_t* material = nullptr;
    variable_t* internal = nullptr;

    // Box 2 x 2 x 1 on [0, 2]^2 x [0, 1], or rectangle 2 x 1 on [0, 2] x [0, 1].
    void ice(int dimension, bool withside = true) {
        if (dimension == 3)
            usemesh(quarn::makeboxmesh(2, 2, 1, 0.0, 2.0, 0.0, 2.0, 0.0, 1.0), 3);
        else
            usemesh(quarn::makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0), 2);
        makesolver("getNormalHeatFlux", "Normal Heat Flux");
        makebody(1, 1);
        material = makematerial(1);
        const int side = dimension == 3 ? 3 : 4;
        meltingboundaries(withside ? std::vector<int>{1, side} : std::vector<int>{1});
    }
    // The field "Temperature Internal Heat Flux" with the same vector at every node.
    void flux(const std::vector<double>& vector, variable_t* v = nullptr) {
        const int dofs = static_cast<int>(vector.size());
        internal = v ? v : field("Temperature Internal Heat Flux", dofs);
        for (int k = 1; k <= mesh().numberofnodes; ++k) {
            if (internal->perm(k) < 1) continue;
            for (int c = 1; c <= dofs; ++c) internal->values((internal->perm(k) - 1) * dofs + c) = vector[c - 1];
        }
    }
    bool onbed(int k) { return std::fabs(coordinate(k, model.dimension)) < 1e-12; }
    bool onside(int k) { return std::fabs(coordinate(k, 1)) < 1e-12; }
};

struct normalcase {
    const char* name;
    int dimension;
    std::vector<double> vector;
    double bed, side, edge;  // by hand: the vector's component along each normal
};
void PrintTo(const normalcase& c, std::ostream* os) { *os << c.name; }

// (a, b, c) = (0.3, -0.7, 1.1): bed -c, side -a, edge (-a - c)/sqrt 2; in 2D
// the second component is the vertical one: bed -b, corner (-a - b)/sqrt 2.
const normalcase normalcases[] = {
    {"ThreeComponents3D", 3, {0.3, -0.7, 1.1}, -1.1, -0.3, -1.4 * rsqrt2},
    {"TwoComponents3DThirdCountsAsZero", 3, {0.3, -0.7}, 0.0, -0.3, -0.3 * rsqrt2},
    {"OneComponentGivesZero", 3, {0.3}, 0.0, 0.0, 0.0},
    {"FourComponentsGiveZero", 3, {0.3, -0.7, 1.1, 2.0}, 0.0, 0.0, 0.0},
    {"TwoComponents2D", 2, {0.3, -0.7}, 0.7, -0.3, 0.4 * rsqrt2},
    {"ThreeComponents2DThirdIgnored", 2, {0.3, -0.7, 1.1}, 0.7, -0.3, 0.4 * rsqrt2},
    {"OneComponent2DGivesZero", 2, {0.3}, 0.0, 0.0, 0.0},
};

class NormalHeatFluxCases : public NormalHeatFlux, public ::testing::WithParamInterface<normalcase> {};

TEST_P(NormalHeatFluxCases, ProjectsTheFieldOnTheAveragedNormal) {
    const normalcase& c = GetParam();
    ice(c.dimension);
    flux(c.vector);

    run();

    for (int k = 1; k <= mesh().numberofnodes; ++k) {
        const double expected = onbed(k) && onside(k) ? c.edge : onbed(k) ? c.bed : onside(k) ? c.side : 0.0;
        EXPECT_NEAR(valueat(k), expected, 1e-12) << "node " << k;
    }
    const int bn = c.dimension == 3 ? 9 + 6 - 3 : 3 + 2 - 1;
    const messagerecord_t* counted = find('I', countmessage(bn));
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(counted->level, 3);
    EXPECT_EQ(counted->caller, normalcaller);
    EXPECT_EQ(count('I', "Variable Name for temperature: Temperature"), solver->numberofactiveelements);
    EXPECT_EQ(countkind('W'), 0);
}

INSTANTIATE_TEST_SUITE_P(Basal, NormalHeatFluxCases, ::testing::ValuesIn(normalcases),
                         [](const ::testing::TestParamInfo<normalcase>& info) { return info.param.name; });

// The bed node at (1, 1, 0) has no position in the field: it gets 0, the
// other bed nodes -c.
TEST_F(NormalHeatFlux, NodeWithoutAPositionInTheFieldGetsZero) {
    ice(3, false);
    const int hole = nodeat(1.0, 1.0, 0.0);
    flux({0.3, -0.7, 1.1}, fieldwithout("Temperature Internal Heat Flux", hole, 3));
    run();
    for (int k = 1; k <= mesh().numberofnodes; ++k)
        EXPECT_NEAR(valueat(k), k == hole ? 0.0 : (onbed(k) ? -1.1 : 0.0), 1e-12) << "node " << k;
}

// Body 2 (x > 1) has no equation: its bed nodes at x = 2 are selected but in
// no active element, and get 0 without a message.
TEST_F(NormalHeatFlux, SelectedNodeOutsideEveryActiveElementGetsZero) {
    usemesh(quarn::makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0), 2);
    quarn::setbodies(mesh(), [](double x, double, double) { return x < 1.0 ? 1 : 2; });
    makesolver("getNormalHeatFlux", "Normal Heat Flux");
    makebody(1, 1);
    makebody(2, 1, false);
    makematerial(1);
    meltingboundaries({1});
    field("Normal Heat Flux")->values.fill(9.0);
    flux({0.3, -0.7});
    run();
    EXPECT_EQ(valueat(nodeat(2.0, 0.0)), 0.0);
    EXPECT_NEAR(valueat(nodeat(1.0, 0.0)), 0.7, 1e-12);
    EXPECT_EQ(countkind('W'), 0);
}

// The same with the variable made by the solver's set-up: the nodes at
// x = 2 have no position in it and are skipped.
TEST_F(NormalHeatFlux, NodesWithoutAPositionInTheVariableAreSkipped) {
    usemesh(quarn::makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0), 2);
    quarn::setbodies(mesh(), [](double x, double, double) { return x < 1.0 ? 1 : 2; });
    makesolver("getNormalHeatFlux", "Normal Heat Flux");
    makebody(1, 1);
    makebody(2, 1, false);
    makematerial(1);
    meltingboundaries({1});
    flux({0.3, -0.7});
    run();
    EXPECT_EQ(solver->variable->values.size(), 4);
    EXPECT_TRUE(std::isnan(valueat(nodeat(2.0, 0.0))));
    EXPECT_NEAR(valueat(nodeat(0.0, 0.0)), 0.7, 1e-12);
    EXPECT_NEAR(valueat(nodeat(1.0, 0.0)), 0.7, 1e-12);
    EXPECT_EQ(valueat(nodeat(1.0, 1.0)), 0.0);
}

// A solver mesh of 15 nodes (4 x 2 rectangle on [0, 4] x [0, 2]) under a
// model mesh of 6 (2 x 1 on [0, 2] x [0, 1]): the table of node vectors
// holds every node of the solver mesh. Only the bed melts; the model mesh
// selects its bed nodes 1 to 3, normal (0, -1), which are the first three
// bed nodes of the solver mesh too. There (0.3, -0.7) . (0, -1) = 0.7, at
// the other 12 nodes 0.
TEST_F(NormalHeatFlux, SolverMeshLargerThanTheModelMesh) {
    ice(2, false);
    auto big = std::make_unique<quarn::mesh_t>(quarn::makerectanglemesh(4, 2, 0.0, 4.0, 0.0, 2.0));
    for (int k = 1; k <= 3; ++k) {
        ASSERT_EQ(coordinate(k, 2), 0.0);
        ASSERT_EQ(big->nodes.x(k), coordinate(k, 1));
        ASSERT_EQ(big->nodes.y(k), 0.0);
    }
    internal = quarn::addvariable(*big, "Temperature Internal Heat Flux", 2);
    for (int k = 1; k <= big->numberofnodes; ++k) {
        internal->values(2 * internal->perm(k) - 1) = 0.3;
        internal->values(2 * internal->perm(k)) = -0.7;
    }
    solver->variable = quarn::addvariable(*big, "Normal Heat Flux");
    solver->variable->values.fill(7.0);
    solver->mesh = big.get();
    solver->activeelements.allocate(big->numberofbulkelements);
    for (int e = 1; e <= big->numberofbulkelements; ++e) solver->activeelements(e) = e;
    solver->numberofactiveelements = big->numberofbulkelements;
    initialised = true;

    run();

    for (int k = 1; k <= big->numberofnodes; ++k) EXPECT_NEAR(valueat(k), k <= 3 ? 0.7 : 0.0, 1e-12) << k;
    EXPECT_EQ(count('I', countmessage(3)), 1);
    EXPECT_EQ(countkind('W'), 0);
}

// Nothing melts: every value 0, no element visited (the body has no
// material).
TEST_F(NormalHeatFlux, WithoutMeltingBoundariesEveryValueIsZero) {
    usemesh(quarn::makeboxmesh(2, 2, 1, 0.0, 2.0, 0.0, 2.0, 0.0, 1.0), 3);
    makesolver("getNormalHeatFlux", "Normal Heat Flux");
    makebody(1, 0);
    meltingboundaries({1}, false);
    flux({0.3, -0.7, 1.1});
    run();
    for (int k = 1; k <= mesh().numberofnodes; ++k) EXPECT_EQ(valueat(k), 0.0);
    EXPECT_EQ(count('I', countmessage(0)), 1);
}

// A second call after the set-up reuses the selection and copies afresh.
TEST_F(NormalHeatFlux, LaterCallsFollowTheField) {
    ice(3, false);
    flux({0.3, -0.7, 1.1});
    run();
    flux({0.0, 0.0, -2.5}, internal);
    run();
    for (int k = 1; k <= mesh().numberofnodes; ++k) EXPECT_NEAR(valueat(k), onbed(k) ? 2.5 : 0.0, 1e-12);
    EXPECT_EQ(count('I', countmessage(9)), 1);
}

// The table of node vectors is cleared at every call: after a first call
// with a value at every node, a node that has lost its position in the field
// gets 0, not the vector of the earlier call.
TEST_F(NormalHeatFlux, EachCallStartsFromAnEmptyTable) {
    ice(3, false);
    flux({0.3, -0.7, 1.1});
    run();
    const int hole = nodeat(1.0, 1.0, 0.0);
    ASSERT_NEAR(valueat(hole), -1.1, 1e-12);
    removevariable("Temperature Internal Heat Flux");
    flux({0.3, -0.7, 1.1}, fieldwithout("Temperature Internal Heat Flux", hole, 3));
    run();
    EXPECT_EQ(valueat(hole), 0.0);
    EXPECT_NEAR(valueat(nodeat(0.0, 0.0, 0.0)), -1.1, 1e-12);
}

struct normalfatal {
    const char* name;
    std::function<void(NormalHeatFlux&)> change;
    std::string text;
};
void PrintTo(const normalfatal& c, std::ostream* os) { *os << c.name; }

class NormalHeatFluxFatals : public NormalHeatFlux, public ::testing::WithParamInterface<normalfatal> {};

TEST_P(NormalHeatFluxFatals, EndsTheRunWithTheMessage) {
    ice(3);
    flux({0.3, -0.7, 1.1});
    GetParam().change(*this);
    const quarn::fatal_error e = fatalof([&] { run(); });
    EXPECT_EQ(e.caller, normalcaller);
    EXPECT_EQ(e.text, GetParam().text);
}

const normalfatal normalfatals[] = {
    {"NoVariable", [](NormalHeatFlux& f) { quarn::listremove(*f.solver->values, "Variable"); },
     "No variable associated"},
    {"NoMaterial", [](NormalHeatFlux& f) { quarn::listaddinteger(*f.model.bodies(1).values, "Material", 6); },
     "No Material found for boundary element no.   1"},
    {"NoTemperatureName", [](NormalHeatFlux& f) { quarn::listremove(*f.material, "Temperature Name"); },
     "No Temperature Name found in Material section"},
    {"NoInternalHeatFlux", [](NormalHeatFlux& f) { f.removevariable("Temperature Internal Heat Flux"); },
     "No >>Temperature Internal Heat Flux<< associated"},
};

INSTANTIATE_TEST_SUITE_P(Basal, NormalHeatFluxFatals, ::testing::ValuesIn(normalfatals),
                         [](const ::testing::TestParamInfo<normalfatal>& info) { return info.param.name; });

}  // namespace
}  // namespace basaltest
