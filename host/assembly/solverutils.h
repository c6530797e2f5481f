// Module solverutils: boundary node selection and normals, static
// condensation and direct matrix row edits.
#pragma once

#include <string_view>

#include "arrays.h"
#include "records.h"

namespace quarn {

// Counts in bn the nodes of the boundary elements whose boundary condition
// sets the logical keyword true; allocates reorder over all mesh nodes (1..bn
// at selected nodes in increasing node order, else 0) and normals, tangent1,
// tangent2 as bn x dim (zero). Callers deallocate them before asking again.
void checknormaltangentialboundary(model_t& model, std::string_view keyword, int& bn, vec<int>& reorder,
                                   mat<double>& normals, mat<double>& tangent1, mat<double>& tangent2, int dim);
// Fills normals(j, 1..dim) with the outward unit normal averaged over the
// selected boundary elements at selected node j (each element's unit normal
// at the node, pointing away from its parent bulk element, summed and
// normalised); tangents orthonormal to it.
void averageboundarynormals(model_t& model, std::string_view keyword, int& bn, vec<int>& reorder,
                            mat<double>& normals, mat<double>& tangent1, mat<double>& tangent2, int dim);

// Static condensation: eliminates the degrees of freedom n+1..2n of the
// element system (stiff 2n x 2n leading block of a larger array), leaving the
// condensed n x n system in the leading block of stiff and its loads in force
// and force2. A singular block of the eliminated unknowns ends the run.
void condensate(int n, mat<double>& stiff, vec<double>& force, vec<double>& force2);

// Clears the stored entries of a row (1-based).
void zerorow(matrix_t& matrix, int row);
// Overwrites a stored entry; an entry outside the pattern ends the run.
void setmatrixelement(matrix_t& matrix, int row, int col, double value);

}  // namespace quarn
