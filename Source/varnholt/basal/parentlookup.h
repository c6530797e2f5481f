// From a node of a boundary element at the bed to the bulk element on the ice
// side (its parent), the node's place in both elements and the parent's
// material section. The basal melting velocity and the basal slip coefficient
// share this lookup; they differ in the order of the steps, in the partition
// and node tests, and in when the parent becomes the current element.
#pragma once

#include <string_view>

#include "records.h"
#include "text.h"
#include "valuelist.h"

namespace varnholt {

enum class lookupform {
    // Basal melting velocity: partition and node tests may give a result of
    // 0 for the node; the parent is made current later by the caller.
    melting,
    // Basal slip: the parent is made current right after it is chosen and
    // stays current when the lookup returns.
    slip,
};

struct boundarylookup_t {
    quarn::element_t* boundaryelement = nullptr;
    int nboundary = 0;
    int boundaryelementnode = 0;
    int other_body_id = 0;
    quarn::element_t* parentelement = nullptr;
    int nparent = 0;
    int parentelementnode = 0;
    int body_id = 0;
    int material_id = 0;
    quarn::valuelist_t* parentmaterial = nullptr;
    quarn::text_t tempname;
};

// Node count of an element, from its type (0 without a type).
int typenodecount(const quarn::element_t& element);

// 1-based position of the mesh node among the element's first n nodes, the
// first match counting; 0 when the node is not among them.
int nodeinelement(const quarn::element_t& element, int n, int node);

// Performs the lookup for `node` on model_t::currentelement. Returns false
// when the melting form gives the result 0 for this node (boundary element of
// another partition, node not in the boundary element); every failure that
// leaves the function without data ends the run through fatal with `caller`.
bool lookupboundaryparent(quarn::model_t& model, int node, lookupform form, std::string_view caller,
                          boundarylookup_t& lookup);

}  // namespace varnholt
