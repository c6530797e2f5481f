// A [mesh] section of kind "gmsh": a mesh made with the Gmsh mesher.
//
//   [mesh]
//   kind = "gmsh"
//   file = "valley.msh"        # relative to the model description
//   bodies = ["glacier"]       # optional: body section i <- this physical group
//   dimension = 2              # optional: coordinate dimension (default: 3 for
//                              # a volume mesh, 2 otherwise)
//
// Without `bodies`, the physical tag of a group of the bulk elements is its
// body number (the [[body]] section at that place). Boundaries are named by
// their physical names (or numbered by their physical tags) in
// [[boundary_condition]] `boundaries`.
#pragma once

#include <string>

#include <toml++/toml.h>

#include "meshdescription.h"

namespace quarn::command {

meshdescription_t readgmshdescription(const std::string& file, const toml::table& table);

}  // namespace quarn::command
