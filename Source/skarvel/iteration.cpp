// The nonlinear iteration of one call: assemble, hold the active set at its
// bounds, solve, compute the residual of the unconstrained system, update the
// active set, limit and relax, report, and stop once the norm has settled.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "cputime.h"
#include "crsmatrix.h"
#include "defutils.h"
#include "lists.h"
#include "messages.h"
#include "parallelutils.h"
#include "rowresidual.h"
#include "skarvelstate.h"
#include "solverutils.h"
#include "spariterglobals.h"

namespace skarvel {

using namespace quarn;

namespace {

// With `edges` given, the plan-view edges and their normal velocity are
// noted on the way.
void assemblesystem(solver_t& solver, callvalues_t& call, savedstate_t& s, inflowedges_t* edges) {
    defaultinitialize(&solver);
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t& element = *getactiveelement(t, &solver);
        const int n = getelementnofnodes(&element);
        gatherelementinputs(solver, element, n, call, s);
        if (edges != nullptr) {
            const std::size_t body = element.bodyid > 0 ? static_cast<std::size_t>(element.bodyid) : 0;
            if (!plainvelocity(call.bodies[body])) {
                noteelementedges(*edges, element, call.dim, s.elementnodes, s.velo);
                edges->noteddirectly = true;
            }
        }
        localmatrix(s.stiff, s.mass, s.force, s.sourcefunc, s.elemfreesurf, s.velo, element, n, s.elementnodes,
                    call.transient, s.flux, s.normalflux, s.substantialsurface, call.dim, s.bubbles, s.work);
        s.timeforce.fill(0.0);
        if (call.transient) default1stordertimer(s.mass, s.stiff, s.force);
        if (s.bubbles) {
            checkbubbleblock(n, s.stiff, element, call);
            condensate(n, s.stiff, s.force, s.timeforce);
        }
        defaultupdateequationsr(s.stiff, s.force);
    }
    defaultfinishassembly(&solver);
    defaultdirichletbcs(&solver);
}

// Whether a keyword of the element inputs can change during the call: it
// reads a variable that the call itself writes (the surface, its residual,
// an exported variable).
bool changesduringcall(valuelist_t* list, std::string_view name, const solver_t& solver, const callvalues_t& call) {
    if (list == nullptr) return false;
    if (listdependson(list, name, call.variablename)) return true;
    if (call.residual != nullptr && listdependson(list, name, call.residual->name.trimmed())) return true;
    for (const std::string& exported : solver.exported)
        if (listdependson(list, name, exported)) return true;
    return false;
}

const char* const velocitykeywords[3] = {"Convection Velocity 1", "Convection Velocity 2", "Convection Velocity 3"};

// After the first assembly of a call: whether every later assembly would
// give the same system bit for bit, so that it can be kept. In a transient
// call the element systems depend on the surface only through its previous
// time level; the bounds, velocity, accumulation and the Dirichlet values of
// the surface are fixed unless a keyword giving them reads a variable the
// call writes. A body relying on the default flow-solution name warns at
// every element of every assembly, so it is assembled as often as before.
bool systemfixedduringcall(model_t& model, const solver_t& solver, const callvalues_t& call) {
    if (!call.transient || call.surface->prevvalues.size(2) < 1) return false;
    for (const bodyinputs_t& b : call.bodies) {
        if (!b.known) continue;
        if (b.convection == bodyinputs_t::computedconvection) {
            if (!b.flowsolnamefound) return false;
            if (b.flowsol == call.surface || b.flowsol == call.residual) return false;
        }
        if (changesduringcall(b.material, call.minname, solver, call) ||
            changesduringcall(b.material, call.maxname, solver, call))
            return false;
        for (int c = 0; c < 3; ++c)
            if (changesduringcall(b.material, velocitykeywords[c], solver, call) ||
                changesduringcall(b.bodyforce, call.fluxname[c], solver, call))
                return false;
        if (changesduringcall(b.bodyforce, call.accumulationname, solver, call)) return false;
    }
    for (int c = 1; c <= model.boundaryconditions.size(); ++c)
        if (changesduringcall(model.boundaryconditions(c).values, call.variablename, solver, call)) return false;
    return true;
}

// The unconstrained system is kept aside while the held rows are imposed, and
// put back after the solve for the residual. Only the rows of held nodes are
// overwritten (the solve reads the system and leaves it as it is), so only
// they are copied, each to its own place in the saved arrays.
template <class F>
void forheldrows(model_t& model, const callvalues_t& call, const savedstate_t& s, F&& copyrow) {
    if (!s.applydirichlet) return;
    const vec<int>& perm = call.surface->perm;
    const int nodes = std::min({model.mesh->numberofnodes, perm.size(), s.activenode.size(1)});
    for (int i = 1; i <= nodes; ++i) {
        const int k = perm(i);
        if (k <= 0 || !(s.activenode(i, 1) || s.activenode(i, 2))) continue;
        copyrow(k);
    }
}

void keepsystem(model_t& model, const callvalues_t& call, savedstate_t& s) {
    const matrix_t& matrix = *call.systemmatrix;
    forheldrows(model, call, s, [&](int k) {
        const int first = matrix.rows(k) - 1, last = matrix.rows(k + 1) - 1;
        std::copy(matrix.values.data() + first, matrix.values.data() + last, s.oldvalues.data() + first);
        s.oldrhs(k) = matrix.rhs(k);
    });
}

void restoresystem(model_t& model, const callvalues_t& call, const savedstate_t& s) {
    matrix_t& matrix = *call.systemmatrix;
    forheldrows(model, call, s, [&](int k) {
        const int first = matrix.rows(k) - 1, last = matrix.rows(k + 1) - 1;
        std::copy(s.oldvalues.data() + first, s.oldvalues.data() + last, matrix.values.data() + first);
        matrix.rhs(k) = s.oldrhs(k);
    });
}

// r = A h - b of the unconstrained system, row by row in storage order as
// the host's product sums it.
void residualwithheldrows(const callvalues_t& call, savedstate_t& s) {
    const matrix_t& matrix = *call.systemmatrix;
    const vec<double>& h = call.surface->values;
    const int n = matrix.numberofrows;
    if (h.size() < n || s.stiffvector.size() < n || s.heldrows.size() < n) {
        // Sizes that do not fit: the host's product says so.
        crs_matrixvectormultiply(matrix, h, s.stiffvector);
        return;
    }
    const int* rows = matrix.rows.data();
    const int* cols = matrix.cols.data();
    const double* x = h.data() - 1;  // columns are 1-based
    for (int i = 0; i < n; ++i) {
        const double* a = s.heldrows(i + 1) ? s.oldvalues.data() : matrix.values.data();
        double sum = 0.0;
        const int end = rows[i + 1] - 1;
        for (int j = rows[i] - 1; j < end; ++j) sum += a[j] * x[cols[j]];
        s.stiffvector(i + 1) = sum;
    }
    const int last = std::min(matrix.rhs.size(), s.residualvector.size());
    for (int k = 1; k <= last; ++k)
        s.residualvector(k) = s.stiffvector(k) - (k <= n && s.heldrows(k) ? s.oldrhs(k) : matrix.rhs(k));
}

void reporttimes(const callvalues_t& call, double at, double totat, double st, double totst) {
    writemessage({"Assembly: (s)", fmtf(at, 8, 2), fmtf(totat, 8, 2)});
    info(call.solvername, message, 4);
    writemessage({" Solve:    (s)", fmtf(st, 8, 2), fmtf(totst, 8, 2)});
    info(call.solvername, message, 4);
}

// The first zero (0 or -0) of the values.
double firstzero(const std::vector<double>& values) {
    for (double h : values)
        if (h == 0.0) return h;
    return 0.0;
}

// The largest and smallest value as the running comparisons from -DBL_MAX
// and DBL_MAX give them, max = max < h ? h : max and min = h < min ? h : min
// (a NaN is never taken), in four interleaved runs that the processor
// overlaps. Values that compare equal are the same number, except 0 and -0,
// of which the running comparison keeps the first: a zero extreme is looked
// up again.
std::pair<double, double> extremesof(const std::vector<double>& values) {
    double maxlane[4] = {-DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX}, minlane[4] = {DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX};
    const std::size_t n = values.size();
    const double* h = values.data();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (std::size_t l = 0; l < 4; ++l) {
            maxlane[l] = std::max(maxlane[l], h[i + l]);
            minlane[l] = std::min(minlane[l], h[i + l]);
        }
    double maxvalue = -DBL_MAX, minvalue = DBL_MAX;
    for (std::size_t l = 0; l < 4; ++l) {
        maxvalue = std::max(maxvalue, maxlane[l]);
        minvalue = std::min(minvalue, minlane[l]);
    }
    for (; i < n; ++i) {
        maxvalue = std::max(maxvalue, h[i]);
        minvalue = std::min(minvalue, h[i]);
    }
    if (maxvalue == 0.0) maxvalue = firstzero(values);
    if (minvalue == 0.0) minvalue = firstzero(values);
    return {maxvalue, minvalue};
}

// The extremes of the whole surface: in a partitioned run the largest and
// smallest over every partition's values.
void reportextremes(const callvalues_t& call) {
    auto [maxvalue, minvalue] = extremesof(call.surface->values.d);
    if (parenv.pes > 1) {
        maxvalue = parallelreduction(maxvalue, reduction_t::max);
        minvalue = parallelreduction(minvalue, reduction_t::min);
    }
    writemessage({"Max/min values surface:", fmte(maxvalue, 13, 6), "/", fmte(minvalue, 13, 6)});
    info(call.solvername, message, 4);
}

// The counts of the whole surface. In a partitioned run each partition
// counts the nodes of the rows it owns, so that a node on a partition
// boundary counts once (its flags agree on every partition holding it: they
// follow from the same solved surface and the same summed residual), and the
// partitions' counts are added.
void reportcounts(model_t& model, const callvalues_t& call, const savedstate_t& s) {
    const vec<int>& perm = call.surface->perm;
    const int nodes = std::min(model.numberofnodes, perm.size());
    const bool partitioned = parenv.pes > 1;
    auto counted = [&](int i) {
        if (!partitioned) return true;
        return i <= perm.size() && perm(i) > 0 && parallelownsrow(*call.systemmatrix, perm(i));
    };
    int surfacenodes = 0;
    int lower = 0, upper = 0;
    if (partitioned) {
        for (int i = 1; i <= nodes; ++i)
            if (perm(i) > 0 && counted(i)) ++surfacenodes;
        for (int i = 1; i <= s.activenode.size(1); ++i) {
            if (!counted(i)) continue;
            if (s.activenode(i, 1)) ++lower;
            if (s.activenode(i, 2)) ++upper;
        }
    } else {
        // Counts without a test per node, in passes the compiler vectorises.
        const int* p = perm.data();
        for (int i = 0; i < nodes; ++i) surfacenodes += p[i] > 0;
        const int m = s.activenode.size(1);
        const char* held = s.activenode.data();
        for (int i = 0; i < m; ++i) lower += held[i] != 0;
        for (int i = 0; i < m; ++i) upper += held[m + i] != 0;
    }
    if (partitioned) {
        surfacenodes = static_cast<int>(parallelreduction(surfacenodes));
        lower = static_cast<int>(parallelreduction(lower));
        upper = static_cast<int>(parallelreduction(upper));
    }
    writemessage({"Number of surface nodes: ", fmti(surfacenodes, 10)});
    info(call.solvername, message, 1);
    writemessage({"Number of constrained points (lower limit):", fmti(lower, 10)});
    info(call.solvername, message, 1);
    writemessage({"Number of constrained points (upper limit):", fmti(upper, 10)});
    info(call.solvername, message, 1);
}

}  // namespace

