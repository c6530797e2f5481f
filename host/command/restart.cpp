/*
 * Saves the state of a transient run at an output step and puts it back so that a later run can go
 * on from there. The writing side gathers the step, time, variables, earlier time levels and node
 * coordinates into one record, together with fingerprints of the description and the mesh. The
 * reading side parses that record and holds it against the run before the model is touched; a
 * separate call then copies it into the model. The check computes times from the model's start
 * time, so it has to come before that copy.
 */
#include "restart.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "atomicfile.h"
#include "lists.h"
#include "messages.h"
#include "resultfiles.h"

namespace quarn::command {

namespace {

namespace fs = std::filesystem;

// Running FNV-1a hash, xor first and then multiply, over the raw bytes of what it is fed. Numbers
// enter by their bit patterns, so the smallest change in a double counts, and 0.0 and -0.0 give
// different results.
struct fnv_t {
    std::uint64_t h = 14695981039346656037ull;
    void bytes(const void* p, std::size_t n) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
    }
    void integer(long long v) { bytes(&v, sizeof v); }
    void real(double v) { bytes(&v, sizeof v); }
    // Padded with zeros to 16 digits, so fingerprints have one length and compare as plain
    // strings.
    std::string hex() const {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
        return buf;
    }
};

// Earlier time levels a variable keeps: a few at most (the time-stepping
// schemes need one or two).
constexpr long long maxlevels = 16;

long long totalsteps(const run_t& run) {
    long long n = 0;
    for (int k : run.timestepintervals) n += k;
    return n;
}

// The time the run reaches after `step` steps, summed as the stepping does.
double timeafter(const run_t& run, long long step, double start) {
    // Adds one step size at a time instead of multiplying, so that rounding builds up as in the
    // run. With intervals of 2 and 3 steps, sizes 1.0 and 0.5 and start 0, step 3 gives 1.0, 2.0,
    // 2.5.
    double t = start;
    long long done = 0;
    for (std::size_t i = 0; i < run.timestepintervals.size() && done < step; ++i)
        for (int j = 0; j < run.timestepintervals[i] && done < step; ++j, ++done) t += run.timestepsizes[i];
    return t;
}

// Steps at which the run writes its output (and a restart file).
bool outputstep(const run_t& run, long long step) {
    // Output steps are counted afresh within each interval, as executerun does. With intervals of
    // 10 and 5 steps and output every 4 and 0, the steps after the start that qualify are 4, 8 and
    // 15, the last because it ends the run; step 10 belongs to the first interval and does not
    // qualify.
    long long first = 0;
    const long long total = totalsteps(run);
    for (std::size_t i = 0; i < run.timestepintervals.size(); ++i) {
        const long long last = first + run.timestepintervals[i];
        if (step <= last) {
            const int every = i < run.outputintervals.size() ? run.outputintervals[i] : 0;
            return step == total || (every > 0 && (step - first) % every == 0);
        }
        first = last;
    }
    return false;
}

}  // namespace

// Hashes the description file as it stands on disk at the time of the call, read in binary so that
// the bytes are taken unchanged.
std::string modelfingerprint(const run_t& run) {
    std::ifstream in(run.file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return fnv1a(s.str());
}

// The order in which values are fed is part of the result: changing it makes existing restart
// files count as written for another mesh. Coordinates go in too, so the same mesh has another
// fingerprint once its nodes have moved.
std::string meshfingerprint(const mesh_t& mesh) {
    fnv_t f;
    f.integer(mesh.numberofnodes);
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        f.real(mesh.nodes.x(k));
        f.real(mesh.nodes.y(k));
        f.real(mesh.nodes.z(k));
    }
    f.integer(mesh.numberofbulkelements);
    f.integer(mesh.numberofboundaryelements);
    for (const element_t& e : mesh.elements) {
        f.integer(e.type != nullptr ? e.type->family : 0);
        f.integer(e.bodyid);
        f.integer(e.boundaryinfo ? e.boundaryinfo->constraint : 0);
        for (int k : e.nodeindexes.d) f.integer(k);
    }
    return f.hex();
}

// A folder stands for the restart file inside it; another path, even one that does not exist,
// comes back unchanged for the caller to report.
std::string restartpath(const std::string& where) {
    std::error_code ec;
    if (fs::is_directory(where, ec)) return (fs::path(where) / restartfilename).string();
    return where;
}

