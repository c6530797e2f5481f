// Elements as VTK cells, shared by the ASCII and the binary VTU writers.
#pragma once

#include <cstdint>

#include "records.h"

namespace quarn::command {

// VTK cell type of an element: VTK_VERTEX 1, LINE 3, TRIANGLE 5, QUAD 9,
// TETRA 10, HEXAHEDRON 12, WEDGE 13 (a fatal message for any other family).
std::uint8_t vtkcelltype(const element_t& e);

// The host node (1-based index into the mesh) at VTK's local position i
// (1-based) of the element: the host orders a prism's bottom triangle
// counter-clockwise seen from the top triangle, VTK the other way round.
int vtknode(const element_t& e, int i);

}  // namespace quarn::command