void nonlinearloop(model_t& model, solver_t& solver, callvalues_t& call, savedstate_t& s) {
    variable_t& surface = *call.surface;
    double totat = 0.0, totst = 0.0;
    // After each solve the held rows are put back, so the global system is
    // again the unconstrained one as assembled; when nothing it is made of
    // changes during the call, the later iterations start from it instead of
    // assembling it anew.
    bool keepassembly = false;
    const bool inplace = parenv.pes <= 1;
    struct putback {
        const callvalues_t& call;
        savedstate_t& s;
        bool active;
        ~putback() {
            if (active) putbackheldrows(call, s);
        }
    } atend{call, s, inplace};
    for (int iter = 1; iter <= call.nonlineariter; ++iter) {
        writemessage({"Non-linear Iteration ", fmti(iter, 4), " out of max. ", fmti(call.nonlineariter, 4)});
        info(call.solvername, message, 4);

        double at = cputime();
        info(call.solvername, "start assembly", 4);
        if (!keepassembly) {
            inflowedges_t edges;
            const bool checkinflow = !s.inflowchecked;
            assemblesystem(solver, call, s, checkinflow ? &edges : nullptr);
            if (checkinflow) {
                warnunsetinflow(model, solver, call, edges, s);
                s.inflowchecked = true;
            }
            ensuresystemcopies(*call.systemmatrix, call, s);
            s.heldrows.fill(0);
            keepassembly = systemfixedduringcall(model, solver, call);
        }
        if (inplace) {
            holdrowsinplace(model, call, s);
        } else {
            keepsystem(model, call, s);
            if (s.applydirichlet) imposeactiveset(model, call, s);
        }
        info(call.solvername, "Assembly done", 4);
        at = cputime() - at;
        double st = cputime();

        const double prevnorm = surface.norm;
        // Past an assembly kept for the call, the hold just made is all
        // that changed the system since the last solve.
        const double norm = inplace && keepassembly && iter > 1 ? defaultsolvechangedrows(&solver, s.changedrows)
                                                                : defaultsolve(&solver);
        const double relativechange =
            prevnorm + norm != 0.0 ? 2.0 * std::abs(prevnorm - norm) / (prevnorm + norm) : 0.0;
        writemessage({"Result Norm   : ", fmtg(norm)});
        info(call.solvername, message, 4);
        writemessage({"Relative Change : ", fmtg(relativechange)});
        info(call.solvername, message, 4);

        // Held in place, the residual is formed by the update at the rows
        // it reads, when the sizes let a row be formed on its own.
        bool residualbyrow = false;
        if (inplace) {
            residualbyrow = s.applydirichlet && heldsystem_t::fits(call, s);
            if (!residualbyrow) residualwithheldrows(call, s);
        } else {
            restoresystem(model, call, s);
            computeresidual(call, s);
        }
        // Each update writes the exported residual at every node, so only
        // the last one of the call is seen, unless an assembly reads it in
        // between: with the system kept, the residual is exported once the
        // call is known to end here.
        const bool exportlater = residualbyrow && keepassembly;
        bool setchanged =
            s.applydirichlet && updateactiveset(model, iter, call, s, residualbyrow, !exportlater);
        // Every partition ends the call at the same iteration: the solve is
        // collective, so a change of the active set anywhere goes on everywhere.
        if (parenv.pes > 1) setchanged = parallelreduction(setchanged ? 1.0 : 0.0, reduction_t::max) > 0.0;
        const bool settled = relativechange < call.nonlineartol && !setchanged;
        if (exportlater && s.applydirichlet && (settled || iter == call.nonlineariter))
            exportresidual(model, iter, call, s);
        if (call.needoldvalues) limitandrelax(model, call, s);
        checksurfacerange(model, call);

        st = cputime() - st;
        totat += at;
        totst += st;
        reporttimes(call, at, totat, st, totst);
        reportextremes(call);
        if (s.applydirichlet) reportcounts(model, call, s);

        // A node that joined or left the active set in this pass was solved
        // on the wrong side of its bound: the next solve must hold or free
        // it before the iteration can be said to have settled.
        if (settled) {
            writemessage({"Converged after", fmti(iter, 10), " iterations"});
            info(call.solvername, message, 1);
            return;
        }
    }
}

}  // namespace skarvel
