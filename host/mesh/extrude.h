// Three-dimensional meshes of an ice body extruded from a plan-view mesh.
//
// Every node of the plan-view mesh (quadrilaterals and/or triangles in the
// x-y plane, generated or read from Gmsh) becomes a vertical column of
// layers + 1 nodes running from the bed b(x, y) to the surface s(x, y), the
// layers of equal thickness (s - b)/layers. Quadrilaterals become
// hexahedra, triangles prisms (wedges), one per layer.
//
// Numbering: the node of plan node i in level l (0 at the bed, layers at the
// surface) is l * (plan nodes) + i, so node i (i <= plan nodes) is the bed
// node of column i and the nodes of one column share x and y exactly, as the
// column solvers (depth, mesh update) expect. Bulk elements are ordered
// layer by layer from the bed up and keep the body of their plan element.
//
// Boundaries: 1 the bed (the plan elements at level 0), 2 the surface (at
// level `layers`), and plan-view boundary b (a line element with boundary
// number b) becomes the vertical side boundary b + 2, one quadrilateral per
// layer and plan edge.
#pragma once

#include <functional>

#include "records.h"

namespace quarn {

mesh_t extrudemesh(mesh_t& planview, int layers, const std::function<double(double x, double y)>& bed,
                   const std::function<double(double x, double y)>& surface);

}  // namespace quarn
