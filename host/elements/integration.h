// Module integration: Gauss rules per element family.
#pragma once

#include "records.h"

namespace quarn {

// Integration points of the element. Without count: the element type's
// default rule (exact for the products of its Lagrange basis functions).
// With count: the rule of that many points, or the next larger one the family
// has. Weights sum to the measure of the reference element.
const gaussintegrationpoints_t& gausspoints(const element_t& element, int count = 0);

}  // namespace quarn
