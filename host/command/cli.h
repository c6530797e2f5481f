// The quarn command line: `quarn run MODEL`, `quarn check MODEL`,
// `quarn plot RUNDIR`, `quarn --help`.
#pragma once

namespace quarn::command {

// Runs the command; returns the exit status (0 success, 1 failure, 2 usage).
int quarnmain(int argc, char** argv);

}  // namespace quarn::command
