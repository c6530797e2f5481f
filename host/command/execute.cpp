/*
 * Carries out a run from the output folder to the last result. executerun sets up the log, applies
 * the initial conditions, takes over a restart if one is named, and then makes either one steady
 * pass or the loop of time steps. The solvers go through stepper_t, which picks them by their
 * stage and hands new messages to the relay after each call. outputstate_t collects the result
 * files written so far; it feeds both the .pvd index and the restart file. The relay, the output
 * state and the stepper live on executerun's stack, so the end of that function also ends the
 * message capture.
 */
#include "execute.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "atomicfile.h"
#include "initialconditions.h"
#include "massbudget.h"
#include "restart.h"
#include "messages.h"
#include "model.h"
#include "resultfiles.h"
#include "vtufile.h"

namespace quarn::command {

namespace {

namespace fs = std::filesystem;

// Where the run's messages go, and the warnings a user should see at once:
// every distinct warning is repeated on stderr the first time it occurs.
struct messagerelay_t {
    std::FILE* log = nullptr;
    std::vector<messagerecord_t> sink;
    std::set<std::string> seen;
    int warnings = 0;
    // True while the progress line stands on stdout without a newline; whoever prints next has to
    // end that line first.
    bool progressshown = false;

    void relay() {
        for (const messagerecord_t& r : sink) {
            if (r.kind != 'W') continue;
            ++warnings;
            // The count above includes repeats, the terminal does not: the same warning raised
            // three times adds 3 to `warnings` and prints one line.
            if (!seen.insert(r.caller + "\n" + r.text).second) continue;
            if (progressshown) {
                std::fputs("\n", stdout);
                progressshown = false;
            }
            std::fprintf(stderr, "quarn: warning: %s: %s\n", r.caller.c_str(), r.text.c_str());
        }
        sink.clear();
    }
    // Also runs on an early return or when an exception passes. Capture and stream are detached
    // before the log is closed; otherwise later messages would go into a destroyed vector or a
    // closed file.
    ~messagerelay_t() {
        capturemessages(nullptr);
        setmessagestream(stdout);
        if (log) std::fclose(log);
    }
};

struct outputstate_t {
    std::string dir;
    std::vector<std::pair<double, std::string>> series;
};

// "0012.vtu", "0012.csv.partial": the step part of a result file's name.
bool stepfilesuffix(const std::string& rest) {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // At least four digits and then exactly one of the extensions: "0012.vtu" and "12345.csv"
    // match, while "012.vtu" and "0012.vtu.bak" do not and stay in the folder.
    if (digits < 4) return false;
    const std::string extension = rest.substr(digits);
    for (const char* e : {".vtu", ".csv", ".vtu.partial", ".csv.partial"})
        if (extension == e) return true;
    return false;
}

// Result files of an earlier run into the same folder, under this run's
// names, would mix into this run's series.
void removeearlierresults(run_t& run, const std::string& dir) {
    std::error_code ec;
    for (const stemfile_t& f : filesbystem(run, dir))
        if (stepfilesuffix(f.rest)) fs::remove(f.path, ec);
    if (!run.output.vtu) return;
    for (const char* extension : {".pvd", ".pvd.partial"}) {
        const fs::path series = fs::path(dir) / (run.output.vtuname + extension);
        if (fs::is_regular_file(series, ec)) fs::remove(series, ec);
    }
}

void writeoutput(run_t& run, outputstate_t& out, int step) {
    model_t& model = *run.model;
    if (run.output.vtu) {
        const std::string file = stepfilename(run.output.vtuname, step, ".vtu");
        const vtuformat_t format =
            vtuformatfor(run.output.vtuencoding, run.output.vtucompression, model.mesh->numberofnodes);
        writefileatomically(out.dir + "/" + file, [&](const std::function<void(std::string_view)>& sink) {
            writevtu(model, model.time, format, sink);
        });
        out.series.emplace_back(model.time, file);
        // The index is rewritten whole after each result file, and after the file it names, so it
        // does not point to a file still to be written.
        writefileatomically(out.dir + "/" + run.output.vtuname + ".pvd", pvdcontents(out.series));
    }
    for (const csvoutput_t& csv : run.output.csv)
        writefileatomically(out.dir + "/" + stepfilename(csv.name, step, ".csv"), csvcontents(model, csv, model.time));
}

// A solver may have no variable yet before its first call, hence the null test; null and empty
// both count as 0. Values are numbered from 1.
double rootmeansquare(const variable_t* v) {
    if (!v || v->values.size() == 0) return 0.0;
    double sum = 0.0;
    for (int i = 1; i <= v->values.size(); ++i) sum += v->values(i) * v->values(i);
    return std::sqrt(sum / v->values.size());
}

struct stepper_t {
    run_t& run;
    messagerelay_t& relay;

