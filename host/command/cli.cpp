/*
 * Turns the command line into one command, runs it and gives back its exit status. The entry point
 * starts the processes, hands the arguments to the dispatcher and ends the processes again; the
 * dispatcher picks the command by the first word and turns exceptions into a message and status 1.
 * Usage errors are returned as status 2 instead of being thrown. Every partition passes through
 * this same code, and the partition number in parenv decides which one prints, so the processes
 * must be started before anything else happens.
 */
#include "cli.h"

#include <unistd.h>

#include <csignal>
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
#include "nonfinitekeywords.h"
#include "restart.h"
#include "communication.h"
#include "spariterglobals.h"
#include "unreadkeywords.h"
#include "version.h"

namespace quarn::command {

namespace {

// Partition 0 prints this text unchanged, line breaks included. The defaults it tells are computed
// in the code, for example the folder output/NAME in runcommand, so a change to an option or a
// default has to be made in both places.
constexpr const char* helptext = R"(quarn: run an ice-sheet or glacier model from a model description.

Usage:
  quarn run MODEL.toml [--output DIR] [--verbose] [--restart DIR] [--stop-after N] [--strict]
      Reads the model description, builds the mesh, loads the plug-ins,
      and steps the solvers through time (or once, for a steady run).
      Results go to DIR (default: output/NAME, NAME the description's file
      name without .toml): NAME_0000.vtu ... and NAME.pvd (open it in
      ParaView; a steady run writes its result only, as NAME_0001.vtu), the
      CSV series the description asks for, and quarn.log with the solvers'
      messages (--verbose shows them instead). A fresh run first removes
      the earlier run's restart file and result files of exactly its own
      names; other files stay. One run at a time writes into a folder
      (DIR/quarn.lock): a second one is refused.
      A progress line is shown when standard output is a terminal.
      A transient run writes DIR/restart.dat at every output step;
      --restart DIR continues a stopped run from the last one (into DIR
      unless --output says otherwise; quarn.log is continued), --stop-after
      N stops after N steps. A damaged restart file is refused before
      anything in DIR changes. DIR/VARIABLE_budget.csv (the variable's name
      in lower case) holds the mass budget of each free surface.
      DIR/NAME.nc holds the output steps as CF-NetCDF (with units),
      DIR/units.csv the units of every variable.
      At the end, every keyword of the description that nothing read is
      reported as a warning (--strict: an error, also checked before the run).
  quarn check MODEL.toml [--strict]
      Reads and checks the model description (sections, keywords, mesh and
      its size, plug-ins and their entry points, variable names) without
      running it, and warns about keywords no reader is known to take
      (--strict: an error).
  quarn plot RUNDIR [--csv NAME] [--surface VAR] [--bed VAR] [--output FILE.png]
      Draws a flowline run's surface and bed over time from its CSV series
      (default: the only series in RUNDIR, variables FreeSurf and Bed) as a
      PNG (default: RUNDIR/NAME.png). Needs python3 with matplotlib.
  quarn --help, quarn COMMAND --help
      Shows this text.
  quarn --version
      Shows the version.
Options taking a value accept it as the next argument or after '='
(--output=DIR).

A model description is trusted input: it names plug-in libraries
(procedure = ["Library", "function"]) that quarn loads and whose code it
runs with your rights, searched in quarn's plug-in folder, the
description's own folder and QUARN_PLUGIN_PATH (below), or at a path the
description gives. Run only
descriptions (and plug-ins beside them) that you trust. For the entry
points of the plug-ins it ships (Varnholt, Skarvel) quarn knows which are
solvers and which are keyword functions and refuses a wrong binding; of any
other library it cannot know what a symbol is.

Exit status: 0 on success; 1 when the description is wrong, a plug-in or
entry point is missing, a solver ends the run with a fatal message (the
message names the file, line and keyword, or the solver), or a result file
cannot be written; 2 on a usage error.
The model description is documented in examples/README.md.

Plug-in libraries (procedure = ["Library", "function"]) are looked for in
quarn's own plug-in folder, then in the model description's folder, then in
the folders of the environment variable QUARN_PLUGIN_PATH (separated by
colons), as Library, libLibrary.so or Library.so.
)";

// Every partition of a partitioned run meets the same usage error;
// partition 0 tells it.
int usage(const std::string& text) {
    if (parenv.mype == 0) std::fprintf(stderr, "quarn: %s\nTry `quarn --help`.\n", text.c_str());
    // The status goes back as a plain return value, so each partition still reaches endprocesses
    // in the normal way.
    return 2;
}

// A fatal message may come from one partition only: that partition shows it
// and ends all of them (abortprocesses), so that none waits for it forever.
int error(const std::string& text) {
    // Partitions count from 0: the last of 4 shows itself as "partition 3 of 4". The plain print
    // and the status after it serve a run that is not partitioned.
    if (partitionedrun())
        abortprocesses(1, "quarn: error: " + text + " (partition " + std::to_string(parenv.mype) + " of " +
                              std::to_string(parenv.pes) + ")\n");
    std::fprintf(stderr, "quarn: error: %s\n", text.c_str());
    return 1;
}

// Reads the description with the host's own messages silenced: every error
// of this stage comes back as one message naming file, line and keyword.
std::unique_ptr<run_t> readquietly(const std::string& model) {
    setmessagestream(nullptr);
    return readmodeldescription(model);
}

// Command-line arguments one by one; an option's value follows it as the
// next argument or after '=' ("--output DIR", "--output=DIR").
struct arguments_t {
    explicit arguments_t(const std::vector<std::string>& a) : args(a) {}
    // Held by reference: the vector must outlive this object and must not change while it is being
    // walked.
    const std::vector<std::string>& args;
    // Index of the next unread argument. Both next() and value() move it on, so a value taken from
    // the list is not seen again as an option.
    std::size_t i = 0;
    std::string option, inlinevalue;
    bool hasinline = false;

