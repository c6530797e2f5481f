// Every value kind of the host's keyword lists can be written in a model
// description, and arrives in the section's list with where it was written.
#include <string>

#include <gtest/gtest.h>

#include "lists.h"
#include "modeldescription.h"
#include "quarnrun.h"

namespace {

// Builds a small model description, has the reader turn it into a model, and compares the
// material's keyword list with what was written: kind, value, shape, argument and source line. It
// then evaluates the table, expression and procedure keywords at one node, where the results can
// be worked out by hand. The trailing numbers count the lines of the written file, and the origin
// checks rely on them, so a line added or removed above an entry shifts its expected origin. A
// separate test runs the check command over the example models.
const char* description =
    "[mesh]\n"                                                                                  // 1
    "kind = \"flowline\"\n"                                                                     // 2
    "x = [0.0, 100.0]\n"                                                                        // 3
    "divisions = 2\n"                                                                           // 4
    "[[body]]\n"                                                                                // 5
    "\"Material\" = \"ice\"\n"                                                                  // 6
    "\"Equation\" = 1\n"                                                                        // 7
    "[[equation]]\n"                                                                            // 8
    "\"Active Solvers\" = [\"temperature\"]\n"                                                  // 9
    "[[material]]\n"                                                                            // 10
    "name = \"ice\"\n"                                                                          // 11
    "\"Density\" = 910\n"                                                                       // 12
    "\"Pieces\" = 7\n"                                                                          // 13
    "\"Temperate\" = true\n"                                                                    // 14
    "\"Temperature Name\" = \"Temperature\"\n"                                                  // 15
    "\"Arrhenius Factors\" = [1.9e3, 3.9e-13]\n"                                                // 16
    "\"Rotation\" = [[1, 2, 3], [4, 5, 6]]\n"                                                   // 17
    "\"Min FreeSurf\" = { table = [[0, 3000], [100, 2990]], variable = \"Coordinate 1\" }\n"    // 18
    "\"Max FreeSurf\" = { expression = \"3000 - 0.1*x\" }\n"                                    // 19
    "\"Rate Factor\" = { procedure = [\"QuarnTestPlugin\", \"doubleArgument\"], variable = \"Temperature\" }\n"  // 20
    "[[solver]]\n"                                                                              // 21
    "name = \"temperature\"\n"                                                                  // 22
    "procedure = [\"quarn\", \"SetVariable\"]\n"                                                // 23
    "\"Variable\" = \"Temperature\"\n"                                                          // 24
    "\"Temperature\" = 263.0\n";                                                                // 25

TEST(KeywordValues, EveryKindArrivesInTheSectionList) {
    const std::string dir = quarntest::freshfolder("keywordvalues");
    const std::string file = dir + "/model.toml";
    quarntest::writefile(file, description);
    auto run = quarn::command::readmodeldescription(file);
    // The model and the list taken from it below are reached through run, so run stays a named
    // local for the whole test.
    quarn::model_t& model = *run->model;
    // Fatal on a mismatch, because the next line indexes the material, counting from 1.
    ASSERT_EQ(model.numberofmaterials, 1);
    quarn::valuelist_t* m = model.materials(1).values;

    // Looks a keyword up by name and records a failure naming it if absent. EXPECT is used because
    // gtest's ASSERT macros cannot appear in a function that returns a value.
    auto kw = [&](const char* name) {
        quarn::keyword_t* k = quarn::listfind(m, name);
        EXPECT_NE(k, nullptr) << name;
        return k;
    };
    EXPECT_EQ(kw("Density")->kind, quarn::keywordkind::real);  // known as real, written as 910
    EXPECT_EQ(kw("Density")->real, 910.0);
    // Also written without a decimal point, yet it stays an integer, unlike Density: the spelling
    // alone does not settle the kind.
    EXPECT_EQ(kw("Pieces")->kind, quarn::keywordkind::integer);
    EXPECT_EQ(kw("Pieces")->integer, 7);
    EXPECT_EQ(kw("Temperate")->kind, quarn::keywordkind::logical);
    EXPECT_TRUE(kw("Temperate")->logical);
    EXPECT_EQ(kw("Temperature Name")->string.str(), "Temperature");
    // A flat list of two numbers is stored as a single column, not a row.
    EXPECT_EQ(kw("Arrhenius Factors")->rows, 2);
    EXPECT_EQ(kw("Arrhenius Factors")->cols, 1);
    quarn::keyword_t* rotation = kw("Rotation");
    EXPECT_EQ(rotation->rows, 2);
    EXPECT_EQ(rotation->cols, 3);
    // Each inner list is a row, so entry (i, j) sits at offset (j - 1) * 2 + (i - 1): the 4 at (2,
    // 1) is at offset 1, the 2 at (1, 2) at offset 2.
    EXPECT_EQ(rotation->array, (std::vector<double>{1, 4, 2, 5, 3, 6}));  // column-major
    EXPECT_EQ(kw("Min FreeSurf")->kind, quarn::keywordkind::table);
    EXPECT_EQ(kw("Min FreeSurf")->argument, "Coordinate 1");
    EXPECT_EQ(kw("Max FreeSurf")->kind, quarn::keywordkind::expression);
    EXPECT_EQ(kw("Rate Factor")->kind, quarn::keywordkind::procedure);
    EXPECT_EQ(kw("Rate Factor")->argument, "Temperature");
    EXPECT_EQ(kw("Density")->origin, file + ":12");
    EXPECT_EQ(kw("Rate Factor")->origin, file + ":20");

    // References by name resolve to numbers.
    EXPECT_EQ(quarn::listgetinteger(model.bodies(1).values, "Material"), 1);
    // The solver's name becomes its number, held as a real like other array entries.
    EXPECT_EQ(quarn::listfind(model.equations(1).values, "Active Solvers")->array, std::vector<double>{1.0});

    // Evaluated at a node (x = 50) as a solver would: table, expression, and
    // the plug-in's function of the node's temperature (twice the argument).
    quarn::vec<int> node(1, 2);
    // No solver loop runs here to set the current element, so the test does it before evaluating.
    model.currentelement = &model.mesh->element(1);
    // The test calls no solver itself, so it fills the field that Rate Factor takes as argument.
    quarn::variableget(model.mesh->variables, "Temperature")->values.fill(263.0);
    // Interpolated halfway between 3000 at x = 0 and 2990 at x = 100.
    EXPECT_DOUBLE_EQ(quarn::listgetreal(m, "Min FreeSurf", 1, node)(1), 2995.0);
    // 3000 - 0.1 * 50, the same height reached through the expression instead of the table.
    EXPECT_DOUBLE_EQ(quarn::listgetreal(m, "Max FreeSurf", 1, node)(1), 2995.0);
    // 2 * 263, which shows that the argument came from the Temperature field and not from the
    // coordinate.
    EXPECT_DOUBLE_EQ(quarn::listgetreal(m, "Rate Factor", 1, node)(1), 526.0);
}

TEST(KeywordValues, CheckCommandAcceptsEveryExample) {
    // Paths below the examples folder without their extension; an example is covered only once it
    // is listed here.
    for (const char* e : {"flowline/glacier", "icecap/icecap", "column/column", "basal/basal", "gmsh-glacier/valley"}) {
        const auto r = quarntest::runquarn({"check", std::string(QUARN_SOURCE_DIR) + "/examples/" + e + ".toml"});
        EXPECT_EQ(r.status, 0) << e << r.err;
        // The exit status alone would not show that the command reached its verdict, so the
        // message is checked too.
        EXPECT_NE(r.out.find("is a valid model description"), std::string::npos) << e;
    }
}

}  // namespace
