// The current model: the one that keyword evaluation, the coordinate system
// queries and the defutils defaults refer to.
#pragma once

#include "records.h"

namespace quarn {

model_t* currentmodel();
void setcurrentmodel(model_t* model);

}  // namespace quarn
