// The bulk element on the ice side of a boundary element (its parent), shared
// by the basal functions and the mass balance solver.
#pragma once

#include "records.h"

namespace varnholt {

// Chooses the parent of a boundary element from its boundaryinfo:
// - no outer body (outbody < 1): the right neighbour, or the left one when
//   there is no right one;
// - an outer body: the right neighbour unless it belongs to the outer body,
//   in which case the left one. When the right neighbour is absent, the left
//   one is taken if it does not belong to the outer body.
// Returns null when no parent results (also for an element without
// boundaryinfo); the caller sends its own fatal message.
quarn::element_t* chooseparentelement(const quarn::element_t& boundaryelement);

}  // namespace varnholt
