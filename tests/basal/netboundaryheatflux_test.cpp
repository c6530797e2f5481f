// Net boundary heat flux solver. A temperature linear in the vertical,
// T = 270 + a v with a = 0.5 K/m, and a conductivity of 2 W/(m K) give the
// flux q = -kappa grad T = -1 W/m^2 in the vertical everywhere; projected on
// the bed's outward normal (pointing down) it is -kappa a n_v = 1, on a side
// 0, and where bed and side meet (normal (-1, -1)/sqrt 2 in the x-v plane)
// 1/sqrt 2.
#include <cmath>
#include <memory>

#include "heatfluxsolver.h"

namespace basaltest {
namespace {

const std::string netcaller = "Varnholt (getNetBoundaryHeatflux))";
const double rsqrt2 = 0.70710678118654752;

class NetHeatFlux : public HeatFluxSolver {
public:
    valuelist_t* material = nullptr;
    variable_t* temperature = nullptr;

    // Ice of conductivity kappa in body 1 on the mesh, T = 270 + 0.5 v.
    void ice(quarn::mesh_t&& m, int dimension, double kappa = 2.0) {
        usemesh(std::move(m), dimension);
        makesolver("getNetBoundaryHeatFlux", "Net Heat Flux");
        makebody(1, 1);
        material = makematerial(1);
        quarn::listaddreal(*material, "Temperature Heat Conductivity", kappa);
        temperature = field("Temperature");
        settemperature(dimension);
    }
    void settemperature(int dimension) {
        setfield(temperature, [dimension](double, double y, double z) { return 270.0 + 0.5 * (dimension == 2 ? y : z); });
    }
};

struct meshcase {
    const char* name;
    int dimension;
    bool split;     // triangles, prisms
    bool withside;  // the side x = 0 melts too
    int bn;         // selected nodes, counted by hand
};
void PrintTo(const meshcase& c, std::ostream* os) { *os << c.name; }

// 4 x 2 rectangle on [0, 4] x [0, 2]: 5 bed nodes, 3 on the side, 1 shared.
// 2 x 2 x 2 box on [0, 2]^2 x [0, 1]: 9 bed nodes, 9 on the side x = 0,
// 3 shared.
const meshcase meshcases[] = {
    {"Quadrilaterals", 2, false, true, 7},
    {"Triangles", 2, true, false, 5},
    {"Hexahedra", 3, false, true, 15},
    {"Prisms", 3, true, false, 9},
};

class NetHeatFluxMeshes : public NetHeatFlux, public ::testing::WithParamInterface<meshcase> {};

TEST_P(NetHeatFluxMeshes, ProjectsTheConductiveFluxOnTheAveragedNormal) {
    const meshcase& c = GetParam();
    if (c.dimension == 2)
        ice(quarn::makerectanglemesh(4, 2, 0.0, 4.0, 0.0, 2.0, c.split), 2);
    else
        ice(quarn::makeboxmesh(2, 2, 2, 0.0, 2.0, 0.0, 2.0, 0.0, 1.0, c.split), 3);
    const int side = c.dimension == 2 ? 4 : 3;
    meltingboundaries(c.withside ? std::vector<int>{1, side} : std::vector<int>{1});

    run();

    for (int k = 1; k <= mesh().numberofnodes; ++k) {
        const bool onbed = std::fabs(coordinate(k, c.dimension)) < 1e-12;
        const bool onside = c.withside && std::fabs(coordinate(k, 1)) < 1e-12;
        const double expected = onbed && onside ? rsqrt2 : (onbed ? 1.0 : 0.0);
        EXPECT_NEAR(valueat(k), expected, 1e-12) << "node " << k;
    }
    const messagerecord_t* counted = find('I', countmessage(c.bn));
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(counted->level, 3);
    EXPECT_EQ(counted->caller, netcaller);
    EXPECT_EQ(count('I', "Variable Name for temperature: Temperature"), solver->numberofactiveelements);
    EXPECT_EQ(find('I', "Variable Name for temperature: Temperature")->level, 21);
    EXPECT_EQ(countkind('W'), 0);
}

INSTANTIATE_TEST_SUITE_P(Basal, NetHeatFluxMeshes, ::testing::ValuesIn(meshcases),
                         [](const ::testing::TestParamInfo<meshcase>& info) { return info.param.name; });

// Two bodies side by side, conductivities 1 and 3: the bed node they share
// gets the mean of the two elements' fluxes, (0.5 + 1.5) / 2 = 1.
TEST_F(NetHeatFlux, AveragesTheElementsThatShareANode) {
    quarn::mesh_t m = quarn::makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0);
    quarn::setbodies(m, [](double x, double, double) { return x < 1.0 ? 1 : 2; });
    ice(std::move(m), 2, 1.0);
    makebody(2, 2);
    quarn::listaddreal(*makematerial(2), "Temperature Heat Conductivity", 3.0);
    meltingboundaries({1});

    run();

