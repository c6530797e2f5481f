// The exchanges of a partitioned run behind the partitioned residual of a
// solver: each partition multiplies with the rows of its own elements, and
// the entries of rows shared with other partitions are then summed, giving
// every partition the whole system's residual at its positions. On one
// partition (or a system without a row distribution) nothing is shared.
#include "parallelutils.h"

#include "communication.h"
#include "crsmatrix.h"
#include "rowdistribution.h"

namespace quarn {

void parallelinitsolve(matrix_t& /*matrix*/, vec<double>& /*x*/, vec<double>& /*b*/, vec<double>& /*r*/) {
    // The row distribution is made with the matrix pattern; nothing to prepare.
}

void parallelmatrixvector(matrix_t& matrix, vec<double>& x, vec<double>& y, bool /*update*/) {
    crs_matrixvectormultiply(matrix, x, y);
}

void parallelsumvector(matrix_t& matrix, vec<double>& v) {
    if (matrix.distribution) sumsharedrows(*matrix.distribution, v);
}

double parallelreduction(double value, reduction_t op) {
    switch (op) {
        case reduction_t::min: return minoverpartitions(value);
        case reduction_t::max: return maxoverpartitions(value);
        case reduction_t::sum: break;
    }
    return sumoverpartitions(value);
}

bool parallelownsrow(const matrix_t& matrix, int row) {
    if (!matrix.distribution) return true;
    const std::vector<char>& owned = matrix.distribution->owned;
    return row >= 1 && static_cast<std::size_t>(row) <= owned.size() && owned[static_cast<std::size_t>(row - 1)] != 0;
}

}  // namespace quarn
