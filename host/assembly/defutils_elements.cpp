// Element access of a solver: its active elements, the mesh's boundary
// elements, node coordinates and local values of a field.
#include <algorithm>

#include "defutils.h"
#include "messages.h"
#include "currentmodel.h"

namespace quarn {

namespace {

// Hands back a reference, so callers need no null check of their own; the dereference relies on
// fatal not returning.
model_t& themodel(const char* caller) {
    model_t* model = currentmodel();
    if (model == nullptr) fatal(caller, "No current model");
    return *model;
}

// An explicit solver wins over the model's running one. The result can still be null, and each
// caller settles that for itself: getactiveelement stops, activeboundaryelement answers false,
// meshof turns to the model's mesh.
solver_t* solverof(solver_t* solver) {
    if (solver != nullptr) return solver;
    model_t* model = currentmodel();
    return model != nullptr ? model->solver : nullptr;
}

// The mesh of the solver, or the model's when no solver runs.
mesh_t& meshof(solver_t* solver, const char* caller) {
    solver_t* s = solverof(solver);
    if (s != nullptr && s->mesh != nullptr) return *s->mesh;
    model_t& model = themodel(caller);
    if (model.mesh == nullptr) fatal(caller, "The model has no mesh");
    return *model.mesh;
}

element_t& elementof(element_t* element, const char* caller) {
    if (element != nullptr) return *element;
    model_t& model = themodel(caller);
    if (model.currentelement == nullptr) fatal(caller, "No current element");
    return *model.currentelement;
}

// Later calls that pass a null element resolve to the one stored here. Without a model nothing is
// stored, and the getter still returns its element.
void makecurrent(element_t* e) {
    model_t* model = currentmodel();
    if (model != nullptr) model->currentelement = e;
}

}  // namespace

// Here t is a 1-based position in the solver's active list, not a mesh element number: if
// activeelements(3) is 17, t = 3 returns mesh element 17.
element_t* getactiveelement(int t, solver_t* solver) {
    solver_t* s = solverof(solver);
    if (s == nullptr) fatal("getactiveelement", "No running solver");
    if (t < 1 || t > s->numberofactiveelements) {
        writemessage({"Active element ", fmti(t, 10), " outside 1..", fmti(s->numberofactiveelements, 10)});
        fatal("getactiveelement", message);
    }
    mesh_t& mesh = meshof(s, "getactiveelement");
    element_t* e = &mesh.element(s->activeelements(t));
    makecurrent(e);
    return e;
}

// Unlike getactiveelement, t numbers the mesh's boundary elements directly and no solver is
// required. The element may lie where the solver has no unknowns; activeboundaryelement tells.
element_t* getboundaryelement(int t, solver_t* solver) {
    mesh_t& mesh = meshof(solver, "getboundaryelement");
    if (t < 1 || t > mesh.numberofboundaryelements) {
        writemessage({"Boundary element ", fmti(t, 10), " outside 1..", fmti(mesh.numberofboundaryelements, 10)});
        fatal("getboundaryelement", message);
    }
    element_t* e = &mesh.boundaryelement(t);
    makecurrent(e);
    return e;
}

bool activeboundaryelement(element_t* element, solver_t* solver) {
    const element_t& e = elementof(element, "activeboundaryelement");
    solver_t* s = solverof(solver);
    if (s == nullptr || s->variable == nullptr) return false;
    const vec<int>& perm = s->variable->perm;
    // With no nodes the loop below would never run and the answer would wrongly be true.
    if (e.nodeindexes.size() == 0) return false;
    for (int i = 1; i <= e.nodeindexes.size(); ++i) {
        const int k = e.nodeindexes(i);
        // The range tests must come before perm(k) is read. One node without an unknown is enough
        // to reject the element: perm values 2 and 0 on its two nodes give false.
        if (k < 1 || k > perm.size() || perm(k) <= 0) return false;
    }
    return true;
}

int getelementfamily(element_t* element) {
    const element_t& e = elementof(element, "getelementfamily");
    if (e.type == nullptr) fatal("getelementfamily", "The element has no type");
    return e.type->family;
}

int getelementnofnodes(element_t* element) {
    const element_t& e = elementof(element, "getelementnofnodes");
    return e.type != nullptr ? e.type->numberofnodes : e.nodeindexes.size();
}

void getelementnodes(nodes_t& nodes, element_t* element, solver_t* solver) {
    const element_t& e = elementof(element, "getelementnodes");
    const mesh_t& mesh = meshof(solver, "getelementnodes");
    const int n = e.nodeindexes.size();
    // The arrays only grow. After a larger element they stay longer than n and the entries past n
    // are stale, so loop over the element's node count, not the array size.
    if (nodes.x.size() < n || nodes.y.size() < n || nodes.z.size() < n) nodes.allocate(n);
    for (int i = 1; i <= n; ++i) {
        const int k = e.nodeindexes(i);
        nodes.x(i) = mesh.nodes.x(k);
        nodes.y(i) = mesh.nodes.y(k);
        nodes.z(i) = mesh.nodes.z(k);
    }
}

void getscalarlocalsolution(vec<double>& values, std::string_view name, element_t* element, solver_t* solver) {
    const element_t& e = elementof(element, "getscalarlocalsolution");
    mesh_t& mesh = meshof(solver, "getscalarlocalsolution");
    const int n = e.nodeindexes.size();
    if (values.size() < n) values.allocate(n);
    // Clearing first makes 0 the result for an unknown field and for nodes where the field has no
    // value. Entries past n are left alone.
    std::fill(values.d.begin(), values.d.begin() + n, 0.0);
    const variable_t* var = variableget(mesh.variables, trim(name));
    if (var == nullptr || !var->values.allocated()) return;
    for (int i = 1; i <= n; ++i) {
        const int k = e.nodeindexes(i);
        int p = k;
        // Without a permutation the node number itself is the position; with one, a node outside
        // it gets 0 and is skipped below.
        if (var->perm.allocated()) p = k >= 1 && k <= var->perm.size() ? var->perm(k) : 0;
        // Each position holds dofs consecutive values and the first is taken: p = 3 with dofs = 2
        // reads value 5.
        const int at = (p - 1) * var->dofs + 1;
        if (p > 0 && at <= var->values.size()) values(i) = var->values(at);
    }
}

}  // namespace quarn
