// What the five material functions share: the current element, the node's
// place in it, work arrays that hold every element's nodes, allocation.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "materialmodel.h"

using namespace materialtest;

namespace {

// One material function with keywords that vary over the mesh, and its law
// worked out in closed form at a node's position and argument value.
struct lawcase {
    // Serves both as the name to bind and as the name of the test case.
    const char* function;
    const char* caller;
    // A pressure for getPressureMeltingPoint, a temperature in K for the other functions.
    double argument;
    // Takes the model besides the material because the flow law also stores the gas constant among
    // the model's constants.
    void (*keywords)(model_t& model, valuelist_t& material);
    double (*expected)(double x, double y, double z, double argument);
};
std::ostream& operator<<(std::ostream& os, const lawcase& c) { return os << c.function; }

// The weights 1, 2 and 4 make 1+x+2*y+4*z differ at all corners of a unit cell, running from 1 to
// 8 in a unit cube at the origin. A value taken from the wrong node of an element therefore cannot
// pass unnoticed. The other keyword sets use the same pattern.
void meltingkeywords(model_t&, valuelist_t& material) {
    listaddexpression(material, "Clausius Clapeyron", "1.0e-8*(1+x+2*y+4*z)");
}
// At x = 1, y = 1, z = 0 and p = 2.0e6 the sum is 4, so the result is 273.16 - 4.0e-8 * 2.0e6 =
// 273.08.
double meltinglaw(double x, double y, double z, double p) { return 273.16 - 1.0e-8 * (1 + x + 2 * y + 4 * z) * p; }

void conductivitykeywords(model_t&, valuelist_t& material) {
    listaddexpression(material, "Conductivity Factor", "0.1*(1+x+2*y+4*z)");
    listaddreal(material, "Conductivity Exponent Factor", -5.7e-3);
}
double conductivitylaw(double x, double y, double z, double t) {
    return 0.1 * (1 + x + 2 * y + 4 * z) * std::exp(-5.7e-3 * t);
}

void capacitykeywords(model_t&, valuelist_t& material) {
    listaddexpression(material, "Reference Capacity", "2000+x+2*y+4*z");
    listaddreal(material, "Capacity Temperature Gradient", 7.253);
}
// Leaves out the min of the full law, which holds only for arguments below 273.16 K, such as the
// 250 K in the table.
double capacitylaw(double x, double y, double z, double t) { return 2000 + x + 2 * y + 4 * z + 7.253 * (t - 273.16); }

void flowlawkeywords(model_t& model, valuelist_t& material) {
    addpatersonbudd(model, material);
    listaddexpression(material, "Enhancement Factor", "1+x+2*y+4*z");
}
double viscositylaw(double x, double y, double z, double t) {
    return 2.0 * std::pow(2.0 * (1 + x + 2 * y + 4 * z) * ratefactor(t, true), -1.0 / 3.0);
}
double fluiditylaw(double x, double y, double z, double t) { return 2.0 * (1 + x + 2 * y + 4 * z) * ratefactor(t, true); }

// The order matters: MaterialAllocation picks its cases by index, so a row inserted before the end
// would shift them.
const lawcase laws[] = {
    {"getPressureMeltingPoint", "Varnholt (getPressureMeltingPoint)", 2.0e6, meltingkeywords, meltinglaw},
    {"getHeatConductivity", "Varnholt (getHeatConductivity))", 250.0, conductivitykeywords, conductivitylaw},
    {"getHeatCapacity", "Varnholt (getHeatCapacity)", 250.0, capacitykeywords, capacitylaw},
    {"getViscosityFactor", "Varnholt (getViscosityFactor)", 250.0, flowlawkeywords, viscositylaw},
    {"getFluidity", "Varnholt (getFluidity)", 250.0, flowlawkeywords, fluiditylaw},
};

std::string lawname(const ::testing::TestParamInfo<lawcase>& info) { return info.param.function; }

// Goes element by element, so a shared node is evaluated again from each element around it and
// must give the same value from a different local place. The elements argument limits how many are
// visited.
void expectlawatallnodes(model_t& model, const lawcase& law, int elements) {
    const userfunction_t f = bind(law.function);
    const nodes_t& nodes = model.mesh->nodes;
    for (int t = 1; t <= elements; ++t) {
        model.currentelement = &model.mesh->element(t);
        for (int i = 1; i <= model.currentelement->type->numberofnodes; ++i) {
            const int node = model.currentelement->nodeindexes(i);
            const double expected = law.expected(nodes.x(node), nodes.y(node), nodes.z(node), law.argument);
            // A relative check is needed because the results range from about 273 for the melting
            // point to about 1e-25 for the fluidity, where an absolute tolerance of 1e-12 would
            // accept anything.
            expectrelative(evaluate(f, model, node, law.argument), expected, 1e-12);
        }
    }
}

class MaterialFrame : public ::testing::TestWithParam<lawcase> {};

TEST_P(MaterialFrame, NoCurrentElementEndsTheRunBeforeAnyLookup) {
    const lawcase law = GetParam();
    model_t model;
    makesquaremodel(model);
    listremove(bodyof(model), "Material");  // a lookup would end the run differently
    model.currentelement = nullptr;
    const userfunction_t f = bind(law.function);
    expectfatal([&] { evaluate(f, model, 1, law.argument); }, law.caller, "Model % CurrentElement not associated");
}

// A material number beyond the model's count of materials names no
// material, even when a section of that number is stored.
TEST_P(MaterialFrame, MaterialNumberBeyondTheModelsCountEndsTheRun) {
    const lawcase law = GetParam();
    if (std::string(law.function) == "getHeatCapacity") GTEST_SKIP() << "takes the element's material from the host";
    model_t model;
    makesquaremodel(model);
    // Material 2 is complete with its keywords, so nothing but the lowered count can end the run.
    law.keywords(model, *addmaterial(model, 2));
    listaddinteger(bodyof(model), "Material", 2);
    // Set after the section has been added, so that section 2 stays stored while the count covers
    // material 1 alone.
    model.numberofmaterials = 1;
    const userfunction_t f = bind(law.function);
    const int node = model.currentelement->nodeindexes(1);
    expectfatal([&] { evaluate(f, model, node, law.argument); }, law.caller,
                "No Material for current element of node " + fmti(node, 2) + ", body " +
                    fmti(model.currentelement->bodyid, 2) + " found");
}

TEST_P(MaterialFrame, NodeOutsideTheCurrentElementEndsTheRun) {
    const lawcase law = GetParam();
    model_t model;
    makesquaremodel(model);
    law.keywords(model, materialof(model));
    element_t& element = model.mesh->element(1);
    model.currentelement = &element;
    int outside = 0;
    // Finds the lowest node number outside element 1. One exists, since the element has four of
    // the mesh's nine nodes.
    for (int k = 1; k <= model.mesh->numberofnodes && outside == 0; ++k)
        if (!elementhasnode(element, k)) outside = k;
    ASSERT_GT(outside, 0);
    const userfunction_t f = bind(law.function);
    expectfatal([&] { evaluate(f, model, outside, law.argument); }, law.caller,
                "Node " + std::to_string(outside) + " is not a node of the current element " +
                    std::to_string(element.elementindex));
}

TEST_P(MaterialFrame, LargerElementsThanOnTheFirstCallKeepTheirOwnValues) {
    const lawcase law = GetParam();
    model_t quadrilaterals;
    makesquaremodel(quadrilaterals);
    law.keywords(quadrilaterals, materialof(quadrilaterals));
    // One element is enough to make the first call with four-node elements.
    expectlawatallnodes(quadrilaterals, law, 1);  // the work arrays take room for 4 nodes

    model_t hexahedra;
    // Eight cubes of side 1 with eight nodes each, twice the size seen before. z now varies as
    // well, so the nodes 5 to 8 must bring their own values rather than repeat those of the first
    // four.
    makemodel(hexahedra, makeboxmesh(2, 2, 2, 0.0, 2.0, 0.0, 2.0, 0.0, 2.0), 3);
    ASSERT_EQ(hexahedra.maxelementnodes, 8);
    law.keywords(hexahedra, materialof(hexahedra));
    expectlawatallnodes(hexahedra, law, hexahedra.mesh->numberofbulkelements);
}

TEST_P(MaterialFrame, ModelWithoutElementSizeStillServesItsElements) {
    const lawcase law = GetParam();
    model_t model;
    makesquaremodel(model);
    // Work arrays sized from this number alone would have no room for the four nodes of an
    // element, yet the values must still follow the law.
    model.maxelementnodes = 0;
    law.keywords(model, materialof(model));
    expectlawatallnodes(model, law, model.mesh->numberofbulkelements);
}

TEST_P(MaterialFrame, FirstCallMessageOnceAcrossElements) {
    const lawcase law = GetParam();
    model_t model;
    makesquaremodel(model);
    law.keywords(model, materialof(model));
    messagelog log;
    expectlawatallnodes(model, law, model.mesh->numberofbulkelements);
    int firstcall = 0;
    for (const messagerecord_t& r : log.records()) {
        EXPECT_EQ(trim(r.caller), law.caller);
        const std::string_view text = trim(r.text);
        // The functions word their first-call note differently, for example "Initialization done"
        // for the heat capacity and "Memory allocation done" for the conductivity. The sum over
        // the wordings must be one.
        if (text == "Memory allocation done" || text == "Memory allocations done" || text == "Initialization done")
            ++firstcall;
    }
    EXPECT_EQ(firstcall, 1);
}

INSTANTIATE_TEST_SUITE_P(Laws, MaterialFrame, ::testing::ValuesIn(laws), lawname);

// The work arrays of a function with arrays are created on its first call;
// storage that cannot be had ends the run with the allocation message.
class MaterialAllocation : public ::testing::TestWithParam<lawcase> {};

// Returns the size of the process's address space in kB, the quantity that RLIMIT_AS limits, or -1
// if the status file cannot be opened or has no such line. strtol skips the blanks after the label
// and stops before the unit.
long virtualkilobytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmSize:", 7) == 0) kb = std::strtol(line + 7, nullptr, 10);
    std::fclose(status);
    return kb;
}

