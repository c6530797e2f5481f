// One row of the residual r = A h - b of the unconstrained system while the
// held rows stand in the system in place: a held row takes its entries and
// its right-hand side from the kept copy. The active-set update reads the
// residual only at nodes held before or after it, so only their rows are
// formed, each summed in storage order as the host's product sums it.
#pragma once

#include "skarvelstate.h"

namespace skarvel {

// The arrays a row of the residual is formed from, 0-based.
struct heldsystem_t {
    const int* rows;
    const int* cols;
    const double* values;
    const double* rhs;
    const double* keptvalues;
    const double* keptrhs;
    const char* held;
    const double* x;  // the surface, x[c - 1] at column c
    int n;            // rows

    // Whether the surface, the held-row flags and the kept copies fit the
    // system, so that a row can be formed on its own.
    static bool fits(const callvalues_t& call, const savedstate_t& s) {
        const quarn::matrix_t& matrix = *call.systemmatrix;
        const int n = matrix.numberofrows;
        return call.surface->values.size() >= n && s.heldrows.size() >= n && matrix.rhs.size() >= n &&
               s.oldrhs.size() >= n && s.oldvalues.size() >= matrix.values.size() && matrix.rows.size() > n;
    }

    heldsystem_t(const callvalues_t& call, const savedstate_t& s)
        : rows(call.systemmatrix->rows.data()),
          cols(call.systemmatrix->cols.data()),
          values(call.systemmatrix->values.data()),
          rhs(call.systemmatrix->rhs.data()),
          keptvalues(s.oldvalues.data()),
          keptrhs(s.oldrhs.data()),
          held(s.heldrows.data()),
          x(call.surface->values.data()),
          n(call.systemmatrix->numberofrows) {}

    // r_k, k 1-based.
    double residual(int k) const {
        const bool h = held[k - 1] != 0;
        const double* a = h ? keptvalues : values;
        double sum = 0.0;
        const int end = rows[k] - 1;
        for (int j = rows[k - 1] - 1; j < end; ++j) sum += a[j] * x[cols[j] - 1];
        return sum - (h ? keptrhs : rhs)[k - 1];
    }
};

}  // namespace skarvel
