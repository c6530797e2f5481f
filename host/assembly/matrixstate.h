// What the host keeps with a global system between assemblies and solves
// (matrix_t::solverdata): where each element's entries go in the compressed
// rows, and the linear solver's copy of the pattern, preconditioner and
// factorisation. It belongs to one pattern: crs_createpattern drops it, and a
// matrix whose row or column arrays were replaced gets a new one.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "records.h"

namespace quarn {

struct matrixstate_t {
    // The pattern this state was made for.
    int n = 0;
    int nnz = 0;
    const int* rowsource = nullptr;
    const int* colsource = nullptr;

    // Element systems: for the element at index e of `elements`, block
    // elementblock[e] of `positions` (none: -1) holds the rows (0-based, -1
    // for unknowns without a position) of its m local unknowns, then the
    // m x m entry positions in values (0-based, column-major as the element
    // matrix, -1 where row or column has no position).
    const element_t* elements = nullptr;
    std::size_t numberofelements = 0;
    std::vector<std::ptrdiff_t> elementblock;
    std::vector<int> positions;

    // Linear solver state, owned by the linear solve.
    std::shared_ptr<void> linearsolver;
};

// The state of the matrix's current pattern, made when there is none.
matrixstate_t& matrixstate(matrix_t& matrix);

}  // namespace quarn
