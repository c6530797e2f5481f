// Module crsmatrix.
#pragma once

#include "arrays.h"
#include "records.h"

namespace quarn {

// v(1..rows) = matrix * u(1..rows), locally. v may be longer than the row count.
void crs_matrixvectormultiply(const matrix_t& matrix, const vec<double>& u, vec<double>& v);

// Builds the pattern of a global system of `numberofrows` rows over the
// positions `perm` (dofs unknowns per position): an entry couples every pair
// of unknowns of an element of `elements` (numbers in mesh_t::elements).
// Columns are sorted within each row, the diagonal is always stored, values
// and right-hand side start at zero. Drops the solver data of the old pattern.
void crs_createpattern(matrix_t& matrix, const mesh_t& mesh, const vec<int>& elements, const vec<int>& perm,
                       int dofs, int numberofrows);

// Builds the pattern of the solver's global system over its active elements
// and variable positions when initsolver left it to be made
// (solver_t::patternpending); the defutils assembly steps and the linear
// solve call it, so a solver's first defaultinitialize finds the full system.
void makesystempattern(solver_t& solver);

}  // namespace quarn
