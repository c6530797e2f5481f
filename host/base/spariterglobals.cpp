// The parallel environment of this process: one partition until a
// partitioned run starts its processes (communication.cpp).
#include "spariterglobals.h"

namespace quarn {

parenv_t parenv;

}  // namespace quarn
