#include "parentelement.h"

namespace varnholt {

quarn::element_t* chooseparentelement(const quarn::element_t& boundaryelement) {
    const quarn::boundaryinfo_t* info = boundaryelement.boundaryinfo.get();
    if (info == nullptr) return nullptr;
    quarn::element_t* left = info->left;
    quarn::element_t* right = info->right;
    const int other_body_id = info->outbody;
    if (other_body_id < 1) return right != nullptr ? right : left;
    if (right == nullptr) {
        // The right neighbour is missing on a boundary with an outer body:
        // the left one is the ice side only when it is not itself of the outer body.
        if (left != nullptr && left->bodyid != other_body_id) return left;
        return nullptr;
    }
    if (right->bodyid == other_body_id) return left;
    return right;
}

}  // namespace varnholt
