// Keywords of the description whose constant value is not finite (nan,
// inf): a solver that breaks down on one ("Singular linear system") cannot
// say which input produced it, so the command names them beside its message.
#pragma once

#include <string>

#include "run.h"

namespace quarn::command {

// "; the description gives non-finite values to keywords that were read:
// "Gravity" = inf (model.toml:12), ..." or empty when there are none.
std::string nonfinitenote(const run_t& run);

}  // namespace quarn::command