TEST_P(MaterialAllocation, StorageThatCannotBeHadEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    const lawcase law = GetParam();
    model_t model;
    makesquaremodel(model);
    law.keywords(model, materialof(model));
    model.maxelementnodes = 1 << 29;  // 4 GiB per array of doubles
    // Bound before the limit is lowered, so that loading the function does not compete for the
    // restricted address space.
    const userfunction_t f = bind(law.function);
    const long kb = virtualkilobytes();
    ASSERT_GT(kb, 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    // Only the soft limit is lowered. The hard limit keeps its value, so the process may raise the
    // soft one again afterwards.
    rlimit limited = saved;
    // kb counts units of 1024 bytes: with 100000 in use the limit is (100000 + 524288) * 1024 =
    // 639270912 bytes, far too little for a 4 GiB array.
    limited.rlim_cur = static_cast<rlim_t>(kb + 512 * 1024) * 1024;  // half a GiB beyond what is in use
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    messagelog log;
    // The outcome is stored rather than checked here, so that the old limit is back before the
    // assertions run and allocate strings of their own.
    const fatalseen_t seen = fatalof([&] { evaluate(f, model, model.currentelement->nodeindexes(1), law.argument); });
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_TRUE(seen.thrown);
    EXPECT_EQ(seen.caller, law.caller);
    EXPECT_EQ(seen.text, "Memory allocation error, Aborting.");
    // Level 3 is where the conductivity's allocation message appears, so a record at that level
    // would claim success after the failure.
    for (const messagerecord_t& r : log.records()) EXPECT_NE(r.level, 3) << "no allocation note after a failure";
}

// Index 2, the heat capacity, is left out; its first-call message speaks of initialization, not of
// allocation.
INSTANTIATE_TEST_SUITE_P(Laws, MaterialAllocation,
                         ::testing::Values(laws[0], laws[1], laws[3], laws[4]), lawname);

}  // namespace
