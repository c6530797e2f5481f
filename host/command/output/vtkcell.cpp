/*
 * Maps an element's family to VTK's cell type number and hands out its nodes in VTK's order.
 */
#include "vtkcell.h"

#include "messages.h"

namespace quarn::command {

std::uint8_t vtkcelltype(const element_t& e) {
    switch (e.type->family) {
        case family_point: return 1;
        case family_line: return 3;
        case family_triangle: return 5;
        case family_quadrilateral: return 9;
        case family_tetrahedron: return 10;
        case family_prism: return 13;
        case family_hexahedron: return 12;
        default: break;
    }
    fatal("quarn", "No VTK cell type for elements of type " + e.type->name);
}

int vtknode(const element_t& e, int i) {
    // Swaps the second and third corner of both triangles: VTK position 2 reads host node 3,
    // position 5 host node 6.
    static constexpr int prism[6] = {1, 3, 2, 4, 6, 5};
    const bool swap = e.type->family == family_prism && e.type->numberofnodes == 6;
    return e.nodeindexes(swap ? prism[i - 1] : i);
}

}  // namespace quarn::command
