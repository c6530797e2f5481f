// The temperature solver's keywords and variables.
//
// Solver section:
//   "Nonlinear System Max Iterations"        (default 20)
//   "Nonlinear System Convergence Tolerance" (default 1e-6): on the relative
//       change 2 |T_k - T_k-1| / (|T_k| + |T_k-1|) of the root mean square
//   "Nonlinear System Abort Not Converged"   (default true): a call that
//       ends without convergence ends the run; false: a warning
//   "Linear System Convergence Tolerance"    (default 1e-10): also the
//       threshold of the residual that releases a held node
//   "Strain Heating"     (default false): Phi += 2 eta D(u):D(u)
//   "Frictional Heating" (default false): beta |u_b|^2 at sliding boundaries
//   "Effective Viscosity Name" (default "Effective Viscosity"): eta's variable
#include <cmath>
#include <string>

#include "coordinatesystems.h"
#include "defutils.h"
#include "lists.h"
#include "messages.h"
#include "model.h"
#include "temperaturesolver.h"

namespace quarn::solvers::thermal {

namespace {

// An exported variable over the temperature's nodes; one of that name with
// another number of components is remade in place.
variable_t* exportedvariable(solver_t& solver, const std::string& name, int dofs) {
    mesh_t& mesh = *solver.mesh;
    variable_t* var = variableget(mesh.variables, name);
    const vec<int>& perm = solver.variable->perm;
    if (var == nullptr || var->dofs != dofs || var->perm.size() != perm.size()) {
        var = addvariable(mesh, name, dofs, &perm, 0);
    }
    bool listed = false;
    for (const std::string& e : solver.exported) listed = listed || samename(e, name);
    if (!listed) solver.exported.push_back(name);
    return var;
}

double positivekeyword(valuelist_t* params, std::string_view name, double otherwise, const std::string& caller) {
    bool found = false;
    const double value = listgetconstreal(params, name, &found);
    if (!found) return otherwise;
    if (!(value > 0.0) || !std::isfinite(value)) {
        writemessage({"Keyword >", name, "< must be positive, got ", fmtg(value)});
        fatal(caller, message);
    }
    return value;
}

}  // namespace

void declareexports(solver_t& solver, int dim) {
    if (solver.variable == nullptr || solver.mesh == nullptr) return;
    const std::string name = solver.variable->name.str();
    exportedvariable(solver, name + " Residual", 1);
    exportedvariable(solver, name + " Homologous", 1);
    exportedvariable(solver, name + " Internal Heat Flux", dim);
}

callsettings_t readsettings(model_t&, solver_t& solver, bool transient) {
    callsettings_t call;
    call.caller = "quarn (Temperature)";
    if (solver.variable == nullptr) fatal(call.caller, "The solver has no variable: give \"Variable\" = \"Temperature\"");
    if (solver.variable->dofs != 1) fatal(call.caller, "The temperature variable needs one component");
    if (solver.matrix == nullptr || solver.mesh == nullptr) fatal(call.caller, "The solver has no system matrix");
    call.dim = coordinatesystemdimension();
    call.transient = transient;
    call.temperature = solver.variable;
    call.name = solver.variable->name.str();
    declareexports(solver, call.dim);
    mesh_t& mesh = *solver.mesh;
    call.residual = variableget(mesh.variables, call.name + " Residual");
    call.homologous = variableget(mesh.variables, call.name + " Homologous");
    call.internalflux = variableget(mesh.variables, call.name + " Internal Heat Flux");

    valuelist_t* params = getsolverparams(&solver);
    bool found = false;
    const int maxiter = listgetinteger(params, "Nonlinear System Max Iterations", &found);
    if (found) {
        if (maxiter < 1) {
            writemessage({"Keyword >Nonlinear System Max Iterations< must be at least 1, got ", fmti(maxiter, 10)});
            fatal(call.caller, message);
        }
        call.maxiterations = maxiter;
    }
    call.nonlineartol = positivekeyword(params, "Nonlinear System Convergence Tolerance", call.nonlineartol, call.caller);
    call.lineartol = positivekeyword(params, "Linear System Convergence Tolerance", call.lineartol, call.caller);
    const bool abort = listgetlogical(params, "Nonlinear System Abort Not Converged", &found);
    if (found) call.abortnotconverged = abort;
    call.strainheating = listgetlogical(params, "Strain Heating", &found) && found;
    call.frictionalheating = listgetlogical(params, "Frictional Heating", &found) && found;
    const text_t viscosity = listgetstring(params, "Effective Viscosity Name", &found);
    if (found && !viscosity.trimmed().empty()) call.viscosityname = viscosity.str();
    return call;
}

}  // namespace quarn::solvers::thermal
