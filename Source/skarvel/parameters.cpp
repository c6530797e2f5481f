// Call set-up: the solver's keywords, the stabilisation choice and the views
// of the surface and residual variables.
#include <string>

#include "coordinatesystems.h"
#include "defutils.h"
#include "messages.h"
#include "skarvelstate.h"

namespace skarvel {

using namespace quarn;

namespace {

void namekeywords(callvalues_t& call) {
    const std::string& name = call.variablename;
    call.minname = "Min " + name;
    call.maxname = "Max " + name;
    call.accumulationname = name + "Accumulation";
    for (int c = 1; c <= 3; ++c) call.fluxname[c - 1] = name + " Accumulation Flux " + std::to_string(c);
}

// "Stabilization Method" switches the saved choice only for the two texts it
// knows; anything else (an absent keyword too) keeps the choice in force.
void choosestabilization(valuelist_t* params, const callvalues_t& call, savedstate_t& s) {
    bool found = false;
    const text_t method = getstring(params, "Stabilization Method", &found);
    if (method.trimmed() == "stabilized") {
        s.bubbles = false;
        info(call.solvername, "Using residual squared-stabilized formulation.", 4);
    } else if (method.trimmed() == "bubbles") {
        s.bubbles = true;
        info(call.solvername, "Using residual free bubble stabilization", 4);
    }
}

}  // namespace

void readparameters(solver_t& solver, bool transientsimulation, callvalues_t& call, savedstate_t& s) {
    call.variablename = solver.variable->name.str();
    call.solvername = "Skarvel (" + call.variablename + ")";
    call.transient = transientsimulation;
    namekeywords(call);

    call.dim = coordinatesystemdimension();
    valuelist_t* params = getsolverparams(&solver);
    call.systemmatrix = solver.matrix;

    bool found = false;
    call.cv = getconstreal(params, "Velocity Implicity", &found);
    if (!found) call.cv = 1.0;
    writemessage({"Velocity implicity (1=fully implicit)=", fmtf(call.cv, 8, 2)});
    info(call.solvername, message, 4);

    call.lineartol = getconstreal(params, "Linear System Convergence Tolerance", &found);
    if (!found) fatal(call.solvername, "No >Linear System Convergence Tolerance< found");

    // No default: a missing tolerance is whatever the getter gives for it.
    call.nonlineartol = getconstreal(params, "Nonlinear System Convergence Tolerance", &found);

    call.nonlineariter = getinteger(params, "Nonlinear System Max Iterations", &found);
    if (!found) call.nonlineariter = 1;

    call.maxdisp = getconstreal(params, "Maximum Displacement", &call.limitdisp);

    call.relax = getcreal(params, "Relaxation Factor", &found);
    if (!found) call.relax = 1.0;
    call.needoldvalues = found || call.limitdisp;

    s.applydirichlet = getlogical(params, "Apply Dirichlet", &found);
    if (!found) s.applydirichlet = false;
    if (s.applydirichlet) info(call.solvername, "Using Dirichlet method for limitation", 1);

    choosestabilization(params, call, s);

    writemessage({"DIM=", fmti(call.dim, 1)});
    info(call.solvername, message, 4);
}

void takevariables(model_t& model, solver_t& solver, callvalues_t& call, savedstate_t& s) {
    call.surface = solver.variable;
    if (!call.surface->values.allocated()) fatal(call.solvername, "Variable values not associated");

    if (call.needoldvalues) {
        ensurestartcopy(call, s);
        const vec<double>& freesurf = call.surface->values;
        for (int j = 1; j <= freesurf.size(); ++j) s.oldfreesurf(j) = freesurf(j);
    }

    const std::string residualname = call.variablename + " Residual";
    call.residual = variableget(model.mesh->variables, residualname);
    if (call.residual == nullptr) {
        writemessage({">", call.variablename, " Residual< not associated"});
        fatal(call.solvername, message);
    }
}

}  // namespace skarvel
