// Call set-up: the solver's keywords, the stabilisation choice and the views
// of the surface and residual variables.
#include <string>

#include "coordinatesystems.h"
#include "defutils.h"
#include "messages.h"
#include "skarvelstate.h"
#include "spariterglobals.h"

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
// knows, in any letter case; anything else (an absent keyword too) keeps the
// choice in force.
//
// Residual-free bubbles (the default) need a regular bubble block on every
// element. In a steady run with a constant velocity that block is
// skew-symmetric: always singular on triangles and sometimes on
// quadrilaterals, and the run then ends with a message that says so;
// "stabilized" (streamline upwinding) solves such runs.
void choosestabilization(valuelist_t* params, const callvalues_t& call, savedstate_t& s) {
    bool found = false;
    const text_t method = getstring(params, "Stabilization Method", &found);
    if (samename(method.trimmed(), "stabilized")) {
        s.bubbles = false;
        info(call.solvername, "Using residual squared-stabilized formulation.", 4);
    } else if (samename(method.trimmed(), "bubbles")) {
        s.bubbles = true;
        info(call.solvername, "Using residual free bubble stabilization", 4);
    }
}

// The surface has one value per node; a solver section without a variable
// or a system has nothing to advance.
void checksolverrecords(const solver_t& solver) {
    if (solver.variable == nullptr)
        fatal("Skarvel", "No variable associated: the free-surface solver section needs a >Variable<, the surface "
                         "elevation it advances");
    const std::string name = solver.variable->name.str();
    const std::string caller = "Skarvel (" + name + ")";
    if (solver.variable->dofs != 1) {
        writemessage({"Variable >", name, "< has ", std::to_string(solver.variable->dofs),
                      " components per node; the free surface has exactly one (give \"Variable DOFs\" = 1 or "
                      "leave it out)"});
        fatal(caller, message);
    }
    if (solver.matrix == nullptr)
        fatal(caller, "No system matrix associated with the free-surface solver of >" + name + "<");
}

// Bounds imposed with a single nonlinear iteration cannot hold a node in the
// step in which the surface first crosses its bound: that iteration only
// marks it, and the next call holds it.
void warnsingleiteration(const callvalues_t& call, savedstate_t& s) {
    if (!s.applydirichlet || call.nonlineariter != 1 || s.singleiterationwarned) return;
    s.singleiterationwarned = true;
    warn(call.solvername, "\"Apply Dirichlet\" with one nonlinear iteration (\"Nonlinear System Max Iterations\" "
                          "= 1): a node that crosses its bound is held from the next time step on only, so the "
                          "surface can end a step beyond its bound; give at least 2 iterations");
}

}  // namespace

void readparameters(solver_t& solver, bool transientsimulation, callvalues_t& call, savedstate_t& s) {
    checksolverrecords(solver);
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

    warnsingleiteration(call, s);
    choosestabilization(params, call, s);

    writemessage({"DIM=", fmti(call.dim, 1)});
    info(call.solvername, message, 4);
}

void takevariables(model_t& model, solver_t& solver, callvalues_t& call, savedstate_t& s) {
    call.surface = solver.variable;
    // A partition of a partitioned run whose own elements hold no surface
    // element has an empty value array: it has no surface nodes, yet takes
    // part in every exchange of the call.
    const bool emptypart = quarn::parenv.pes > 1 && solver.numberofactiveelements == 0;
    if (!call.surface->values.allocated() && !emptypart) fatal(call.solvername, "Variable values not associated");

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
