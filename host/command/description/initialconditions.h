// Initial values of the variables, from the [[initial_condition]] sections
// the bodies name ("Initial Condition" of a body).
#pragma once

#include "records.h"

namespace quarn::command {

// Each keyword of a body's initial condition names a variable (or one
// component, "Flow Solution 1") and gives its value at the nodes of the
// body's elements, evaluated with the element current. Every earlier time
// level of every variable then starts at its initial value.
void applyinitialconditions(model_t& model);

}  // namespace quarn::command
