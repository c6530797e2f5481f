// Module crsmatrix.
#pragma once

#include "arrays.h"
#include "records.h"

namespace quarn {

// v(1..rows) = matrix * u(1..rows), locally. v may be longer than the row count.
void crs_matrixvectormultiply(const matrix_t& matrix, const vec<double>& u, vec<double>& v);

}  // namespace quarn
