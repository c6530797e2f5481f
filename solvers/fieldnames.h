// Field names as a model description writes them: a variable ("FreeSurf",
// "Flow Solution"), one component of a vector variable ("Flow Solution 2"),
// and, as keyword arguments, the coordinates and time.
#pragma once

#include <string>
#include <string_view>

#include "records.h"

namespace quarn::solvers {

struct fieldref_t {
    variable_t* variable = nullptr;
    int component = 0;  // 1..dofs; 0: every component of the variable
};

// The variable or component of that name; false when there is none. A
// variable of that exact name wins over a component reading.
bool resolvefield(model_t& model, std::string_view name, fieldref_t& ref);

// The value slot of component c (1-based) of the variable at mesh node k, or
// null when the node has no position in it.
double* valueslot(variable_t& variable, int k, int c);

// A variable or one component of one.
bool isvariablename(model_t& model, std::string_view name);
// Also "Coordinate 1".."Coordinate 3" and "Time": what a keyword may take as argument.
bool isfieldname(model_t& model, std::string_view name);
// "FreeSurf, Flow Solution (3 components), ..." for messages.
std::string fieldnamelist(model_t& model);

}  // namespace quarn::solvers
