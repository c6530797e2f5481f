// What the linear solve keeps about a global system's direct factorisations,
// for tests and benchmarks: how often the pattern was analysed and the
// entries factorised since the pattern was made.
#pragma once

#include "records.h"

namespace quarn {

struct factorisationcounts_t {
    int symbolic = 0;  // orderings and symbolic analyses (one per pattern and method)
    int numeric = 0;   // numeric LU factorisations
};

// The counts of the matrix's current pattern (zero before its first direct solve).
factorisationcounts_t factorisationcounts(matrix_t& matrix);

}  // namespace quarn
