/*
 * Exercises keyword lists: entries are added by builders or by hand, looked up by name, and
 * evaluated as constants or at mesh nodes through tables, expressions and procedures. The fixture
 * gives each of its tests a fresh model with a two-element mesh, two variables and an empty list,
 * and detaches the global current model afterwards. Expected fatal errors are caught and turned
 * into text, which the tests search for the keyword and the offending value. Replaced global
 * allocation operators count heap use during one test. Later tests change lists between lookups,
 * so that a remembered position which has gone stale would give a wrong value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "defutils.h"
#include "lists.h"
#include "loader.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"

using namespace quarn;

// Counts heap allocations while `counting` is set, to show that keyword
// evaluation at nodes allocates nothing once its buffers are warm.
namespace {
// Off except around the measured passes, so allocations by the test framework and the setup are
// left out. Neither variable is atomic: the count holds as long as a single thread allocates.
bool counting = false;
long allocations = 0;
}  // namespace

// malloc(0) may return null, but operator new must return a usable pointer for size 0, so at least
// one byte is requested. A null from malloc then means failure and becomes bad_alloc.
void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The non-throwing form (std::stable_sort's buffer, for one) must come from
// the same store, since every form is released by the operator delete below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // Counted like the throwing form, but failure is reported by returning null, as callers of
    // this form expect.
    if (counting) ++allocations;
    return std::malloc(size ? size : 1);
}
// The replaced operator new takes its storage from malloc, so free is the
// matching release here, whatever the compiler infers from inlined callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The size is ignored because free does not need it. This form has to be replaced too, since the
// compiler may call it in place of the unsized one.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// The text of the fatal message `action` ends the run with ("" if none).
std::string fataltext(const std::function<void()>& action) {
    // Only fatal_error is caught; another exception passes through and fails the test. The result
    // has the form "caller: text", so a test can also check which routine complained.
    try {
        action();
    } catch (const fatal_error& e) {
        return e.caller + ": " + e.text;
    }
    return "";
}

// An action that ends normally yields an empty text, which contains no nonempty part, so a missing
// fatal error fails the expectation as well.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A 2 x 1 quadrilateral mesh on [0, 2] x [0, 1]: nodes at x = 0, 1, 2 and
// y = 0, 1; the element left of x = 1 in body 1, the other in body 2.
// Temperature at node k is `temperature[k - 1]`; the two-component
// "Flow Solution" has 100 k as its second component at node k.
struct keywords : ::testing::Test {
    model_t model;
    valuelist_t* list = nullptr;
    mesh_t* mesh = nullptr;
    // Against tables with arguments 0, 1, 2 these values cover the distinct cases: -5 below the
    // range, 3 above it, 1 and 2 on table points, 0.5 and 1.25 between them.
    const std::vector<double> temperature = {-5.0, 0.5, 1.25, 3.0, 1.0, 2.0};

    void SetUp() override {
        initmodel(model, 2);
        mesh_t m = makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0);
        setbodies(m, [](double x, double, double) { return x < 1.0 ? 1 : 2; });
        // The local mesh is moved from here on, so the mesh pointer is taken from the model
        // afterwards.
        setmesh(model, std::move(m));
        mesh = model.mesh;
        // The loops to 6 and the six temperatures depend on this count, so a different mesh stops
        // the setup here.
        ASSERT_EQ(mesh->numberofnodes, 6);
        variable_t* t = addvariable(*mesh, "Temperature");
        // Values are stored by position, not by node: perm gives the position belonging to node k.
        for (int k = 1; k <= 6; ++k) t->values(t->perm(k)) = temperature[static_cast<std::size_t>(k - 1)];
        variable_t* flow = addvariable(*mesh, "Flow Solution", 2);
        for (int k = 1; k <= 6; ++k) {
            // The two components of a node lie next to each other: a node at position 3 has its
            // first component in value 5 and its second in value 6.
            flow->values(2 * (flow->perm(k) - 1) + 1) = -1.0;
            flow->values(2 * (flow->perm(k) - 1) + 2) = 100.0 * k;
        }
        list = newlist(model);
    }
    void TearDown() override {
        // The model is a member of the fixture and dies with it, so the global pointer to the
        // current model must be cleared before the next test starts.
        capturemessages(nullptr);
        setcurrentmodel(nullptr);
    }

    // Node k stands at place k, so value k of a result belongs to node k.
    vec<int> allnodes() const {
        vec<int> nodes(6);
        for (int k = 1; k <= 6; ++k) nodes(k) = k;
        return nodes;
    }
    // Returns a reference into the mesh, so a test can make that very element the current one and
    // compare addresses. Each body holds one element here, which makes the first match the only
    // one.
    element_t& bulkelement(int body) {
        for (int t = 1; t <= mesh->numberofbulkelements; ++t)
            if (mesh->element(t).bodyid == body) return mesh->element(t);
        // Not a fatal_error, so fataltext would not mistake it for an expected message.
        throw std::runtime_error("no element in that body");
    }
    double x(int k) const { return mesh->nodes.x(k); }
    double y(int k) const { return mesh->nodes.y(k); }
    double t(int k) const { return temperature[static_cast<std::size_t>(k - 1)]; }
};

}  // namespace

// The stored key is the name in lower case without trailing blanks. Prefixes, longer names and
// leading blanks do not match.
TEST_F(keywords, NamesMatchWithoutCaseAndTrailingBlanksAndBuildersReplace) {
    listaddreal(*list, "Density", 900.0);
    listaddreal(*list, "DENSITY  ", 910.0);
    ASSERT_EQ(list->entries.size(), 1u);
    EXPECT_EQ(list->entries[0].key, "density");
    bool found = false;
    EXPECT_EQ(listgetconstreal(list, "density", &found), 910.0);
    EXPECT_TRUE(found);
    EXPECT_EQ(listgetconstreal(list, text_t("dEnSiTy")), 910.0);
    EXPECT_EQ(listfind(list, "Dens"), nullptr);
    EXPECT_EQ(listfind(list, "Density X"), nullptr);
    EXPECT_EQ(listfind(list, " Density"), nullptr);

    // A builder replaces an entry of the same name even when the kind changes: the real 910 gives
    // way to the integer 3, and the list keeps one entry.
    listaddinteger(*list, "density", 3);
    ASSERT_EQ(list->entries.size(), 1u);
    EXPECT_EQ(listgetinteger(list, "Density"), 3);

    EXPECT_TRUE(listcheckpresent(list, "Density "));
    listremove(*list, "DENSITY");
    EXPECT_FALSE(listcheckpresent(list, "Density"));
    listremove(*list, "Density");  // absent: nothing happens
    EXPECT_TRUE(list->entries.empty());
}

TEST_F(keywords, AbsentKeywordsGiveFoundFalseAndEmptyValues) {
    // A null list must behave just as a list without the keyword.
    std::vector<valuelist_t*> lists = {list, nullptr};
    for (valuelist_t* l : lists) {
        // Set to true before each getter, so that the getter has to write false itself to pass.
        bool found = true;
        EXPECT_EQ(listgetinteger(l, "Missing", &found), 0);
        EXPECT_FALSE(found);
        found = true;
        realvalues_t r = listgetreal(l, "Missing", 6, allnodes(), &found);
        EXPECT_FALSE(found);
        // The result still has the six values asked for, all zero, so a caller may index it
        // without looking at found.
        ASSERT_EQ(r.size(), 6);
        for (int i = 1; i <= 6; ++i) EXPECT_EQ(r(i), 0.0);
        found = true;
        EXPECT_EQ(listgetconstreal(l, "Missing", &found), 0.0);
        EXPECT_FALSE(found);
        found = true;
        // Declared anew for each list; an absent keyword leaves it without storage instead of
        // giving it zeros.
        realarray_t f;
        listgetrealarray(l, "Missing", f, 6, allnodes(), &found);
        EXPECT_FALSE(found);
        EXPECT_FALSE(f.associated());
        found = true;
        EXPECT_FALSE(listgetlogical(l, "Missing", &found));
        EXPECT_FALSE(found);
        found = true;
        EXPECT_EQ(listgetstring(l, "Missing", &found).field(), std::string(128, ' '));
        EXPECT_FALSE(found);
        EXPECT_FALSE(listcheckpresent(l, "Missing"));
        EXPECT_EQ(listfind(l, "Missing"), nullptr);
    }
}

TEST_F(keywords, AbsentKeywordsWithoutFoundEndTheRunNamingThem) {
    const vec<int> nodes = allnodes();
    realarray_t f;
    // Without a found argument there is no way to report absence, so each getter must end the run.
    // The last one passes a null list and a name with trailing blanks, which the message has to
    // show trimmed.
    const std::vector<std::function<void()>> getters = {
        [&] { listgetinteger(list, "Missing Keyword"); },
        [&] { listgetreal(list, "Missing Keyword", 6, nodes); },
        [&] { listgetconstreal(list, "Missing Keyword"); },
        [&] { listgetrealarray(list, "Missing Keyword", f, 6, nodes); },
        [&] { listgetlogical(list, "Missing Keyword"); },
        [&] { listgetstring(list, "Missing Keyword"); },
        [&] { getinteger(nullptr, "Missing Keyword   "); },
    };
    for (const auto& get : getters) EXPECT_TRUE(contains(fataltext(get), "\"Missing Keyword\""));
}

TEST_F(keywords, PresentKeywordsOfEveryPlainKind) {
    listaddinteger(*list, "Material", 2);
    listaddlogical(*list, "Basal Melting", true);
    listaddstring(*list, "Temperature Name", "Temperature");
    listaddreal(*list, "Gas Constant", 8.314);
    listaddreal(*list, "Body Id", 2.0);
    bool found = false;
    EXPECT_EQ(getinteger(list, "material", &found), 2);
    EXPECT_TRUE(found);
    EXPECT_TRUE(getlogical(list, "basal melting", &found));
    const text_t name = getstring(list, "temperature name", &found);
    // A text fills a field of 128 characters padded with blanks; trimmed() gives the part before
    // the padding.
    EXPECT_EQ(name.trimmed(), "Temperature");
    EXPECT_EQ(name.field().size(), 128u);
    EXPECT_EQ(getconstreal(list, "Gas Constant"), 8.314);
    EXPECT_EQ(getcreal(list, "Gas Constant"), 8.314);
    EXPECT_EQ(listgetconstreal(list, "Material"), 2.0);  // an integer serves as a real
    EXPECT_EQ(listgetinteger(list, "Body Id"), 2);         // a whole real serves as an integer
    // Fewer values than node indexes may be asked for: three here, with six indexes given.
    realvalues_t r = listgetreal(list, "Gas Constant", 3, allnodes());
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(r(i), 8.314);
}

TEST_F(keywords, KeywordsOfAnotherKindEndTheRun) {
    listaddlogical(*list, "Basal Melting", true);
    listaddstring(*list, "Temperature Name", "Temperature");
    listaddreal(*list, "Half", 2.5);
    EXPECT_TRUE(contains(fataltext([&] { listgetreal(list, "Basal Melting", 2, allnodes()); }),
                         "\"Basal Melting\" is a logical keyword"));
    EXPECT_TRUE(contains(fataltext([&] { listgetlogical(list, "Temperature Name"); }),
                         "\"Temperature Name\" is a string keyword"));
    EXPECT_TRUE(contains(fataltext([&] { listgetstring(list, "Half"); }), "\"Half\" is a real keyword"));
    // A real is accepted as an integer when it is whole, as 2.0 was in the test above, so the
    // message is about the value 2.5 and not about the kind.
    EXPECT_TRUE(contains(fataltext([&] { listgetinteger(list, "Half"); }), "2.5 is not an integer"));
}

TEST_F(keywords, BoundsOutsideEndTheRunNamingKeywordAndValue) {
    listaddinteger(*list, "Material", 3);
    // Bounds are passed by address so that null can mean no bound. They are inclusive: 3 passes
    // with an upper bound of 3.
    const int one = 1, two = 2, three = 3;
    EXPECT_EQ(listgetinteger(list, "Material", nullptr, &one, &three), 3);
    const std::string upper = fataltext([&] { listgetinteger(list, "Material", nullptr, &one, &two); });
    EXPECT_TRUE(contains(upper, "\"Material\"")) << upper;
    EXPECT_TRUE(contains(upper, "value 3")) << upper;
    const int four = 4;
    // Only the lower bound is given here; the upper one is left out.
    EXPECT_TRUE(contains(fataltext([&] { listgetinteger(list, "Material", nullptr, &four); }), "value 3"));

    listaddtable(*list, "Heat", "Temperature", {0.0, 1.0, 2.0}, {10.0, 30.0, 20.0});
    const double low = 15.0, high = 40.0;
    bool found = false;
    // Node 1 (temperature -5) takes the table's first value, 10, below 15.
    const std::string real = fataltext([&] { listgetreal(list, "Heat", 6, allnodes(), &found, &low, &high); });
    EXPECT_TRUE(contains(real, "\"Heat\"")) << real;
    EXPECT_TRUE(contains(real, "value 10 ")) << real;
    // One index with the value 3, that is node 3 alone: 30 + 0.25 * (20 - 30) = 27.5, which lies
    // between 15 and 40. The same keyword therefore passes or fails depending on the nodes asked
    // for.
    vec<int> warm(1, 3);  // temperature 1.25: 27.5
    EXPECT_EQ(listgetreal(list, "Heat", 1, warm, &found, &low, &high)(1), 27.5);
}

TEST_F(keywords, TableOverAVariableInterpolatesAndHoldsTheEnds) {
    listaddtable(*list, "Capacity", "temperature", {0.0, 1.0, 2.0}, {10.0, 30.0, 20.0});
    bool found = false;
    realvalues_t r = listgetreal(list, "Capacity", 6, allnodes(), &found);
    ASSERT_TRUE(found);
    // Temperatures -5, 0.5, 1.25, 3, 1, 2.
    const std::vector<double> expected = {10.0, 20.0, 27.5, 20.0, 30.0, 20.0};
    // At 0.5 the value is 10 + 0.5 * (30 - 10) = 20. At -5 and 3 the end values 10 and 20 are held
    // and not extrapolated, and on a table point the table's own value comes back.
    for (int k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(r(k), expected[static_cast<std::size_t>(k - 1)]) << "node " << k;
}

TEST_F(keywords, TableOfANotANumberArgumentIsNotANumber) {
    variable_t* v = addvariable(*mesh, "Undefined");
    // Comparisons with NaN are false, so a plain search for the interval could end at one of the
    // held end values. The NaN must reach the result, or an undefined field would pass for a valid
    // number.
    v->values.fill(std::nan(""));
    listaddtable(*list, "Of Undefined", "Undefined", {0.0, 1.0}, {0.0, 1.0});
    EXPECT_TRUE(std::isnan(listgetreal(list, "Of Undefined", 1, allnodes())(1)));
}

TEST_F(keywords, TableOverTimeAsAConstant) {
    // At time 1.5 the value is 10 + 0.5 * (40 - 10) = 25; at time 7 the last value 40 is held.
    // Time needs no node, so this table can be read as a constant.
    listaddtable(*list, "Accumulation", "Time", {0.0, 1.0, 2.0}, {0.0, 10.0, 40.0});
    model.time = 1.5;
    EXPECT_DOUBLE_EQ(listgetconstreal(list, "Accumulation"), 25.0);
    model.time = 7.0;
    EXPECT_DOUBLE_EQ(listgetconstreal(list, "Accumulation"), 40.0);
    // Temperature has a value only at a node and a constant is read without one, so the run ends
    // naming the variable.
    listaddtable(*list, "By Temperature", "Temperature", {0.0, 1.0}, {0.0, 1.0});
    EXPECT_TRUE(contains(fataltext([&] { listgetconstreal(list, "By Temperature"); }), "\"Temperature\""));
}

TEST_F(keywords, BadTablesAndArraysAreRefused) {
    // The three refusals: arguments that do not increase, two arguments with one value, and three
    // numbers for a 2 x 2 array.
    EXPECT_TRUE(contains(fataltext([&] { listaddtable(*list, "T", "Time", {0.0, 0.0}, {1.0, 2.0}); }), "\"T\""));
    EXPECT_TRUE(contains(fataltext([&] { listaddtable(*list, "T", "Time", {0.0, 1.0}, {1.0}); }), "\"T\""));
    EXPECT_TRUE(contains(fataltext([&] { listaddrealarray(*list, "A", 2, 2, {1.0, 2.0, 3.0}); }), "\"A\""));
    // A refused entry must not stay behind in the list half made.
    EXPECT_FALSE(listcheckpresent(list, "T"));
    EXPECT_FALSE(listcheckpresent(list, "A"));
}

TEST_F(keywords, ExpressionsInCoordinatesTimeAndVariables) {
    model.time = 0.5;
    listaddexpression(*list, "Geometry", "2*x + y*y + t");
    // In an expression underscores stand for the blanks of a variable name and a trailing number
    // picks the component, so Flow_Solution_2 is 100 k at node k. Node 2 gives 3 * 0.5 + 200 =
    // 201.5.
    listaddexpression(*list, "Fields", "3*Temperature + Flow_Solution_2");
    realvalues_t g = listgetreal(list, "Geometry", 6, allnodes());
    realvalues_t f = listgetreal(list, "Fields", 6, allnodes());
    std::vector<double> all;
    for (int k = 1; k <= 6; ++k) {
        EXPECT_DOUBLE_EQ(g(k), 2.0 * x(k) + y(k) * y(k) + 0.5);
        EXPECT_DOUBLE_EQ(f(k), 3.0 * t(k) + 100.0 * k);
        // Collected and sorted to check the set of values without relying on how the mesh numbers
        // its nodes.
        all.push_back(g(k));
    }
    // The six nodes (0|1|2, 0|1) give 2x + y^2 + 0.5 in {0.5, 2.5, 4.5} and {1.5, 3.5, 5.5}.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<double>{0.5, 1.5, 2.5, 3.5, 4.5, 5.5}));
}

// An expression finds its variables once, and again when the variable list
// no longer holds them where they were: here Temperature is removed and made
// anew after Flow Solution, with other values, and then a variable of the
// written name Flow_Solution_2 (underscores kept) has no say over the
// component it was found as.
TEST_F(keywords, ExpressionsFollowTheirVariablesWhenTheListChanges) {
    listaddexpression(*list, "Fields", "3*Temperature + Flow_Solution_2 + x");
    realvalues_t f = listgetreal(list, "Fields", 6, allnodes());
    for (int k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(f(k), 3.0 * t(k) + 100.0 * k + x(k));

    // A reference, so the erasures below act on the mesh's own list.
    auto& vars = mesh->variables.list;
    // Temperature was added before Flow Solution, so erasing it moves Flow Solution forward and a
    // remembered position would now name the wrong variable.
    vars.erase(std::find_if(vars.begin(), vars.end(), [](const auto& v) { return v->name.trimmed() == "Temperature"; }));
    variable_t* renewed = addvariable(*mesh, "Temperature");
    // The new values are -2 k, which turns the term 3*Temperature into -6 k.
    for (int k = 1; k <= 6; ++k) renewed->values(renewed->perm(k)) = -2.0 * k;
    variable_t* written = addvariable(*mesh, "Flow_Solution_2");
    // A value so large that it would stand out if the expression switched to this variable.
    for (int k = 1; k <= 6; ++k) written->values(written->perm(k)) = 1e6;
    f = listgetreal(list, "Fields", 6, allnodes());
    for (int k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(f(k), -6.0 * k + 100.0 * k + x(k));

    // Without the variable the lookup ends the run naming the field.
    vars.erase(std::find_if(vars.begin(), vars.end(), [](const auto& v) { return v->name.trimmed() == "Temperature"; }));
    const std::string gone = fataltext([&] { listgetreal(list, "Fields", 6, allnodes()); });
    EXPECT_TRUE(contains(gone, "no field \"Temperature\"")) << gone;
}

TEST_F(keywords, AnExpressionEntryMadeByHandIsCompiledOnFirstUse) {
    keyword_t kw;
    kw.name = "By Hand";
    // Lookup goes by the key, so an entry made by hand must supply it in lower case next to the
    // name.
    kw.key = "by hand";
    kw.kind = keywordkind::expression;
    kw.expression = "x*x + 1";
    list->entries.push_back(kw);
    realvalues_t r = listgetreal(list, "By Hand", 6, allnodes());
    for (int k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(r(k), x(k) * x(k) + 1.0);
}

TEST_F(keywords, ExpressionNamesWithUnderscoresOfTheirOwn) {
    // Here the underscore is part of the variable's real name, so the name as written has to be
    // tried as well as the one with blanks. At node k the result is 4 * 0.5 k = 2 k.
    variable_t* v = addvariable(*mesh, "Surf_Slope");
    for (int k = 1; k <= 6; ++k) v->values(v->perm(k)) = 0.5 * k;
    listaddexpression(*list, "Slope", "4*Surf_Slope");
    realvalues_t r = listgetreal(list, "Slope", 6, allnodes());
    for (int k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(r(k), 2.0 * k);
}

TEST_F(keywords, NodesOutsideTheMeshEndTheRun) {
    listaddexpression(*list, "Along", "x");
    // One index holding node 7, one past the last node of the mesh. The second call fails for
    // another reason: it asks for two values at a single index.
    vec<int> nodes(1, 7);
    EXPECT_TRUE(contains(fataltext([&] { listgetreal(list, "Along", 1, nodes); }), "node 7"));
    EXPECT_TRUE(contains(fataltext([&] { listgetreal(list, "Along", 2, nodes); }), "\"Along\""));
}

TEST_F(keywords, ExpressionAsAConstantIsTakenAtTheOriginAndCurrentTime) {
    model.time = 3.0;
    // With x = y = z = 0 and t = 3 this is 2 * 3 + 1 = 7.
    listaddexpression(*list, "Offset", "x + 2*t + 1 + y + z");
    EXPECT_DOUBLE_EQ(listgetconstreal(list, "Offset"), 7.0);
    listaddexpression(*list, "Of Temperature", "Temperature + 1");
    EXPECT_TRUE(contains(fataltext([&] { listgetconstreal(list, "Of Temperature"); }), "\"Temperature\""));
}

TEST_F(keywords, MalformedExpressionsAndUnknownFieldsEndTheRun) {
    // A syntax error is found when the expression is added, and the message names the builder.
    const std::string malformed = fataltext([&] { listaddexpression(*list, "Broken", "2*(x+"); });
    EXPECT_TRUE(contains(malformed, "ListAddExpression: Keyword \"Broken\"")) << malformed;
    EXPECT_TRUE(contains(malformed, "Unexpected end of expression")) << malformed;
    EXPECT_FALSE(listcheckpresent(list, "Broken"));

    // An unknown variable is accepted at this point and reported only on evaluation, so a keyword
    // may be added before the field it reads exists.
    listaddexpression(*list, "Porous", "2*Porosity");
    const std::string unknown = fataltext([&] { listgetreal(list, "Porous", 6, allnodes()); });
    EXPECT_TRUE(contains(unknown, "\"Porous\"")) << unknown;
    EXPECT_TRUE(contains(unknown, "\"Porosity\"")) << unknown;

    // The variable has two components and the name picks neither, so there is no single value to
    // take.
    listaddexpression(*list, "Whole Flow", "Flow_Solution");
    EXPECT_TRUE(contains(fataltext([&] { listgetreal(list, "Whole Flow", 6, allnodes()); }), "several components"));
}

TEST_F(keywords, RealArraysGiveTheSameConstantsAtEveryNode) {
    // Rows as written: (1 2 3) and (4 5 6).
    listaddrealarray(*list, "Matrix", 2, 3, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
    // Given by rows but stored by columns: the second stored number is 4, row 2 of column 1.
    EXPECT_EQ(listfind(list, "Matrix")->array, (std::vector<double>{1.0, 4.0, 2.0, 5.0, 3.0, 6.0}));
    realarray_t f;
    bool found = false;
    vec<int> nodes(3);
    // The order and choice of nodes make no difference to an array of constants; only their number
    // sets the third extent.
    nodes(1) = 5;
    nodes(2) = 1;
    nodes(3) = 2;
    listgetrealarray(list, "matrix", f, 3, nodes, &found);
    ASSERT_TRUE(found);
    ASSERT_EQ(f.size(1), 2);
    ASSERT_EQ(f.size(2), 3);
    ASSERT_EQ(f.size(3), 3);
    for (int k = 1; k <= 3; ++k)
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 3; ++j) EXPECT_EQ(f(i, j, k), 3.0 * (i - 1) + j);
    // Read as a single real, an array gives its first element.
    EXPECT_EQ(listgetconstreal(list, "Matrix"), 1.0);

    listaddrealarray(*list, "Activation Energies", 2, 1, {6.0e4, 1.39e5});
    // The same f is used again and must change shape from 2 x 3 x 3 to 2 x 1 x 2.
    listgetrealarray(list, "Activation Energies", f, 2, nodes);
    ASSERT_EQ(f.size(1), 2);
    ASSERT_EQ(f.size(2), 1);
    EXPECT_EQ(f(1, 1, 2), 6.0e4);
    EXPECT_EQ(f(2, 1, 2), 1.39e5);
}

TEST_F(keywords, ScalarKeywordsAsArraysAreOneByOneAtEachNode) {
    listaddexpression(*list, "Along", "10*x + Temperature");
    realarray_t f;
    listgetrealarray(list, "Along", f, 6, allnodes());
    ASSERT_EQ(f.size(1), 1);
    ASSERT_EQ(f.size(2), 1);
    ASSERT_EQ(f.size(3), 6);
    for (int k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(f(1, 1, k), 10.0 * x(k) + t(k));
    listaddreal(*list, "Constant", 4.5);
    // Going from six nodes to two must shrink the third extent, not just overwrite the first
    // entries.
    listgetrealarray(list, "Constant", f, 2, allnodes());
    EXPECT_EQ(f.size(3), 2);
    EXPECT_EQ(f(1, 1, 1), 4.5);
    EXPECT_EQ(f(1, 1, 2), 4.5);
}

TEST_F(keywords, ProceduresAreCalledPerNodeWithTheArgumentValue) {
    // The expected results show what the function returns: 1000 times the node number plus the
    // argument, so a wrong node and a wrong argument can be told apart. Function names bind
    // without regard to case, as the next two lines do with the same function.
    listaddprocedure(*list, "Tagged", binduserfunction("QuarnTestPlugin", "NodeAndArgument"), "Temperature");
    listaddprocedure(*list, "Twice X", binduserfunction("QuarnTestPlugin", "doubleargument"), "Coordinate 1");
    listaddprocedure(*list, "Twice Flow", binduserfunction("QuarnTestPlugin", "DoubleArgument"), "Flow Solution 2");
    realvalues_t tagged = listgetreal(list, "Tagged", 6, allnodes());
    realvalues_t twicex = listgetreal(list, "Twice X", 6, allnodes());
    realvalues_t twiceflow = listgetreal(list, "Twice Flow", 6, allnodes());
    for (int k = 1; k <= 6; ++k) {
        EXPECT_DOUBLE_EQ(tagged(k), 1000.0 * k + t(k));
        EXPECT_DOUBLE_EQ(twicex(k), 2.0 * x(k));
        EXPECT_DOUBLE_EQ(twiceflow(k), 200.0 * k);
    }
    // Read as a constant there is no node at which to take the Temperature argument, so the run
    // ends.
    EXPECT_TRUE(contains(fataltext([&] { listgetconstreal(list, "Tagged"); }), "\"Tagged\""));
}

TEST_F(keywords, ProceduresSeeTheCurrentElementAsTheCallerSetIt) {
    listaddprocedure(*list, "Body", binduserfunction("QuarnTestPlugin", "CurrentBody"), "");
    element_t& left = bulkelement(1);
    element_t& right = bulkelement(2);
    model.currentelement = nullptr;
    // listgetreal leaves the current element as it finds it: with none set the function reports
    // -1, with the right element set it reports body 2.
    EXPECT_EQ(listgetreal(list, "Body", 2, allnodes())(2), -1.0);
    model.currentelement = &right;
    EXPECT_EQ(listgetreal(list, "Body", 2, allnodes())(1), 2.0);

    // getreal makes its element current while it evaluates, then restores.
    bool found = false;
    // The number of values comes from the element, four nodes here, and the right element that was
    // current before must be current again afterwards.
    realvalues_t r = getreal(list, "Body", &found, &left);
    ASSERT_TRUE(found);
    ASSERT_EQ(r.size(), 4);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(r(i), 1.0);
    EXPECT_EQ(model.currentelement, &right);
    EXPECT_EQ(getreal(list, "Body")(3), 2.0);  // omitted element: the current one
}

TEST_F(keywords, NestedEvaluationKeepsEachLevelsValues) {
    valuelist_t* body = addbody(model, 1);
    // The link from body 1 to material 1 lets the procedure reach "Inner" through the element it
    // is evaluated on.
    listaddinteger(*body, "Material", 1);
    listaddexpression(*addmaterial(model, 1), "Inner", "x");
    listaddprocedure(*list, "Outer", binduserfunction("QuarnTestPlugin", "SumOfInner"), "Temperature");
    element_t& left = bulkelement(1);
    realvalues_t r = getreal(list, "Outer", nullptr, &left);
    // The left element's nodes lie at x = 0 (two) and x = 1 (two): the inner sum is 2.
    ASSERT_EQ(r.size(), 4);
    for (int i = 1; i <= 4; ++i) {
        // r is indexed by the local node 1 to 4, while the procedure and the temperature go by the
        // mesh's node number n. If the inner evaluation overwrote the outer buffer, the
        // temperature term would be wrong.
        const int n = left.nodeindexes(i);
        EXPECT_DOUBLE_EQ(r(i), 1000.0 * n + 2.0 + t(n));
    }
}

TEST_F(keywords, BuffersAreTakenFromThePoolAndNestedOnesAreDistinct) {
    realvalues_t a(4);
    realvalues_t b(4);
    EXPECT_NE(a.data(), b.data());
    const double* first = a.data();
    // Assigning an empty object hands the buffer back. The next request takes that same storage
    // although it asks for three values and not four, while b keeps its own.
    a = realvalues_t();
    realvalues_t c(3);
    EXPECT_EQ(c.data(), first);
    // Moving passes the buffer on without taking another from the pool.
    realvalues_t moved(std::move(c));
    EXPECT_EQ(moved.data(), first);
    EXPECT_EQ(moved.size(), 3);
}

TEST_F(keywords, EvaluationAtNodesAllocatesNothingOnceWarm) {
    valuelist_t* body = addbody(model, 1);
    listaddinteger(*body, "Material", 1);
    listaddexpression(*addmaterial(model, 1), "Inner", "x + Flow_Solution_2");
    listaddreal(*list, "Constant", 1.5);
    listaddtable(*list, "Table", "Temperature", {0.0, 1.0, 2.0}, {10.0, 30.0, 20.0});
    listaddexpression(*list, "Expression", "2*x + Temperature*t");
    listaddprocedure(*list, "Procedure", binduserfunction("QuarnTestPlugin", "NodeAndArgument"), "Temperature");
    listaddprocedure(*list, "Nested", binduserfunction("QuarnTestPlugin", "SumOfInner"), "Flow Solution 2");
    listaddrealarray(*list, "Array", 2, 1, {1.0, 2.0});
    // Made once outside the measured part, because building the index vector could itself
    // allocate.
    const vec<int> nodes = allnodes();
    element_t& left = bulkelement(1);
    double sum = 0.0;
    realarray_t f;
    auto evaluate = [&] {
        // Spellings that differ in case from the stored names show that matching a name allocates
        // nothing either.
        const char* names[] = {"Constant", "table", "EXPRESSION", "Procedure"};
        for (const char* name : names) sum += listgetreal(list, name, 6, nodes)(6);
        sum += getreal(list, "Nested", nullptr, &left)(1);
        listgetrealarray(list, "Array", f, 6, nodes);
        listgetrealarray(list, "Expression", f, 6, nodes);
        sum += f(1, 1, 1);
        bool found = false;
        // An absent keyword still gives six zeros, and that path must not allocate either.
        sum += listgetreal(list, "Absent", 6, nodes, &found)(1);
    };
    // One unmeasured pass lets buffers, lookups and the array f reach their size. The counter is
    // reset only after it, and counting stops before the expectations, which may allocate.
    evaluate();
    allocations = 0;
    counting = true;
    for (int pass = 0; pass < 5; ++pass) evaluate();
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(sum, 0.0);
}

TEST_F(keywords, FieldValuesAtNodes) {
    model.time = 2.5;
    bool found = false;
    std::vector<std::pair<double, double>> points;
    for (int k = 1; k <= 6; ++k) {
        const double cx = fieldvalueatnode(model, "Coordinate 1", k, &found);
        EXPECT_TRUE(found);
        const double cy = fieldvalueatnode(model, "coordinate 2 ", k, &found);
        EXPECT_TRUE(found);
        // The third coordinate counts as found, with value 0, even on a mesh lying in the plane.
        EXPECT_EQ(fieldvalueatnode(model, "Coordinate 3", k, &found), 0.0);
        EXPECT_TRUE(found);
        points.emplace_back(cx, cy);
        EXPECT_EQ(fieldvalueatnode(model, "Time", k, &found), 2.5);
        EXPECT_EQ(fieldvalueatnode(model, "TEMPERATURE", k, &found), t(k));
        EXPECT_EQ(fieldvalueatnode(model, "Flow Solution 2", k, &found), 100.0 * k);
        EXPECT_EQ(fieldvalueatnode(model, "Flow Solution 1", k, &found), -1.0);
        EXPECT_TRUE(found);
    }
    std::sort(points.begin(), points.end());
    EXPECT_EQ(points, (std::vector<std::pair<double, double>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));

    // A perm of 0 marks a node at which the variable has no value. Nodes 1 and 3 own values 1 and
    // 2, so node 3 reads 8.
    vec<int> perm(6, 0);
    perm(1) = 1;
    perm(3) = 2;
    variable_t* partial = addvariable(*mesh, "Partial", 1, &perm);
    partial->values(1) = 7.0;
    partial->values(2) = 8.0;
    EXPECT_EQ(fieldvalueatnode(model, "Partial", 3, &found), 8.0);
    EXPECT_TRUE(found);

    struct absent {
        const char* name;
        int node;
    };
    // Reasons in turn: a node with perm 0, node numbers below and above the mesh, a two-component
    // variable without a component number, a component beyond the second, an unknown name, a
    // fourth coordinate, and a coordinate at node 9 of 6.
    const std::vector<absent> cases = {{"Partial", 2},         {"Temperature", 0},     {"Temperature", 7},
                                       {"Flow Solution", 1},   {"Flow Solution 3", 1}, {"Nothing", 1},
                                       {"Coordinate 4", 1},    {"Coordinate 1", 9}};
    for (const auto& c : cases) {
        found = true;
        EXPECT_EQ(fieldvalueatnode(model, c.name, c.node, &found), 0.0) << c.name;
        EXPECT_FALSE(found) << c.name << " at " << c.node;
    }
}

TEST_F(keywords, VariablesAreFoundByNameWithoutCase) {
    EXPECT_EQ(variableget(model.variables, "temperature   ", true), variableget(mesh->variables, "Temperature"));
    ASSERT_NE(variableget(mesh->variables, "FLOW SOLUTION"), nullptr);
    EXPECT_EQ(variableget(mesh->variables, "FLOW SOLUTION")->dofs, 2);
    EXPECT_EQ(variableget(mesh->variables, "Temp"), nullptr);
    // The cast gives the null a list type, which selects the overload taking a pointer.
    EXPECT_EQ(variableget(static_cast<variablelist_t*>(nullptr), "Temperature"), nullptr);
}

TEST_F(keywords, SectionsOfAnElementThroughItsBody) {
    valuelist_t* body1 = addbody(model, 1);
    valuelist_t* body2 = addbody(model, 2);
    valuelist_t* material2 = addmaterial(model, 2);
    valuelist_t* equation1 = addequation(model, 1);
    valuelist_t* force1 = addbodyforce(model, 1);
    // Body 1 points to material 2, so using the body number as the section number would find
    // nothing.
    listaddinteger(*body1, "Material", 2);
    listaddinteger(*body1, "Equation", 1);
    listaddinteger(*body1, "Body Force", 1);
    listaddinteger(*body2, "Material", 5);  // no such material section
    element_t& left = bulkelement(1);
    element_t& right = bulkelement(2);

    bool found = false;
    EXPECT_EQ(getmaterial(&left, &found), material2);
    EXPECT_TRUE(found);
    EXPECT_EQ(getequation(&left), equation1);
    EXPECT_EQ(getbodyforce(&left, &found), force1);
    EXPECT_EQ(getmaterialid(&left, found), 2);
    EXPECT_TRUE(found);

    EXPECT_EQ(getmaterial(&right, &found), nullptr);
    EXPECT_FALSE(found);
    EXPECT_EQ(getequation(&right, &found), nullptr);
    EXPECT_FALSE(found);
    // The number is read from the body alone, so 5 counts as found although getmaterial finds no
    // section 5.
    EXPECT_EQ(getmaterialid(&right, found), 5);
    EXPECT_TRUE(found);

    model.currentelement = &left;
    EXPECT_EQ(getmaterial(), material2);
    model.currentelement = nullptr;
    EXPECT_EQ(getmaterial(nullptr, &found), nullptr);
    EXPECT_FALSE(found);

    // An element whose body number has no body section yields no material and the number 0.
    element_t nobody;
    nobody.bodyid = 9;
    EXPECT_EQ(getmaterial(&nobody, &found), nullptr);
    EXPECT_EQ(getmaterialid(&nobody, found), 0);
    EXPECT_FALSE(found);
}

TEST_F(keywords, BoundaryConditionOfABoundaryElement) {
    valuelist_t* bed = addboundarycondition(model, 1, {1});
    // One section serves both boundaries 2 and 3; a boundary named by no section must yield null.
    valuelist_t* sides = addboundarycondition(model, 2, {2, 3});
    int seen = 0;
    for (int t = 1; t <= mesh->numberofboundaryelements; ++t) {
        element_t& e = mesh->boundaryelement(t);
        ASSERT_NE(e.boundaryinfo, nullptr);
        const int boundary = e.boundaryinfo->constraint;
        valuelist_t* expected = boundary == 1 ? bed : (boundary == 2 || boundary == 3 ? sides : nullptr);
        EXPECT_EQ(getbc(&e), expected) << "boundary " << boundary;
        model.currentelement = &e;
        EXPECT_EQ(getbc(), expected);
        // Counted so that a mesh without boundary elements cannot let the test pass with nothing
        // checked.
        ++seen;
    }
    EXPECT_GT(seen, 0);
    EXPECT_EQ(getbc(&bulkelement(1)), nullptr);
}

TEST_F(keywords, SolverParametersOfTheGivenOrRunningSolver) {
    solver_t running, other;
    running.values = newlist(model);
    other.values = newlist(model);
    // No solver is running yet, so there are no parameters to give. An explicit solver later takes
    // precedence over the running one.
    EXPECT_EQ(getsolverparams(), nullptr);
    model.solver = &running;
    EXPECT_EQ(getsolverparams(), running.values);
    EXPECT_EQ(getsolverparams(&other), other.values);
}

// Every spelling of a name keeps finding the entry it names while the list
// is rebuilt around it: replaced, removed, added again, or moved by the
// removal of an entry before it.
TEST_F(keywords, RepeatedLookupsFollowEveryChangeOfTheList) {
    listaddreal(*list, "Ice Density", 910.0);
    listaddreal(*list, "Water Density", 1028.0);
    const std::vector<std::string> spellings = {"Water Density", "WATER DENSITY", "water density  "};
    auto expectall = [&](bool present, double value) {
        for (int pass = 0; pass < 3; ++pass)
            for (const std::string& s : spellings) {
                // found starts as the opposite of what is expected, so a getter that leaves it
                // alone fails. The repeated passes make later lookups meet whatever earlier ones
                // remembered.
                bool found = !present;
                EXPECT_EQ(listgetconstreal(list, s, &found), present ? value : 0.0) << s;
                EXPECT_EQ(found, present) << s;
            }
    };
    expectall(true, 1028.0);
    listaddreal(*list, "water DENSITY", 1000.0);  // replaced in place
    expectall(true, 1000.0);
    listremove(*list, "Ice Density");  // the entry moves one place forward
    ASSERT_EQ(list->entries.size(), 1u);
    expectall(true, 1000.0);
    listremove(*list, "Water Density");
    expectall(false, 0.0);
    // Adding another name first puts Water Density back in the second place, where it had been
    // before, now as an integer read as a real.
    listaddreal(*list, "Snow Density", 350.0);
    listaddinteger(*list, "Water Density", 1030);
    expectall(true, 1030.0);
    EXPECT_EQ(listgetconstreal(list, "snow density"), 350.0);
}

// Entries changed by hand, without the builders: replaced, erased before a
// remembered one, added; and renamed in place, which needs the list's memory
// of lookups emptied.
TEST_F(keywords, LookupsNoticeEntriesChangedByHand) {
    listaddreal(*list, "First", 1.0);
    listaddreal(*list, "Second", 2.0);
    listaddreal(*list, "Third", 3.0);
    // Looks up each name once so that its position is remembered before the entries change.
    for (const char* name : {"First", "Second", "Third"}) ASSERT_NE(listfind(list, name), nullptr);

    keyword_t byhand;
    byhand.name = "Second";
    byhand.key = "second";
    byhand.real = 20.0;
    list->entries[1] = byhand;
    // Read twice: the first call has to notice the exchanged entry, and the second may answer from
    // what the first remembered.
    EXPECT_EQ(listgetconstreal(list, "Second"), 20.0);
    EXPECT_EQ(listgetconstreal(list, "Second"), 20.0);

    // Erased before the remembered ones and one added, so that the list keeps its length.
    list->entries.erase(list->entries.begin());
    byhand.name = "Fifth";
    byhand.key = "fifth";
    byhand.real = 5.0;
    list->entries.push_back(byhand);
    EXPECT_EQ(listgetconstreal(list, "Fifth"), 5.0);
    EXPECT_FALSE(listcheckpresent(list, "First"));
    EXPECT_EQ(listgetconstreal(list, "Third"), 3.0);
    EXPECT_EQ(listgetconstreal(list, "Second"), 20.0);

    // Entry 1 is now Third, with value 3. The length and place of the entries stay the same, so
    // nothing in the list's shape shows the change and listforgetlookups has to be called.
    list->entries[1].name = "Fourth";
    list->entries[1].key = "fourth";
    listforgetlookups(*list);
    EXPECT_FALSE(listcheckpresent(list, "Third"));
    EXPECT_EQ(listgetconstreal(list, "FOURTH"), 3.0);
}

// More names than the memory of lookups holds, asked for in turn and in
// several spellings: each still gives its own value, i + 0.5 for name i.
TEST_F(keywords, ManyNamesAskedForInTurnKeepTheirOwnValues) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("Coefficient " + std::to_string(i));
        listaddreal(*list, names.back(), i + 0.5);
    }
    // Longer than any remembered name, differing only at the end.
    const std::string longname(70, 'L');
    listaddreal(*list, longname + "a", -1.0);
    listaddreal(*list, longname + "b", -2.0);
    const vec<int> nodes = allnodes();
    for (int pass = 0; pass < 4; ++pass) {
        for (int i = 0; i < 40; ++i) {
            std::string spelt = names[static_cast<std::size_t>(i)];
            // Odd passes ask in upper case, which must lead to the same entries as the spelling
            // used when they were added.
            if (pass % 2 == 1) std::transform(spelt.begin(), spelt.end(), spelt.begin(), ::toupper);
            const realvalues_t r = listgetreal(list, spelt, 6, nodes);
            for (int k = 1; k <= 6; ++k) ASSERT_EQ(r(k), i + 0.5) << spelt;
        }
        EXPECT_EQ(listgetconstreal(list, longname + "A"), -1.0);
        EXPECT_EQ(listgetconstreal(list, text_t(longname + "b")), -2.0);
    }
}

// A copy of a list answers from its own entries once either is changed.
TEST_F(keywords, ACopiedListAnswersForItself) {
    listaddreal(*list, "Enhancement Factor", 3.0);
    listaddreal(*list, "Limit Temperature", -10.0);
    // Looked up before copying, so the original already remembers the entry in second place when
    // the copy is made.
    EXPECT_EQ(listgetconstreal(list, "Limit Temperature"), -10.0);
    valuelist_t copy = *list;
    EXPECT_EQ(listgetconstreal(&copy, "Limit Temperature"), -10.0);
    // In the copy the entry moves to the front, while in the original it stays second and gets a
    // new value. A position or pointer shared between the two would show in the four checks below.
    listremove(copy, "Enhancement Factor");
    listaddreal(*list, "Limit Temperature", -8.0);
    EXPECT_EQ(listgetconstreal(&copy, "Limit Temperature"), -10.0);
    EXPECT_EQ(listgetconstreal(list, "Limit Temperature"), -8.0);
    EXPECT_FALSE(listcheckpresent(&copy, "Enhancement Factor"));
    EXPECT_EQ(listgetconstreal(list, "Enhancement Factor"), 3.0);
}

// Constants of every kind at n nodes: the same value at each, bounds still
// checked, and more nodes than node indexes still refused.
TEST_F(keywords, ConstantsAtNodesOfEveryKind) {
    listaddreal(*list, "Real", -2.5);
    listaddinteger(*list, "Integer", 7);
    listaddrealarray(*list, "Pair", 2, 1, {60.0e3, 139.0e3});
    listaddrealarray(*list, "Single", 1, 1, {0.25});
    const vec<int> nodes = allnodes();
    struct expectation {
        const char* name;
        double value;  // as one real per node
    };
    for (const expectation& e : {expectation{"Real", -2.5}, expectation{"Integer", 7.0},
                                 expectation{"Pair", 60.0e3}, expectation{"Single", 0.25}}) {
        // Five values with six indexes. The 2 x 1 array gives its first number, 60.0e3, at each
        // node when read as a plain real.
        const realvalues_t r = listgetreal(list, e.name, 5, nodes);
        ASSERT_EQ(r.size(), 5);
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(r(k), e.value) << e.name;
    }
    realarray_t f;
    listgetrealarray(list, "Integer", f, 3, nodes);
    ASSERT_EQ(f.size(1), 1);
    ASSERT_EQ(f.size(3), 3);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(f(1, 1, k), 7.0);
    listgetrealarray(list, "Single", f, 4, nodes);
    ASSERT_EQ(f.size(1), 1);
    ASSERT_EQ(f.size(3), 4);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(f(1, 1, k), 0.25);
    listgetrealarray(list, "Pair", f, 6, nodes);
    ASSERT_EQ(f.size(1), 2);
    ASSERT_EQ(f.size(3), 6);
    for (int k = 1; k <= 6; ++k) {
        EXPECT_EQ(f(1, 1, k), 60.0e3);
        EXPECT_EQ(f(2, 1, k), 139.0e3);
    }

    const double lowest = 0.0;
    const std::string below = fataltext([&] { listgetreal(list, "Real", 2, nodes, nullptr, &lowest); });
    EXPECT_TRUE(contains(below, "\"Real\": value -2.5 is below the lower bound 0")) << below;
    EXPECT_EQ(fataltext([&] { listgetreal(list, "Integer", 7, nodes); }),
              "ListGetReal: Keyword \"Integer\": 7 values asked for at 6 node indexes");
    // A scalar read through the array getter is reported under the name ListGetReal, so the texts
    // differ only in the keyword.
    EXPECT_EQ(fataltext([&] { listgetrealarray(list, "Real", f, 7, nodes); }),
              "ListGetReal: Keyword \"Real\": 7 values asked for at 6 node indexes");
}

// Keywords a solver may read once instead of at every element: one plain
// value for every node and time. Anything evaluated at a place is not.
TEST_F(keywords, ConstantValuesForEveryNodeAndTime) {
    auto procedure = [](model_t&, int&, double& v) { return v; };
    listaddreal(*list, "Real", -2.5);
    listaddinteger(*list, "Integer", 7);
    listaddrealarray(*list, "Pair", 2, 1, {60.0e3, 139.0e3});
    // Both table values are 3, yet the keyword is not constant: the kind decides, not the numbers.
    // The same holds for the expression "4" and the string "4".
    listaddtable(*list, "Table", "Time", {0.0, 1.0}, {3.0, 3.0});
    listaddexpression(*list, "Expression", "4");
    listaddprocedure(*list, "Procedure", procedure, "Coordinate 1");
    listaddstring(*list, "Text", "4");
    struct constantcase {
        const char* name;
        bool constant;
        double value;
    };
    for (const constantcase& c : {constantcase{"Real", true, -2.5}, constantcase{"integer ", true, 7.0},
                                  constantcase{"Pair", true, 60.0e3}, constantcase{"Table", false, 0.0},
                                  constantcase{"Expression", false, 0.0}, constantcase{"Procedure", false, 0.0},
                                  constantcase{"Text", false, 0.0}, constantcase{"Absent", false, 0.0}}) {
        // Starts at 99 so that the zero expected for a keyword that is not constant must have been
        // written by the call.
        double value = 99.0;
        EXPECT_EQ(listconstantvalue(list, c.name, value), c.constant) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    double value = 99.0;
    EXPECT_FALSE(listconstantvalue(nullptr, "Real", value));
    EXPECT_EQ(value, 0.0);
}

// More value buffers held at once than the pool keeps: each its own, and all
// handed back and taken again without mixing values.
TEST_F(keywords, ManyValueBuffersHeldAtOnceStayApart) {
    listaddtable(*list, "Ramp", "Coordinate 1", {0.0, 2.0}, {0.0, 20.0});
    const vec<int> nodes = allnodes();
    for (int round = 0; round < 2; ++round) {
        // Lives inside the round, so all 150 buffers go back at its end and the second round takes
        // buffers that still carry old numbers.
        std::vector<realvalues_t> held;
        for (int i = 0; i < 150; ++i) {
            // Value k of buffer i is 1000 i + k, so storage shared by two buffers would show up as
            // a wrong thousand.
            held.push_back(realvalues_t(6));
            for (int k = 1; k <= 6; ++k) held.back()(k) = 1000.0 * i + k;
        }
        for (int i = 0; i < 150; ++i)
            for (int k = 1; k <= 6; ++k) ASSERT_EQ(held[static_cast<std::size_t>(i)](k), 1000.0 * i + k);
        // Evaluated while the 150 buffers are held, so the getter needs yet another one. The table
        // rises by 10 per unit of x.
        const realvalues_t ramp = listgetreal(list, "Ramp", 6, nodes);
        for (int k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(ramp(k), 10.0 * x(k));
    }
    // A buffer taken again must start from zero even though earlier holders left their values in
    // it.
    const realvalues_t fresh(6);
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(fresh(k), 0.0);
}

// A message composed of pieces of which some are empty, one of them without
// any storage behind it.
TEST_F(keywords, MessagesComposedWithEmptyPieces) {
    // A default string_view has a null data pointer, so such a piece has to be passed over without
    // reading or copying from it.
    writemessage({std::string_view(), "No entry for ", "", "Temperature", std::string_view(), " found"});
    // The text is 13 + 11 + 6 = 30 characters long, so the 32 compared include two blanks of
    // padding; the next line checks that the rest is blank too.
    EXPECT_EQ(std::string_view(message).substr(0, 32), "No entry for Temperature found  ");
    EXPECT_EQ(std::string_view(message).find_first_not_of(' ', 30), std::string_view::npos);
    // An empty message must still clear the text left by the previous one, over the full 512
    // characters.
    writemessage({std::string_view()});
    EXPECT_EQ(std::string_view(message), std::string(512, ' '));
}

TEST(KeywordDependencies, WhichVariablesAKeywordReads) {
    // A list on its own is enough: which variables a keyword reads follows from the entry, so no
    // model, mesh or variable has to exist.
    valuelist_t list;
    auto procedure = [](model_t&, int&, double& v) { return v; };
    listaddreal(list, "Constant", 1.0);
    listaddrealarray(list, "Array", 1, 2, {1.0, 2.0});
    listaddtable(list, "Table", "FreeSurf", {0.0, 1.0}, {0.0, 1.0});
    listaddprocedure(list, "Procedure", procedure, "Flow Solution 2");
    listaddexpression(list, "Expression", "2*x + FreeSurf_Residual");
    listaddexpression(list, "Of Time", "sin(t) + y");
    struct dependency {
        const char* keyword;
        const char* variable;
        bool reads;
    };
    // Partial names do not count: the expression reads "FreeSurf Residual", which does not make it
    // depend on "FreeSurf". The symbols x and t count as reading "Coordinate 1" and "Time".
    const dependency cases[] = {
        {"Constant", "FreeSurf", false},
        {"Array", "FreeSurf", false},
        {"Absent", "FreeSurf", false},
        {"Table", "FreeSurf", true},
        {"table", "freesurf  ", true},         // names in any case, blanks trailing
        {"Table", "FreeSurf Residual", false},
        {"Procedure", "Flow Solution", true},  // one of its components
        {"Procedure", "Flow", false},
        {"Expression", "FreeSurf Residual", true},
        {"Expression", "FreeSurf", false},
        {"Expression", "Coordinate 1", true},
        {"Of Time", "Time", true},
        {"Of Time", "FreeSurf", false},
    };
    for (const dependency& c : cases) {
        // Adds the pair of names to a failure report, since the expectation inside the loop reads
        // the same for each case.
        SCOPED_TRACE(std::string(c.keyword) + " on " + c.variable);
        EXPECT_EQ(listdependson(&list, c.keyword, c.variable), c.reads);
    }
    EXPECT_FALSE(listdependson(nullptr, "Table", "FreeSurf"));
}
