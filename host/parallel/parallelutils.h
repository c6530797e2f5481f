// Module parallelutils: the exchanges of a partitioned run, behind one
// interface (parallelutils.cpp).
#pragma once

#include "arrays.h"
#include "records.h"

namespace quarn {

// Prepares the partitioned product and sum.
void parallelinitsolve(matrix_t& matrix, vec<double>& x, vec<double>& b, vec<double>& r);
// y = matrix * x with this partition's rows (the contributions of its own
// elements); shared rows hold the partition's part of the sum.
void parallelmatrixvector(matrix_t& matrix, vec<double>& x, vec<double>& y, bool update = true);
// Sums the entries of rows shared between partitions, so that every
// partition holds the whole sum (one partition: nothing is shared).
void parallelsumvector(matrix_t& matrix, vec<double>& v);

}  // namespace quarn
