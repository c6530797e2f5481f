#include "cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "descriptionerror.h"
#include "execute.h"
#include "messages.h"
#include "modeldescription.h"
#include "plot.h"
#include "restart.h"

namespace quarn::command {

namespace {

constexpr const char* helptext = R"(quarn: run an ice-sheet or glacier model from a model description.

Usage:
  quarn run MODEL.toml [--output DIR] [--verbose] [--restart DIR] [--stop-after N]
      Reads the model description, builds the mesh, loads the plug-ins,
      and steps the solvers through time (or once, for a steady run).
      Results go to DIR (default: output/NAME, NAME the description's file
      name without .toml): NAME_0000.vtu ... and NAME.pvd (open it in
      ParaView), the CSV series the description asks for, and quarn.log
      with the solvers' messages (--verbose shows them instead).
      A progress line is shown when standard output is a terminal.
      A transient run writes DIR/restart.dat at every output step;
      --restart DIR continues a stopped run from the last one (into DIR
      unless --output says otherwise), --stop-after N stops after N steps.
      DIR/NAME_budget.csv holds the mass budget of each free surface.
  quarn check MODEL.toml
      Reads and checks the model description (sections, keywords, mesh,
      plug-ins and their entry points, variable names) without running it.
  quarn plot RUNDIR [--csv NAME] [--surface VAR] [--bed VAR] [--output FILE.png]
      Draws a flowline run's surface and bed over time from its CSV series
      (default: the only series in RUNDIR, variables FreeSurf and Bed) as a
      PNG (default: RUNDIR/NAME.png). Needs python3 with matplotlib.
  quarn --help
      Shows this text.

Exit status: 0 on success; 1 when the description is wrong, a plug-in or
entry point is missing, or a solver ends the run with a fatal message (the
message names the file, line and keyword, or the solver); 2 on a usage error.
The model description is documented in examples/README.md.
)";

int usage(const std::string& text) {
    std::fprintf(stderr, "quarn: %s\nTry `quarn --help`.\n", text.c_str());
    return 2;
}

int error(const std::string& text) {
    std::fprintf(stderr, "quarn: error: %s\n", text.c_str());
    return 1;
}

// Reads the description with the host's own messages silenced: every error
// of this stage comes back as one message naming file, line and keyword.
std::unique_ptr<run_t> readquietly(const std::string& model) {
    setmessagestream(nullptr);
    try {
        auto run = readmodeldescription(model);
        setmessagestream(stdout);
        return run;
    } catch (...) {
        setmessagestream(stdout);
        throw;
    }
}

int runcommand(const std::vector<std::string>& args) {
    std::string model, output, restart;
    bool verbose = false;
    int stopafter = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--output" || args[i] == "-o") {
            if (i + 1 >= args.size()) return usage("--output needs a folder");
            output = args[++i];
        } else if (args[i] == "--verbose" || args[i] == "-v") {
            verbose = true;
        } else if (args[i] == "--restart") {
            if (i + 1 >= args.size()) return usage("--restart needs the folder of a restart file");
            restart = args[++i];
        } else if (args[i] == "--stop-after") {
            if (i + 1 >= args.size()) return usage("--stop-after needs a number of time steps");
            char* end = nullptr;
            const long n = std::strtol(args[++i].c_str(), &end, 10);
            if (end == args[i].c_str() || *end != '\0' || n < 1 || n > 1000000000)
                return usage("--stop-after needs a positive number of time steps, not " + args[i]);
            stopafter = static_cast<int>(n);
        } else if (!args[i].empty() && args[i][0] == '-') {
            return usage("unknown option " + args[i]);
        } else if (model.empty()) {
            model = args[i];
        } else {
            return usage("run takes one model description");
        }
    }
    if (model.empty()) return usage("run needs a model description");
    auto run = readquietly(model);
    runoptions_t options;
    options.outputdir = output.empty() ? (restart.empty() ? "output/" + run->stem : restart) : output;
    options.restart = restart;
    if (!restart.empty()) checkrestartfile(restart);
    options.stopafter = stopafter;
    options.verbose = verbose;
    options.progress = ::isatty(STDOUT_FILENO) != 0;
    executerun(*run, options);
    return 0;
}

int checkcommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return usage("check takes one model description");
    auto run = readquietly(args[0]);
    std::printf("quarn: %s is a valid model description (%d nodes, %zu solvers)\n", args[0].c_str(),
                run->model->numberofnodes, run->solvers.size());
    return 0;
}

}  // namespace

int quarnmain(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) return usage("no command given");
    const std::string command = args[0];
    args.erase(args.begin());
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(helptext, stdout);
            return 0;
        }
        if (command == "run") return runcommand(args);
        if (command == "check") return checkcommand(args);
        if (command == "plot") return plotcommand(args);
        return usage("unknown command " + command);
    } catch (const fatal_error& e) {
        // The command's own errors already name the file and line.
        return error(e.caller == commandcaller || e.caller.empty() ? e.text : e.caller + ": " + e.text);
    } catch (const std::exception& e) {
        return error(std::string("unexpected failure: ") + e.what());
    }
}

}  // namespace quarn::command
