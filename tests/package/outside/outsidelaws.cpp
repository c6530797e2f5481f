// A user function and a user solver of a plug-in built outside the quarn
// source tree: a surface mass balance that falls linearly with elevation
// above an equilibrium line, and a solver that sets its variable to the
// keyword "Shift" of its section plus the time.
#include "defutils.h"
#include "lists.h"
#include "records.h"

using quarn::model_t;
using quarn::solver_t;

// b(z) = 0.01 (z - 1500): metres of ice per year per metre above 1500 m.
extern "C" [[gnu::visibility("default")]] double balancegradient_(model_t&, int&, double& z) {
    return 0.01 * (z - 1500.0);
}

extern "C" [[gnu::visibility("default")]] void shiftedtime_(model_t& model, solver_t& solver, double&, bool&) {
    const double shift = quarn::listgetconstreal(solver.values, "Shift");
    if (solver.variable) solver.variable->values.fill(shift + model.time);
}
