// Module parallelutils: the exchanges of a partitioned run, behind one
// interface. This host runs one partition; a partitioned host replaces these.
#pragma once

#include "arrays.h"
#include "records.h"

namespace quarn {

// Prepares the partitioned product and sum (one partition: nothing to do).
void parallelinitsolve(matrix_t& matrix, vec<double>& x, vec<double>& b, vec<double>& r);
// y = matrix * x over the rows this partition owns.
void parallelmatrixvector(matrix_t& matrix, vec<double>& x, vec<double>& y, bool update = true);
// Sums the entries of nodes shared between partitions (one partition: none).
void parallelsumvector(matrix_t& matrix, vec<double>& v);

}  // namespace quarn