void writerestart(run_t& run, const std::string& dir, int step,
                  const std::vector<std::pair<double, std::string>>& series) {
    model_t& model = *run.model;
    restartrecord_t r;
    r.modelfingerprint = modelfingerprint(run);
    // The fingerprint taken at the start of the run has priority, because hashing a mesh that has
    // moved since would give a name the next run's fresh mesh does not match.
    r.meshfingerprint = run.meshprint.empty() ? meshfingerprint(*model.mesh) : run.meshprint;
    r.step = step;
    r.time = model.time;
    r.series = series;
    for (const auto& v : model.mesh->variables.list) {
        restartvariable_t out;
        out.name = v->name.str();
        out.values = v->values.d;
        // The values are stored flat, so the shape has to go along with them.
        out.rows = v->prevvalues.size(1);
        out.cols = v->prevvalues.size(2);
        out.prevvalues = v->prevvalues.d;
        r.variables.push_back(std::move(out));
    }
    // The node coordinates as they are now: a mesh update may have moved
    // them since the run began.
    const mesh_t& mesh = *model.mesh;
    r.coordinates.reserve(3 * static_cast<std::size_t>(mesh.numberofnodes));
    for (int k = 1; k <= mesh.numberofnodes; ++k)
        for (double x : {mesh.nodes.x(k), mesh.nodes.y(k), mesh.nodes.z(k)}) r.coordinates.push_back(x);
    writefileatomically((fs::path(dir) / restartfilename).string(), formatrestart(r));
}

// Takes the run as const and hands back the record without applying it, which lets executerun
// refuse a bad file before it clears the output folder.
restartrecord_t loadrestart(const run_t& run, const std::string& where) {
    const std::string path = restartpath(where);
    if (!run.transient)
        fatal("quarn", path + ": a steady run has no time steps to continue; run it again without --restart");
    std::ifstream in(path, std::ios::binary);
    if (!in) fatal("quarn", path + ": no restart file (a transient run writes one at each output step)");
    std::stringstream s;
    s << in.rdbuf();
    if (in.bad()) fatal("quarn", path + ": the restart file cannot be read");
    const restartrecord_t record = parserestart(s.str(), path);
    checkrestartagainstrun(run, record, path);
    return record;
}

// Fingerprints come first, so that a file from another run is reported as such; a mismatch after
// that is reported as damage. The size checks here are what applyrestart relies on when it copies.
void checkrestartagainstrun(const run_t& run, const restartrecord_t& r, const std::string& path) {
    const model_t& model = *run.model;
    if (r.modelfingerprint != modelfingerprint(run))
        fatal("quarn", path + ": the restart file was written by another model description, not " + run.file +
                           "; continue a run only with the description it was started with");
    // The mesh is named by its state at the start of the run (run.meshprint
    // when the run has begun, else the mesh as the description made it).
    if (r.meshfingerprint != (run.meshprint.empty() ? meshfingerprint(*model.mesh) : run.meshprint))
        fatal("quarn", path + ": the restart file was written for another mesh than the one of " + run.file);
    const long long total = totalsteps(run);
    if (r.step > total)
        damagedrestart(path, "step " + std::to_string(r.step) + " lies past the run's last step " +
                                 std::to_string(total));
    if (!outputstep(run, r.step))
        damagedrestart(path, "step " + std::to_string(r.step) + " is no output step of the run");
    const double expected = timeafter(run, r.step, model.time);
    // The tolerance is relative for times above 1 and absolute below: 2e-6 at time 2000, 1e-9 at
    // time 0.5. Written as a negated <= so that a NaN time is refused as well.
    if (!(std::fabs(r.time - expected) <= 1e-9 * std::max(1.0, std::fabs(expected))))
        damagedrestart(path, "time " + std::to_string(r.time) + " is not the time " + std::to_string(expected) +
                                 " of step " + std::to_string(r.step));
    const auto& list = model.mesh->variables.list;
    std::map<std::string, const variable_t*> variables;
    for (const auto& v : list) variables[v->name.str()] = v.get();
    for (const restartvariable_t& v : r.variables) {
        const auto it = variables.find(v.name);
        if (it == variables.end())
            damagedrestart(path, "variable \"" + v.name + "\" is no variable of the model");
        const variable_t& m = *it->second;
        if (static_cast<long long>(v.values.size()) != m.values.size())
            damagedrestart(path, "variable \"" + v.name + "\" has " + std::to_string(v.values.size()) +
                                     " values, the model's " + std::to_string(m.values.size()));
        // Zero rows mean that no earlier levels were kept. Otherwise there must be one row per
        // value and 1 to maxlevels columns: for 100 values, 100 x 2 passes, while 50 x 2 and 100 x
        // 17 fail.
        const bool levels = v.rows == 0 ? v.cols == 0 || v.prevvalues.empty()
                                        : v.rows == m.values.size() && v.cols >= 1 && v.cols <= maxlevels;
        if (!levels)
            damagedrestart(path, "the earlier time levels of \"" + v.name + "\" (" + std::to_string(v.rows) +
                                     " x " + std::to_string(v.cols) + ") do not fit its " +
                                     std::to_string(m.values.size()) + " values");
    }
    if (static_cast<long long>(r.coordinates.size()) != 3LL * model.mesh->numberofnodes)
        damagedrestart(path, "it holds the coordinates of " + std::to_string(r.coordinates.size() / 3) +
                                 " nodes, the mesh has " + std::to_string(model.mesh->numberofnodes));
    // The loop above looks from the file to the model, so a file with fewer variables than the
    // model gets past it and is stopped here.
    if (r.variables.size() != list.size())
        damagedrestart(path, "it holds " + std::to_string(r.variables.size()) + " variables, the model " +
                                 std::to_string(list.size()));
}

