// A small plug-in for the host's own tests: user functions that show what the
// host passes (node number, argument value, current element) and a user solver.
#include "records.h"

using quarn::model_t;
using quarn::solver_t;

// 2 x the argument value.
extern "C" [[gnu::visibility("default")]] double doubleargument_(model_t&, int&, double& x) { return 2.0 * x; }

// 1000 x node number + argument value: shows which node and value were passed.
extern "C" [[gnu::visibility("default")]] double nodeandargument_(model_t&, int& n, double& x) {
    return 1000.0 * n + x;
}

// The body number of the current element (-1 when none is set).
extern "C" [[gnu::visibility("default")]] double currentbody_(model_t& model, int&, double&) {
    return model.currentelement ? model.currentelement->bodyid : -1.0;
}

// A user solver that sets its variable to the time step size at every position.
extern "C" [[gnu::visibility("default")]] void filltimestep_(model_t&, solver_t& solver, double& dt, bool&) {
    if (solver.variable) solver.variable->values.fill(dt);
}
