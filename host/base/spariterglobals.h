// Module spariterglobals: the parallel environment.
#pragma once

#include "records.h"

namespace quarn {

extern parenv_t parenv;

}  // namespace quarn
