// Reading a model description (TOML) into a model ready to run.
//
// Layout of a description (examples/README.md documents every entry):
//
//   [simulation]            run control: coordinate system, steady or transient,
//                           time steps, output intervals, message level
//   [constants]             keywords of the Constants section
//   [mesh]                  the generated mesh (see meshdescription.h)
//   [[body]]                one table per section; `name = "..."` names it, so
//   [[material]]            that other sections may refer to it by name as
//   [[equation]]            well as by number (its place in the file, from 1)
//   [[body_force]]
//   [[initial_condition]]
//   [[boundary_condition]]  `boundaries = ["bed", 3]`: where it applies
//   [[solver]]              `procedure = ["Library", "function"]`, run in file order
//   [output]                `vtu`, `name`, and [[output.csv]] tables
//
// Every other entry of a section is a keyword, named by the system's own
// mixed-case phrase ("Nonlinear System Max Iterations").
#pragma once

#include <memory>
#include <string>

#include "run.h"

namespace quarn::command {

// Reads and checks the description, builds mesh, sections and solvers, binds
// the plug-ins and creates the solvers' variables. Every error ends with
// quarn::fatal_error (caller "quarn") whose text names the file and line.
std::unique_ptr<run_t> readmodeldescription(const std::string& path);

}  // namespace quarn::command
