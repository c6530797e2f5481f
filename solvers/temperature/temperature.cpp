// The ice temperature solver, procedure ["quarn", "Temperature"]: one call
// solves the heat equation for its variable (steady, or one implicit Euler
// step in a transient run) by a nonlinear iteration of
//
//   assemble (bulk elements, boundary heat fluxes, Dirichlet conditions),
//   hold the active set at its upper limit, solve, restore the
//   unconstrained system, residual, update the active set, report,
//
// until the temperature has settled: the relative change of its root mean
// square between iterations is below "Nonlinear System Convergence
// Tolerance" and the active set did not change; as in the free-surface
// solver the first iteration of a call only adds nodes to the active set,
// so a call that starts with held nodes makes at least two. A problem whose
// coefficients do not read the temperature and that has no upper limit is
// linear: one solve is its answer. With "Nonlinear System Max Iterations" =
// 1 the call is one linearised solve and is not tested for convergence.
// Afterwards the homologous temperature and the internal heat flux are
// brought up to date with the solution.
//
// In a partitioned run each partition assembles its own elements and the
// solve is of the whole system; the change, the extreme values, the counts
// of the active set and the choice to stop are over every partition, so
// that all partitions iterate alike.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <vector>

#include "builtins.h"
#include "communication.h"
#include "cputime.h"
#include "defutils.h"
#include "messages.h"
#include "rowdistribution.h"
#include "temperature/temperaturesolver.h"

namespace quarn::solvers {

namespace {

using namespace thermal;

void assemblesystem(model_t& model, solver_t& solver, callsettings_t& call, limitstate_t& limits,
                    elementwork_t& work) {
    defaultinitialize(&solver);
    limits.haslimit.fill(0);
    call.limited = false;
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t& element = *getactiveelement(t, &solver);
        // Boundary elements of a body that activates the solver carry no
        // volume; their heat fluxes come in with the boundary loads.
        if (element.type == nullptr || element.type->dimension != call.dim) continue;
        const int n = element.type->numberofnodes;
        bool advection = false;
        gathercoefficients(model, solver, element, call, limits, work, advection);
        bulkelementsystem(element, n, advection, call.transient, call.strainheating, call.dim, work);
        model.currentelement = &element;
        if (call.transient) default1stordertimer(work.mass, work.stiff, work.force);
        defaultupdateequationsr(work.stiff, work.force);
    }
    assembleboundaryloads(model, solver, call, work);
    defaultfinishassembly(&solver);
    defaultdirichletbcs(&solver);
    // A partition whose elements read no temperature or give no limit
    // iterates as long as the others.
    if (partitionedrun()) {
        call.nonlinear = maxoverpartitions(call.nonlinear ? 1LL : 0LL) > 0;
        call.limited = maxoverpartitions(call.limited ? 1LL : 0LL) > 0;
    }
}

// 2 |T - T_prev| / (|T| + |T_prev|) in the root mean square; in a
// partitioned run over the rows each partition owns (`owned`, else null).
double relativechange(const vec<double>& now, const std::vector<double>& before, const std::vector<char>* owned) {
    double diff = 0.0, a = 0.0, b = 0.0;
    for (int i = 1; i <= now.size(); ++i) {
        if (owned && (static_cast<std::size_t>(i) > owned->size() || !(*owned)[static_cast<std::size_t>(i - 1)]))
            continue;
        const double p = before[static_cast<std::size_t>(i - 1)];
        diff += (now(i) - p) * (now(i) - p);
        a += now(i) * now(i);
        b += p * p;
    }
    if (owned) {
        std::vector<double> sums{diff, a, b};
        sumoverpartitions(sums);
        diff = sums[0];
        a = sums[1];
        b = sums[2];
    }
    const double denominator = std::sqrt(a) + std::sqrt(b);
    return denominator > 0.0 ? 2.0 * std::sqrt(diff) / denominator : 0.0;
}

void reportiteration(const callsettings_t& call, double norm, double change, double at, double st,
                     const limitstate_t& limits) {
    writemessage({"Result Norm   : ", fmtg(norm)});
    info(call.caller, message, 4);
    writemessage({"Relative Change : ", fmtg(change)});
    info(call.caller, message, 4);
    writemessage({"Assembly: (s)", fmtf(at, 8, 2), " Solve:    (s)", fmtf(st, 8, 2)});
    info(call.caller, message, 4);
    double maxvalue = -DBL_MAX, minvalue = DBL_MAX;
    for (double t : call.temperature->values.d) {
        maxvalue = std::max(maxvalue, t);
        minvalue = std::min(minvalue, t);
    }
    if (partitionedrun()) {
        maxvalue = maxoverpartitions(maxvalue);
        minvalue = minoverpartitions(minvalue);
    }
    writemessage({"Max/min values temperature:", fmte(maxvalue, 13, 6), "/", fmte(minvalue, 13, 6)});
    info(call.caller, message, 4);
    if (call.limited) {
        writemessage({"Number of constrained points (upper limit):", fmti(heldcount(limits), 10)});
        info(call.caller, message, 1);
    }
}

std::map<const solver_t*, callstatistics_t>& statistics() {
    static std::map<const solver_t*, callstatistics_t> all;
    return all;
}

}  // namespace

