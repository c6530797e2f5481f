// Bounds on the surface elevation, lower <= h <= upper, held by an active
// set: a held node is a Dirichlet row at its bound in the solve, and is
// released when the residual of the unconstrained system at the node says
// the free surface would move back into the admissible range. Also the
// displacement limit and the relaxation toward the start-of-call surface.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "crsmatrix.h"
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

int nodecount(int nodes, const vec<int>& perm, const savedstate_t& s) {
    return std::min({nodes, perm.size(), s.activenode.size(1)});
}

}  // namespace

// A node held at both bounds is held at its lower one. A node held at a bound
// that the material no longer gives (the keyword removed between calls) is
// free again: there is no value to hold it at.
void imposeactiveset(model_t& model, const callvalues_t& call, savedstate_t& s) {
    matrix_t& matrix = *call.systemmatrix;
    const vec<int>& perm = call.surface->perm;
    const int nodes = nodecount(model.mesh->numberofnodes, perm, s);
    for (int i = 1; i <= s.activenode.size(1); ++i) {
        if (!s.limitedsolution(i, 1)) s.activenode(i, 1) = 0;
        if (!s.limitedsolution(i, 2)) s.activenode(i, 2) = 0;
    }
    for (int i = 1; i <= nodes; ++i) {
        const int k = perm(i);
        if (k <= 0 || !(s.activenode(i, 1) || s.activenode(i, 2))) continue;
        zerorow(matrix, k);
        setmatrixelement(matrix, k, k, 1.0);
        matrix.rhs(k) = s.activenode(i, 1) ? s.lowerlimit(i) : s.upperlimit(i);
    }
}

// r = A h - b of the unconstrained system; in a partitioned run the entries
// of nodes shared between partitions are summed.
void computeresidual(const callvalues_t& call, savedstate_t& s) {
    matrix_t& matrix = *call.systemmatrix;
    vec<double>& h = call.surface->values;
    vec<double>& b = matrix.rhs;
    const int rows = std::min(b.size(), s.residualvector.size());
    if (parenv.pes <= 1) {
        crs_matrixvectormultiply(matrix, h, s.stiffvector);
        for (int k = 1; k <= rows; ++k) s.residualvector(k) = s.stiffvector(k) - b(k);
        return;
    }
    parallelinitsolve(matrix, h, b, s.residualvector);
    parallelmatrixvector(matrix, h, s.stiffvector, true);
    for (int k = 1; k <= rows; ++k) s.residualvector(k) = s.stiffvector(k) - b(k);
    parallelsumvector(matrix, s.residualvector);
}

// On the first iteration of a call nodes can only join the active set; from
// the second on a held node whose residual pulls it back into the admissible
// range is released. Only a node that was held in the solve just done can be
// released: the residual of a node that was free in that solve is about zero
// whatever the bound, so a node that reaches its bound in this pass stays
// held for the next solve. The lower bound's release test, r < tolerance,
// also frees a node whose reaction is within the tolerance of 0, which fits
// either state: such a node, freed, sinks through the bound and is held
// again, in turn until the iterations run out. So a node released from the
// lower bound earlier in the call is released again only when its residual
// is below minus the tolerance. (The upper bound's test, r > tolerance,
// leaves that band alone.) Returns whether the active set changed.
//
// The residual is read only at a node held in the solve just done or held
// after the update (the exported residual is zero elsewhere). With the rows
// held in place it is formed row by row for those nodes alone, and kept in
// the residual vector; otherwise it is read from the residual vector.
// Without exportnow the exported residual is left to exportresidual.
bool updateactiveset(model_t& model, int iter, const callvalues_t& call, savedstate_t& s, bool residualbyrow,
                     bool exportnow) {
    const variable_t& surface = *call.surface;
    variable_t& residual = *call.residual;
    const int nodes = nodecount(model.numberofnodes, surface.perm, s);
    const heldsystem_t system(call, s);
    // Node-wise arrays, 0-based.
    const int* perm = surface.perm.data();
    const double* hv = surface.values.data();
    const auto [lowerheld, upperheld, lowergiven, uppergiven, lower, upper] = boundarraysof(s);
    char* released = s.releasedlower.data();
    const int exported = std::min(nodes, residual.perm.size());
    const int* rperm = residual.perm.data();
    double* rvalues = residual.values.data();
    double* kept = s.residualvector.data();
    const double tolerance = call.lineartol;
    bool changed = false;
    for (int i = 0; i < nodes; ++i) {
        const int l = perm[i];
        if (l <= 0) continue;
        const double h = hv[l - 1];
        const char heldlower = lowerheld[i], heldupper = upperheld[i];
        if (iter == 1) released[i] = 0;
        // A node freed earlier in the call whose free solve left it exactly
        // on its bound has not sunk through it: it is where holding would
        // put it. Holding it again would free it again on the same residual
        // in the next pass (a linear solve whose tolerance is met before it
        // moves a single node leaves it there), so it joins only below it.
        const bool restsonbound = !heldlower && released[i] && h - lower[i] == 0.0;
        if (lowergiven[i] && h - lower[i] <= 0.0 && !restsonbound)
            lowerheld[i] = 1;
        else if (uppergiven[i] && h - upper[i] >= 0.0)
            upperheld[i] = 1;
        const int rp = exportnow && i < exported ? rperm[i] : 0;
        const bool held = heldlower || heldupper;
        if (!held && !lowerheld[i] && !upperheld[i]) {
            if (rp > 0) rvalues[rp - 1] = 0.0;
            continue;
        }
        // With the export left for later, only the release tests read the
        // residual here.
        double r = 0.0;
        if (exportnow || (iter > 1 && held)) {
            r = kept[l - 1];
            if (residualbyrow && l <= system.n) {
                r = system.residual(l);
                kept[l - 1] = r;
            }
        }
        if (iter > 1) {
            const double lowerrelease = released[i] ? -tolerance : tolerance;
            if (heldlower && lowergiven[i] && r < lowerrelease) {
                lowerheld[i] = 0;
                released[i] = 1;
            }
            if (heldupper && uppergiven[i] && r > tolerance) upperheld[i] = 0;
        }
        changed = changed || lowerheld[i] != heldlower || upperheld[i] != heldupper;
        if (rp > 0) rvalues[rp - 1] = (lowerheld[i] || upperheld[i]) ? r : 0.0;
    }
    return changed;
}

