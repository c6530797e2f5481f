/*
 * Saves the state of a transient run as a restart file and puts it back into a model to continue
 * from. Writing streams the header, variables and coordinates through one writer; in a partitioned
 * run each piece is first gathered at partition 0. Loading recognises the binary or text form,
 * parses it and compares the record with the model without changing it; applying the record is a
 * separate, later step. That order matters, because the time check starts from the model's initial
 * time, which applying overwrites. Gathering, size checks and restoring share one mapping from
 * local to whole-mesh positions, and computing it needs every partition to take part.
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
#include "communication.h"
#include "lists.h"
#include "messages.h"
#include "restartbinary.h"
#include "restartwriter.h"
#include "resultfiles.h"
#include "spariterglobals.h"

namespace quarn::command {

namespace {

namespace fs = std::filesystem;

// Running 64-bit FNV-1a hash: each byte is XORed into the state before the multiplication, so the
// order of the calls is part of the result. Adding, dropping or reordering a field changes the
// mesh fingerprints and makes existing restart files unacceptable.
struct fnv_t {
    std::uint64_t h = 14695981039346656037ull;
    void bytes(const void* p, std::size_t n) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
    }
    // Widening to `long long` makes each integer add the same number of bytes, whatever type the
    // caller holds.
    void integer(long long v) { bytes(&v, sizeof v); }
    // Hashes the bits of the number, not a rounded text, so a coordinate that differs in its last
    // bit gives another fingerprint.
    void real(double v) { bytes(&v, sizeof v); }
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
    double t = start;
    long long done = 0;
    for (std::size_t i = 0; i < run.timestepintervals.size() && done < step; ++i)
        for (int j = 0; j < run.timestepintervals[i] && done < step; ++j, ++done) t += run.timestepsizes[i];
    return t;
}

// Steps at which the run writes its output (and a restart file).
bool outputstep(const run_t& run, long long step) {
    long long first = 0;
    const long long total = totalsteps(run);
    for (std::size_t i = 0; i < run.timestepintervals.size(); ++i) {
        const long long last = first + run.timestepintervals[i];
        // A step on the boundary belongs to the interval it ends: step 10 above is tested against
        // 5, not against 2.
        if (step <= last) {
            const int every = i < run.outputintervals.size() ? run.outputintervals[i] : 0;
            return step == total || (every > 0 && (step - first) % every == 0);
        }
        first = last;
    }
    return false;
}

// A variable of a partitioned run in the whole mesh: its positions are the
// nodes (numbers of the whole mesh, increasing) where any partition has one,
// in the order of the whole mesh's positions, each taken from the lowest
// partition that has it. `at` maps each local position to its place there.
// Collective: every partition calls it for the same variable.
struct wholevariable_t {
    std::size_t positions = 0;
    std::vector<long long> at;  // local position (0-based) -> whole position (0-based), -1: none
    std::vector<char> taken;    // local position (0-based): this partition gives its values
};

// Example: partition 0 has the variable at whole-mesh nodes 1 and 3, partition 1 at 3 and 5. The
// nodes get whole positions 0, 1 and 2, so `positions` is 3. Both partitions map their position
// for node 3 to 1, but only partition 0 has it marked as `taken`.
wholevariable_t wholevariable(const mesh_t& mesh, const variable_t& v) {
    const meshpartition_t& part = mesh.partition;
    // A `dofs` below 1 counts as 1, which keeps the division valid; the gathering and restoring
    // code must use the same rule for its offsets to agree.
    const int dofs = std::max(v.dofs, 1);
    const int local = v.values.size() / dofs;
    // Inverts `perm`: for each local position, the whole-mesh number of its node. Entries outside
    // 1..local mean that the node has no value here, and a position no node refers to stays 0 and
    // is left out of the mapping.
    std::vector<int> node(static_cast<std::size_t>(local), 0);
    for (int k = 1; k <= std::min(v.perm.size(), mesh.numberofnodes); ++k) {
        const int p = v.perm(k);
        if (p >= 1 && p <= local) node[static_cast<std::size_t>(p - 1)] = part.globalnode(k);
    }
    std::vector<int> mine;
    for (int g : node)
        if (g > 0) mine.push_back(g);
    std::sort(mine.begin(), mine.end());
    const std::vector<std::vector<int>> all = gatherfrompartitions(mine);
    std::vector<int> lowest(static_cast<std::size_t>(part.globalnodes) + 1, -1);
    // Goes from the highest partition down, so that the lowest one holding a node writes last and
    // wins.
    for (int p = static_cast<int>(all.size()) - 1; p >= 0; --p)
        for (int g : all[static_cast<std::size_t>(p)]) lowest[static_cast<std::size_t>(g)] = p;
    // Numbers the nodes that are in use in increasing order. Each partition works from the same
    // gathered lists, so all of them arrive at the same numbering without a further exchange.
    std::vector<long long> index(lowest.size(), -1);
    wholevariable_t w;
    for (std::size_t g = 1; g < lowest.size(); ++g)
        if (lowest[g] >= 0) index[g] = static_cast<long long>(w.positions++);
    w.at.assign(static_cast<std::size_t>(local), -1);
    w.taken.assign(static_cast<std::size_t>(local), 0);
    for (int p = 0; p < local; ++p) {
        const int g = node[static_cast<std::size_t>(p)];
        if (g <= 0) continue;
        w.at[static_cast<std::size_t>(p)] = index[static_cast<std::size_t>(g)];
        w.taken[static_cast<std::size_t>(p)] = lowest[static_cast<std::size_t>(g)] == parenv.mype;
    }
    return w;
}

bool partitioned(const mesh_t& mesh) { return mesh.partition.partitions > 1; }

// Number of values of the variable in the whole mesh.
long long wholesize(const mesh_t& mesh, const variable_t& v) {
    if (!partitioned(mesh)) return v.values.size();
    return static_cast<long long>(wholevariable(mesh, v).positions) * std::max(v.dofs, 1);
}

// The variable of the whole mesh, at partition 0 (each value from the
// lowest partition that has it).
restartvariable_t gatherwhole(const mesh_t& mesh, const variable_t& v) {
    const wholevariable_t w = wholevariable(mesh, v);
    const std::size_t dofs = static_cast<std::size_t>(std::max(v.dofs, 1));
    const std::size_t n = w.positions * dofs;
    restartvariable_t out;
    out.name = v.name.str();
    out.values.assign(n, 0.0);
    // Earlier levels count only when their rows match the values. The largest count over the
    // partitions sets the shape, so that all of them bring arrays of equal length to the sum, even
    // one that has no levels itself.
    const long long levels = v.prevvalues.size(1) == v.values.size() ? static_cast<long long>(v.prevvalues.size(2)) : 0;
    out.cols = maxoverpartitions(levels);
    out.rows = out.cols > 0 ? static_cast<long long>(n) : 0;
    out.prevvalues.assign(static_cast<std::size_t>(out.rows * out.cols), 0.0);
    const std::size_t local = static_cast<std::size_t>(v.values.size());
    for (std::size_t p = 0; p < w.at.size(); ++p) {
        if (!w.taken[p]) continue;
        for (std::size_t c = 0; c < dofs; ++c) {
            // The degrees of freedom of a position lie next to each other: with `dofs` 2, local
            // position 0 and whole position 3, component 1 goes from index 1 to index 7. Earlier
            // levels follow as whole columns, so level l is offset by l times the local size in
            // the source and l times `n` in the target.
            const std::size_t from = p * dofs + c, to = static_cast<std::size_t>(w.at[p]) * dofs + c;
            out.values[to] = v.values.d[from];
            if (levels > 0)
                for (long long l = 0; l < std::min<long long>(out.cols, levels); ++l)
                    out.prevvalues[to + static_cast<std::size_t>(l) * n] = v.prevvalues.d[from + static_cast<std::size_t>(l) * local];
        }
    }
    sumtopartition0(out.values);
    sumtopartition0(out.prevvalues);
    return out;
}

// The whole mesh's node coordinates at partition 0, each from its owner.
std::vector<double> gathercoordinates(const mesh_t& mesh) {
    const meshpartition_t& part = mesh.partition;
    std::vector<double> xyz(3 * static_cast<std::size_t>(part.globalnodes), 0.0);
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        // A node shared by partitions is contributed by its owner alone; otherwise the sum would
        // add its coordinates several times.
        if (part.owner(k) != parenv.mype) continue;
        const std::size_t i = 3 * static_cast<std::size_t>(part.globalnode(k) - 1);
        xyz[i] = mesh.nodes.x(k);
        xyz[i + 1] = mesh.nodes.y(k);
        xyz[i + 2] = mesh.nodes.z(k);
    }
    sumtopartition0(xyz);
    return xyz;
}

}  // namespace

// Covers the raw bytes of the description, so any edit to it, even to spacing, makes a restart
// file belong to another model.
std::string modelfingerprint(const run_t& run) {
    std::ifstream in(run.file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return fnv1a(s.str());
}

// Covers coordinates, element families, bodies, boundary constraints and node lists in mesh order,
// so the same mesh with its nodes renumbered counts as another. Elements without a type or
// boundary information add 0 in that place, which keeps the sequence of fields the same for each
// element.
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

// A path that does not exist, or cannot be examined, is no folder and comes back unchanged;
// whether the file is there is for the callers to find out.
std::string restartpath(const std::string& where) {
    std::error_code ec;
    if (fs::is_directory(where, ec)) return (fs::path(where) / restartfilename).string();
    return where;
}

// In a partitioned run all partitions must call this for the same step, since it gathers data and
// ends in a barrier.
void writerestart(run_t& run, const std::string& dir, int step,
                  const std::vector<std::pair<double, std::string>>& series) {
    model_t& model = *run.model;
    const mesh_t& mesh = *model.mesh;
    restartheader_t h;
    h.modelfingerprint = modelfingerprint(run);
    // Once the run has recorded its starting fingerprint, that one is used: a mesh update changes
    // the coordinates, and a hash of the moved mesh would not match when the run is started again.
    h.meshfingerprint = run.meshprint.empty() ? meshfingerprint(mesh) : run.meshprint;
    h.step = step;
    h.time = model.time;
    h.series = series;
    const auto& list = mesh.variables.list;
    const std::string path = (fs::path(dir) / restartfilename).string();
    const restartformat format = run.output.textrestart ? restartformat::text : restartformat::binary;
    if (partitioned(mesh)) {
        // The whole mesh's state, gathered at partition 0 one variable at a
        // time, which writes it: the file is the one a single process would
        // write. The other partitions take part in each gathering only.
        auto stream = [&](restartwriter_t* w) {
            if (w) w->header(h, list.size());
            for (const auto& v : list) {
                const restartvariable_t whole = gatherwhole(mesh, *v);
                if (w)
                    w->variable(whole.name, whole.values.data(), whole.values.size(), whole.rows, whole.cols,
                                whole.prevvalues.data());
            }
            const std::vector<double> xyz = gathercoordinates(mesh);
            if (!w) return;
            w->coordinates(xyz.size() / 3, [&xyz](std::size_t k, double* out) {
                for (std::size_t i = 0; i < 3; ++i) out[i] = xyz[3 * k + i];
            });
            w->finish();
        };
        if (parenv.mype == 0) {
            writefileatomically(path, [&](const std::function<void(std::string_view)>& sink) {
                restartwriter_t w(format, sink);
                stream(&w);
            });
        } else {
            stream(nullptr);
        }
        // Holds the other partitions until partition 0 is done with the file, so none of them goes
        // on to the next step before that.
        barrierofpartitions();
        return;
    }
    // Straight from the variables' storage, piece by piece.
    writefileatomically(path, [&](const std::function<void(std::string_view)>& sink) {
        restartwriter_t w(format, sink);
        w.header(h, list.size());
        for (const auto& v : list)
            w.variable(v->name.str(), v->values.d.data(), v->values.d.size(), v->prevvalues.size(1),
                       v->prevvalues.size(2), v->prevvalues.d.data());
        // The node coordinates as they are now: a mesh update may have
        // moved them since the run began.
        w.coordinates(static_cast<std::size_t>(mesh.numberofnodes), [&mesh](std::size_t k, double* out) {
            // The writer counts nodes from 0, the mesh from 1.
            const int n = static_cast<int>(k) + 1;
            out[0] = mesh.nodes.x(n);
            out[1] = mesh.nodes.y(n);
            out[2] = mesh.nodes.z(n);
        });
        w.finish();
    });
}

// The record is returned only after it has passed the checks against the run. In a partitioned run
// those checks are collective, so each partition has to load the file.
restartrecord_t loadrestart(const run_t& run, const std::string& where) {
    const std::string path = restartpath(where);
    if (!run.transient)
        fatal("quarn", path + ": a steady run has no time steps to continue; run it again without --restart");
    std::ifstream in(path, std::ios::binary);
    if (!in) fatal("quarn", path + ": no restart file (a transient run writes one at each output step)");
    // Either form, told by its first line: the binary one is read from the
    // file as it goes, the text one whole.
    char first[32] = {};
    in.read(first, sizeof first);
    const std::string_view start(first, static_cast<std::size_t>(in.gcount()));
    // A file shorter than the 32 bytes asked for leaves the stream in a failed state, in which the
    // seeks below would do nothing.
    in.clear();
    restartrecord_t record;
    if (isbinaryrestart(start)) {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size < 0) fatal("quarn", path + ": the restart file cannot be read");
        record = parsebinaryrestart(in, static_cast<std::uint64_t>(size), path);
    } else {
        in.seekg(0);
        std::stringstream s;
        s << in.rdbuf();
        if (in.bad()) fatal("quarn", path + ": the restart file cannot be read");
        record = parserestart(s.str(), path);
    }
    checkrestartagainstrun(run, record, path);
    return record;
}

// Must run while `model.time` is still the starting time, that is, before `applyrestart`. The
// fingerprints come first, because a file of another model or mesh deserves that message rather
// than one about damaged sizes.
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
    // The tolerance is relative for large times and absolute below 1: an expected time of 500
    // allows a difference of 5e-7, one of 0.01 allows 1e-9. The comparison is negated so that a
    // time that is not a number is refused as well.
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
        // A partitioned run compares with the whole mesh's sizes.
        const long long size = wholesize(*model.mesh, m);
        if (static_cast<long long>(v.values.size()) != size)
            damagedrestart(path, "variable \"" + v.name + "\" has " + std::to_string(v.values.size()) +
                                     " values, the model's " + std::to_string(size));
        // Either there are no earlier levels, or each level has one row per value and there are
        // between 1 and `maxlevels` of them. A variable of 300 values passes with 300 x 2 and
        // fails with 299 x 2 or 300 x 17.
        const bool levels = v.rows == 0 ? v.cols == 0 || v.prevvalues.empty()
                                        : v.rows == size && v.cols >= 1 && v.cols <= maxlevels;
        if (!levels)
            damagedrestart(path, "the earlier time levels of \"" + v.name + "\" (" + std::to_string(v.rows) +
                                     " x " + std::to_string(v.cols) + ") do not fit its " +
                                     std::to_string(size) + " values");
    }
    const long long nodes = partitioned(*model.mesh) ? model.mesh->partition.globalnodes : model.mesh->numberofnodes;
    if (static_cast<long long>(r.coordinates.size()) != 3LL * nodes)
        damagedrestart(path, "it holds the coordinates of " + std::to_string(r.coordinates.size() / 3) +
                                 " nodes, the mesh has " + std::to_string(nodes));
    // Names unknown to the model were refused above, so a differing count here points to variables
    // missing from the file, or to repeated ones.
    if (r.variables.size() != list.size())
        damagedrestart(path, "it holds " + std::to_string(r.variables.size()) + " variables, the model " +
                                 std::to_string(list.size()));
}

// Expects a record that has passed `checkrestartagainstrun`: the variables are looked up and the
// arrays indexed here without further tests. In a partitioned run each partition needs the full
// record and must call this, because the mapping is computed collectively.
restartstate_t applyrestart(run_t& run, const restartrecord_t& r, const std::string& where) {
    model_t& model = *run.model;
    const bool whole = partitioned(*model.mesh);
    for (const restartvariable_t& v : r.variables) {
        variable_t* m = variableget(model.mesh->variables, v.name);
        if (whole) {
            // The whole mesh's values: this partition takes its positions'.
            const wholevariable_t w = wholevariable(*model.mesh, *m);
            const std::size_t dofs = static_cast<std::size_t>(std::max(m->dofs, 1));
            const std::size_t n = v.values.size(), local = static_cast<std::size_t>(m->values.size());
            // The shape is the local one, not the record's `rows`, which counts the values of the
            // whole mesh. Storage that already fits is kept.
            if (v.rows > 0 && v.cols > 0 &&
                (m->prevvalues.size(1) != m->values.size() || m->prevvalues.size(2) != v.cols))
                m->prevvalues.allocate(m->values.size(), static_cast<int>(v.cols));
            for (std::size_t p = 0; p < w.at.size(); ++p) {
                // Tests `at`, not `taken`: unlike in gathering, each partition that holds a shared
                // node needs its value, not just the lowest one.
                if (w.at[p] < 0) continue;
                for (std::size_t c = 0; c < dofs; ++c) {
                    const std::size_t to = p * dofs + c, from = static_cast<std::size_t>(w.at[p]) * dofs + c;
                    m->values.d[to] = v.values[from];
                    for (long long l = 0; v.rows > 0 && l < v.cols; ++l)
                        m->prevvalues.d[to + static_cast<std::size_t>(l) * local] =
                            v.prevvalues[from + static_cast<std::size_t>(l) * n];
                }
            }
            continue;
        }
        // In place: solvers keep pointers into the variables' storage.
        std::copy(v.values.begin(), v.values.end(), m->values.d.begin());
        if (v.rows > 0 && v.cols > 0) {
            // Allocates only when the shape differs, so that in the usual case the earlier levels
            // stay in place too.
            if (m->prevvalues.size(1) != v.rows || m->prevvalues.size(2) != v.cols)
                m->prevvalues.allocate(static_cast<int>(v.rows), static_cast<int>(v.cols));
            std::copy(v.prevvalues.begin(), v.prevvalues.end(), m->prevvalues.d.begin());
        }
    }
    mesh_t& mesh = *model.mesh;
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        // The record holds x, y, z per node in whole-mesh order, so a partition looks its nodes up
        // by their global number: global node 5 starts at index 12.
        const std::size_t i = 3 * static_cast<std::size_t>((whole ? mesh.partition.globalnode(k) : k) - 1);
        mesh.nodes.x(k) = r.coordinates[i];
        mesh.nodes.y(k) = r.coordinates[i + 1];
        mesh.nodes.z(k) = r.coordinates[i + 2];
    }
    ++mesh.coordinateversion;
    restartstate_t state;
    state.step = static_cast<int>(r.step);
    state.time = r.time;
    state.series = r.series;
    model.time = state.time;
    model.timestep = state.step;
    writemessage({"Continuing from step ", fmti(state.step, 8), ", time ", fmte(state.time, 13, 6), " of ",
                  restartpath(where)});
    info("quarn", message, 1);
    return state;
}

void checkrestartfile(const std::string& where) {
    const std::string path = restartpath(where);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        fatal("quarn", path + ": no restart file (a transient run writes one at each output step)");
}

// Compares the folders as the file system knows them, not as text, so different spellings of one
// folder match. A bare file name has no parent path and stands for the current folder. If either
// folder does not exist the answer is false.
bool inrestartfolder(const std::string& where, const std::string& dir) {
    std::error_code ec;
    const fs::path folder = fs::is_directory(where, ec) ? fs::path(where) : fs::path(where).parent_path();
    return fs::equivalent(folder.empty() ? fs::path(".") : folder, dir, ec);
}

void removeresultsafter(run_t& run, const std::string& dir, int step) {
    std::error_code ec;
    // The file of `step` itself stays, as the run continues after that step and does not compute
    // it again.
    for (const resultfile_t& f : resultfiles(run, dir))
        if (f.step > step) fs::remove(f.path, ec);
}

}  // namespace quarn::command
