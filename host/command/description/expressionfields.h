// The names an arithmetic keyword expression reads, so that a misspelt
// field shows when the description is read rather than at the first
// evaluation in the middle of a run.
#pragma once

#include <string>
#include <vector>

namespace quarn::command {

// The names used in the expression, as written (x, y, z, t included).
// An expression that does not parse gives no names.
std::vector<std::string> expressionnames(const std::string& expression);

}  // namespace quarn::command