const callstatistics_t& thermal::laststatistics(const solver_t& solver) { return statistics()[&solver]; }

void declaretemperaturefields(model_t& model, solver_t& solver) {
    declareexports(solver, model.dimension);
}

void temperaturesolver(model_t& model, solver_t& solver, double&, bool& transient) {
    callsettings_t call = readsettings(model, solver, transient);
    matrix_t& matrix = *solver.matrix;
    limitstate_t& limits = limitstateof(solver, *solver.mesh, solver.variable->values.size());
    elementwork_t work;
    work.allocate(std::max(solver.mesh->maxelementnodes, 1));
    variable_t& temperature = *call.temperature;
    std::vector<double> previous;

    callstatistics_t& stats = statistics()[&solver];
    stats = callstatistics_t();
    bool converged = false;
    double change = 0.0;
    int iter = 0, switched = 0;
    for (iter = 1; iter <= call.maxiterations; ++iter) {
        writemessage({"Non-linear Iteration ", fmti(iter, 4), " out of max. ", fmti(call.maxiterations, 4)});
        info(call.caller, message, 4);
        double at = cputime();
        assemblesystem(model, solver, call, limits, work);
        keepheldrows(call, matrix, limits);
        imposeheldrows(call, matrix, limits);
        at = cputime() - at;

        double st = cputime();
        previous.assign(temperature.values.d.begin(), temperature.values.d.end());
        const double norm = defaultsolve(&solver);
        sharelimitrows(call, matrix, limits);
        // The row distribution of a partitioned run comes with the system's
        // pattern, made at the first assembly.
        const std::vector<char>* owned = matrix.distribution ? &matrix.distribution->owned : nullptr;
        change = relativechange(temperature.values, previous, owned);
        restoreheldrows(call, matrix, limits);
        computeresidual(call, matrix, limits);
        switched = updateactiveset(iter, call, limits);
        st = cputime() - st;
        reportiteration(call, norm, change, at, st, limits);
        stats.iterations = iter;
        stats.assemblyseconds += at;
        stats.solveseconds += st;

        if (!call.nonlinear && !call.limited) {
            converged = true;  // a linear problem: the solve is its answer
            break;
        }
        // Held nodes are tested for release from the second iteration on.
        const bool releasetested = iter > 1 || heldcount(limits) == 0;
        if (change < call.nonlineartol && switched == 0 && releasetested) {
            converged = true;
            break;
        }
    }
    stats.converged = converged;
    stats.held = heldcount(limits);
    if (converged) {
        writemessage({"Converged after", fmti(std::min(iter, call.maxiterations), 10), " iterations"});
        info(call.caller, message, 1);
    } else if (call.maxiterations > 1) {
        writemessage({"No convergence after", fmti(call.maxiterations, 10),
                      " iterations (\"Nonlinear System Max Iterations\"): relative change ", fmte(change, 10, 4),
                      ", tolerance ", fmte(call.nonlineartol, 10, 4),
                      switched > 0 ? ", or the active set of the upper limit still changing" : ""});
        if (call.abortnotconverged) fatal(call.caller, message);
        warn(call.caller, message);
    }
    computehomologous(call, limits);
    computeinternalheatflux(model, solver, call, work);
}

}  // namespace quarn::solvers
