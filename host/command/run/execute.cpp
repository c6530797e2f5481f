#include "execute.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "atomicfile.h"
#include "checkedfile.h"
#include "communication.h"
#include "folderlock.h"
#include "cfnetcdf.h"
#include "fieldunits.h"
#include "initialconditions.h"
#include "massbudget.h"
#include "restart.h"
#include "messages.h"
#include "model.h"
#include "parallelutils.h"
#include "resultfiles.h"
#include "spariterglobals.h"
#include "vtufile.h"

namespace quarn::command {

namespace {

namespace fs = std::filesystem;

// Where the run's messages go, and the warnings a user should see at once:
// every distinct warning is repeated on stderr the first time it occurs.
struct messagerelay_t {
    checkedfile_t log;
    std::vector<messagerecord_t> sink;
    std::set<std::string> seen;
    int warnings = 0;
    bool progressshown = false;

    void relay() {
        for (const messagerecord_t& r : sink) {
            if (r.kind != 'W') continue;
            ++warnings;
            if (!seen.insert(r.caller + "\n" + r.text).second) continue;
            if (progressshown) {
                std::fputs("\n", stdout);
                progressshown = false;
            }
            std::fprintf(stderr, "quarn: warning: %s: %s\n", r.caller.c_str(), r.text.c_str());
        }
        sink.clear();
        // What the solvers wrote into the log since the last call counts
        // only once it is on disk.
        if (log.isopen()) commitlog();
    }
    void commitlog() {
        try {
            log.commit();
        } catch (...) {
            // The log is gone: the message ending the run goes to stderr only.
            setmessagestream(nullptr);
            throw;
        }
    }
    void closelog() {
        if (!log.isopen()) return;
        commitlog();
        setmessagestream(nullptr);
        log.close();
    }
    ~messagerelay_t() {
        capturemessages(nullptr);
        setmessagestream(nullptr);
    }
};

struct outputstate_t {
    std::string dir;
    std::vector<std::pair<double, std::string>> series;
    rununits_t units;
    cfseries_t netcdf;
    std::map<std::string, csvorder_t> csvorders;  // each CSV series' row order, kept between its tables
};

// The VTU files name the units of the run being written.
struct vtuunitsscope_t {
    explicit vtuunitsscope_t(const rununits_t* units) { setvtuunits(units); }
    ~vtuunitsscope_t() { setvtuunits(nullptr); }
};

// Each free surface's budget table again as a NetCDF time series.
void writebudgetseries(run_t& run, massbudgets_t& budgets, const outputstate_t& out) {
    for (budgetfile_t& b : budgets.files) {
        if (!b.file) continue;
        std::string nc = b.file->path();
        if (nc.size() > 4 && nc.compare(nc.size() - 4, 4, ".csv") == 0) nc.replace(nc.size() - 4, 4, ".nc");
        else nc += ".nc";
        writebudgetnetcdf(b.file->path(), nc, out.units, run.model->dimension, out.netcdf.description);
    }
}

// Each free surface's budget table and its NetCDF series from an earlier
// run, and their temporaries: a steady, partitioned or stopped run would
// otherwise leave an earlier transient run's budget beside its own results.
void removeearlierbudgets(run_t& run, const std::string& dir) {
    std::vector<std::string> names;
    for (const solverplan_t* plan : freesurfacesolvers(run)) {
        const std::string csv = budgetfilename(plan->solver->variable->name.str());
        names.push_back(csv);
        names.push_back(csv.substr(0, csv.size() - 4) + ".nc");
    }
    if (names.empty()) return;
    std::vector<fs::path> earlier;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::error_code typeerror;
        if (!entry.is_regular_file(typeerror) && !entry.is_symlink(typeerror)) continue;
        const std::string name = entry.path().filename().string();
        for (const std::string& n : names) {
            if (name == n || ispartialof(name, n)) {
                earlier.push_back(entry.path());
                break;
            }
        }
    }
    for (const fs::path& p : earlier) fs::remove(p, ec);
}

// Result files of an earlier run into the same folder, under exactly this
// run's names, would mix into this run's series; files of other names stay.
// The earlier restart file goes first: were the run stopped before its own
// first output step, a later --restart must not continue the earlier run.
void removeearlierresults(run_t& run, const std::string& dir) {
    std::error_code ec;
    const fs::path restart = fs::path(dir) / restartfilename;
    if (fs::is_symlink(restart, ec) || fs::is_regular_file(restart, ec)) {
        if (!fs::remove(restart, ec) && ec)
            fatal("quarn", "Cannot remove the earlier restart file " + restart.string() + ": " + ec.message());
    }
    for (const resultfile_t& f : resultfiles(run, dir)) fs::remove(f.path, ec);
    removeearlierbudgets(run, dir);
}

// A partitioned run: each partition writes its piece of the mesh
// (NAME_0012_3.vtu for partition 3, ASCII), partition 0 the .pvtu that joins
// them, the .pvd series of the .pvtu files, and the CSV tables gathered from
// all partitions.
void writepartitionedoutput(run_t& run, outputstate_t& out, int step) {
    model_t& model = *run.model;
    const int me = parenv.mype;
    if (run.output.vtu) {
        auto piece = [&](int p) { return stepfilename(run.output.vtuname, step, "_" + std::to_string(p) + ".vtu"); };
        writefileatomically(out.dir + "/" + piece(me), vtucontents(model, model.time));
        // The .pvtu names the pieces once they are all written.
        barrierofpartitions();
        if (me == 0) {
            std::vector<std::string> pieces;
            for (int p = 0; p < parenv.pes; ++p) pieces.push_back(piece(p));
            const std::string file = stepfilename(run.output.vtuname, step, ".pvtu");
            writefileatomically(out.dir + "/" + file, pvtucontents(model, pieces));
            out.series.emplace_back(model.time, file);
            writefileatomically(out.dir + "/" + run.output.vtuname + ".pvd", pvdcontents(out.series));
        }
    }
    for (const csvoutput_t& csv : run.output.csv) {
        const std::vector<std::string> pieces = gathertexts(csvcontents(model, csv, model.time));
        if (me == 0)
            writefileatomically(out.dir + "/" + stepfilename(csv.name, step, ".csv"), mergecsvpieces(pieces));
    }
}

void writeoutput(run_t& run, outputstate_t& out, int step) {
    model_t& model = *run.model;
    // Solvers may add variables on their first call: their units join then.
    out.units = unitsofrun(run);
    if (parenv.mype == 0) writefileatomically(out.dir + "/units.csv", unitscsv(model, out.units));
    if (model.mesh->partition.partitions > 1) {
        writepartitionedoutput(run, out, step);
        writecfrecord(run, out.units, out.netcdf);
        return;
    }
    if (run.output.vtu) {
        const std::string file = stepfilename(run.output.vtuname, step, ".vtu");
        const vtuformat_t format =
            vtuformatfor(run.output.vtuencoding, run.output.vtucompression, model.mesh->numberofnodes);
        writefileatomically(out.dir + "/" + file, [&](const std::function<void(std::string_view)>& sink) {
            writevtu(model, model.time, format, sink);
        });
        out.series.emplace_back(model.time, file);
        writefileatomically(out.dir + "/" + run.output.vtuname + ".pvd", pvdcontents(out.series));
    }
    writecfrecord(run, out.units, out.netcdf);
    for (const csvoutput_t& csv : run.output.csv)
        writefileatomically(out.dir + "/" + stepfilename(csv.name, step, ".csv"),
                            [&](const std::function<void(std::string_view)>& sink) {
                                writecsv(model, csv, model.time, sink, &out.csvorders[csv.name]);
                            });
}

// The root mean square of a solver's variable. In a partitioned run it is
// that of the whole mesh, the same on every partition, so that every
// partition ends the coupled iteration at the same pass: each node's values
// count once, in the partition owning the node's row of the solver's
// system (the node's owner in the mesh for a solver without one).
double rootmeansquare(const solver_t& solver) {
    const variable_t* v = solver.variable;
    const mesh_t* mesh = solver.mesh;
    if (mesh == nullptr || mesh->partition.partitions <= 1) {
        if (!v || v->values.size() == 0) return 0.0;
        double sum = 0.0;
        for (int i = 1; i <= v->values.size(); ++i) sum += v->values(i) * v->values(i);
        return std::sqrt(sum / v->values.size());
    }
    double sum = 0.0, count = 0.0;
    if (v != nullptr) {
        const bool rows = solver.matrix != nullptr && solver.matrix->distribution != nullptr;
        const int nodes = std::min(mesh->numberofnodes, v->perm.size());
        for (int k = 1; k <= nodes; ++k) {
            const int p = v->perm(k);
            if (p <= 0) continue;
            const int first = (p - 1) * v->dofs + 1;
            if (rows ? !parallelownsrow(*solver.matrix, first) : mesh->partition.owner(k) != parenv.mype) continue;
            for (int c = 0; c < v->dofs && first + c <= v->values.size(); ++c) {
                sum += v->values(first + c) * v->values(first + c);
                count += 1.0;
            }
        }
    }
    sum = sumoverpartitions(sum);
    count = sumoverpartitions(count);
    return count > 0.0 ? std::sqrt(sum / count) : 0.0;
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
                const double before = rootmeansquare(*plan.solver);
                call(plan);
                const double after = rootmeansquare(*plan.solver);
                if (before + after > 0.0) change = std::max(change, 2.0 * std::fabs(after - before) / (before + after));
            }
            if (run.steadymaxiterations > 1) {
                writemessage({"Coupled iteration ", fmti(iteration, 4), ": relative change ", fmte(change, 10, 4)});
                info("quarn", message, 3);
                if (change <= run.steadytolerance) break;
            }
        }
    }
};

}  // namespace

