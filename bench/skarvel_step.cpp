// One transient call of the free-surface solver on a plan-view quadrilateral
// mesh of the unit square: constant convection (1, 0.5), an ablation of 0.5
// normal to the surface, and the bed at 0.5 as lower bound. The surface starts
// at the bed on x < 0.5 (ice-free) and rises with slope 1 beyond, so the
// ablation drives the ice-free half below the bed where the active set holds
// it. The step is half a cell crossing time in x (dt = 0.5/n), where the
// host's BiCGStab with ILU0 converges for both stabilisations.
//
// The floor is what any solver of this equation pays: three passes of a
// minimal element loop computing the same element matrices, time
// discretisation, condensation and assembly through the host, and the host's
// default solve. Counters: the floor, the call's ratio to it, and the
// process's peak resident memory. Times are processor seconds.
//
// The converged calls (from an empty active set and with the set carried
// over) report the iterations and the time per iteration split into
// assembly and solve, and the call's wall time beside its processor time
// (call_wall_s: run pinned to one quiet core). Their memory is bounded by the
// system itself: the reference basis is tabulated once per element family
// and integration rule (under 2 kB for the 16 points of the enlarged
// quadrilateral rule), the element geometry (Jacobian, gradients, diameter)
// is computed at the integration points of each element as it is assembled
// (once per call when the element systems are kept), never stored for the
// mesh; the element inputs given as plain values are read once per body and
// call. The solver keeps one byte per system row saying whether the row
// holds its node, and the nodes of the last inflow check (a few per boundary
// node). Beside the system and its ILU0 factors the solve keeps one plan of
// the factorisation's updates per pattern, two bytes per update and one per
// entry left of the diagonal (about 28 bytes per node on these
// quadrilaterals, 28 MB at 10^6 nodes), and eight bytes per row: whether the
// row is held to its value, the mark of the last factorisation that worked
// it again, where its updates start in the plan, and a mark for the rows a
// factorisation of the rows the call changed looks at. peak_MB is the
// process's peak so far:
// run one size per process (--benchmark_filter) for the figure of that size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "defutils.h"
#include "elementdescription.h"
#include "integration.h"
#include "lists.h"
#include "loader.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"
#include "solverutils.h"

namespace {

using namespace quarn;

constexpr double u1 = 1.0, u2 = 0.5, ablation = -0.5, bed = 0.5;

double initialsurface(double x) { return x < 0.5 ? bed : bed + (x - 0.5); }

struct benchmodel {
    model_t model;
    solver_t* solver = nullptr;
    double dt = 0.0;

    benchmodel(int n, bool bubbles, int iterations, double tolerance) {
        initmodel(model, 3);
        setmessagestream(nullptr);
        setmesh(model, makerectanglemesh(n, n, 0.0, 1.0, 0.0, 1.0));
        valuelist_t* body = addbody(model, 1);
        listaddinteger(*body, "Equation", 1);
        listaddinteger(*body, "Material", 1);
        listaddinteger(*body, "Body Force", 1);
        valuelist_t* equation = addequation(model, 1);
        listaddrealarray(*equation, "Active Solvers", 1, 1, {1.0});
        listaddstring(*equation, "Convection", "constant");
        valuelist_t* material = addmaterial(model, 1);
        listaddreal(*material, "Convection Velocity 1", u1);
        listaddreal(*material, "Convection Velocity 2", u2);
        listaddreal(*material, "Min FreeSurf", bed);
        valuelist_t* bodyforce = addbodyforce(model, 1);
        listaddreal(*bodyforce, "FreeSurfAccumulation", ablation);
        listaddstring(*model.simulation, "Simulation Type", "transient");

        solver = &addsolver(model, "FreeSurf", bindusersolver("Skarvel", "skarvel"));
        valuelist_t* params = solver->values;
        listaddstring(*params, "Variable", "FreeSurf");
        listaddstring(*params, "Exported Variable 1", "FreeSurf Residual");
        listaddreal(*params, "Linear System Convergence Tolerance", 1e-9);
        listaddstring(*params, "Linear System Solver", "Iterative");
        listaddstring(*params, "Linear System Iterative Method", "BiCGStab");
        listaddstring(*params, "Linear System Preconditioning", "ILU0");
        listaddreal(*params, "Nonlinear System Convergence Tolerance", tolerance);
        listaddinteger(*params, "Nonlinear System Max Iterations", iterations);
        listaddlogical(*params, "Apply Dirichlet", true);
        listaddstring(*params, "Stabilization Method", bubbles ? "bubbles" : "stabilized");
        initsolver(model, *solver);

        variable_t& h = *solver->variable;
        for (int k = 1; k <= model.mesh->numberofnodes; ++k)
            if (h.perm(k) > 0) h.values(h.perm(k)) = initialsurface(model.mesh->nodes.x(k));
        dt = 0.5 / n;
        starttimestep(model, dt);
    }

