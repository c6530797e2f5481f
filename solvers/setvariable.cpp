// A prescribed field: the solver's variable set from keywords of its own
// section at every activation, e.g. a flow field given by expressions
//
//   "Variable" = "Flow Solution"
//   "Variable DOFs" = 3
//   "Flow Solution 1" = { expression = "10 + 0.001*x" }
//
// A one-component variable takes the keyword of its own name; a vector
// variable "Name 1", "Name 2", ...; a component without a keyword is 0.
#include <string>
#include <vector>

#include "builtins.h"
#include "defutils.h"
#include "fieldnames.h"
#include "lists.h"
#include "messages.h"

namespace quarn::solvers {

void setvariable(model_t&, solver_t& solver, double&, bool&) {
    constexpr std::string_view caller = "quarn (SetVariable)";
    variable_t* var = solver.variable;
    if (!var) fatal(caller, "The solver has no variable: give \"Variable\"");
    const std::string name = var->name.str();
    valuelist_t* params = getsolverparams(&solver);
    std::vector<std::string> keys;
    bool any = false;
    for (int c = 1; c <= var->dofs; ++c) {
        keys.push_back(var->dofs == 1 ? name : name + " " + std::to_string(c));
        any = any || listcheckpresent(params, keys.back());
    }
    if (!any) fatal(caller, "No keyword >" + keys.front() + "< in the solver section gives >" + name + "<");

    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t* e = getactiveelement(t, &solver);
        const int n = e->type->numberofnodes;
        for (int c = 1; c <= var->dofs; ++c) {
            bool found = false;
            realvalues_t values = getreal(params, keys[static_cast<std::size_t>(c - 1)], &found, e);
            for (int i = 1; i <= n; ++i)
                if (double* slot = valueslot(*var, e->nodeindexes(i), c)) *slot = found ? values(i) : 0.0;
        }
    }
}

}  // namespace quarn::solvers
