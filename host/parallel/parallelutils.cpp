// The exchanges of a partitioned run for a single partition: every row and
// every node belongs to this process, so there is nothing to exchange.
#include "parallelutils.h"

#include "crsmatrix.h"

namespace quarn {

void parallelinitsolve(matrix_t& /*matrix*/, vec<double>& /*x*/, vec<double>& /*b*/, vec<double>& /*r*/) {}

void parallelmatrixvector(matrix_t& matrix, vec<double>& x, vec<double>& y, bool /*update*/) {
    crs_matrixvectormultiply(matrix, x, y);
}

void parallelsumvector(matrix_t& /*matrix*/, vec<double>& /*v*/) {}

}  // namespace quarn