    EXPECT_NEAR(valueat(nodeat(0.0, 0.0)), 0.5, 1e-12);
    EXPECT_NEAR(valueat(nodeat(1.0, 0.0)), 1.0, 1e-12);
    EXPECT_NEAR(valueat(nodeat(2.0, 0.0)), 1.5, 1e-12);
    for (double x : {0.0, 1.0, 2.0}) EXPECT_EQ(valueat(nodeat(x, 1.0)), 0.0);
}

// The conductivity of ice, 9.828 exp(-5.7e-3 T) W/(m K), as a procedure of
// the temperature.
double iceconductivity(quarn::model_t&, int&, double& temperature) { return 9.828 * std::exp(-5.7e-3 * temperature); }

// A temperature and a conductivity that both vary: T = 250 + 3x + 5v + 2xv
// (bilinear, so exact on quadrilaterals, with the gradient (3 + 2v, 5 + 2x)
// differing from node to node) and kappa(T) of ice at each node. The flux at
// a bed node is -kappa(T_i) grad T(x_i), on the outward normal (0, -1):
// kappa(T_i) (5 + 2x_i), the same from both elements at a shared node.
// Temperature and result fields have their positions in reverse node order.
TEST_F(NetHeatFlux, VaryingConductivityMultipliesTheTemperatureGradientAtEachNode) {
    ice(quarn::makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0), 2);
    removevariable("Temperature");
    temperature = fieldreversed("Temperature");
    auto tfield = [](double x, double y) { return 250.0 + 3.0 * x + 5.0 * y + 2.0 * x * y; };
    setfield(temperature, [&](double x, double y, double) { return tfield(x, y); });
    quarn::listaddprocedure(*material, "Temperature Heat Conductivity", iceconductivity, "Temperature");
    fieldreversed("Net Heat Flux");
    meltingboundaries({1});

    run();

    for (double x : {0.0, 1.0, 2.0}) {
        const double kappa = 9.828 * std::exp(-5.7e-3 * tfield(x, 0.0));
        EXPECT_NEAR(valueat(nodeat(x, 0.0)), kappa * (5.0 + 2.0 * x), 1e-12) << x;
        EXPECT_EQ(valueat(nodeat(x, 1.0)), 0.0) << x;
    }
    EXPECT_EQ(countkind('W'), 0);
}

// Nothing melts: the count 0 is reported and no element is visited (the
// body has no material, which a visit would end the run on).
TEST_F(NetHeatFlux, WithoutMeltingBoundariesEveryValueIsZero) {
    usemesh(quarn::makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0), 2);
    makesolver("getNetBoundaryHeatFlux", "Net Heat Flux");
    makebody(1, 0);
    meltingboundaries({1}, false);
    run();
    solver->variable->values.fill(5.0);
    run();
    for (int k = 1; k <= mesh().numberofnodes; ++k) EXPECT_EQ(valueat(k), 0.0);
    EXPECT_EQ(count('I', countmessage(0)), 1);
    EXPECT_EQ(countkind('F'), 0);
}

// Body 2 (x > 1) has no equation, so nodes 3 and 6 at x = 2 lie in no active
// element: a warning for each at every call, and 0. The node at (1, 0) gets
// body 1's flux alone.
TEST_F(NetHeatFlux, NodesOutsideEveryActiveElementWarnAndGetZero) {
    quarn::mesh_t m = quarn::makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0);
    quarn::setbodies(m, [](double x, double, double) { return x < 1.0 ? 1 : 2; });
    ice(std::move(m), 2);
    makebody(2, 1, false);
    field("Net Heat Flux")->values.fill(99.0);
    meltingboundaries({1});

    run();
    run();

    const int a = nodeat(2.0, 0.0), b = nodeat(2.0, 1.0);
    for (int k : {a, b}) {
        EXPECT_EQ(valueat(k), 0.0);
        const std::string text = "Node no. " + quarn::fmti(k, 6) + " appears not to be part of any element.";
        EXPECT_EQ(count('W', text), 2) << text;
        EXPECT_EQ(find('W', text)->caller, netcaller);
    }
    EXPECT_EQ(countkind('W'), 4);
    EXPECT_NEAR(valueat(nodeat(1.0, 0.0)), 1.0, 1e-12);
    EXPECT_NEAR(valueat(nodeat(0.0, 0.0)), 1.0, 1e-12);
}

// The same with the variable made by the solver's set-up, which has no
// position at the nodes outside the active elements: they are warned about
// and skipped.
TEST_F(NetHeatFlux, NodesWithoutAPositionInTheVariableAreSkipped) {
    quarn::mesh_t m = quarn::makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0);
    quarn::setbodies(m, [](double x, double, double) { return x < 1.0 ? 1 : 2; });
    ice(std::move(m), 2);
    makebody(2, 1, false);
    meltingboundaries({1});

    run();

    EXPECT_EQ(solver->variable->values.size(), 4);
    EXPECT_TRUE(std::isnan(valueat(nodeat(2.0, 0.0))));
    EXPECT_EQ(countkind('W'), 2);
    EXPECT_NEAR(valueat(nodeat(1.0, 0.0)), 1.0, 1e-12);
    EXPECT_EQ(valueat(nodeat(1.0, 1.0)), 0.0);
}

