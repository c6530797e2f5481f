// The units and long names of the variables the solvers make, for the
// result files (VTU field data, units.csv, the CF-NetCDF series).
//
// Units are SI, with the time unit the description states ("Time Unit" in
// [simulation]: "year" or "second"); they are written in UDUNITS form
// ("m year-1", "Pa", "1" for a dimensionless field). Each built-in solver
// gives the units of its own and its exported variables:
//
//   ShallowIceVelocity  velocity components m T-1, the pressure slot Pa
//   Stokes              velocity components m T-1, pressure Pa; Effective Viscosity Pa T
//   Temperature         temperature and its homologous form K, internal heat flux J m-2 T-1
//   Depth               Depth m, FreeSurfGrad1/2 1
//   MeshUpdate          m
//   Skarvel (plug-in)   the surface elevation m, its residual m3 T-1 (m2 T-1 per unit width in 2D)
//
// with T the time unit. SetVariable, EvaluateKeyword and other plug-ins'
// solvers know no units of their own; any solver section may give them, or
// override the defaults, with "Variable Units" (one string for every
// component, or an array of strings, one per component) and "Exported
// Variable N Units".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace quarn::solvers {

struct fieldunits_t {
    std::vector<std::string> units;      // per component; empty string: unknown
    std::vector<std::string> longnames;  // per component
};

// "year", "second" as the description gives it, to the UDUNITS symbol.
std::string timeunitsymbol(std::string_view timeunit);

// The units of `variable`, made by the solver bound to `library`/`procedure`
// as its own variable (exported 0) or its exported variable number
// `exported`, in a model whose time unit is `timesymbol`.
fieldunits_t solverfieldunits(std::string_view library, std::string_view procedure, const model_t& model,
                              solver_t& solver, const variable_t& variable, int exported,
                              const std::string& timesymbol);

}  // namespace quarn::solvers
