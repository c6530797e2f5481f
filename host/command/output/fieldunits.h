// The units and long names of a run's variables (variableunits.h), gathered
// once the solvers have made their variables, and the forms the result
// files carry them in: units.csv beside the results, field data of each VTU
// file, attributes of the CF-NetCDF series.
#pragma once

#include <map>
#include <string>

#include "run.h"
#include "variableunits.h"

namespace quarn::command {

struct rununits_t {
    std::string timesymbol = "s";  // UDUNITS symbol of the model's time unit
    std::map<std::string, solvers::fieldunits_t> byvariable;  // lower-case variable name
    // Units and long name of component c (1-based) of the variable; units
    // empty when unknown, the long name then the variable's name.
    std::string units(const variable_t& v, int c) const;
    std::string longname(const variable_t& v, int c) const;
};

rununits_t unitsofrun(run_t& run);

// "variable,component,units,long name" and a line per component of every
// output variable, the coordinates and time first.
std::string unitscsv(model_t& model, const rununits_t& units);

// The units the VTU files of the current run write into their field data
// (set when a run starts; none outside a run).
void setvtuunits(const rununits_t* units);
// <Array> elements "NAME units" (one string per component, separated by
// commas) for the FieldData of a VTU file.
std::string vtuunitsfielddata(model_t& model);

}  // namespace quarn::command
