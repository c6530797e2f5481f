// The upper limit of the temperature, T <= T_pm (NAME " Upper Limit", the
// pressure melting point), held by an active set as the free-surface solver
// holds its bounds:
// - a held node is a Dirichlet row at its limit in the solve;
// - the residual r = A T - b of the unconstrained system is the heat that
//   the limit takes out at the node (W, or W per metre of width in a
//   vertical section; negative where the ice would warm above its melting
//   point: the energy that melts ice there). It is exported as
//   NAME " Residual" at the held nodes, 0 elsewhere;
// - a free node whose solution reaches its limit (T - T_pm >= 0) is held;
// - from the second iteration of a call on, a node that was held in the
//   solve just done and whose residual is above the linear tolerance (the
//   limit would have to heat it) is released; a node that reaches its limit
//   in this pass stays held for the next solve (its residual, free, says
//   nothing about the limit);
// - the iteration has not settled while the active set changes.
// The active set carries over from call to call; a changed mesh clears it.
// In a partitioned run a node shared by several partitions takes its
// owner's state, so that it is held or released alike on every partition,
// and the counts are of the whole mesh, each node counted by its owner.
#include <algorithm>
#include <map>

#include "communication.h"
#include "crsmatrix.h"
#include "parallelutils.h"
#include "rowdistribution.h"
#include "solverutils.h"
#include "spariterglobals.h"
#include "temperaturesolver.h"

