// One keyword of the model description, from its TOML value to an entry of
// a host keyword list.
//
// Value forms:
//   "Density" = 910.0                         a number
//   "Variable DOFs" = 3                        an integer
//   "Apply Dirichlet" = true                   a logical
//   "Convection" = "computed"                  a string
//   "Arrhenius Factors" = [1.9e3, 3.9e-13]     an array (a column: 2 rows x 1)
//   "Rotation" = [[1, 0], [0, 1]]              an array written row by row
//   "Min FreeSurf" = { table = [[0, 3000], [10000, 2000]], variable = "Coordinate 1" }
//   "Min FreeSurf" = { expression = "3000 - 0.1*x" }
//   "Fluidity" = { procedure = ["Varnholt", "getFluidity"], variable = "Temperature" }
//   "Bedrock Elevation" = { netcdf = "bed.nc", variable = "topg" }   (see netcdfgrid.h)
#pragma once

#include <map>
#include <string>

#include <toml++/toml.h>

#include "keywordkinds.h"
#include "valuelist.h"

namespace quarn::command {

// Section names by kind (lower-case name -> number), for reference keywords.
struct sectionnames_t {
    std::map<sectionkind, std::map<std::string, int>> names;
    std::map<sectionkind, int> counts;
};

struct keywordsite_t {
    const std::string* file = nullptr;
    std::string section;  // e.g. [[material]] "ice", for messages
    sectionkind kind = sectionkind::material;
    const sectionnames_t* names = nullptr;
};

// Adds keyword `name` with the TOML value to the list. A value of the wrong
// kind, a malformed table, expression or procedure, a reference to a section
// that does not exist, or a plug-in or entry point that cannot be bound ends
// the run with a message naming file, line and keyword.
void addtomlkeyword(valuelist_t& list, const std::string& name, const toml::node& value,
                    const toml::source_region& keysource, const keywordsite_t& site);

}  // namespace quarn::command