// A solver mesh of 15 nodes under a model mesh of 6: the per-node table
// holds every node of the solver mesh. The model mesh selects its bed nodes
// 1 to 3, which are the first three bed nodes of the solver mesh too.
TEST_F(NetHeatFlux, SolverMeshLargerThanTheModelMesh) {
    ice(quarn::makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0), 2);
    meltingboundaries({1});
    auto big = std::make_unique<quarn::mesh_t>(quarn::makerectanglemesh(4, 2, 0.0, 4.0, 0.0, 2.0));
    variable_t* t = quarn::addvariable(*big, "Temperature");
    for (int k = 1; k <= big->numberofnodes; ++k) t->values(k) = 270.0 + 0.5 * big->nodes.y(k);
    solver->variable = quarn::addvariable(*big, "Net Heat Flux");
    solver->variable->values.fill(7.0);
    solver->mesh = big.get();
    solver->activeelements.allocate(big->numberofbulkelements);
    for (int e = 1; e <= big->numberofbulkelements; ++e) solver->activeelements(e) = e;
    solver->numberofactiveelements = big->numberofbulkelements;
    initialised = true;

    run();

    for (int k = 1; k <= big->numberofnodes; ++k) EXPECT_NEAR(valueat(k), k <= 3 ? 1.0 : 0.0, 1e-12) << k;
    EXPECT_EQ(countkind('W'), 0);
}

struct netfatal {
    const char* name;
    std::function<void(NetHeatFlux&)> change;
    std::string text;
};
void PrintTo(const netfatal& c, std::ostream* os) { *os << c.name; }

class NetHeatFluxFatals : public NetHeatFlux, public ::testing::WithParamInterface<netfatal> {};

TEST_P(NetHeatFluxFatals, EndsTheRunWithTheMessage) {
    ice(quarn::makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0), 2);
    meltingboundaries({1});
    GetParam().change(*this);
    const quarn::fatal_error e = fatalof([&] { run(); });
    EXPECT_EQ(e.caller, netcaller);
    EXPECT_EQ(e.text, GetParam().text);
}

const netfatal netfatals[] = {
    {"NoVariable", [](NetHeatFlux& f) { quarn::listremove(*f.solver->values, "Variable"); },
     "No variable associated"},
    {"NoMaterial", [](NetHeatFlux& f) { quarn::listaddinteger(*f.model.bodies(1).values, "Material", 6); },
     "No Material found for boundary element no.   1"},
    {"NoTemperatureName", [](NetHeatFlux& f) { quarn::listremove(*f.material, "Temperature Name"); },
     "No Temperature Name found in Material section"},
    {"NoTemperatureField", [](NetHeatFlux& f) { f.removevariable("Temperature"); },
     "Could not find temperature field variable Temperature"},
    {"NoConductivity", [](NetHeatFlux& f) { quarn::listremove(*f.material, "Temperature Heat Conductivity"); },
     "Keyword >Temperature Heat Conductivity< not found for element     1 material     1"},
    {"NodeWithoutTemperature",
     [](NetHeatFlux& f) {
         f.temperature = f.fieldwithout("Temperature", f.nodeat(1.0, 1.0));
     },
     "Node no.      5 has no value in temperature field variable Temperature"},
};

INSTANTIATE_TEST_SUITE_P(Basal, NetHeatFluxFatals, ::testing::ValuesIn(netfatals),
                         [](const ::testing::TestParamInfo<netfatal>& info) { return info.param.name; });

// The messages name the element's place in the active list, not its number
// in the mesh: the second element of the mesh is the first active one.
TEST_F(NetHeatFlux, MessagesNameThePlaceInTheActiveList) {
    quarn::mesh_t m = quarn::makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0);
    quarn::setbodies(m, [](double x, double, double) { return x < 1.0 ? 1 : 2; });
    ice(std::move(m), 2);
    quarn::listremove(*model.bodies(1).values, "Equation");
    makebody(2, 6);
    meltingboundaries({1});
    const quarn::fatal_error e = fatalof([&] { run(); });
    ASSERT_EQ(solver->numberofactiveelements, 1);
    ASSERT_EQ(mesh().element(solver->activeelements(1)).elementindex, 2);
    EXPECT_EQ(e.text, "No Material found for boundary element no.   1");
}

// The place in the active list stands in three characters: the thousandth
// element shows as asterisks.
TEST_F(NetHeatFlux, PlacesBeyondThreeDigitsShowAsAsterisks) {
    quarn::mesh_t m = quarn::makerectanglemesh(50, 20, 0.0, 50.0, 0.0, 20.0);
    m.element(1000).bodyid = 2;
    ice(std::move(m), 2);
    makebody(2, 9);
    meltingboundaries({1});
    const quarn::fatal_error e = fatalof([&] { run(); });
    EXPECT_EQ(e.text, "No Material found for boundary element no. ***");
}

}  // namespace
}  // namespace basaltest
