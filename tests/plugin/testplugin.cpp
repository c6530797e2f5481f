// A small plug-in for the host's own tests: user functions that show what the
// host passes (node number, argument value, current element) and a user solver.
#include <string>

#include "defutils.h"
#include "messages.h"
#include "lists.h"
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

// Fetches "Inner" at every node of the current element from its material and
// returns 1000 x node number + the sum of those values + the argument value:
// a user function that itself evaluates keywords while the host is in the
// middle of evaluating another keyword at the element's nodes.
extern "C" [[gnu::visibility("default")]] double sumofinner_(model_t& model, int& n, double& x) {
    quarn::element_t* element = model.currentelement;
    if (!element) return -1.0;
    bool found = false;
    quarn::valuelist_t* material = quarn::getmaterial(element, &found);
    if (!found) return -2.0;
    const int nodes = element->type->numberofnodes;
    quarn::realvalues_t inner = quarn::listgetreal(material, "Inner", nodes, element->nodeindexes, &found);
    if (!found) return -3.0;
    double sum = 0.0;
    for (int i = 1; i <= nodes; ++i) sum += inner(i);
    return 1000.0 * n + sum + x;
}

// 0 while the argument (a coordinate, say) stays below 11000; beyond, the
// run ends with a fatal message: a failure that only the partition holding
// those nodes meets.
extern "C" [[gnu::visibility("default")]] double failbeyond_(model_t&, int& n, double& x) {
    if (x > 11000.0) quarn::fatal("failBeyond", "node " + std::to_string(n) + " lies beyond 11000");
    return 0.0;
}

// 0 while the argument stays above 1000; below, a fatal (the other end).
extern "C" [[gnu::visibility("default")]] double failbelow_(model_t&, int& n, double& x) {
    if (x < 1000.0) quarn::fatal("failBelow", "node " + std::to_string(n) + " lies below 1000");
    return 0.0;
}
