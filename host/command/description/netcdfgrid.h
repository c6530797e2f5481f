// Gridded fields from NetCDF files: a keyword or a mesh elevation written
//
//   "Bedrock Elevation" = { netcdf = "bed.nc", variable = "topg" }
//   "FreeSurfAccumulation" = { netcdf = "smb.nc", variable = "smb", scale = 0.001, offset = 0.0, fill = -1.0 }
//
// takes the values of a NetCDF variable on a regular projected grid (the
// file relative to the model description's folder). The variable has an x
// dimension, optionally a y dimension (a field over the plan view of a
// three-dimensional model; a two-dimensional model takes fields along x
// only) and optionally a time dimension (forcing, interpolated linearly in
// time, the first or last record held outside the time axis; its
// coordinate values are read in the model's own time unit). Dimensions are
// told apart by their coordinate variables' `axis` ("X", "Y", "T") or
// `standard_name` attributes or by their names (x, y, time); any left are
// taken in the CF order (time, y, x). Each axis needs a coordinate variable
// with regularly spaced values, increasing or decreasing, at least two lines.
//
// Values marked missing (_FillValue, or the type's default fill when none is
// given, missing_value, outside valid_min/valid_max/valid_range, NaN) are
// never interpolated; packed values are unpacked with scale_factor and
// add_offset. The value used is scale * v + offset with the entries `scale`
// (default 1) and `offset` (default 0), e.g. to convert units. A node outside
// the grid, or one whose value would need a missing grid value, ends the run
// naming the node, unless `fill` gives the value for such nodes.
#pragma once

#include <memory>
#include <string>

#include <toml++/toml.h>

#include "griddedfield.h"

namespace quarn::command {

struct netcdfrequest_t {
    std::string path;      // as it is opened
    std::string variable;  // the NetCDF variable
    double scale = 1.0, offset = 0.0;
    bool hasfill = false;
    double fill = 0.0;
};

// Reads the variable's grid. A file that cannot be read, a missing variable
// or coordinate, an irregular axis or a dimension that is none of x, y and
// time ends the run through fatal with a message naming file and variable.
std::shared_ptr<const griddedfield_t> readnetcdfgrid(const netcdfrequest_t& request);

// Whether a keyword table is of the NetCDF form (has `netcdf`).
bool isnetcdftable(const toml::table& table);

// The grid of a `{ netcdf = ..., variable = ... }` table of the description
// `file`; a malformed table or a file that cannot be used ends the run with
// a message "file:line: <context>: ...".
std::shared_ptr<const griddedfield_t> netcdfgridfromtoml(const std::string& file, const std::string& context,
                                                         const toml::table& table);

}  // namespace quarn::command
