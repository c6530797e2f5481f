// The material functions as the host uses them: the value of a material
// keyword given as a procedure of Varnholt, evaluated at an element's nodes
// with the argument variable's values there.
#include "materialmodel.h"

using namespace materialtest;

namespace {

// Sets the field at every node from its coordinates.
void setfield(model_t& model, std::string_view name, double (*value)(double x, double y, double z)) {
    // ASSERT_NE returns from the enclosing function on failure, which googletest allows only in
    // functions returning void. It also keeps a null field from being dereferenced in the loop.
    variable_t* field = variableget(model.mesh->variables, name);
    ASSERT_NE(field, nullptr);
    const nodes_t& nodes = model.mesh->nodes;
    // Node numbers start at 1, and perm turns a node number into the position of its value in the
    // field. The two need not be equal, so values must not be indexed by k directly.
    for (int k = 1; k <= model.mesh->numberofnodes; ++k)
        field->values(field->perm(k)) = value(nodes.x(k), nodes.y(k), nodes.z(k));
}

// The three slopes differ, so values taken from the wrong node tend to show up as a wrong result.
// At (2, 1, 2) the temperature is 250 + 4 + 3 + 3 = 260 K, still 13.16 K below 273.16.
double icetemperature(double x, double y, double z) { return 250.0 + 2.0 * x + 3.0 * y + 1.5 * z; }

// One material law: the keyword the host reads, the procedure behind it, a function that adds the
// other entries the law needs, and the expected value from coordinates and temperature.
struct procedurecase {
    const char* keyword;
    const char* function;
    void (*keywords)(model_t& model, valuelist_t& material);
    double (*expected)(double x, double y, double z, double temperature);
};
std::ostream& operator<<(std::ostream& os, const procedurecase& c) { return os << c.keyword; }

void flowlaw(model_t& model, valuelist_t& material) { addpatersonbudd(model, material); }
void conductivity(model_t&, valuelist_t& material) {
    listaddreal(material, "Conductivity Factor", 9.828);
    listaddreal(material, "Conductivity Exponent Factor", -5.7e-3);
}
// Nothing to add: the expected law depends on temperature alone, with fixed coefficients.
void capacity(model_t&, valuelist_t&) {}

// All temperatures of the field lie more than 10 K below 273.16: cold regime.
double viscositylaw(double, double, double, double t) { return 2.0 * std::pow(2.0 * ratefactor(t, true), -1.0 / 3.0); }
// The same 2 E A with E = 1 that the viscosity raises to the power -1/3, so the two cases check
// the rate factor in different ways.
double fluiditylaw(double, double, double, double t) { return 2.0 * ratefactor(t, true); }
// At 250 K the exponent is -1.425, which gives about 2.364.
double conductivitylaw(double, double, double, double t) { return 9.828 * std::exp(-5.7e-3 * t); }
// At 250 K this is 2127.5 - 7.253 * 23.16, about 1959.5.
double capacitylaw(double, double, double, double t) { return 2127.5 + 7.253 * (t - 273.16); }

class ProcedureKeyword : public ::testing::TestWithParam<procedurecase> {};

// Reads the keyword through listgetreal, as the host does, instead of calling the procedure
// directly. This also covers the step that takes the argument variable's value at each node and
// passes it on.
void expectkeywordatnodes(model_t& model, const procedurecase& c) {
    valuelist_t* material = &materialof(model);
    const nodes_t& nodes = model.mesh->nodes;
    for (int t = 1; t <= model.mesh->numberofbulkelements; ++t) {
        element_t& element = model.mesh->element(t);
        // Set before the keyword is read, since the procedures look at the model's current
        // element.
        model.currentelement = &element;
        const int n = element.type->numberofnodes;
        bool found = false;
        const realvalues_t values = listgetreal(material, c.keyword, n, element.nodeindexes, &found);
        ASSERT_TRUE(found);
        for (int i = 1; i <= n; ++i) {
            // The values come back in the element's local order, while coordinates are stored by
            // global node number; nodeindexes links the two.
            const int k = element.nodeindexes(i);
            const double x = nodes.x(k), y = nodes.y(k), z = nodes.z(k);
            expectrelative(values(i), c.expected(x, y, z, icetemperature(x, y, z)), 1e-12);
        }
    }
}

TEST_P(ProcedureKeyword, EachNodeGetsTheLawAtItsTemperatureOnQuadrilaterals) {
    const procedurecase c = GetParam();
    model_t model;
    makesquaremodel(model);
    setfield(model, "Temperature", icetemperature);
    c.keywords(model, materialof(model));
    listaddprocedure(materialof(model), c.keyword, bind(c.function), "Temperature");
    expectkeywordatnodes(model, c);
}

TEST_P(ProcedureKeyword, EachNodeGetsTheLawAtItsTemperatureOnHexahedra) {
    const procedurecase c = GetParam();
    model_t model;
    // Here z varies too, so the third slope of the temperature field takes part. The node count
    // comes from the element type, which lets the same check serve both shapes.
    makemodel(model, makeboxmesh(2, 1, 2, 0.0, 2.0, 0.0, 1.0, 0.0, 2.0), 3);
    setfield(model, "Temperature", icetemperature);
    c.keywords(model, materialof(model));
    listaddprocedure(materialof(model), c.keyword, bind(c.function), "Temperature");
    expectkeywordatnodes(model, c);
}

INSTANTIATE_TEST_SUITE_P(
    Laws, ProcedureKeyword,
    ::testing::Values(procedurecase{"Viscosity", "getViscosityFactor", flowlaw, viscositylaw},
                      procedurecase{"Fluidity", "getFluidity", flowlaw, fluiditylaw},
                      procedurecase{"Heat Conductivity", "getHeatConductivity", conductivity, conductivitylaw},
                      procedurecase{"Heat Capacity", "getHeatCapacity", capacity, capacitylaw}),
    [](const ::testing::TestParamInfo<procedurecase>& info) { return std::string(info.param.function); });

// Pa: 900 kg/m^3 x 9.81 m/s^2 x 1000 m of ice per unit of y below the surface y = 2.
double overburden(double, double y, double) { return 9.0e5 * 9.81 * (2.0 - y); }
// Chosen to cross the melting point: at (1, 0) the overburden is 17.658 MPa and lowers melting to
// about 271.43 K, below the 271.5 K of the ice. At (0, 0) the ice, at 271 K, stays below it.
double warmice(double x, double, double) { return 271.0 + 0.5 * x; }

TEST(ProcedureKeywordCoupling, UpperLimitFromThePressureMeltingPoint) {
    // The flow law's upper limit is itself the procedure of the pressure
    // melting point over a Pressure field: T_pm = 273.16 - 9.8e-8 p.
    model_t model;
    makesquaremodel(model);
    // The variable must exist before setfield looks it up by name.
    addvariable(*model.mesh, "Pressure");
    setfield(model, "Pressure", overburden);
    setfield(model, "Temperature", warmice);
    valuelist_t& material = materialof(model);
    addpatersonbudd(model, material);
    listaddreal(material, "Clausius Clapeyron", 9.8e-8);
    // Reading Viscosity now nests two procedures: getViscosityFactor gets the temperature, asks
    // for the upper limit at the same node, and that lookup calls getPressureMeltingPoint with the
    // pressure there.
    listaddprocedure(material, "Temperature Upper Limit", bind("getPressureMeltingPoint"), "Pressure");
    listaddprocedure(material, "Viscosity", bind("getViscosityFactor"), "Temperature");
    const nodes_t& nodes = model.mesh->nodes;
    int clamped = 0;
    for (int t = 1; t <= model.mesh->numberofbulkelements; ++t) {
        element_t& element = model.mesh->element(t);
        model.currentelement = &element;
        const realvalues_t values = listgetreal(&material, "Viscosity", 4, element.nodeindexes);
        for (int i = 1; i <= 4; ++i) {
            const int k = element.nodeindexes(i);
            const double x = nodes.x(k), y = nodes.y(k);
            const double meltingpoint = 273.16 - 9.8e-8 * overburden(x, y, 0.0);
            const double theta = std::min(warmice(x, y, 0.0) - meltingpoint, 0.0);
            if (theta == 0.0) ++clamped;
            // The regime follows from theta, but the rate factor takes an absolute temperature,
            // hence the shift back by 273.16. A clamped node gives the value at 273.16 in the warm
            // regime.
            const double expected = 2.0 * std::pow(2.0 * ratefactor(theta + 273.16, theta < -10.0), -1.0 / 3.0);
            expectrelative(values(i), expected, 1e-12);
        }
    }
    // Guards the test itself: if no node were clamped, the comparisons could pass without trying
    // the upper limit of the pressure procedure.
    EXPECT_GT(clamped, 0) << "some nodes lie above their pressure melting point";
}

}  // namespace
