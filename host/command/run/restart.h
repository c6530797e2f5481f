// Restart files: the state of a transient run at an output step, so that a
// run that was stopped can continue from its last completed output step
// (`quarn run MODEL --restart DIR`).
//
// The file "restart.dat" in the output folder (format: restartfile.h) holds
// the step number, the simulated time, every field variable's values and
// earlier time levels (exactly, as hexadecimal floating-point numbers), the
// result series written so far, two fingerprints (of the model
// description's text and of the mesh) and a checksum of all of it. It is
// written under a temporary name and renamed into place, so a run stopped
// while writing it leaves the previous one intact.
//
// A continued run reads and checks the whole file before anything in the
// output folder changes: the checksum and every field (restartfile.h), then
// against the model: the same description and mesh, a step within the run's
// time steps, the time those steps reach, and exactly the model's variables
// with their sizes. Any fault ends the run with exit status 1.
//
// What the plug-ins keep between calls (the free-surface solver's active
// set) is not in the file: their first call in the new process builds it
// again from the restored variables.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "restartfile.h"
#include "run.h"

namespace quarn::command {

struct restartstate_t {
    int step = 0;        // the completed step the run continues after (0: a fresh run)
    double time = 0.0;
    std::vector<std::pair<double, std::string>> series;  // (time, result file) written up to that step
};

inline constexpr const char* restartfilename = "restart.dat";

// Fingerprints (64-bit FNV-1a, as 16 hexadecimal digits).
std::string modelfingerprint(const run_t& run);
std::string meshfingerprint(const mesh_t& mesh);

// Writes DIR/restart.dat for the completed step.
void writerestart(run_t& run, const std::string& dir, int step,
                  const std::vector<std::pair<double, std::string>>& series);

// DIR/restart.dat, or `where` itself when it names no folder.
std::string restartpath(const std::string& where);

// Reads and checks the restart file `where` names for this run; the model
// is not changed. Every fault ends the run with a message naming the file.
restartrecord_t loadrestart(const run_t& run, const std::string& where);

// The checks of a read record against the run (fingerprints, step, time,
// variables); loadrestart applies them.
void checkrestartagainstrun(const run_t& run, const restartrecord_t& record, const std::string& path);

// Puts a checked record's variables, time and step into the model.
restartstate_t applyrestart(run_t& run, const restartrecord_t& record, const std::string& where);

// Ends the run when `where` holds no restart file (checked before the run
// makes its output folder, which is by default the restart folder).
void checkrestartfile(const std::string& where);

// Whether `dir` is the folder of the restart file `where` names.
bool inrestartfolder(const std::string& where, const std::string& dir);

// Result files of the run's series for steps after `step`: an earlier run
// that went on past its restart file wrote them, and the continued run
// writes them again.
void removeresultsafter(run_t& run, const std::string& dir, int step);

}  // namespace quarn::command
