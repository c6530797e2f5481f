// Nodal gradients over the horizontal plane, for surface fields.
#pragma once

#include <vector>

#include "arrays.h"
#include "records.h"

namespace quarn::solvers {

// Gradient of the nodal field f (by mesh node number) over the horizontal
// plane, at the nodes of the given elements, by a lumped L2 projection:
//
//   g_i = sum_e  int_e N_i grad f_h dA  /  sum_e int_e N_i dA,
//
// f_h the elements' interpolant of the nodal values. The elements are
// flattened first: a line element keeps its x coordinates (a flowline, or
// the top edge of a vertical section), a face its x and y (a plan-view
// surface, or the top face of a box), so that grad is d/dx, or (d/dx, d/dy),
// whatever the elements' elevation. On linear elements this averages the
// slopes of the elements around a node, weighted by their size; it is exact
// for a planar field. gx, gy get one entry per mesh node (0 at nodes of no
// element); weight (if given) the denominator, 0 at such nodes.
void horizontalgradient(mesh_t& mesh, const std::vector<element_t*>& elements, bool planview,
                        const vec<double>& f, vec<double>& gx, vec<double>& gy, vec<double>* weight = nullptr);

// Divergence of the nodal vector field (qx, qy) over the horizontal plane, in
// the weak form with no flux across the boundary of the elements' domain:
//
//   d_i = - sum_e int_e grad N_i . q_h dA  /  sum_e int_e N_i dA.
//
// Inside the domain this is the lumped projection of div q_h; at the
// domain's boundary it counts the flux through it as zero, and the sum of
// d_i int N_i over the domain vanishes: the field q moves mass around but
// neither creates nor loses any. Same flattening as horizontalgradient.
void horizontaldivergence(mesh_t& mesh, const std::vector<element_t*>& elements, bool planview,
                          const vec<double>& qx, const vec<double>& qy, vec<double>& div);

}  // namespace quarn::solvers
