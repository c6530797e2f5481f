// Position of a node in a field variable, read through its permutation.
#pragma once

#include <string_view>

#include "arrays.h"
#include "messages.h"
#include "records.h"

namespace varnholt {

// perm(node), or 0 when the node has no value in the field (also when the
// permutation does not reach that node number). Callers skip the node on 0
// instead of reading or writing through position 0.
inline int nodeposition(const quarn::vec<int>& perm, int node) {
    if (node < 1 || node > perm.size()) return 0;
    return perm(node);
}

// Position of a node whose value in the field is needed. A node without one
// ends the run naming the node and the field, as the basal functions do:
// taking 0 in its place would give a plausible-looking wrong stress or mass
// balance.
inline int requiredposition(const quarn::variable_t& field, int node, std::string_view caller) {
    const int k = nodeposition(field.perm, node);
    if (k > 0) return k;
    quarn::writemessage({"Node no. ", quarn::fmti(node, 10), " has no value in variable >", field.name.trimmed(), "<"});
    quarn::fatal(caller, quarn::message);
}

}  // namespace varnholt
