// A model description with a fault ends the command with one clear message
// (file, line, keyword) and exit status 1, before any result file exists.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarnrun.h"

namespace {

using quarntest::filesin;
using quarntest::freshfolder;
using quarntest::runquarn;
using quarntest::writefile;

// A small valid flowline model; each case replaces one piece of it.
std::string flowlinemodel(const std::string& solverprocedure = "[\"Skarvel\", \"Skarvel\"]",
                          const std::string& solverkeywords = "\"Nonlinear System Max Iterations\" = 5",
                          const std::string& extra = "") {
    return "[simulation]\n"                                                  // 1
           "\"Simulation Type\" = \"Transient\"\n"                           // 2
           "\"Timestep Sizes\" = [1.0]\n"                                     // 3
           "\"Timestep Intervals\" = [2]\n"                                   // 4
           "[mesh]\n"                                                         // 5
           "kind = \"flowline\"\n"                                            // 6
           "x = [0.0, 1000.0]\n"                                              // 7
           "divisions = 10\n"                                                 // 8
           "[[body]]\n"                                                       // 9
           "\"Equation\" = 1\n"                                               // 10
           "\"Material\" = 1\n"                                               // 11
           "[[equation]]\n"                                                   // 12
           "\"Active Solvers\" = [\"surface\"]\n"                             // 13
           "\"Convection\" = \"none\"\n"                                      // 14
           "[[material]]\n"                                                   // 15
           "\"Min FreeSurf\" = { expression = \"100 - 0.01*x\" }\n"           // 16
           "[[solver]]\n"                                                     // 17
           "name = \"surface\"\n"                                             // 18
           "procedure = " + solverprocedure + "\n"                            // 19
           "\"Variable\" = \"FreeSurf\"\n"                                    // 20
           "\"Exported Variable 1\" = \"FreeSurf Residual\"\n"                // 21
           "\"Linear System Solver\" = \"Direct\"\n"                          // 22
           + solverkeywords + "\n"                                            // 23
           + extra;                                                           // 24..
}

// The flowline model with another "Convection" word.
std::string withconvection(const std::string& word, const std::string& solverkeywords =
                                                        "\"Nonlinear System Max Iterations\" = 5") {
    std::string model = flowlinemodel("[\"Skarvel\", \"Skarvel\"]", solverkeywords);
    const std::string line = "\"Convection\" = \"none\"";
    return model.replace(model.find(line), line.size(), "\"Convection\" = \"" + word + "\"");
}

// The name serves both as the test's suffix and as its folder, so it must be unique and hold just
// letters, digits or underscores, as GoogleTest requires of parameter names.
struct faultcase_t {
    const char* name;
    std::string model;
    std::vector<std::string> expected;  // pieces the message must hold
};

class DescriptionFault : public testing::TestWithParam<faultcase_t> {};

TEST_P(DescriptionFault, EndsWithMessageAndStatusOneAndWritesNothing) {
    const faultcase_t& c = GetParam();
    // Each case works in its own folder, which lets the listings at the end account for what the
    // command wrote.
    const std::string dir = freshfolder(c.name);
    const std::string model = dir + "/model.toml";
    writefile(model, c.model);
    const std::string output = dir + "/results";
    const auto r = runquarn({"run", model, "--output", output});
    // Status 1 means a fault in the description or the run; a wrong command line gives 2, as the
    // usage test below checks.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("quarn: error: "), std::string::npos) << r.err;
    // The pieces are searched one by one, so their order and the words between them are free. On
    // failure both the missing piece and the whole message are printed.
    for (const std::string& piece : c.expected) EXPECT_NE(r.err.find(piece), std::string::npos) << piece << "\n" << r.err;
    // One message, on one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(filesin(output).empty());
    // The description must still be alone in its folder, so no stray file may appear beside it
    // either.
    EXPECT_EQ(filesin(dir), std::vector<std::string>{"model.toml"});
}

INSTANTIATE_TEST_SUITE_P(
    Quarn, DescriptionFault,
    testing::Values(
        faultcase_t{"malformed", "[simulation]\n\"Simulation Type\" = \"Transient\"\n\"Timestep Sizes\" = [1.0\n",
                    {"model.toml:3", "malformed model description"}},
        faultcase_t{"unquotedvalue", flowlinemodel("[\"Skarvel\", \"Skarvel\"]", "\"Relaxation Factor\" = one"),
                    {"model.toml:23", "malformed"}},
        faultcase_t{"unknownsection", flowlinemodel() + "[glacier]\nsize = 3\n",
                    {"model.toml:24", "unknown section [glacier]"}},
        faultcase_t{"singlebracketsection", "[mesh]\nkind = \"flowline\"\nx = [0.0, 1.0]\ndivisions = 2\n[body]\n",
                    {"model.toml:5", "[[body]]"}},
        faultcase_t{"missingplugin", flowlinemodel("[\"NoSuchIceLibrary\", \"solve\"]"),
                    {"model.toml:19", "NoSuchIceLibrary"}},
        faultcase_t{"missingentrypoint", flowlinemodel("[\"QuarnTestPlugin\", \"noSuchSolver\"]"),
                    {"model.toml:19", "nosuchsolver_"}},
        faultcase_t{"missingbuiltin", flowlinemodel("[\"quarn\", \"NoSuchThing\"]"),
                    {"model.toml:19", "no solver \"NoSuchThing\""}},
        faultcase_t{"integerkeywordgivenstring",
                    flowlinemodel("[\"Skarvel\", \"Skarvel\"]", "\"Nonlinear System Max Iterations\" = \"ten\""),
                    {"model.toml:23", "\"Nonlinear System Max Iterations\"", "expected an integer, got a string"}},
        faultcase_t{"integerkeywordgivenfraction",
                    flowlinemodel("[\"Skarvel\", \"Skarvel\"]", "\"Nonlinear System Max Iterations\" = 2.5"),
                    {"model.toml:23", "\"Nonlinear System Max Iterations\"", "expected an integer"}},
        faultcase_t{"logicalkeywordgivennumber",
                    flowlinemodel("[\"Skarvel\", \"Skarvel\"]", "\"Apply Dirichlet\" = 1"),
                    {"model.toml:23", "\"Apply Dirichlet\"", "expected a logical"}},
        faultcase_t{"realkeywordgivenstring",
                    flowlinemodel("[\"Skarvel\", \"Skarvel\"]", "\"Relaxation Factor\" = \"half\""),
                    {"model.toml:23", "\"Relaxation Factor\"", "got a string"}},
        faultcase_t{"expressionofnofield",
                    flowlinemodel("[\"Skarvel\", \"Skarvel\"]", "\"Relaxation Factor\" = { expression = \"Thicknes*2\" }"),
                    {"model.toml:23", "\"Relaxation Factor\"", "Thicknes"}},
        faultcase_t{"malformedexpression",
                    flowlinemodel("[\"Skarvel\", \"Skarvel\"]", "\"Relaxation Factor\" = { expression = \"2*(x\" }"),
                    {"model.toml:23", "\"Relaxation Factor\""}},
        faultcase_t{"tablenotincreasing",
                    flowlinemodel("[\"Skarvel\", \"Skarvel\"]",
                                  "\"Relaxation Factor\" = { table = [[1, 0.5], [1, 0.7]], variable = \"Time\" }"),
                    {"model.toml:23", "\"Relaxation Factor\"", "increase strictly"}},
        faultcase_t{"procedureofmissingfunction",
                    flowlinemodel("[\"Skarvel\", \"Skarvel\"]",
                                  "\"Relaxation Factor\" = { procedure = [\"Varnholt\", \"noSuchLaw\"], "
                                  "variable = \"FreeSurf\" }"),
                    {"model.toml:23", "nosuchlaw_"}},
        faultcase_t{"unknownreference", flowlinemodel() + "[[body]]\n\"Material\" = \"granite\"\n",
                    {"model.toml:25", "no [[material]] named \"granite\""}},
        faultcase_t{"unknownboundary", flowlinemodel() + "[[boundary_condition]]\nboundaries = [\"calving front\"]\n",
                    {"model.toml:25", "no boundary \"calving front\""}},
        faultcase_t{"unknownsimulationkeyword",
                    "[simulation]\n\"Timestep Size\" = [1.0]\n[mesh]\nkind = \"flowline\"\nx = [0.0, 1.0]\ndivisions = 2\n",
                    {"model.toml:2", "\"Timestep Size\""}},
        // Choice keywords whose other words would silently mean something
        // else: refused with the words allowed.
        faultcase_t{"convectionmisspelt", withconvection("Constnat"),
                    {"model.toml:14", "\"Convection\"",
                     "expected one of \"constant\", \"computed\", \"none\" (in any letter case), got \"Constnat\""}},
        faultcase_t{"stabilizationmisspelt",
                    flowlinemodel("[\"Skarvel\", \"Skarvel\"]", "\"Stabilization Method\" = \"stabilised\""),
                    {"model.toml:23", "\"Stabilization Method\"",
                     "expected one of \"stabilized\", \"bubbles\" (in any letter case), got \"stabilised\""}},
        faultcase_t{"initialconditionofnovariable",
                    flowlinemodel() + "[[initial_condition]]\n\"Thickness\" = 3.0\n",
                    {"model.toml:25", "\"Thickness\" names no variable"}}),
    [](const testing::TestParamInfo<faultcase_t>& info) { return std::string(info.param.name); });

// quarn check refuses a misspelt choice as run does, and takes the allowed
// words in any letter case.
TEST(QuarnCommand, CheckRefusesAChoiceOutsideItsWords) {
    // Both files come from the same helper and differ in the words chosen, so the different exit
    // statuses come from those words.
    const std::string dir = freshfolder("check-choices");
    writefile(dir + "/bad.toml", withconvection("constants"));
    const auto bad = runquarn({"check", dir + "/bad.toml"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("bad.toml:14"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("got \"constants\""), std::string::npos) << bad.err;
    // The capitals differ from the lower-case words the messages list, which tests the
    // case-insensitive match for two keywords at once. This model also lacks the linear
    // convergence tolerance whose absence ends the run in the plugin test below, so status 0 here
    // speaks for the description and not for a completed solve.
    writefile(dir + "/good.toml", withconvection("Constant", "\"Stabilization Method\" = \"Stabilized\""));
    const auto good = runquarn({"check", dir + "/good.toml"});
    EXPECT_EQ(good.status, 0) << good.err;
}

TEST(QuarnCommand, HelpExplainsTheCommands) {
    const auto r = runquarn({"--help"});
    EXPECT_EQ(r.status, 0);
    // The help must go to standard output. Each piece is looked for separately, which leaves the
    // layout and the wording around it free to change.
    for (const char* piece : {"quarn run MODEL", "--output DIR", "quarn plot RUNDIR", "quarn check MODEL", "Exit status"})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
}

TEST(QuarnCommand, UsageErrorsEndWithStatusTwo) {
    // The three forms are no command at all, an unknown command, and a known command without its
    // model argument. Scripts can tell these from a failed run by the status 2.
    EXPECT_EQ(runquarn({}).status, 2);
    EXPECT_EQ(runquarn({"simulate"}).status, 2);
    EXPECT_EQ(runquarn({"run"}).status, 2);
}

TEST(QuarnCommand, MissingDescriptionFileIsAnError) {
    const auto r = runquarn({"run", "/no/such/model.toml"});
    // The command line is well formed here, so the absent file counts as a failed run with status
    // 1 and not as a usage error. The message gives the path without a line, since there is no
    // text to point into.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/no/such/model.toml: no such model description file"), std::string::npos) << r.err;
}

// A solver's fatal message in the middle of a run: the message and exit
// status 1, and the results of the steps before are complete files.
TEST(QuarnCommand, PluginFatalEndsRunLeavingCompletedStepsIntact) {
    // The model asks for two steps and the first one fails in the solver, so the state before any
    // step is the one result that must survive.
    const std::string dir = freshfolder("pluginfatal");
    const std::string model = dir + "/model.toml";
    // No "Linear System Convergence Tolerance": the free-surface solver stops.
    writefile(model, flowlinemodel() + "[[initial_condition]]\n\"FreeSurf\" = 120.0\n"
                                       "[[body]]\n\"Initial Condition\" = 1\n");
    // The edit works on the text read back from the file. The first match of the material line
    // belongs to body 1, the body that covers the mesh, and 15 is the length of that line with its
    // quotes and newline. The count must change if the searched text does.
    std::string text = quarntest::readfile(model);
    // Body 1 must name the initial condition: patch it into the first body.
    text.replace(text.find("\"Material\" = 1\n"), 15, "\"Material\" = 1\n\"Initial Condition\" = 1\n");
    // The last [[body]] header is the one appended above, now superfluous because body 1 names the
    // initial condition itself. Cutting there leaves the initial condition section as the end of
    // the description, with a starting surface of 120.
    text = text.substr(0, text.rfind("[[body]]"));
    writefile(model, text);
    const std::string output = dir + "/results";
    const auto r = runquarn({"run", model, "--output", output});
    EXPECT_EQ(r.status, 1);
    // The solver's own wording must reach standard error, with the keyword between the angle
    // marks. This also proves that the run ended for the intended reason and not through a fault
    // in the edited description.
    EXPECT_NE(r.err.find("No >Linear System Convergence Tolerance< found"), std::string::npos) << r.err;
    // The initial state is complete; the failed step left nothing behind.
    const auto files = filesin(output);
    // The initial state has index 0000 and is written before the first step, so it, the collection
    // file and the log must each be present exactly once.
    for (const char* f : {"model.pvd", "model_0000.vtu", "quarn.log"})
        EXPECT_EQ(std::count(files.begin(), files.end(), f), 1) << f;
    // Step 1 would have written index 0001. Neither that file nor any name containing .partial may
    // remain after the failure.
    for (const std::string& f : files) {
        EXPECT_EQ(f.find(".partial"), std::string::npos) << f;
        EXPECT_NE(f, "model_0001.vtu");
    }
    // The collection must already list the initial state and be closed, although the run never
    // reached its normal end. The closing VTKFile tag is the last element of a VTK XML file, so
    // finding it shows that the file was written through to its end.
    const std::string pvd = quarntest::readfile(output + "/model.pvd");
    EXPECT_NE(pvd.find("file=\"model_0000.vtu\""), std::string::npos);
    EXPECT_NE(pvd.find("</VTKFile>"), std::string::npos);
    // The same closing tag is required of the result file itself, since being listed in the
    // collection says nothing about its content.
    EXPECT_NE(quarntest::readfile(output + "/model_0000.vtu").find("</VTKFile>"), std::string::npos);
}

}  // namespace
