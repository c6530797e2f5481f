#pragma once

namespace quarn {

// Processor seconds used by the process so far.
double cputime();

}  // namespace quarn
