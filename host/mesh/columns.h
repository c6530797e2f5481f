// The vertical columns of a structured ice mesh: nodes that share their
// horizontal position (x in a vertical section, x and y in 3D), each column
// ordered from the bed up. Generated sections and boxes and extruded meshes
// have their nodes in such columns.
//
// In a partitioned run a column may cross partition boundaries: each
// partition finds the columns of its own nodes, rounded to the whole mesh's
// extent so that a column has the same key on every partition, and the
// functions below give each partition what the whole column has.
#pragma once

#include <utility>
#include <vector>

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
    // The rounded horizontal position of each column (index c - 1), the
    // same for one column on every partition.
    std::vector<std::pair<long long, long long>> key;
};

// Groups the mesh's nodes by horizontal position (to round-off relative to
// the mesh's horizontal extent) and orders each column by the vertical
// coordinate (y when dim is 2, z when 3).
// Collective in a partitioned run.
meshcolumns_t findmeshcolumns(const mesh_t& mesh, int dim);

// The lowest and highest elevation of each column (1 .. numberofcolumns)
// over every partition; on one partition those of its own nodes.
// Collective.
void wholecolumnends(const meshcolumns_t& c, const vec<double>& vertical, vec<double>& bottom, vec<double>& top);

// Gives every partition holding a part of a column the value of the lowest
// partition that has one for it (has(c) != 0, value(c)): afterwards
// found(c) says whether any had, and value(c) is that value. Collective.
void valuefromcolumnholder(const meshcolumns_t& c, const vec<char>& has, vec<double>& value, vec<char>& found);

}  // namespace quarn
