/*
 * Turns a global node number into the material data a per-node function needs. The path starts at
 * the model's current element, whose body gives a material number, which in turn selects a keyword
 * list. The node's position in the element is worked out on the way, and keyword values are later
 * read at that position from work arrays. Failed lookups end the run with a message, while a
 * failed allocation or an absent keyword comes back as false, so the caller picks the error or
 * default.
 */
#include "materialframe.h"

#include <new>
#include <stdexcept>
#include <string>

#include "lists.h"
#include "messages.h"

namespace varnholt {

using quarn::element_t;
using quarn::fmti;
using quarn::model_t;
using quarn::valuelist_t;

element_t& requirecurrentelement(const model_t& model, std::string_view caller) {
    if (model.currentelement == nullptr) quarn::fatal(caller, "Model % CurrentElement not associated");
    return *model.currentelement;
}

int elementnodecount(const element_t& element) { return element.type->numberofnodes; }

int nodeposition(const element_t& element, int elementnodes, int n, std::string_view caller) {
    for (int i = 1; i <= elementnodes; ++i) {
        if (element.nodeindexes(i) == n) return i;
    }
    // The text goes through the shared message buffer, so it must be handed to fatal before
    // anything else is composed. No value is returned on this path.
    quarn::writemessage({"Node ", std::to_string(n), " is not a node of the current element ",
                         std::to_string(element.elementindex)});
    quarn::fatal(caller, quarn::message);
}

namespace {

// The keyword list of section id, or null when there is no such section.
valuelist_t* sectionlist(const quarn::vec<quarn::section_t>& sections, int count, int id) {
    // Section ids count from 1. The count and the array size are tested separately because the
    // caller's count, such as numberofmaterials, need not equal the array's size.
    if (id < 1 || id > count || id > sections.size()) return nullptr;
    return sections(id).values;
}

[[noreturn]] void nomaterial(std::string_view text, int n, int body_id, std::string_view caller) {
    quarn::writemessage({text, fmti(n, 2), ", body ", fmti(body_id, 2), " found"});
    quarn::fatal(caller, quarn::message);
}

}  // namespace

materialcall_t locatematerial(const model_t& model, int n, std::string_view caller, missingmaterialid idmessage) {
    materialcall_t call;
    call.element = &requirecurrentelement(model, caller);
    call.body_id = call.element->bodyid;

    valuelist_t* body = sectionlist(model.bodies, model.bodies.size(), call.body_id);
    bool gotit = false;
    // Success is judged by the flag and not by the number, so an id of 0 passes here and is turned
    // down by the range test in sectionlist.
    call.material_id = quarn::listgetinteger(body, "Material", &gotit);
    if (!gotit) {
        if (idmessage == missingmaterialid::plain) quarn::fatal(caller, "No Material ID found");
        nomaterial("No material id for current element of node ", n, call.body_id, caller);
    }

    call.elementnodes = elementnodecount(*call.element);
    call.nodeinelement = nodeposition(*call.element, call.elementnodes, n, caller);

    call.material = sectionlist(model.materials, model.numberofmaterials, call.material_id);
    if (call.material == nullptr) nomaterial("No Material for current element of node ", n, call.body_id, caller);
    return call;
}

bool makeroom(quarn::vec<double>& work, int n) {
    try {
        work.allocate(n);
    } catch (const std::bad_alloc&) {
        // Exceptions stop here and become false, which lets the caller end the run under its own
        // name through allocationfailure.
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool makeroom(quarn::mat<double>& work, int rows, int n) {
    try {
        work.allocate(rows, n);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

void allocationfailure(std::string_view caller) { quarn::fatal(caller, "Memory allocation error, Aborting."); }

bool fetchatnodes(valuelist_t* material, std::string_view name, const materialcall_t& call, quarn::vec<double>& work) {
    bool gotit = false;
    const quarn::realvalues_t values =
        quarn::listgetreal(material, name, call.elementnodes, call.element->nodeindexes, &gotit);
    if (!gotit) return false;
    // Entries beyond elementnodes keep what an earlier, larger element left there, so callers must
    // stay within the current element's node count.
    for (int i = 1; i <= call.elementnodes; ++i) work(i) = values(i);
    return true;
}

void composenodepart(std::string_view text, int material_id, int n, std::string_view tail) {
    quarn::writemessage({text, fmti(material_id, 2), " for node ", fmti(n, 2), tail});
}

}  // namespace varnholt