    void call(solverplan_t& plan) {
        callsolver(*run.model, *plan.solver);
        relay.relay();
    }

    void callall(execwhen when) {
        for (solverplan_t& plan : run.solvers)
            if (plan.when == when) call(plan);
    }

    // The solvers that run always, in order, repeated until no variable's
    // root mean square changes by more than the steady-state tolerance
    // (relatively), at most "Steady State Max Iterations" times.
    void coupled() {
        for (int iteration = 1; iteration <= run.steadymaxiterations; ++iteration) {
            double change = 0.0;
            for (solverplan_t& plan : run.solvers) {
                if (plan.when != execwhen::always) continue;
                const double before = rootmeansquare(plan.solver->variable);
                call(plan);
                const double after = rootmeansquare(plan.solver->variable);
                // The change is relative to the mean of both values: from 1.0 to 1.1 it is 0.2 /
                // 2.1 = 0.095, and from 0 to anything positive it is 2, the largest possible. Two
                // zeros are skipped, since they would divide 0 by 0.
                if (before + after > 0.0) change = std::max(change, 2.0 * std::fabs(after - before) / (before + after));
            }
            if (run.steadymaxiterations > 1) {
                writemessage({"Coupled iteration ", fmti(iteration, 4), ": relative change ", fmte(change, 10, 4)});
                info("quarn", message, 3);
                // `change` is the largest among the solvers of this iteration, so one that has not
                // settled makes all of them run again.
                if (change <= run.steadytolerance) break;
            }
        }
    }
};

}  // namespace

void executerun(run_t& run, const runoptions_t& options) {
    model_t& model = *run.model;
    setcurrentmodel(&model);
    std::error_code ec;
    fs::create_directories(options.outputdir, ec);
    if (!fs::is_directory(options.outputdir))
        fatal("quarn", "Cannot make the output folder " + options.outputdir + ": " + ec.message());
    // A continued run keeps the earlier files at this point; its step is known only once the
    // restart file has been read.
    if (options.restart.empty()) removeearlierresults(run, options.outputdir);

    messagerelay_t relay;
    if (!options.verbose) {
        const std::string logpath = options.outputdir + "/quarn.log";
        relay.log = std::fopen(logpath.c_str(), "w");
        if (!relay.log) fatal("quarn", "Cannot write " + logpath);
        setmessagestream(relay.log);
    } else {
        setmessagestream(stdout);
    }
    // The address of relay.sink is handed out here, so the relay must stay where it is until its
    // destructor withdraws it.
    capturemessages(&relay.sink);

    outputstate_t out;
    out.dir = options.outputdir;
    stepper_t stepper{run, relay};
    const auto start = std::chrono::steady_clock::now();

    int totalsteps = 1;
    if (run.transient) {
        totalsteps = 0;
        for (int n : run.timestepintervals) totalsteps += n;
    }
    // Below zero so that the first update passes the 0.1 s test even when no time has gone by.
    double shownat = -1.0;
    auto progress = [&](int step) {
        if (!options.progress) return;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A few updates a second are enough for the eye.
        if (step < totalsteps && wall - shownat < 0.1) return;
        shownat = wall;
        std::printf("\rquarn: step %d/%d  time %-12.6g  wall %.1f s ", step, totalsteps, model.time, wall);
        std::fflush(stdout);
        relay.progressshown = true;
    };

    info("quarn", "Model " + run.file, 1);
    applyinitialconditions(model);
    stepper.callall(execwhen::beforesimulation);
    // Set before readrestart and writerestart receive the run, so both find the fingerprint of the
    // mesh as it was before the first time step.
    run.meshprint = meshfingerprint(*model.mesh);
    // A continued run takes its variables, time and step from the restart
    // file; the steps up to it are not run again.
    restartstate_t restart;
    if (!options.restart.empty()) {
        restart = readrestart(run, options.restart);
        removeresultsafter(run, options.outputdir, restart.step);
        // The series goes on in the folder of the earlier steps.
        if (inrestartfolder(options.restart, options.outputdir)) out.series = restart.series;
    }
    massbudgets_t budgets;
    startmassbudgets(run, options.outputdir, budgets, restart.step);
    if (restart.step == 0) writeoutput(run, out, 0);

    if (!run.transient) {
        stepper.callall(execwhen::beforetimestep);
        stepper.coupled();
        stepper.callall(execwhen::aftertimestep);
        stepper.callall(execwhen::aftersimulation);
        model.timestep = 1;
        writeoutput(run, out, 1);
        progress(1);
    } else {
        int step = 0;
        for (std::size_t interval = 0; interval < run.timestepintervals.size(); ++interval) {
            const double dt = run.timestepsizes[interval];
            const int every = run.outputintervals[interval];
            for (int j = 1; j <= run.timestepintervals[interval]; ++j) {
                ++step;
                // Skipped steps still advance `step` and `j`, which keeps the output rhythm. With
                // intervals of 10 and 5 steps and a restart at step 12, the run resumes at step 13
                // as j = 3 of the second interval.
                if (step <= restart.step) continue;
                starttimestep(model, dt);
                writemessage({"Time step ", fmti(step, 8), ", time ", fmte(model.time, 13, 6)});
                info("quarn", message, 3);
                stepper.callall(execwhen::beforetimestep);
                stepper.coupled();
                stepper.callall(execwhen::aftertimestep);
                // Comes before the solvers that run after the simulation, so what they change is
                // not in the last step's budget, though it is in the last output.
                recordmassbudgets(run, budgets, step, dt);
                const bool last = step == totalsteps;
                if (last) stepper.callall(execwhen::aftersimulation);
                // The output interval counts from the start of its own time step interval, and 0
                // means none. Intervals of 10 and 5 steps with output every 4 and 0 write steps 4,
                // 8 and, as the last, 15.
                if (last || (every > 0 && j % every == 0)) {
                    writeoutput(run, out, step);
                    // Follows writeoutput so that the series stored in the restart already names
                    // this step's file.
                    writerestart(run, out.dir, step, out.series);
                }
                progress(step);
                // Counts the steps made by this run, not the total: a restart at step 12 with
                // stopafter 3 ends after step 15. If that is the last step, the run finishes in
                // the normal way instead.
                if (options.stopafter > 0 && step - restart.step >= options.stopafter && !last) {
                    writemessage({"Stopped after time step ", fmti(step, 8)});
                    info("quarn", message, 1);
                    if (relay.progressshown) std::fputs("\n", stdout);
                    return;
                }
            }
        }
    }
    if (relay.progressshown) std::fputs("\n", stdout);
    if (options.progress) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("quarn: done in %.1f s; results in %s", wall, options.outputdir.c_str());
        if (relay.warnings > 0) std::printf(" (%d warnings, see quarn.log)", relay.warnings);
        std::printf("\n");
    }
}

}  // namespace quarn::command
