// The parallel environment of this process: one partition.
#include "spariterglobals.h"

namespace quarn {

parenv_t parenv;

}  // namespace quarn
