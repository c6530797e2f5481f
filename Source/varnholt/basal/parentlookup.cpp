#include "parentlookup.h"

#include <algorithm>

#include "defutils.h"
#include "lists.h"
#include "messages.h"
#include "parentelement.h"
#include "spariterglobals.h"

namespace varnholt {

int typenodecount(const quarn::element_t& element) {
    return element.type != nullptr ? element.type->numberofnodes : 0;
}

int nodeinelement(const quarn::element_t& element, int n, int node) {
    const int last = std::min(n, element.nodeindexes.size());
    for (int i = 1; i <= last; ++i)
        if (element.nodeindexes(i) == node) return i;
    return 0;
}

namespace {

void findboundaryelement(quarn::model_t& model, std::string_view caller, boundarylookup_t& lookup) {
    lookup.boundaryelement = model.currentelement;
    if (lookup.boundaryelement == nullptr) quarn::fatal(caller, "No boundary element found");
    lookup.nboundary = typenodecount(*lookup.boundaryelement);
}

void findparent(std::string_view caller, boundarylookup_t& lookup) {
    const quarn::element_t& boundary = *lookup.boundaryelement;
    lookup.other_body_id = boundary.boundaryinfo ? boundary.boundaryinfo->outbody : 0;
    lookup.parentelement = chooseparentelement(boundary);
    if (lookup.parentelement == nullptr) {
        quarn::writemessage({"Parent Element for Boundary element no. ", quarn::fmti(boundary.elementindex, 10),
                             " not found"});
        quarn::fatal(caller, quarn::message);
    }
    lookup.nparent = typenodecount(*lookup.parentelement);
}

// The material number is checked against the material sections before it is
// used as an index.
void findparentmaterial(quarn::model_t& model, std::string_view caller, boundarylookup_t& lookup) {
    lookup.body_id = lookup.parentelement->bodyid;
    quarn::valuelist_t* bodylist = nullptr;
    if (lookup.body_id >= 1 && lookup.body_id <= model.bodies.size()) bodylist = model.bodies(lookup.body_id).values;
    bool found = false;
    lookup.material_id = quarn::listgetinteger(bodylist, "Material", &found);
    const bool known = found && lookup.material_id >= 1 && lookup.material_id <= model.numberofmaterials &&
                       lookup.material_id <= model.materials.size() &&
                       model.materials(lookup.material_id).values != nullptr;
    if (!known) {
        quarn::writemessage({"No material values found for body no ", quarn::fmti(lookup.body_id, 10),
                             " under material id ", quarn::fmti(lookup.material_id, 10)});
        quarn::fatal(caller, quarn::message);
    }
    lookup.parentmaterial = model.materials(lookup.material_id).values;
}

// The slip law needs the temperate slip coefficient at the node's place in
// the boundary element; a node outside it leaves nothing to evaluate.
void requireboundarynode(int node, std::string_view caller, boundarylookup_t& lookup) {
    lookup.boundaryelementnode = nodeinelement(*lookup.boundaryelement, lookup.nboundary, node);
    if (lookup.boundaryelementnode > 0) return;
    quarn::writemessage({"Node no. ", quarn::fmti(node, 10), " not found in Boundary element no. ",
                         quarn::fmti(lookup.boundaryelement->elementindex, 10)});
    quarn::fatal(caller, quarn::message);
}

// Every node of a boundary face is a node of the bulk element the face
// belongs to; a node outside the parent means the mesh's parent links are
// inconsistent, and the parent's values at the node do not exist.
void requireparentnode(int node, std::string_view caller, boundarylookup_t& lookup) {
    lookup.parentelementnode = nodeinelement(*lookup.parentelement, lookup.nparent, node);
    if (lookup.parentelementnode > 0) return;
    quarn::writemessage({"Node no. ", quarn::fmti(node, 10), " not found in Parent element no. ",
                         quarn::fmti(lookup.parentelement->elementindex, 10), " of Boundary element no. ",
                         quarn::fmti(lookup.boundaryelement->elementindex, 10)});
    quarn::fatal(caller, quarn::message);
}

// Both forms need the temperature field's name: without it the melting
// form has no residual, and the slip form no homologous temperature.
void findtempname(lookupform form, std::string_view caller, boundarylookup_t& lookup) {
    bool found = false;
    lookup.tempname = quarn::getstring(lookup.parentmaterial, "Temperature Name", &found);
    if (!found) {
        quarn::writemessage({"No Temperature Name found for parent material no. ",
                             quarn::fmti(lookup.material_id, 10)});
        quarn::fatal(caller, quarn::message);
    }
    if (form == lookupform::melting) {
        quarn::writemessage({"Variable Name for temperature: ", lookup.tempname.field()});
        quarn::info(caller, quarn::message, 21);
    }
}

}  // namespace

bool lookupboundaryparent(quarn::model_t& model, int node, lookupform form, std::string_view caller,
                          boundarylookup_t& lookup) {
    findboundaryelement(model, caller, lookup);
    if (form == lookupform::melting) {
        if (lookup.boundaryelement->partindex != quarn::parenv.mype) return false;
        lookup.boundaryelementnode = nodeinelement(*lookup.boundaryelement, lookup.nboundary, node);
        if (lookup.boundaryelementnode == 0) {
            quarn::warn(caller, "Node not found in Current Element");
            return false;
        }
        findparent(caller, lookup);
        findparentmaterial(model, caller, lookup);
    } else {
        findparent(caller, lookup);
        model.currentelement = lookup.parentelement;
        findparentmaterial(model, caller, lookup);
        requireboundarynode(node, caller, lookup);
    }
    requireparentnode(node, caller, lookup);
    findtempname(form, caller, lookup);
    return true;
}

}  // namespace varnholt