// Expects a record that has passed checkrestartagainstrun: names, value counts and coordinates are
// used here without another test. executerun calls it after the solvers that run before the
// simulation, so the restored values replace what those left.
restartstate_t applyrestart(run_t& run, const restartrecord_t& r, const std::string& where) {
    model_t& model = *run.model;
    for (const restartvariable_t& v : r.variables) {
        variable_t* m = variableget(model.mesh->variables, v.name);
        // In place: solvers keep pointers into the variables' storage.
        std::copy(v.values.begin(), v.values.end(), m->values.d.begin());
        if (v.rows > 0 && v.cols > 0) {
            // Storage of the right shape is kept and overwritten; a new allocation is made when
            // the shape differs.
            if (m->prevvalues.size(1) != v.rows || m->prevvalues.size(2) != v.cols)
                m->prevvalues.allocate(static_cast<int>(v.rows), static_cast<int>(v.cols));
            std::copy(v.prevvalues.begin(), v.prevvalues.end(), m->prevvalues.d.begin());
        }
    }
    mesh_t& mesh = *model.mesh;
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        // Nodes count from 1, the record from 0 with three numbers per node: node 3 has its x, y
        // and z at 6, 7 and 8.
        const std::size_t i = 3 * static_cast<std::size_t>(k - 1);
        mesh.nodes.x(k) = r.coordinates[i];
        mesh.nodes.y(k) = r.coordinates[i + 1];
        mesh.nodes.z(k) = r.coordinates[i + 2];
    }
    ++mesh.coordinateversion;
    restartstate_t state;
    state.step = static_cast<int>(r.step);
    state.time = r.time;
    state.series = r.series;
    // executerun skips the steps up to state.step without advancing the clock, so the model's time
    // has to be set here.
    model.time = state.time;
    model.timestep = state.step;
    writemessage({"Continuing from step ", fmti(state.step, 8), ", time ", fmte(state.time, 13, 6), " of ",
                  restartpath(where)});
    info("quarn", message, 1);
    return state;
}

// Tests that the file exists, not what it holds; loadrestart does that. A failing query counts as
// no file.
void checkrestartfile(const std::string& where) {
    const std::string path = restartpath(where);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        fatal("quarn", path + ": no restart file (a transient run writes one at each output step)");
}

// Compares the folders themselves, not their spelling, so "run1" and "./run1" agree. A bare file
// name has an empty parent and means the current folder; if the comparison fails, the answer is
// false.
bool inrestartfolder(const std::string& where, const std::string& dir) {
    std::error_code ec;
    const fs::path folder = fs::is_directory(where, ec) ? fs::path(where) : fs::path(where).parent_path();
    return fs::equivalent(folder.empty() ? fs::path(".") : folder, dir, ec);
}

void removeresultsafter(run_t& run, const std::string& dir, int step) {
    std::error_code ec;
    // Files of the restart step itself stay, because that step is not run again: continuing from
    // step 40 keeps those of step 40 and removes those of step 50.
    for (const resultfile_t& f : resultfiles(run, dir))
        if (f.step > step) fs::remove(f.path, ec);
}

}  // namespace quarn::command
