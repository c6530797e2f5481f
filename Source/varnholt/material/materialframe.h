// What the per-node material functions share: locating the current element's
// material section and the node's place in the element, fetching a keyword at
// every node of the element into a work array, and the composed messages.
//
// A material function is called once per node of model_t::currentelement with
// the node's global number; it evaluates each keyword it needs at all nodes of
// the element and uses the entry at the node's own position.
#pragma once

#include <string_view>

#include "arrays.h"
#include "messages.h"
#include "records.h"
#include "valuelist.h"

namespace varnholt {

// How a body without a "Material" keyword is reported.
enum class missingmaterialid {
    formatted,  // "No material id for current element of node nn, body bb found"
    plain,      // "No Material ID found"
};

// The values of one call that locate the node's material.
struct materialcall_t {
    quarn::element_t* element = nullptr;
    int body_id = 0;
    int material_id = 0;
    quarn::valuelist_t* material = nullptr;
    int elementnodes = 0;
    int nodeinelement = 0;
};

// The current element, or fatal "Model % CurrentElement not associated".
quarn::element_t& requirecurrentelement(const quarn::model_t& model, std::string_view caller);

// The element's node count, from its type.
int elementnodecount(const quarn::element_t& element);

// The 1-based position of global node n among the element's first
// elementnodes nodes, the first match counting from 1. A node outside the
// element has no values in the work arrays, so the run ends with a fatal
// message that names the node and the element.
int nodeposition(const quarn::element_t& element, int elementnodes, int n, std::string_view caller);

// The current element, its body's material number, its node count, the
// node's position and the material section's keyword list, in that order;
// every lookup that fails ends the run through fatal.
materialcall_t locatematerial(const quarn::model_t& model, int n, std::string_view caller,
                              missingmaterialid idmessage);

// Makes room for n entries (n rows by 2 for the two-regime arrays); the
// entries are not kept. False when the storage cannot be had.
bool makeroom(quarn::vec<double>& work, int n);
bool makeroom(quarn::mat<double>& work, int rows, int n);

// fatal "Memory allocation error, Aborting."
[[noreturn]] void allocationfailure(std::string_view caller);

// Evaluates the real keyword at all nodes of the element and copies the values
// into work(1..elementnodes); work must have room for them. False, with work
// untouched, when the material section has no such keyword.
bool fetchatnodes(quarn::valuelist_t* material, std::string_view name, const materialcall_t& call,
                  quarn::vec<double>& work);

// Every call's lookup for a function that keeps work arrays for the nodes of
// an element, room for nmax of them: the node's material (locatematerial),
// then room for the nodes of its element when these are more.
// makeroomfor(m) makes room for m nodes and records m as the new nmax; when
// it cannot, the run ends through allocationfailure.
template <class MakeRoom>
materialcall_t locatewithroom(const quarn::model_t& model, int n, std::string_view caller, missingmaterialid idmessage,
                              const int& nmax, MakeRoom&& makeroomfor) {
    const materialcall_t call = locatematerial(model, n, caller, idmessage);
    if (call.elementnodes > nmax && !makeroomfor(call.elementnodes)) allocationfailure(caller);
    return call;
}

// The opening of such a function whose state (firsttime, solvername, nmax)
// holds nothing else to set up: the first call takes the function's name for
// its messages, makes room for the model's largest element and reports
// "Memory allocation done" at level 3; every call then locates the node's
// material as locatewithroom.
template <class State, class MakeRoom>
materialcall_t openmaterialcall(const quarn::model_t& model, int n, State& state, std::string_view name,
                                missingmaterialid idmessage, MakeRoom&& makeroomfor) {
    if (state.firsttime) {
        state.solvername = name;
        if (!makeroomfor(model.maxelementnodes)) allocationfailure(state.solvername);
        state.firsttime = false;
        quarn::info(state.solvername, "Memory allocation done", 3);
    }
    return locatewithroom(model, n, state.solvername, idmessage, state.nmax, makeroomfor);
}

// Composes into the host's message buffer: text, the material number in
// width 2, " for node ", the node in width 2, then tail.
void composenodepart(std::string_view text, int material_id, int n, std::string_view tail = "");

}  // namespace varnholt
