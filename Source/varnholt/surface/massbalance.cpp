// Mass balance at the free surface.
//
// At the nodes of the boundaries marked "Mass Balance" the solver's variable
// receives u*g1 + v*g2 - w: the ice velocity (u, v, w) of the bulk element
// below the boundary against the surface gradient (g1, g2) = grad s (in a
// vertical section u*g1 - w, w the second velocity component). By the
// kinematic condition ds/dt + u ds/dx + v ds/dy - w = a this is a - ds/dt,
// the accumulation a steady surface would need. Every other node gets 0.
// No system is assembled or solved.
#include <new>
#include <string_view>

#include "basal/parentelement.h"
#include "coordinatesystems.h"
#include "defutils.h"
#include "lists.h"
#include "messages.h"
#include "records.h"
#include "solverutils.h"
#include "surface/nodeposition.h"
#include "text.h"

namespace varnholt {
namespace {

using quarn::element_t;
using quarn::mesh_t;
using quarn::model_t;
using quarn::solver_t;
using quarn::text_t;
using quarn::valuelist_t;
using quarn::variable_t;
using quarn::vec;

// Kept for the life of the process: the node selection and the velocity work
// arrays are made on the first call and again when the mesh changes.
struct massbalancestate_t {
    text_t solvername;
    bool allocationsdone = false;
    int dim = 0;
    int bn = 0;
    vec<int> boundaryreorder;
    quarn::mat<double> boundarynormals, boundarytangent1, boundarytangent2;
    vec<double> velou, velov, velow;  // velocity at the parent's nodes, in its node order
};

massbalancestate_t state;

void selectmassbalancenodes(model_t& model, const mesh_t& mesh) {
    state.dim = quarn::coordinatesystemdimension();
    const int maxnodes = mesh.maxelementnodes;
    if (state.allocationsdone) {
        state.boundaryreorder.deallocate();
        state.boundarynormals.deallocate();
        state.boundarytangent1.deallocate();
        state.boundarytangent2.deallocate();
        state.velou.deallocate();
        state.velov.deallocate();
        state.velow.deallocate();
    }
    quarn::checknormaltangentialboundary(model, "Mass Balance", state.bn, state.boundaryreorder,
                                         state.boundarynormals, state.boundarytangent1, state.boundarytangent2,
                                         state.dim);
    quarn::writemessage({"Number of boundary nodes on boundaries associated with mass balance computation:",
                         quarn::fmti(state.bn, 6)});
    quarn::info(state.solvername, quarn::message, 3);
    if (state.bn > 0) {
        try {
            state.velou.allocate(maxnodes);
            state.velov.allocate(maxnodes);
            state.velow.allocate(maxnodes);
        } catch (const std::bad_alloc&) {
            quarn::fatal(state.solvername, "Allocations failed");
        }
    }
    state.allocationsdone = true;
}

valuelist_t* bodysection(model_t& model, int body_id) {
    if (body_id < 1 || body_id > model.bodies.size()) return nullptr;
    return model.bodies(body_id).values;
}

// The keyword list of the material section named by the body's "Material",
// or null when there is none; the number is used as an index only once it is
// known to name a section.
valuelist_t* parentmaterialsection(model_t& model, valuelist_t* body) {
    bool found = false;
    const int material_id = quarn::listgetinteger(body, "Material", &found);
    if (!found || material_id < 1 || material_id > model.numberofmaterials || material_id > model.materials.size())
        return nullptr;
    return model.materials(material_id).values;
}

void copynodevalues(const quarn::realvalues_t& values, int n, vec<double>& velocity) {
    for (int i = 1; i <= n && i <= values.size() && i <= velocity.size(); ++i) velocity(i) = values(i);
}

// Velocity given by the parent's material, evaluated at the parent's nodes;
// absent components stay 0. The vertical is the last coordinate: in a
// vertical section (two dimensions) "Convection Velocity 2" is the vertical
// velocity w and there is no second horizontal one.
void constantvelocity(model_t& model, element_t& parent, valuelist_t* parentmaterial, int n) {
    model.currentelement = &parent;
    bool found = false;
    copynodevalues(quarn::getreal(parentmaterial, "Convection Velocity 1", &found), n, state.velou);
    if (state.dim == 2) {
        copynodevalues(quarn::getreal(parentmaterial, "Convection Velocity 2", &found), n, state.velow);
        return;
    }
    copynodevalues(quarn::getreal(parentmaterial, "Convection Velocity 2", &found), n, state.velov);
    copynodevalues(quarn::getreal(parentmaterial, "Convection Velocity 3", &found), n, state.velow);
}

// Velocity from the flow solution, stored node after node: (u, w, p) in a
// vertical section (or (u, w, v_azimuthal, p) with a swirl component), the
// vertical velocity being the second component there; (u, v, w, p) in three
// dimensions. Nodes without a flow value keep 0.
void computedvelocity(mesh_t& mesh, valuelist_t* equation, const element_t& parent, int n) {
    bool found = false;
    text_t flowsolname = quarn::getstring(equation, "Flow Solution Name", &found);
    if (!found) {
        quarn::warn(state.solvername, "Keyword >Flow Solution Name< not found in section >Equation<");
        quarn::warn(state.solvername, "Taking default value >Flow Solution<");
        flowsolname = "Flow Solution";
    }
    variable_t* flowsol = quarn::variableget(mesh.variables, flowsolname.trimmed());
    if (flowsol == nullptr) quarn::fatal(state.solvername, "No >Flow Solution< associated");
    const vec<int>& flowperm = flowsol->perm;
    const vec<double>& flowsolution = flowsol->values;
    const int nsdofs = flowsol->dofs;
    for (int i = 1; i <= n && i <= state.velou.size(); ++i) {
        const int p = nodeposition(flowperm, parent.nodeindexes(i));
        if (p <= 0) continue;
        if (state.dim == 2 && (nsdofs == 3 || nsdofs == 4)) {
            state.velou(i) = flowsolution(nsdofs * (p - 1) + 1);
            state.velow(i) = flowsolution(nsdofs * (p - 1) + 2);
        } else if (nsdofs == 3) {
            state.velou(i) = flowsolution(3 * p - 2);
            state.velov(i) = flowsolution(3 * p - 1);
            state.velow(i) = 0.0;
        } else if (nsdofs == 4) {
            state.velou(i) = flowsolution(4 * p - 3);
            state.velov(i) = flowsolution(4 * p - 2);
            state.velow(i) = flowsolution(4 * p - 1);
        }
    }
}

// Writes the value of every selected node of the parent that has none yet in
// this call. A selected node lacking a position in the solver's variable or
// in a gradient field ends the run naming the node and the field.
void setparentnodevalues(const element_t& parent, int n, variable_t& mbsol, const variable_t& surfgrad1,
                         const variable_t& surfgrad2, vec<int>& visited) {
    for (int i = 1; i <= n && i <= state.velou.size(); ++i) {
        const int j = parent.nodeindexes(i);
        const int l = nodeposition(state.boundaryreorder, j);
        if (l <= 0 || visited(l) != 0) continue;
        const int k = requiredposition(mbsol, j, state.solvername.field());
        const int k1 = requiredposition(surfgrad1, j, state.solvername.field());
        const int k2 = requiredposition(surfgrad2, j, state.solvername.field());
        visited(l) = 1;
        const double g1 = surfgrad1.values(k1);
        const double g2 = surfgrad2.values(k2);
        mbsol.values(k) = (g1 * state.velou(i) + g2 * state.velov(i)) - state.velow(i);
    }
}

void visitboundaryelement(model_t& model, solver_t& solver, int t, variable_t& mbsol, const variable_t& surfgrad1,
                          const variable_t& surfgrad2, vec<int>& visited) {
    element_t* boundaryelement = quarn::getboundaryelement(t);
    if (boundaryelement == nullptr) return;
    if (!quarn::activeboundaryelement()) return;
    if (quarn::getelementfamily() == quarn::family_point) return;

    element_t* parent = chooseparentelement(*boundaryelement);
    if (parent == nullptr) {
        quarn::writemessage({"Parent Element for Boundary element no. ", quarn::fmti(boundaryelement->elementindex, 10),
                             " not found"});
        quarn::fatal(state.solvername, quarn::message);
    }
    valuelist_t* body = bodysection(model, parent->bodyid);
    valuelist_t* parentmaterial = parentmaterialsection(model, body);
    if (parentmaterial == nullptr) {
        quarn::writemessage({"No material for Parent Element no. ", quarn::fmti(parent->elementindex, 10), " found"});
        quarn::fatal(state.solvername, quarn::message);
    }
    const int n = quarn::getelementnofnodes(parent);
    state.velou.fill(0.0);
    state.velov.fill(0.0);
    state.velow.fill(0.0);

    const int lower = 1;
    const int upper = model.numberofequations;
    const int k = quarn::listgetinteger(body, "Equation", nullptr, &lower, &upper);
    valuelist_t* equation = k >= 1 && k <= model.equations.size() ? model.equations(k).values : nullptr;
    bool found = false;
    const text_t convectionflag = quarn::getstring(equation, "Convection", &found);
    if (!found) {
        quarn::writemessage({"No keyword >Convection< found in section Equation ", quarn::fmti(k, 6)});
        quarn::fatal(state.solvername, quarn::message);
    }
    // The two words in any letter case, as the free surface reads them; any
    // other word leaves the ice at rest.
    const std::string_view convection = convectionflag.trimmed();
    if (quarn::samename(convection, "constant")) {
        constantvelocity(model, *parent, parentmaterial, n);
    } else if (quarn::samename(convection, "computed")) {
        computedvelocity(*solver.mesh, equation, *parent, n);
    }
    setparentnodevalues(*parent, n, mbsol, surfgrad1, surfgrad2, visited);
}

void computemassbalance(model_t& model, solver_t& solver) {
    state.solvername = "Varnholt (computeMassBalance))";
    variable_t* mbsol = solver.variable;
    if (mbsol == nullptr) quarn::fatal(state.solvername, "No variable associated");
    mbsol->values.fill(0.0);

    variable_t* surfgrad1 = quarn::variableget(model.variables, "FreeSurfGrad1", true);
    if (surfgrad1 == nullptr) quarn::fatal(state.solvername, " Variable >FreeSurfGrad1< not found");
    variable_t* surfgrad2 = quarn::variableget(model.variables, "FreeSurfGrad2", true);
    if (surfgrad2 == nullptr) quarn::fatal(state.solvername, " Variable >FreeSurfGrad2< not found");

    mesh_t& mesh = *solver.mesh;
    if (!state.allocationsdone || mesh.changed) selectmassbalancenodes(model, mesh);

    if (state.bn <= 0) {
        quarn::warn(state.solvername, "No keyword >Mass Balance< found in any of the boundary conditions");
        quarn::warn(state.solvername, "No points selected for mass abalance computation");
        quarn::warn(state.solvername, "Are you sure you need that solver?");
        return;
    }

    // One flag per selected node: the first parent in boundary order that
    // holds the node decides its value.
    vec<int> visited(state.bn, 0);
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t)
        visitboundaryelement(model, solver, t, *mbsol, *surfgrad1, *surfgrad2, visited);
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] void computemassbalance_(quarn::model_t& model, quarn::solver_t& solver,
                                                                     double& /*timestep*/,
                                                                     bool& /*transientsimulation*/) {
    varnholt::computemassbalance(model, solver);
}