// The residual of the unconstrained system at the held nodes, zero at the
// others, after the update of iteration iter left it for later, the rows
// held in place. From the second iteration on, that update formed the
// residual at the nodes held before it and kept it in the residual vector.
void exportresidual(model_t& model, int iter, const callvalues_t& call, savedstate_t& s) {
    const variable_t& surface = *call.surface;
    variable_t& residual = *call.residual;
    const int nodes = std::min(nodecount(model.numberofnodes, surface.perm, s), residual.perm.size());
    const heldsystem_t system(call, s);
    for (int i = 1; i <= nodes; ++i) {
        const int l = surface.perm(i), rp = residual.perm(i);
        if (l <= 0 || rp <= 0) continue;
        if (!s.activenode(i, 1) && !s.activenode(i, 2)) {
            residual.values(rp) = 0.0;
            continue;
        }
        const bool formed = l > system.n || (iter > 1 && system.held[l - 1]);
        residual.values(rp) = formed ? s.residualvector(l) : system.residual(l);
    }
}

// The change of h since the start of the call is scaled by relax; a change
// larger than the allowed displacement shrinks relax for the rest of the call.
void limitandrelax(model_t& model, callvalues_t& call, savedstate_t& s) {
    vec<double>& freesurf = call.surface->values;
    const vec<int>& perm = call.surface->perm;
    const int nodes = std::min(model.numberofnodes, perm.size());
    if (call.limitdisp) {
        double maxdh = -DBL_MAX;
        for (int i = 1; i <= nodes; ++i) {
            const int j = perm(i);
            if (j > 0) maxdh = std::max(maxdh, std::abs(freesurf(j) - s.oldfreesurf(j)));
        }
        // The largest change of the whole surface: every partition relaxes
        // by the same factor, so that a node on a partition boundary moves
        // alike on each.
        if (parenv.pes > 1) maxdh = parallelreduction(maxdh, reduction_t::max);
        if (maxdh > call.maxdisp) call.relax = call.relax * call.maxdisp / maxdh;
        writemessage({"Maximum displacement ", fmte(maxdh, 8, 2)});
        info(call.solvername, message, 4);
    }
    writemessage({"pp Relaxation factor", fmtf(call.relax, 8, 2)});
    info(call.solvername, message, 4);
    for (int i = 1; i <= nodes; ++i) {
        const int j = perm(i);
        if (j > 0) freesurf(j) = (1.0 - call.relax) * s.oldfreesurf(j) + call.relax * freesurf(j);
    }
}

// The bounds as fields beside the surface, for the output: "<h> Lower Limit"
// and "<h> Upper Limit", when such variables exist (a solver section exports
// them). A node without that bound gets NaN (no bound), so that a plot shows
// where the surface is free to move and where the residual holds it.
void exportbounds(model_t& model, const callvalues_t& call, const savedstate_t& s) {
    const char* const suffix[2] = {" Lower Limit", " Upper Limit"};
    for (int b = 0; b < 2; ++b) {
        variable_t* field = variableget(model.mesh->variables, call.variablename + suffix[b]);
        if (field == nullptr || field->dofs != 1) continue;
        const vec<double>& bound = b == 0 ? s.lowerlimit : s.upperlimit;
        const int nodes = std::min({model.mesh->numberofnodes, field->perm.size(), bound.size()});
        for (int i = 1; i <= nodes; ++i) {
            const int p = field->perm(i);
            if (p <= 0) continue;
            field->values(p) = s.limitedsolution(i, b + 1) ? bound(i) : std::nan("");
        }
    }
}

}  // namespace skarvel
