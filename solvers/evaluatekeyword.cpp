// A keyword of the elements' sections saved as a field, so that a material
// law (a viscosity factor over a temperature field, say) can be looked at:
//
//   "Variable" = "Viscosity Factor"
//   "Keyword" = "Viscosity Factor"      # default: the variable's name
//   "Section" = "Material"              # "Body Force", "Equation", "Boundary Condition"
//
// The keyword is evaluated at the nodes of each of the solver's elements
// with that element current (as the host's assembly would); a node shared by
// elements of different sections takes the value of the last one. Elements
// whose section lacks the keyword leave their nodes unchanged.
#include <string>

#include "builtins.h"
#include "defutils.h"
#include "fieldnames.h"
#include "lists.h"
#include "messages.h"
#include "text.h"

namespace quarn::solvers {

namespace {

enum class sectionchoice { material, bodyforce, equation, boundarycondition };

}  // namespace

void evaluatekeyword(model_t&, solver_t& solver, double&, bool&) {
    constexpr std::string_view caller = "quarn (EvaluateKeyword)";
    variable_t* var = solver.variable;
    if (!var) fatal(caller, "The solver has no variable: give \"Variable\"");
    if (var->dofs != 1) fatal(caller, "The variable of a keyword needs one component");
    valuelist_t* params = getsolverparams(&solver);
    bool found = false;
    std::string keyword = getstring(params, "Keyword", &found).str();
    if (!found) keyword = var->name.str();
    std::string sectionname = getstring(params, "Section", &found).str();
    if (!found) sectionname = "Material";
    sectionchoice section = sectionchoice::material;
    const std::string s = lowercase(sectionname);
    if (s == "material") section = sectionchoice::material;
    else if (s == "body force") section = sectionchoice::bodyforce;
    else if (s == "equation") section = sectionchoice::equation;
    else if (s == "boundary condition") section = sectionchoice::boundarycondition;
    else
        fatal(caller, "Unknown >Section< " + sectionname +
                          ": Material, Body Force, Equation or Boundary Condition");

    bool anywhere = false;
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t* e = getactiveelement(t, &solver);
        valuelist_t* list = nullptr;
        switch (section) {
            case sectionchoice::material: list = getmaterial(e); break;
            case sectionchoice::bodyforce: list = getbodyforce(e); break;
            case sectionchoice::equation: list = getequation(e); break;
            case sectionchoice::boundarycondition: list = e->boundaryinfo ? getbc(e) : nullptr; break;
        }
        if (!list || !listcheckpresent(list, keyword)) continue;
        anywhere = true;
        const int n = e->type->numberofnodes;
        realvalues_t values = listgetreal(list, keyword, n, e->nodeindexes, &found);
        for (int i = 1; i <= n; ++i)
            if (double* slot = valueslot(*var, e->nodeindexes(i), 1)) *slot = values(i);
    }
    if (!anywhere && solver.numberofactiveelements > 0)
        fatal(caller, "No keyword >" + keyword + "< in the " + sectionname + " sections of the solver's elements");
}

}  // namespace quarn::solvers
