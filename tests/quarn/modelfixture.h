// Running a model description in the test process, so that the test can
// look at the model's variables afterwards.
#pragma once

#include <memory>
#include <string>

#include "execute.h"
#include "modeldescription.h"
#include "records.h"

namespace quarntest {

struct ranmodel_t {
    std::unique_ptr<quarn::command::run_t> run;
    std::string output;  // the result folder
};

// Writes the description to a fresh folder, reads it and runs it.
ranmodel_t runmodeltext(const std::string& name, const std::string& description);

// Value of component c of the variable at node k (fails the test when absent).
double valueat(quarn::model_t& model, const std::string& variable, int k, int c = 1);

}  // namespace quarntest