    // Every measured call starts from the surface at the previous time level.
    void restoresurface() {
        variable_t& h = *solver->variable;
        for (int j = 1; j <= h.values.size(); ++j) h.values(j) = h.prevvalues(j, 1);
    }
};

// The element system of the floor: the same stabilised matrices for the
// constant velocity and the normal ablation scaled by the previous slope.
struct floorwork {
    mat<double> stiff, mass, dbasisdx;
    vec<double> force, force2, basis, hprev;
    nodes_t nodes;
    explicit floorwork(int nmax) {
        stiff.allocate(2 * nmax, 2 * nmax);
        mass.allocate(2 * nmax, 2 * nmax);
        dbasisdx.allocate(2 * nmax, 3);
        force.allocate(2 * nmax);
        force2.allocate(2 * nmax);
        basis.allocate(2 * nmax);
        hprev.allocate(nmax);
        nodes.allocate(nmax);
    }
};

void floorelement(element_t& element, int n, bool bubbles, floorwork& w) {
    const int nb = bubbles ? 2 * n : n;
    w.stiff.fill(0.0);
    w.mass.fill(0.0);
    w.force.fill(0.0);
    const double hk = elementdiameter(element, w.nodes);
    const double tau = bubbles ? 0.0 : hk / (2.0 * std::sqrt(u1 * u1 + u2 * u2));
    const gaussintegrationpoints_t& ip = bubbles ? gausspoints(element, element.type->gausspoints2) : gausspoints(element);
    for (int t = 1; t <= ip.n; ++t) {
        double detj = 0.0;
        elementinfo(element, w.nodes, ip.u(t), ip.v(t), ip.w(t), detj, w.basis, w.dbasisdx, nullptr, false, bubbles);
        const double s = ip.s(t) * detj;
        double g1 = 0.0, g2 = 0.0;
        for (int j = 1; j <= n; ++j) {
            g1 += w.dbasisdx(j, 1) * w.hprev(j);
            g2 += w.dbasisdx(j, 2) * w.hprev(j);
        }
        const double load = ablation * std::sqrt(1.0 + g1 * g1 + g2 * g2);
        for (int q = 1; q <= nb; ++q) {
            const double aq = u1 * w.dbasisdx(q, 1) + u2 * w.dbasisdx(q, 2);
            for (int p = 1; p <= nb; ++p) {
                const double wp = w.basis(p) + tau * (u1 * w.dbasisdx(p, 1) + u2 * w.dbasisdx(p, 2));
                w.stiff(p, q) += s * wp * aq;
                w.mass(p, q) += s * wp * w.basis(q);
            }
        }
        for (int p = 1; p <= nb; ++p)
            w.force(p) += s * (w.basis(p) + tau * (u1 * w.dbasisdx(p, 1) + u2 * w.dbasisdx(p, 2))) * load;
    }
}

// One assembly and default solve of the same system.
void floorpass(benchmodel& b, bool bubbles, floorwork& w) {
    solver_t& solver = *b.solver;
    const mesh_t& mesh = *b.model.mesh;
    const variable_t& h = *solver.variable;
    defaultinitialize(&solver);
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t& element = *getactiveelement(t, &solver);
        const int n = getelementnofnodes(&element);
        for (int i = 1; i <= n; ++i) {
            const int k = element.nodeindexes(i);
            w.nodes.x(i) = mesh.nodes.x(k);
            w.nodes.y(i) = mesh.nodes.y(k);
            w.nodes.z(i) = 0.0;
            w.hprev(i) = h.prevvalues(h.perm(k), 1);
        }
        floorelement(element, n, bubbles, w);
        w.force2.fill(0.0);
        default1stordertimer(w.mass, w.stiff, w.force);
        if (bubbles) condensate(n, w.stiff, w.force, w.force2);
        defaultupdateequationsr(w.stiff, w.force);
    }
    defaultfinishassembly(&solver);
    defaultdirichletbcs(&solver);
    defaultsolve(&solver);
}

