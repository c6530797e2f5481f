/*
 * Runs a model description inside the test process and then looks up single nodal values by
 * variable name, so the returned ranmodel_t has to stay alive while valueat reads its model.
 */
#include "modelfixture.h"

#include <cmath>

#include <gtest/gtest.h>

#include "fieldnames.h"
#include "lists.h"
#include "quarnrun.h"

namespace quarntest {

ranmodel_t runmodeltext(const std::string& name, const std::string& description) {
    const std::string dir = freshfolder(name);
    writefile(dir + "/" + name + ".toml", description);
    ranmodel_t r;
    r.run = quarn::command::readmodeldescription(dir + "/" + name + ".toml");
    quarn::command::runoptions_t options;
    options.outputdir = dir + "/results";
    r.output = options.outputdir;
    quarn::command::executerun(*r.run, options);
    return r;
}

double valueat(quarn::model_t& model, const std::string& variable, int k, int c) {
    quarn::variable_t* v = quarn::variableget(model.mesh->variables, variable);
    if (!v) {
        ADD_FAILURE() << "no variable " << variable;
        return NAN;
    }
    // A variable can exist and still have no slot at this node; as above, that records a failure
    // and returns NAN rather than ending the test.
    const double* slot = quarn::solvers::valueslot(*v, k, c);
    if (!slot) {
        ADD_FAILURE() << variable << " has no value at node " << k;
        return NAN;
    }
    return *slot;
}

}  // namespace quarntest