bool executerun(run_t& run, const runoptions_t& options) {
    model_t& model = *run.model;
    setcurrentmodel(&model);
    // Restart files name the mesh by its state as the run begins, before a
    // mesh update (also one before the simulation) moves its nodes.
    // A partitioned run names the whole mesh, as it was read.
    if (model.mesh->partition.partitions <= 1) run.meshprint = meshfingerprint(*model.mesh);
    // A restart file is read and checked whole before anything in the
    // output folder changes.
    restartrecord_t continued;
    if (!options.restart.empty()) continued = loadrestart(run, options.restart);

    std::error_code ec;
    fs::create_directories(options.outputdir, ec);
    if (!fs::is_directory(options.outputdir))
        fatal("quarn", "Cannot make the output folder " + options.outputdir + ": " + ec.message());
    // Partition 0 alone holds the folder, clears it, keeps the log and shows
    // the messages.
    const bool shows = parenv.mype == 0;
    folderlock_t lock;
    if (shows) lock.take(options.outputdir);
    if (options.restart.empty() && shows) removeearlierresults(run, options.outputdir);
    barrierofpartitions();

    messagerelay_t relay;
    if (!shows) {
        setmessagestream(nullptr);
    } else if (!options.verbose) {
        // A continued run adds to the log of the steps before it.
        relay.log.open(options.outputdir + "/quarn.log",
                       options.restart.empty() ? checkedfile_t::mode::create : checkedfile_t::mode::append);
        setmessagestream(relay.log.stream());
    } else {
        setmessagestream(stdout);
    }
    if (shows) capturemessages(&relay.sink);

    outputstate_t out;
    out.dir = options.outputdir;
    stepper_t stepper{run, relay};
    const auto start = std::chrono::steady_clock::now();

    // The description reader keeps the total within the host's index type.
    int totalsteps = 1;
    if (run.transient) {
        long long total = 0;
        for (int n : run.timestepintervals) total += n;
        totalsteps = static_cast<int>(total);
    }
    double shownat = -1.0;
    auto progress = [&](int step) {
        if (!options.progress || !shows) return;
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
    // A continued run takes its variables, time and step from the restart
    // file; the steps up to it are not run again.
    restartstate_t restart;
    if (!options.restart.empty()) {
        restart = applyrestart(run, continued, options.restart);
        // The state is in the model now: its copy goes before the steps run.
        continued = restartrecord_t{};
        if (shows) removeresultsafter(run, options.outputdir, restart.step);
        barrierofpartitions();
        // The series goes on in the folder of the earlier steps.
        if (inrestartfolder(options.restart, options.outputdir)) out.series = restart.series;
    }
    massbudgets_t budgets;
    startmassbudgets(run, options.outputdir, budgets, restart.step);
    // The NetCDF series of the whole mesh and units.csv, written once (by
    // partition 0 in a partitioned run).
    out.units = unitsofrun(run);
    const vtuunitsscope_t vtuunits(&out.units);
    if (shows) writefileatomically(out.dir + "/units.csv", unitscsv(model, out.units));
    startcfseries(run, out.units, out.dir,
                  !options.restart.empty() && inrestartfolder(options.restart, options.outputdir), model.time,
                  out.netcdf);
    // A steady run writes its result only: an entry of the initial state at
    // the same time 0 would make one time step of two different fields.
    // The wall time of each output step (results, budget series, restart
    // file) goes to the log beside the solvers' assembly and solve times.
    auto timedoutput = [&](int step, auto&& write) {
        const auto started = std::chrono::steady_clock::now();
        write();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        writemessage({"Output of step ", fmti(step, 8), ": (s)", fmtf(seconds, 8, 2)});
        info("quarn", message, 4);
    };
    if (restart.step == 0 && run.transient) timedoutput(0, [&] { writeoutput(run, out, 0); });

    if (!run.transient) {
        stepper.callall(execwhen::beforetimestep);
        stepper.coupled();
        stepper.callall(execwhen::aftertimestep);
        stepper.callall(execwhen::aftersimulation);
        model.timestep = 1;
        timedoutput(1, [&] { writeoutput(run, out, 1); });
        progress(1);
    } else {
        int step = 0;
        for (std::size_t interval = 0; interval < run.timestepintervals.size(); ++interval) {
            const double dt = run.timestepsizes[interval];
            const int every = run.outputintervals[interval];
            for (int j = 1; j <= run.timestepintervals[interval]; ++j) {
                ++step;
                if (step <= restart.step) continue;
                starttimestep(model, dt);
                writemessage({"Time step ", fmti(step, 8), ", time ", fmte(model.time, 13, 6)});
                info("quarn", message, 3);
                stepper.callall(execwhen::beforetimestep);
                stepper.coupled();
                stepper.callall(execwhen::aftertimestep);
                recordmassbudgets(run, budgets, step, dt);
                const bool last = step == totalsteps;
                if (last) stepper.callall(execwhen::aftersimulation);
                if (last || (every > 0 && j % every == 0)) {
                    timedoutput(step, [&] {
                        writeoutput(run, out, step);
                        writebudgetseries(run, budgets, out);
                        writerestart(run, out.dir, step, out.series);
                    });
                }
                progress(step);
                if (options.stopafter > 0 && step - restart.step >= options.stopafter && !last) {
                    writemessage({"Stopped after time step ", fmti(step, 8)});
                    info("quarn", message, 1);
                    relay.relay();
                    relay.closelog();
                    if (relay.progressshown) std::fputs("\n", stdout);
                    return false;
                }
            }
        }
    }
    relay.relay();
    relay.closelog();
    if (relay.progressshown) std::fputs("\n", stdout);
    if (options.progress && shows) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("quarn: done in %.1f s; results in %s", wall, options.outputdir.c_str());
        if (relay.warnings > 0) std::printf(" (%d warnings, see quarn.log)", relay.warnings);
        std::printf("\n");
    }
    return true;
}

}  // namespace quarn::command