// Processor time of this process: the machine may be shared, and every
// step here runs on one thread.
double cpuseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double wallseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double peakmegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A call of three nonlinear iterations (tolerance 0: none stops early).
void BM_SkarvelStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool bubbles = state.range(1) != 0;
    benchmodel b(n, bubbles, 3, 0.0);
    b.restoresurface();
    callsolver(b.model, *b.solver);  // first call: the saved arrays are created

    double calls = 0.0;
    for (auto _ : state) {
        b.restoresurface();
        const double t0 = cpuseconds();
        callsolver(b.model, *b.solver);
        const double t1 = cpuseconds();
        state.SetIterationTime(t1 - t0);
        calls += t1 - t0;
    }
    const double call = calls / static_cast<double>(state.iterations());

    floorwork w(b.model.maxelementnodes);
    b.model.solver = b.solver;
    const int repeats = static_cast<int>(std::min<benchmark::IterationCount>(state.iterations(), 3));
    double floortotal = 0.0;
    for (int r = 0; r < repeats; ++r) {
        b.restoresurface();
        const double t0 = cpuseconds();
        for (int pass = 0; pass < 3; ++pass) floorpass(b, bubbles, w);
        floortotal += cpuseconds() - t0;
    }
    const double floor = floortotal / repeats;

    state.counters["nodes"] = b.model.mesh->numberofnodes;
    state.counters["call_s"] = call;
    state.counters["floor3_s"] = floor;
    state.counters["ratio"] = call / floor;
    state.counters["peak_MB"] = peakmegabytes();
}

// Processor time of a call split by the solver's own messages: from "start
// assembly" to "Assembly done" is the assembly (or, when the element systems
// are kept, the copy of the held rows and the imposed bounds), from there to
// the next iteration the solve, the residual and the active-set update.
struct callsplit {
    int iterations = 0;
    double assembly = 0.0, solve = 0.0;
};

callsplit splitcall(const std::vector<messagerecord_t>& messages, double end) {
    callsplit c;
    double started = -1.0, solving = -1.0;
    for (const messagerecord_t& m : messages) {
        if (m.text.rfind("Non-linear Iteration", 0) == 0) {
            ++c.iterations;
            if (solving >= 0.0) c.solve += m.cputime - solving;
            solving = -1.0;
        } else if (m.text == "start assembly") {
            started = m.cputime;
        } else if (m.text == "Assembly done" && started >= 0.0) {
            c.assembly += m.cputime - started;
            solving = m.cputime;
        }
    }
    if (solving >= 0.0) c.solve += end - solving;
    return c;
}

// The converged call: until the norm settles and the active set stops
// changing. From an empty active set (as after a mesh change: activation,
// the held solve, the confirming solve) or with the active set the previous
// call ended with (a time step of a run: the set is already right).
void convergedcall(benchmark::State& state, bool carried) {
    const int n = static_cast<int>(state.range(0));
    const bool bubbles = state.range(1) != 0;
    benchmodel b(n, bubbles, 10, 1e-6);
    // A first call makes what a run makes once: the system's pattern, the
    // saved arrays, the incomplete factorisation's elimination plan. It also
    // leaves the converged active set behind for the carried calls.
    b.restoresurface();
    callsolver(b.model, *b.solver);
    std::vector<messagerecord_t> messages;
    callsplit split;
    double calls = 0.0, walls = 0.0;
    for (auto _ : state) {
        b.restoresurface();
        b.solver->variable->norm = 0.0;
        if (!carried) b.model.mesh->changed = true;
        messages.clear();
        capturemessages(&messages);
        const double w0 = wallseconds();
        const double t0 = cpuseconds();
        callsolver(b.model, *b.solver);
        const double t1 = cpuseconds();
        walls += wallseconds() - w0;
        capturemessages(nullptr);
        state.SetIterationTime(t1 - t0);
        calls += t1 - t0;
        split = splitcall(messages, t1);
    }
    state.counters["nodes"] = b.model.mesh->numberofnodes;
    state.counters["call_s"] = calls / static_cast<double>(state.iterations());
    state.counters["call_wall_s"] = walls / static_cast<double>(state.iterations());
    state.counters["iterations"] = split.iterations;
    state.counters["assembly_per_it_s"] = split.iterations > 0 ? split.assembly / split.iterations : 0.0;
    state.counters["solve_per_it_s"] = split.iterations > 0 ? split.solve / split.iterations : 0.0;
    state.counters["peak_MB"] = peakmegabytes();
}

void BM_SkarvelConverged(benchmark::State& state) { convergedcall(state, false); }
void BM_SkarvelCarried(benchmark::State& state) { convergedcall(state, true); }

}  // namespace

// 101^2, 317^2 and 1001^2 nodes: about 10^4, 10^5 and 10^6.
BENCHMARK(BM_SkarvelStep)
    ->ArgsProduct({{100, 316, 1000}, {0, 1}})
    ->ArgNames({"n", "bubbles"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkarvelConverged)
    ->ArgsProduct({{100, 316, 1000}, {0, 1}})
    ->ArgNames({"n", "bubbles"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkarvelCarried)
    ->ArgsProduct({{100, 316, 1000}, {0, 1}})
    ->ArgNames({"n", "bubbles"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
