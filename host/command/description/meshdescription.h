// The [mesh] section: a structured mesh from the host's generator, and the
// names of its boundaries.
//
//   [mesh]
//   kind = "flowline"        # line mesh along x: the surface of a flowline model
//   x = [0.0, 12000.0]
//   divisions = 120
//
//   kind = "plan view"       # quadrilaterals (or triangles) in the x-y plane: a surface in 3D
//   kind = "rectangle"       # vertical section x-y (bulk), optionally between bed and surface
//   kind = "box"             # hexahedra (or prisms), optionally between bed and surface
//   element = "triangle"     # rectangle/plan view: "quadrilateral" (default) or "triangle";
//                            # box: "hexahedron" (default) or "prism"
//   bed = "1000 - 0.05*x"    # rectangle/box: the mesh follows these elevations
//   surface = "1200 - 0.05*x"
//   bed = { netcdf = "bed.nc", variable = "topg" }   # an elevation from a NetCDF grid (see netcdfgrid.h)
#pragma once

#include <map>
#include <string>

#include <toml++/toml.h>

#include "records.h"

namespace quarn::command {

struct meshdescription_t {
    mesh_t mesh;
    std::map<std::string, int> boundarynames;  // lower-case name -> boundary number
    int dimension = 2;                          // the coordinate dimension this mesh implies
    int numberofboundaries = 0;
};

meshdescription_t readmesh(const std::string& file, const toml::table& mesh);

}  // namespace quarn::command
