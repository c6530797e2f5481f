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

// A figure of the whole mesh from each partition's part of it: the sum, the
// smallest or the largest value over every partition, the same on every
// partition (one partition: the value itself). Collective: every partition
// calls it at the same point.
enum class reduction_t { sum, min, max };
double parallelreduction(double value, reduction_t op = reduction_t::sum);
// Whether this partition counts row `row` (1-based) of the system in a
// figure of the whole mesh: a row that several partitions hold (a node on a
// partition boundary) is counted once, by the partition owning it, which is
// one whose own elements of this solver hold the node. One partition, or a
// system without a row distribution: every row.
bool parallelownsrow(const matrix_t& matrix, int row);

}  // namespace quarn
