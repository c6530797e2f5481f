// Entry point of the limited free-surface solver.
#include "records.h"
#include "skarvelstate.h"

// One call advances the solver variable (the surface elevation) over the
// current time step; the step size itself reaches the element systems
// through the host's time discretisation.
extern "C" [[gnu::visibility("default")]] void skarvel_(quarn::model_t& model, quarn::solver_t& solver, double&,
                                                        bool& transientsimulation) {
    skarvel::callvalues_t call;
    skarvel::readparameters(solver, transientsimulation, call, skarvel::state);
    skarvel::allocateworkarrays(model, solver, call, skarvel::state);
    skarvel::takevariables(model, solver, call, skarvel::state);
    skarvel::nonlinearloop(model, solver, call, skarvel::state);
    skarvel::exportbounds(model, call, skarvel::state);
}
