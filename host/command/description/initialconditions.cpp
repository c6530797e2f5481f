/*
 * Writes the initial condition of each body into the variables at the nodes of its elements, then
 * copies these values to the earlier time levels. The copying waits until all elements are done,
 * so that it sees the final values.
 */
#include "initialconditions.h"

#include "fieldnames.h"
#include "lists.h"

namespace quarn::command {

using namespace quarn::solvers;

void applyinitialconditions(model_t& model) {
    mesh_t& mesh = *model.mesh;
    element_t* previous = model.currentelement;
    for (element_t& e : mesh.elements) {
        if (e.bodyid < 1 || e.bodyid > model.numberofbodies || !model.bodies(e.bodyid).values) continue;
        bool found = false;
        const int ic = listgetinteger(model.bodies(e.bodyid).values, "Initial Condition", &found);
        if (!found || ic < 1 || ic > model.numberofinitialconditions) continue;
        valuelist_t* list = model.initialconditions(ic).values;
        if (!list) continue;
        // Has to be set before listgetreal, which evaluates with this element current; the former
        // one is put back after the loop.
        model.currentelement = &e;
        const int n = e.type->numberofnodes;
        for (const keyword_t& k : list->entries) {
            fieldref_t ref;
            // Keywords that do not resolve to one component of a variable are passed over.
            if (!resolvefield(model, k.name, ref) || ref.component < 1) continue;
            realvalues_t values = listgetreal(list, k.name, n, e.nodeindexes);
            // Neighbouring elements write their shared nodes again, so the last one in mesh order
            // decides.
            for (int i = 1; i <= n; ++i)
                if (double* slot = valueslot(*ref.variable, e.nodeindexes(i), ref.component)) *slot = values(i);
        }
    }
    model.currentelement = previous;
    for (auto& v : mesh.variables.list) {
        if (!v->prevvalues.allocated() || v->prevvalues.n1 != v->values.size()) continue;
        for (int c = 1; c <= v->prevvalues.n2; ++c)
            for (int i = 1; i <= v->values.size(); ++i) v->prevvalues(i, c) = v->values(i);
    }
}

}  // namespace quarn::command
