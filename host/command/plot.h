// `quarn plot RUNDIR`: a flowline run's surface and bed over time as a PNG,
// drawn by a small matplotlib script.
#pragma once

#include <string>
#include <vector>

namespace quarn::command {

// Runs the plot script with the arguments; returns its exit status.
int plotcommand(const std::vector<std::string>& args);

// Where the plot script is: next to the sources' tools folder.
std::string plotscript();

}  // namespace quarn::command
