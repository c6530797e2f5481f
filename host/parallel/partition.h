// Partitioning the mesh of a partitioned run.
//
// Every process builds the whole mesh from the model description and
// partitions it the same way: METIS splits the dual graph of the bulk
// elements (elements adjacent when they share a face: an edge in 2D, a node
// on a line mesh), each element weighing one. Each process then keeps its
// piece (meshpartition_t): its own bulk elements, one layer of halo elements
// around them, the boundary elements on either, and every node of those. A
// node is owned by the lowest partition whose own elements hold it. Because
// every process sees the whole mesh, all sharing and exchange lists follow
// without communication.
#pragma once

#include <vector>

#include "records.h"

namespace quarn {

// The partition (0 .. pes-1) of each bulk element of the whole mesh. The
// same mesh and count give the same partitions in every process. Ends the
// run when the mesh has fewer bulk elements than partitions or a partition
// would be empty.
std::vector<int> partitionbulkelements(const mesh_t& whole, int pes);

// The piece of partition `me` of the whole mesh, with its partition facts;
// `part` is the partition of each bulk element.
mesh_t extractpartition(const mesh_t& whole, const std::vector<int>& part, int pes, int me);

}  // namespace quarn
