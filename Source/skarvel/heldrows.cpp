// A serial run holds the rows of the active set in place: between two solves
// only the rows of nodes that join or leave the active set are kept and made
// identity rows, or put back, and the residual of the unconstrained system
// takes a held row's entries from its kept copy (rowresidual.h). The system
// solved and the residual are those of keeping the whole system aside and
// imposing the active set, value for value; the kept copy of a row is the
// row as assembled, since nothing else writes the system between assemblies.
// heldrows(k) says whether row k holds its node now, and at which bound (1
// lower, 2 upper: a row held at the same bound as before keeps the
// right-hand side it was given, the bounds being fixed between assemblies);
// an assembly starts with none held, and the call ends with every row put
// back.
//
// Rows are stored one after the other, so consecutive rows that join (or
// leave) together are one stretch of the stored entries: it is kept, cleared
// or put back at once instead of row by row. The stretches are listed for the
// solve that follows (changedrows): with the system kept for the call they
// are all that changed in it since the last solve.
#include <algorithm>

#include "skarvelstate.h"
#include "solverutils.h"

namespace skarvel {

using namespace quarn;

namespace {

// Rows first..last; none while last < first.
struct rowstretch_t {
    int first = 1, last = 0;
};

// The diagonal entry of row k set to 1 (the rest of the row is zero): through
// the pattern's diagonal position where it has one.
void setdiagonal(matrix_t& matrix, int k) {
    if (k <= matrix.diag.size()) {
        const int at = matrix.diag(k);
        if (at >= 1 && at <= matrix.cols.size() && matrix.cols(at) == k) {
            matrix.values(at) = 1.0;
            return;
        }
    }
    setmatrixelement(matrix, k, k, 1.0);
}

// Keeps the entries of the rows and makes them identity rows. A partitioned
// system notes each zeroed row (zerorow); a serial one has nothing to note.
void holdstretch(matrix_t& matrix, savedstate_t& s, const rowstretch_t& r) {
    if (r.last < r.first) return;
    const int a = matrix.rows(r.first) - 1, b = matrix.rows(r.last + 1) - 1;
    double* values = matrix.values.data();
    std::copy(values + a, values + b, s.oldvalues.data() + a);
    if (matrix.distribution) {
        for (int k = r.first; k <= r.last; ++k) zerorow(matrix, k);
    } else {
        std::fill(values + a, values + b, 0.0);
    }
    for (int k = r.first; k <= r.last; ++k) setdiagonal(matrix, k);
}

void putbackstretch(matrix_t& matrix, const savedstate_t& s, const rowstretch_t& r) {
    if (r.last < r.first) return;
    const int a = matrix.rows(r.first) - 1, b = matrix.rows(r.last + 1) - 1;
    std::copy(s.oldvalues.data() + a, s.oldvalues.data() + b, matrix.values.data() + a);
}

// Row k joins the stretch when it follows its last row; otherwise the
// stretch is done with and k starts the next one.
template <class F>
void extend(rowstretch_t& r, int k, F&& done) {
    if (r.last >= r.first && k == r.last + 1) {
        r.last = k;
        return;
    }
    done(r);
    r.first = r.last = k;
}

}  // namespace

void holdrowsinplace(model_t& model, const callvalues_t& call, savedstate_t& s) {
    matrix_t& matrix = *call.systemmatrix;
    const vec<int>& perm = call.surface->perm;
    const int nodes = std::min({model.mesh->numberofnodes, perm.size(), s.activenode.size(1)});
    // Plain arrays, 0-based (a store through a char pointer could otherwise
    // be any of the records' fields, read again after each).
    const int m = s.activenode.size(1);
    const bool apply = s.applydirichlet;
    const int* rowof = perm.data();
    const boundarrays_t b = boundarraysof(s);
    char* heldrows = s.heldrows.data();
    double* rhs = matrix.rhs.data();
    double* keptrhs = s.oldrhs.data();
    // A node held at a bound that the material no longer gives is free again.
    auto bounded = [&](int i) {
        if (!b.lowergiven[i]) b.lowerheld[i] = 0;
        if (!b.uppergiven[i]) b.upperheld[i] = 0;
    };
    rowstretch_t joining, leaving;
    s.changedrows.clear();
    auto note = [&](const rowstretch_t& r) {
        if (r.first <= r.last) s.changedrows.push_back({r.first, r.last});
    };
    auto hold = [&](const rowstretch_t& r) {
        holdstretch(matrix, s, r);
        note(r);
    };
    auto putback = [&](const rowstretch_t& r) {
        putbackstretch(matrix, s, r);
        note(r);
    };
    for (int i = 0; i < nodes; ++i) {
        if (apply) bounded(i);
        const int k = rowof[i];
        if (k <= 0) continue;
        // A node held at both bounds is held at its lower one.
        const char held = !apply ? 0 : b.lowerheld[i] ? 1 : b.upperheld[i] ? 2 : 0;
        const char washeld = heldrows[k - 1];
        if (held == washeld) continue;
        if (!held) {
            extend(leaving, k, putback);
            rhs[k - 1] = keptrhs[k - 1];
            heldrows[k - 1] = 0;
            continue;
        }
        if (!washeld) {
            extend(joining, k, hold);
            keptrhs[k - 1] = rhs[k - 1];
        }
        heldrows[k - 1] = held;
        rhs[k - 1] = held == 1 ? b.lower[i] : b.upper[i];
    }
    hold(joining);
    putback(leaving);
    if (apply)
        for (int i = nodes; i < m; ++i) bounded(i);
}

void putbackheldrows(const callvalues_t& call, savedstate_t& s) {
    matrix_t& matrix = *call.systemmatrix;
    rowstretch_t leaving;
    auto putback = [&](const rowstretch_t& r) { putbackstretch(matrix, s, r); };
    char* heldrows = s.heldrows.data();
    double* rhs = matrix.rhs.data();
    const double* keptrhs = s.oldrhs.data();
    for (int k = 1; k <= s.heldrows.size(); ++k) {
        if (!heldrows[k - 1]) continue;
        extend(leaving, k, putback);
        rhs[k - 1] = keptrhs[k - 1];
        heldrows[k - 1] = 0;
    }
    putback(leaving);
}

}  // namespace skarvel