namespace quarn::solvers::thermal {

namespace {

template <class F>
void forheldrows(const callsettings_t& call, const limitstate_t& s, F&& row) {
    const vec<int>& perm = call.temperature->perm;
    const int nodes = std::min(perm.size(), s.held.size());
    for (int i = 1; i <= nodes; ++i)
        if (s.held(i) && perm(i) > 0) row(i, perm(i));
}

}  // namespace

limitstate_t& limitstateof(const solver_t& solver, const mesh_t& mesh, int rows) {
    static std::map<const solver_t*, limitstate_t> states;
    limitstate_t& s = states[&solver];
    if (s.mesh != &mesh || s.nodes != mesh.numberofnodes || mesh.changed || s.residual.size() != rows) {
        s.mesh = &mesh;
        s.nodes = mesh.numberofnodes;
        s.upper.allocate(s.nodes, 0.0);
        s.haslimit.allocate(s.nodes, 0);
        s.held.allocate(s.nodes, 0);
        s.keptrhs.allocate(rows, 0.0);
        s.product.allocate(rows, 0.0);
        s.residual.allocate(rows, 0.0);
        s.keptvalues.deallocate();
    }
    return s;
}

void sharelimitrows(const callsettings_t& call, const matrix_t& matrix, limitstate_t& s) {
    s.distribution = matrix.distribution.get();
    s.owned.deallocate();
    if (s.distribution == nullptr) return;
    // Each node counted by the partition owning its row.
    const vec<int>& perm = call.temperature->perm;
    s.owned.allocate(s.nodes, 0);
    for (int i = 1; i <= std::min(perm.size(), s.nodes); ++i) {
        const int l = perm(i);
        if (l > 0 && static_cast<std::size_t>(l) <= s.distribution->owned.size())
            s.owned(i) = s.distribution->owned[static_cast<std::size_t>(l - 1)];
    }
}

namespace {

// Gives every partition holding a node the held state its owner decided:
// the owner's 1 or 0 summed with the others' zeros over the shared rows.
void agreeonheld(const callsettings_t& call, limitstate_t& s) {
    const rowdistribution_t& d = *s.distribution;
    const vec<int>& perm = call.temperature->perm;
    const int nodes = std::min(perm.size(), s.held.size());
    std::vector<double> held(static_cast<std::size_t>(d.rows), 0.0);
    for (int i = 1; i <= nodes; ++i) {
        const int l = perm(i);
        if (l > 0 && l <= d.rows && s.owned(i)) held[static_cast<std::size_t>(l - 1)] = s.held(i);
    }
    sumlisted(d.neighbours, d.sharedrows, held.data(), held.size());
    for (int i = 1; i <= nodes; ++i) {
        const int l = perm(i);
        if (l > 0 && l <= d.rows) s.held(i) = held[static_cast<std::size_t>(l - 1)] != 0.0 ? 1 : 0;
    }
}

}  // namespace

void keepheldrows(const callsettings_t& call, const matrix_t& matrix, limitstate_t& s) {
    if (s.keptvalues.size() != matrix.values.size()) s.keptvalues.allocate(matrix.values.size(), 0.0);
    forheldrows(call, s, [&](int, int k) {
        const int first = matrix.rows(k) - 1, last = matrix.rows(k + 1) - 1;
        std::copy(matrix.values.data() + first, matrix.values.data() + last, s.keptvalues.data() + first);
        s.keptrhs(k) = matrix.rhs(k);
    });
}

void imposeheldrows(const callsettings_t& call, matrix_t& matrix, limitstate_t& s) {
    // A node whose material no longer gives a limit has none to be held at.
    for (int i = 1; i <= s.held.size(); ++i)
        if (!s.haslimit(i)) s.held(i) = 0;
    forheldrows(call, s, [&](int i, int k) {
        zerorow(matrix, k);
        setmatrixelement(matrix, k, k, 1.0);
        matrix.rhs(k) = s.upper(i);
    });
}

void restoreheldrows(const callsettings_t& call, matrix_t& matrix, const limitstate_t& s) {
    forheldrows(call, s, [&](int, int k) {
        const int first = matrix.rows(k) - 1, last = matrix.rows(k + 1) - 1;
        std::copy(s.keptvalues.data() + first, s.keptvalues.data() + last, matrix.values.data() + first);
        matrix.rhs(k) = s.keptrhs(k);
    });
}

// r = A T - b; in a partitioned run the entries of shared nodes are summed.
void computeresidual(const callsettings_t& call, matrix_t& matrix, limitstate_t& s) {
    vec<double>& t = call.temperature->values;
    vec<double>& b = matrix.rhs;
    const int rows = std::min(b.size(), s.residual.size());
    if (parenv.pes <= 1) {
        crs_matrixvectormultiply(matrix, t, s.product);
        for (int k = 1; k <= rows; ++k) s.residual(k) = s.product(k) - b(k);
        return;
    }
    parallelinitsolve(matrix, t, b, s.residual);
    parallelmatrixvector(matrix, t, s.product, true);
    for (int k = 1; k <= rows; ++k) s.residual(k) = s.product(k) - b(k);
    parallelsumvector(matrix, s.residual);
}

int updateactiveset(int iter, const callsettings_t& call, limitstate_t& s) {
    const variable_t& temperature = *call.temperature;
    variable_t* residual = call.residual;
    const int nodes = std::min(temperature.perm.size(), s.held.size());
    const bool partitioned = s.distribution != nullptr;
    vec<char> before;
    if (partitioned) before = s.held;
    int changed = 0;
    for (int i = 1; i <= nodes; ++i) {
        const int l = temperature.perm(i);
        if (l <= 0) continue;
        const char was = partitioned ? before(i) : s.held(i);
        const double r = s.residual(l);
        if (s.haslimit(i) && temperature.values(l) - s.upper(i) >= 0.0) s.held(i) = 1;
        if (iter > 1 && was && s.haslimit(i) && r > call.lineartol) s.held(i) = 0;
        if (partitioned) continue;
        if (s.held(i) != was) ++changed;
        const int rp = residual != nullptr && i <= residual->perm.size() ? residual->perm(i) : 0;
        if (rp > 0) residual->values(rp) = s.held(i) ? r : 0.0;
    }
    if (!partitioned) return changed;

    agreeonheld(call, s);
    for (int i = 1; i <= nodes; ++i) {
        const int l = temperature.perm(i);
        if (l <= 0) continue;
        if (s.held(i) != before(i) && s.owned(i)) ++changed;
        const int rp = residual != nullptr && i <= residual->perm.size() ? residual->perm(i) : 0;
        if (rp > 0) residual->values(rp) = s.held(i) ? s.residual(l) : 0.0;
    }
    return static_cast<int>(sumoverpartitions(static_cast<long long>(changed)));
}

int heldcount(const limitstate_t& s) {
    int count = 0;
    if (s.distribution == nullptr) {
        for (int i = 1; i <= s.held.size(); ++i) count += s.held(i) ? 1 : 0;
        return count;
    }
    for (int i = 1; i <= s.held.size(); ++i) count += s.held(i) && s.owned(i) ? 1 : 0;
    return static_cast<int>(sumoverpartitions(static_cast<long long>(count)));
}

}  // namespace quarn::solvers::thermal
