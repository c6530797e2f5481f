// Position of a node in a field variable, read through its permutation.
#pragma once

#include "arrays.h"

namespace varnholt {

// perm(node), or 0 when the node has no value in the field (also when the
// permutation does not reach that node number). Callers skip the node on 0
// instead of reading or writing through position 0.
inline int nodeposition(const quarn::vec<int>& perm, int node) {
    if (node < 1 || node > perm.size()) return 0;
    return perm(node);
}

}  // namespace varnholt
