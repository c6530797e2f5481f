// The vertical columns of a structured ice mesh: nodes that share their
// horizontal position (x in a vertical section, x and y in 3D), each column
// ordered from the bed up. Generated sections and boxes and extruded meshes
// have their nodes in such columns.
#pragma once

#include "arrays.h"
#include "records.h"

namespace quarn {

struct meshcolumns_t {
    int numberofcolumns = 0;
    // Column c holds nodes(first(c)) .. nodes(first(c + 1) - 1), bed node
    // first, top (surface) node last.
    vec<int> first;
    vec<int> nodes;
    vec<int> column;  // column of each mesh node
};

// Groups the mesh's nodes by horizontal position (to round-off relative to
// the mesh's horizontal extent) and orders each column by the vertical
// coordinate (y when dim is 2, z when 3).
meshcolumns_t findmeshcolumns(const mesh_t& mesh, int dim);

}  // namespace quarn
