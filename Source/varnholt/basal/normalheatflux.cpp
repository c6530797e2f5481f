// Normal component of the internal heat flux field (the temperature name
// followed by " Internal Heat Flux", 2 or 3 components per node) at the
// nodes of the melting boundaries, projected on the averaged outward normal.
// All other nodes get 0.
#include <new>
#include <string>

#include "coordinatesystems.h"
#include "defutils.h"
#include "lists.h"
#include "meltingboundary.h"
#include "messages.h"
#include "records.h"

namespace varnholt {
namespace {

struct normalfluxstate_t {
    bool allocationsdone = false;
    meltingboundary_t boundary;
    quarn::mat<double> heatflux;  // mesh node x component
};

normalfluxstate_t normalflux;
quarn::text_t normalfluxsolvername;

// Selection, normals and table, made again when the mesh changes. A table
// that cannot be had ends the run instead of leaving the passes without room.
void setupnormalflux(quarn::model_t& model, quarn::solver_t& solver, std::string_view caller) {
    normalflux.boundary.dim = quarn::coordinatesystemdimension();
    const int m = meshnodecount(model, solver);
    if (normalflux.allocationsdone) normalflux.heatflux.deallocate();
    selectmeltingboundary(model, caller, normalflux.boundary);
    try {
        normalflux.heatflux.allocate(m, 3);
    } catch (const std::bad_alloc&) {
        quarn::fatal(caller, "Allocations failed");
    }
    normalflux.allocationsdone = true;
}

// The heat flux vector field named after the active element's temperature field.
const quarn::variable_t& internalheatflux(quarn::solver_t& solver, quarn::element_t* element, int t,
                                          std::string_view caller) {
    const std::string name = activeelementmaterial(element, t, caller).tempname + " Internal Heat Flux";
    const quarn::variable_t* field = quarn::variableget(solver.mesh->variables, name);
    if (field == nullptr) {
        quarn::writemessage({"No >>", name, "<< associated"});
        quarn::fatal(caller, quarn::message);
    }
    return *field;
}

// Copies the field's vector at each node of the element into its row; a node
// without a position in the field, or a field of neither 2 nor 3
// components, leaves the row as it is.
void copyelementflux(const quarn::variable_t& field, const quarn::element_t& element, int n) {
    const int dofs = field.dofs;
    if (dofs != 2 && dofs != 3) return;
    for (int i = 1; i <= n; ++i) {
        const int g = element.nodeindexes(i);
        const int first = valueposition(field, g);
        if (first == 0 || first + dofs - 1 > field.values.size()) continue;
        normalflux.heatflux(g, 1) = field.values(first);
        normalflux.heatflux(g, 2) = field.values(first + 1);
        normalflux.heatflux(g, 3) = dofs == 3 ? field.values(first + 2) : 0.0;
    }
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] void getnormalheatflux_(quarn::model_t& model, quarn::solver_t& solver,
                                                                 double&, bool&) {
    using namespace varnholt;
    normalfluxsolvername = "Varnholt (getNormalHeatFlux))";
    const std::string_view caller = normalfluxsolvername.field();
    if (solver.variable == nullptr) quarn::fatal(caller, "No variable associated");
    quarn::variable_t& hfsol = *solver.variable;
    hfsol.values.fill(0.0);

    if (!normalflux.allocationsdone || solver.mesh->changed) setupnormalflux(model, solver, caller);
    normalflux.heatflux.fill(0.0);
    if (normalflux.boundary.bn < 1) return;

    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        quarn::element_t* element = quarn::getactiveelement(t);
        model.currentelement = element;
        const quarn::variable_t& field = internalheatflux(solver, element, t, caller);
        copyelementflux(field, *element, element->type->numberofnodes);
    }
    for (int i = 1; i <= solver.mesh->numberofnodes; ++i) {
        const int position = valueposition(hfsol, i);
        if (position > 0) hfsol.values(position) = normalcomponent(normalflux.boundary, normalflux.heatflux, i);
    }
}
