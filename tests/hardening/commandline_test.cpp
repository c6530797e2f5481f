// The command line of quarn: help and version of every command, options
// with their value after '=', `quarn check` on descriptions that a run would
// refuse or warn about, and `quarn plot` given nothing or a series without
// values. Each case runs the built command in a child process.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "basemodels.h"
#include "quarnprocess.h"

namespace {

namespace fs = std::filesystem;

// Runs the quarn command once for each row of a table and compares what it did with what the row
// expects. commandcases() builds the rows, taking model texts from basemodels() and using with()
// to put one mistake into a copy. GoogleTest turns each row into a test of its own, whose body
// writes the row's files into a scratch folder, starts quarn there, and then checks signal, exit
// status, the two output streams and the files written. The rows share no state, so they can run
// in any order, and a new case needs only a new row.
struct commandcase_t {
    // Becomes both the test's name and part of its scratch folder's name, so it must be unique and
    // hold only letters, digits and underscores.
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;  // beside the command, "model.toml" among them
    // In this table 0 goes with success, warnings included, 1 with a description or data that is
    // refused, and 2 with a command line that lacks something.
    int status;
    std::string out;                  // found on standard output (when given)
    std::string err;                  // found on standard error (when given)
    std::vector<std::string> absent;  // found on neither
    // Paths relative to the scratch folder. The default lets rows that check no files end at the
    // field before.
    std::vector<std::string> made = {};  // files the command writes
};

// Replaces the first occurrence only. A missing fragment throws, because a case would otherwise
// run on the unedited model and test nothing. The throw comes while the table is being built,
// before any case runs, so rewording a base model shows up at once.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no \"" + from + "\" in the base");
    return text.replace(at, from.size(), to);
}

std::vector<commandcase_t> commandcases() {
    const std::string freesurface = hardening::basemodels().at("freesurface");
    const std::string misspelt =
        with(freesurface, "\"Nonlinear System Max Iterations\"", "\"Nonlinear Sytem Max Iterations\"");
    // 65536 divisions each way make 65537 * 65537 = 4295098369 nodes. That is just past 2^32, and
    // a 32-bit product would wrap to a harmless-looking 131073, so the row asks for the full
    // number in the message.
    const std::string huge = with(hardening::basemodels().at("column"), "divisions = [1, 20]", "divisions = [65536, 65536]");
    // Swaps only the procedure pair; the rest of the line, with its variable, stays, so the
    // description remains well-formed and the kind of procedure is the only mistake.
    const std::string wrongkind = with(hardening::basemodels().at("flowline"),
                                       "\"Rate Factor\" = { procedure = [\"Varnholt\", \"getFluidity\"]",
                                       "\"Rate Factor\" = { procedure = [\"Skarvel\", \"Skarvel\"]");
    // Both columns exist, but each FreeSurf cell is empty: the first row reads time 0, node 1, x,
    // y and z 0, no FreeSurf, Bed 100. No node therefore has a value in both columns.
    const std::string emptycolumn = "time,node,x,y,z,FreeSurf,Bed\n0,1,0,0,0,,100\n0,2,10,0,0,,100\n";
    // Rows that expect a refusal also list "valid model description" as absent where a report of
    // success could slip out beside the error. The misspelt model appears twice to pin down
    // --strict, which turns the same finding from a warning with status 0 into an error with
    // status 1. With output every 5 steps, the run stopped after step 2 is asked only for the file
    // of step 0.
    return {
        {"RunHelp", {"run", "--help"}, {}, 0, "quarn run MODEL.toml", "", {"unknown option"}},
        {"CheckHelp", {"check", "-h"}, {}, 0, "quarn check MODEL.toml", "", {}},
        {"HelpSaysADescriptionRunsCode", {"--help"}, {}, 0, "A model description is trusted input", "", {}},
        {"Version", {"--version"}, {}, 0, "quarn 0.", "", {}},
        {"OutputAfterEquals", {"run", "model.toml", "--output=elsewhere"}, {{"model.toml", freesurface}}, 0, "", "",
         {"unknown option"}, {"elsewhere/model.pvd", "elsewhere/surface_0005.csv"}},
        {"StopAfterAfterEquals", {"run", "model.toml", "--output=out", "--stop-after=2"}, {{"model.toml", freesurface}},
         0, "", "", {}, {"out/model_0000.vtu"}},
        {"OptionWithoutItsValue", {"run", "model.toml", "--output="}, {{"model.toml", freesurface}}, 2, "",
         "--output needs a folder", {}},
        {"CheckRefusesAnOverflowingMesh", {"check", "model.toml"}, {{"model.toml", huge}}, 1, "",
         "Nodes of the structured mesh: 4295098369 exceeds the host's index range", {"valid model description"}},
        {"CheckRefusesASolverAsKeywordFunction", {"check", "model.toml"}, {{"model.toml", wrongkind}}, 1, "",
         "is a solver, not a keyword function", {}},
        {"CheckWarnsOfAMisspeltKeyword", {"check", "model.toml"}, {{"model.toml", misspelt}}, 0,
         "is a valid model description",
         "quarn: warning: model.toml:43: [[solver]] 1 \"free surface\": keyword \"Nonlinear Sytem Max Iterations\" is "
         "read by nothing (did you mean \"Nonlinear System Max Iterations\"?)",
         {}},
        {"CheckStrictRefusesAMisspeltKeyword", {"check", "--strict", "model.toml"}, {{"model.toml", misspelt}}, 1, "",
         "quarn: error: model.toml:43: [[solver]] 1 \"free surface\": keyword \"Nonlinear Sytem Max Iterations\"",
         {"valid model description"}},
        // Every keyword of the base is known to a reader: no warning.
        {"CheckQuietOnAKnownDescription", {"check", "model.toml"}, {{"model.toml", hardening::basemodels().at("flowline")}},
         0, "is a valid model description", "", {"warning"}},
        {"PlotWithoutArguments", {"plot"}, {}, 2, "", "usage: quarn plot", {"quarn_plot.py", "Traceback"}},
        {"PlotOfAnEmptyColumn", {"plot", "run"}, {{"run/surface_0000.csv", emptycolumn}}, 1, "",
         "the columns FreeSurf and Bed hold no value on a common node", {"Traceback"}},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// commandcase_t. Without it a failing case would be printed as raw bytes.
void PrintTo(const commandcase_t& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<commandcase_t> {};

// Checks from the coarsest result to the finest. After the signal check it uses EXPECT, so one run
// reports every mismatch of a case.
TEST_P(CommandLine, AnswersAsDocumented) {
    const commandcase_t& c = GetParam();
    const auto folder = hardening::scratchfolder("CommandLine" + c.name);
    hardening::writefiles(folder, c.files);
    const auto r = hardening::runquarn(folder, c.args);
    // A child killed by a signal has no meaningful exit status or complete output, so the case
    // stops here and shows what reached standard error.
    ASSERT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.out.empty()) {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (!c.err.empty()) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Both streams are searched, since a Python traceback or a warning counts wherever it appears.
    // An empty string in this list would be found at position 0 and fail the case.
    for (const std::string& a : c.absent) {
        EXPECT_EQ(r.out.find(a), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(a), std::string::npos) << r.err;
    }
    for (const std::string& f : c.made) EXPECT_TRUE(fs::exists(folder / f)) << f;
}

// The generator names tests after their rows instead of by index, so inserting a row does not
// rename the others.
INSTANTIATE_TEST_SUITE_P(Quarn, CommandLine, ::testing::ValuesIn(commandcases()),
                         [](const ::testing::TestParamInfo<commandcase_t>& info) { return info.param.name; });

}  // namespace
