// Running a model: initial conditions, the solvers in order at every time
// step (or once in a steady run), result files at the output steps.
#pragma once

#include <string>

#include "run.h"

namespace quarn::command {

struct runoptions_t {
    std::string outputdir;  // created if needed
    bool verbose = false;   // host messages on stdout instead of DIR/quarn.log
    bool progress = false;  // a progress line on stdout (when it is a terminal)
    std::string restart;    // continue from the restart file in this folder (or this file)
    int stopafter = 0;      // stop after this many time steps (0: run to the end)
};

// Runs the model to its end (true) or to the step --stop-after names
// (false). A fatal message of a solver, or a result, log or budget file that
// cannot be written, ends the run with quarn::fatal_error; the result files
// of the steps completed before stay as they were written. One run at a
// time writes into an output folder (folderlock.h).
bool executerun(run_t& run, const runoptions_t& options);

}  // namespace quarn::command
