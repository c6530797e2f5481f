// One row of the residual r = A h - b of the unconstrained system while the
// held rows stand in the system in place: a held row takes its entries and
// its right-hand side from the kept copy. The active-set update reads the
// residual only at nodes held before or after it, so only their rows are
// formed, each summed in storage order as the host's product sums it.
#include "skarvelstate.h"

namespace skarvel {

using namespace quarn;

bool rowresidualsfit(const callvalues_t& call, const savedstate_t& s) {
    const matrix_t& matrix = *call.systemmatrix;
    const int n = matrix.numberofrows;
    return call.surface->values.size() >= n && s.heldrows.size() >= n && matrix.rhs.size() >= n &&
           s.oldrhs.size() >= n && s.oldvalues.size() >= matrix.values.size();
}

double heldsystemresidual(const callvalues_t& call, const savedstate_t& s, int k) {
    const matrix_t& matrix = *call.systemmatrix;
    const bool held = s.heldrows(k) != 0;
    const double* a = held ? s.oldvalues.data() : matrix.values.data();
    const int* cols = matrix.cols.data();
    const double* x = call.surface->values.data() - 1;  // columns are 1-based
    double sum = 0.0;
    const int end = matrix.rows(k + 1) - 1;
    for (int j = matrix.rows(k) - 1; j < end; ++j) sum += a[j] * x[cols[j]];
    return sum - (held ? s.oldrhs(k) : matrix.rhs(k));
}

}  // namespace skarvel