    // Splits at the first '=' and only for names beginning with "--": "--output=a=b" gives the
    // option "--output" with the value "a=b", while a model path containing '=' stays whole. The
    // flag is cleared each time, so that an inline value cannot pass to a later option.
    bool next() {
        if (i >= args.size()) return false;
        option = args[i++];
        hasinline = false;
        const std::size_t eq = option.find('=');
        if (option.rfind("--", 0) == 0 && eq != std::string::npos) {
            // The value is copied out before the name is shortened, since both come from the same
            // string.
            inlinevalue = option.substr(eq + 1);
            option.resize(eq);
            hasinline = true;
        }
        return true;
    }
    // The option's value, or false when there is none.
    bool value(std::string& out) {
        // "--output=" counts as a value that is present but empty, and the result is true; callers
        // that need some text test for emptiness themselves.
        if (hasinline) {
            out = inlinevalue;
            return true;
        }
        if (i >= args.size()) return false;
        out = args[i++];
        return true;
    }
};

bool ishelp(const std::string& a) { return a == "--help" || a == "-h"; }

// The unread keywords as warnings; with --strict they end the command.
void reportunread(const std::vector<unreadkeyword_t>& unread, bool strict) {
    // All of them are printed before the throw below, so one pass shows the complete list and the
    // final error only needs to give the number.
    for (const unreadkeyword_t& k : unread)
        std::fprintf(stderr, "quarn: %s: %s\n", strict ? "error" : "warning", unreadtext(k).c_str());
    if (strict && !unread.empty())
        throw fatal_error(std::string(commandcaller),
                          std::to_string(unread.size()) + (unread.size() == 1 ? " keyword" : " keywords") +
                              " of the description " + (unread.size() == 1 ? "is" : "are") +
                              " read by nothing (--strict)");
}

// Parses everything first, so a usage error comes before any file is read. Then the description is
// read, checked and run, and its unread keywords are reported last. Failures after parsing leave
// as exceptions for dispatch to report.
int runcommand(const std::vector<std::string>& args) {
    std::string model, output, restart;
    bool verbose = false, strict = false;
    int stopafter = 0;
    arguments_t a(args);
    while (a.next()) {
        // Refers to the option inside a, which value() leaves alone; it changes only at the next
        // call of next().
        const std::string& o = a.option;
        if (ishelp(o)) {
            if (parenv.mype == 0) std::fputs(helptext, stdout);
            return 0;
        } else if (o == "--output" || o == "-o") {
            if (!a.value(output) || output.empty()) return usage("--output needs a folder");
        } else if (o == "--verbose" || o == "-v") {
            verbose = true;
        } else if (o == "--strict") {
            strict = true;
        } else if (o == "--restart") {
            if (!a.value(restart) || restart.empty()) return usage("--restart needs the folder of a restart file");
        } else if (o == "--stop-after") {
            std::string n;
            if (!a.value(n)) return usage("--stop-after needs a number of time steps");
            char* end = nullptr;
            const long v = std::strtol(n.c_str(), &end, 10);
            // The first test catches text without digits, the second a rest such as the "x" of
            // "10x". A number too large for long comes back from strtol as its largest value and
            // fails the upper bound, which also keeps the result within int.
            if (end == n.c_str() || *end != '\0' || v < 1 || v > 1000000000)
                return usage("--stop-after needs a positive number of time steps, not " + n);
            stopafter = static_cast<int>(v);
        } else if (!o.empty() && o[0] == '-') {
            return usage("unknown option " + o);
        } else if (model.empty()) {
            model = o;
        } else {
            return usage("run takes one model description");
        }
    }
    if (model.empty()) return usage("run needs a model description");
    auto run = readquietly(model);
    // With --strict, keywords no reader is known to take end the command here, before executerun
    // starts.
    if (strict) reportunread(unknownkeywords(*run), true);
    runoptions_t options;
    // --output wins, then the folder being restarted from, then the default: for a stem "valley"
    // and neither option, "output/valley".
    options.outputdir = output.empty() ? (restart.empty() ? "output/" + run->stem : restart) : output;
    options.restart = restart;
    // Must come before executerun, so that a damaged restart file is refused while the output
    // folder is still untouched.
    if (!restart.empty()) checkrestartfile(restart);
    options.stopafter = stopafter;
    options.verbose = verbose;
    options.progress = ::isatty(STDOUT_FILENO) != 0;
    bool completed = false;
    try {
        completed = executerun(*run, options);
    } catch (fatal_error& e) {
        // A solver that fails on a non-finite input seldom says which one.
        if (e.caller != commandcaller) {
            // The note is added to the caught exception itself, which is why it is caught by
            // non-const reference; the bare throw below then passes on the same object with the
            // longer text.
            const std::string note = nonfinitenote(*run);
            if (!note.empty()) e.text += note;
        }
        throw;
    }
    // A run stopped early has not come to every keyword's reader.
    if (completed) markreadonanypartition(*run);
    // With --strict this throws after a completed run: the results are already written, yet the
    // exit status is 1.
    if (completed && parenv.mype == 0) reportunread(unreadkeywords(*run), strict);
    return 0;
}

// Reads the description just as a run does, so an error found in reading shows here with the same
// message.
int checkcommand(const std::vector<std::string>& args) {
    std::string model;
    bool strict = false;
    arguments_t a(args);
    while (a.next()) {
        if (ishelp(a.option)) {
            if (parenv.mype == 0) std::fputs(helptext, stdout);
            return 0;
        } else if (a.option == "--strict") {
            strict = true;
        } else if (!a.option.empty() && a.option[0] == '-') {
            return usage("unknown option " + a.option);
        } else if (model.empty()) {
            model = a.option;
        } else {
            return usage("check takes one model description");
        }
    }
    if (model.empty()) return usage("check needs a model description");
    auto run = readquietly(model);
    // The other partitions have read the same description and have nothing to add; the report and
    // the line of success come from partition 0.
    if (parenv.mype != 0) return 0;
    reportunread(unknownkeywords(*run), strict);
    std::printf("quarn: %s is a valid model description (%d nodes, %zu solvers)\n", model.c_str(),
                run->model->numberofnodes, run->solvers.size());
    return 0;
}

int dispatch(int argc, char** argv) {
    // The command's errors go to stderr once; the host's messages go to the
    // run's log (or stdout with --verbose) only while a run lasts.
    setmessagestream(nullptr);
    // Beyond a file-size limit a write fails with EFBIG and is reported,
    // instead of the signal ending the run without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // Skips the program name. With argc 0 there is none, and the range stays empty instead of
    // starting beyond its end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) return usage("no command given");
    // A copy, since the erase below moves the later arguments forward and a reference would then
    // name the wrong one.
    const std::string command = args[0];
    args.erase(args.begin());
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            if (parenv.mype == 0) std::fputs(helptext, stdout);
            return 0;
        }
        if (command == "--version" || command == "version") {
            if (parenv.mype == 0) std::printf("quarn %s\n", quarnversion);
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

}  // namespace

// dispatch turns failures into a status instead of letting them through, so endprocesses is
// reached after an ordinary error too. In a partitioned run a fatal error does not come back here,
// as error() ends all the processes.
int quarnmain(int argc, char** argv) {
    // Under mpirun every process runs this command as one partition.
    startprocesses(argc, argv);
    const int status = dispatch(argc, argv);
    endprocesses();
    return status;
}

}  // namespace quarn::command
