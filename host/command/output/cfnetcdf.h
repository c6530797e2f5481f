// CF-NetCDF result series of a run, beside the VTU series: readable by any
// NetCDF tool (ncdump, xarray, ...).
//
// NAME.nc (NAME the VTU stem) holds one record per output step:
//   dimensions  time (unlimited), node (the mesh nodes)
//   time(time)                 the simulated time, units the model's time unit
//   x(node), y(node)           horizontal node coordinates (m); in 3D also
//   z(time, node)              the vertical coordinate of each record (in 2D
//                              the vertical is y, written y(time, node))
//   FIELD(time, node)          every output variable at the nodes, a vector
//                              variable as FIELD_1, FIELD_2, ... (blanks and
//                              other signs in names as _), with units,
//                              long_name (the variable's own name in
//                              quarn_name) and _FillValue where a node has
//                              no value (a free surface lives on the surface
//                              nodes only, a basal field on the bed)
//   global attributes: Conventions, title, source, history, time_unit, and
//   model_description, the model description's text.
// NAME_budget.nc beside each free surface's budget CSV holds the same
// columns as time series over the dimension step.
#pragma once

#include <string>
#include <vector>

#include "fieldunits.h"
#include "run.h"

namespace quarn::command {

struct cfseries_t {
    std::string path;  // NAME.nc
    std::string description;  // the model description's text
    // A partitioned run writes the file of the whole mesh once, from
    // partition 0, in the node order of the whole mesh (the file of a serial
    // run): per partition, the number in the whole mesh of each of its
    // nodes, negative where another partition owns the node.
    bool partitioned = false;
    int wholenodes = 0;
    std::vector<std::vector<int>> partitionnodes;
};

// Starts NAME.nc in `dir`. A run continued from a restart at time `from`
// keeps the records of the earlier run up to that time (when the file is
// there) and drops later ones.
void startcfseries(run_t& run, const rununits_t& units, const std::string& dir, bool continued, double from,
                   cfseries_t& series);

// Appends the record of the current time. Collective in a partitioned run
// (as is startcfseries): every partition gives its nodes' values.
void writecfrecord(run_t& run, const rununits_t& units, const cfseries_t& series);

// Writes the budget table `csvpath` (header line, then numbers) as the
// NetCDF time series `ncpath`; volumes in m3 (m2 per unit width in 2D).
void writebudgetnetcdf(const std::string& csvpath, const std::string& ncpath, const rununits_t& units, int dimension,
                       const std::string& description);

// "FreeSurf Residual" -> "FreeSurf_Residual": a NetCDF variable name.
std::string netcdfname(const std::string& name);

}  // namespace quarn::command
