// Model descriptions the bad-input cases start from. Each is small enough
// to run in well under a second and runs cleanly as written.
#pragma once

#include <map>
#include <string>

namespace hardening {

// Keeps one table of complete TOML model descriptions, keyed by a short name, and hands out a
// const reference to it. A test looks a model up with at(), copies the text, swaps one fragment in
// the copy and writes the result as the model.toml that quarn runs or checks. Inside a description
// the sections point at each other by name, from body to equation, material, body force or initial
// condition, and from equation to solvers, so a rename has to be made at both ends. Solver
// expressions read fields that solvers named earlier in "Active Solvers" set: "pressure", for
// example, computes 910*9.81*Depth from the field of "depth".
inline const std::map<std::string, std::string>& basemodels() {
    // The literals need the toml delimiter, because expressions such as "...^2)" contain the
    // sequence that would end a plain raw string. The basal temperature is built to cover both
    // states of the bed: at Depth = 1000 - 0.05*x its expression gives the smaller of 267.15 +
    // x/6000*(Tm - 267.15) and Tm, the pressure melting point, so it reaches Tm at x = 6000. With
    // 20 divisions over 10000 the nodes lie 500 apart, so the residual is 0 on the first twelve
    // bed nodes and -1 from x = 6000 on. The -1.0e-6 in its condition absorbs rounding at the
    // melting point.
    static const std::map<std::string, std::string> models = {
        // A mountain glacier on a flowline: the shallow-ice velocity, Varnholt's fluidity and Skarvel with its lower limit at the bed.
        {"flowline", R"toml([simulation]
"Coordinate System" = "Cartesian 2D"
"Simulation Type" = "Transient"
"Timestep Sizes" = [0.1]
"Timestep Intervals" = [10]
"Output Intervals" = [5]
"Max Output Level" = 3

[constants]
"Gravity" = 9.81
"Gas Constant" = 8.314

[mesh]
kind = "flowline"
x = [0.0, 12000.0]
divisions = 30

[[body]]
name = "glacier"
"Equation" = "surface"
"Material" = "ice"
"Body Force" = "climate"
"Initial Condition" = "empty valley"

[[equation]]
name = "surface"
"Active Solvers" = ["bed", "temperature", "velocity", "free surface"]
"Convection" = "computed"
"Flow Solution Name" = "Flow Solution"

[[material]]
name = "ice"
"Density" = 910.0
"Min FreeSurf" = { expression = "3000 - 0.1*x + 100*exp(-((x - 6000)/800)^2)" }
"Rate Factor" = { procedure = ["Varnholt", "getFluidity"], variable = "Temperature" }
"Temperature Name" = "Temperature"
"Temperature Upper Limit" = 273.15
"Activation Energies" = [60.0e3, 139.0e3]
"Arrhenius Factors" = [1.2575e-5, 6.0463e10]
"Enhancement Factor" = 1.0
"Limit Temperature" = -10.0

[[body_force]]
name = "climate"
"FreeSurfAccumulation" = { expression = "min(0.006*(FreeSurf - 2750), 1.5)" }

[[initial_condition]]
name = "empty valley"
"FreeSurf" = { expression = "3000 - 0.1*x + 100*exp(-((x - 6000)/800)^2)" }

[[solver]]
name = "bed"
procedure = ["quarn", "EvaluateKeyword"]
"Exec Solver" = "Before Simulation"
"Variable" = "Bed"
"Keyword" = "Min FreeSurf"
"Section" = "Material"

[[solver]]
name = "temperature"
procedure = ["quarn", "SetVariable"]
"Variable" = "Temperature"
"Temperature" = { expression = "268.15 - 0.0065*(FreeSurf - 2500)" }

[[solver]]
name = "velocity"
procedure = ["quarn", "ShallowIceVelocity"]
"Variable" = "Flow Solution"
"Variable DOFs" = 3
"Surface Variable" = "FreeSurf"
"Glen Exponent" = 3.0

[[solver]]
name = "free surface"
procedure = ["Skarvel", "Skarvel"]
"Variable" = "FreeSurf"
"Exported Variable 1" = "FreeSurf Residual"
"Linear System Solver" = "Direct"
"Linear System Direct Method" = "UMFPACK"
"Linear System Convergence Tolerance" = 1.0e-9
"Nonlinear System Max Iterations" = 30
"Nonlinear System Convergence Tolerance" = 1.0e-9
"Apply Dirichlet" = true
"Stabilization Method" = "stabilized"

[output]
name = "glacier"
[[output.csv]]
name = "surface"
variables = ["FreeSurf", "Bed", "FreeSurf Residual", "Flow Solution", "Temperature"]
)toml"},
        // A column of ice with Varnholt's material laws evaluated at its nodes.
        {"column", R"toml([simulation]
"Coordinate System" = "Cartesian 2D"
"Simulation Type" = "Steady State"
"Max Output Level" = 3

[constants]
"Gas Constant" = 8.314

[mesh]
kind = "rectangle"
x = [0.0, 100.0]
y = [0.0, 1000.0]
divisions = [1, 20]

[[body]]
name = "ice"
"Equation" = "column"
"Material" = "ice"

[[equation]]
name = "column"
"Active Solvers" = ["depth", "pressure", "temperature", "melting point", "viscosity factor",
                    "fluidity", "conductivity", "capacity"]

[[material]]
name = "ice"
"Temperature Name" = "Temperature"
"Clausius Clapeyron" = 9.8e-8
"Temperature Upper Limit" = { procedure = ["Varnholt", "getPressureMeltingPoint"], variable = "Pressure" }
"Activation Energies" = [60.0e3, 139.0e3]
"Arrhenius Factors" = [3.985e-13, 1.916e3]
"Enhancement Factor" = 1.0
"Limit Temperature" = -10.0
"Viscosity Exponent" = 0.3333333333333333
"Viscosity Factor" = { procedure = ["Varnholt", "getViscosityFactor"], variable = "Temperature" }
"Fluidity" = { procedure = ["Varnholt", "getFluidity"], variable = "Temperature" }
"Conductivity Factor" = 9.828
"Conductivity Exponent Factor" = -5.7e-3
"Temperature Heat Conductivity" = { procedure = ["Varnholt", "getHeatConductivity"], variable = "Temperature" }
"Reference Capacity" = 2127.5
"Capacity Temperature Gradient" = 7.253
"Heat Capacity" = { procedure = ["Varnholt", "getHeatCapacity"], variable = "Temperature" }

[[solver]]
name = "depth"
procedure = ["quarn", "Depth"]
"Variable" = "Depth"
"Exported Variable 1" = "FreeSurfGrad1"

[[solver]]
name = "pressure"
procedure = ["quarn", "SetVariable"]
"Variable" = "Pressure"
"Pressure" = { expression = "910*9.81*Depth" }

[[solver]]
name = "temperature"
procedure = ["quarn", "SetVariable"]
"Variable" = "Temperature"
"Temperature" = { expression = "243.15 + 0.031*Depth" }

[[solver]]
name = "melting point"
procedure = ["quarn", "EvaluateKeyword"]
"Variable" = "Pressure Melting Point"
"Keyword" = "Temperature Upper Limit"

[[solver]]
name = "viscosity factor"
procedure = ["quarn", "EvaluateKeyword"]
"Variable" = "Viscosity Factor"

[[solver]]
name = "fluidity"
procedure = ["quarn", "EvaluateKeyword"]
"Variable" = "Fluidity"

[[solver]]
name = "conductivity"
procedure = ["quarn", "EvaluateKeyword"]
"Variable" = "Heat Conductivity"
"Keyword" = "Temperature Heat Conductivity"

[[solver]]
name = "capacity"
procedure = ["quarn", "EvaluateKeyword"]
"Variable" = "Heat Capacity"

[output]
name = "column"
[[output.csv]]
name = "profile"
boundaries = ["left"]
variables = ["Depth", "Pressure", "Temperature", "Pressure Melting Point", "Viscosity Factor", "Fluidity",
             "Heat Conductivity", "Heat Capacity"]
)toml"},
        // A vertical section whose bed runs Varnholt's basal heat flux, melting and slip.
        {"basal", R"toml([simulation]
"Coordinate System" = "Cartesian 2D"
"Simulation Type" = "Steady State"
"Max Output Level" = 3

[constants]
"Gas Constant" = 8.314

[mesh]
kind = "rectangle"
x = [0.0, 10000.0]
divisions = [20, 10]
bed = "0"
surface = "1000 - 0.05*x"

[[body]]
name = "ice"
"Equation" = "ice"
"Material" = "ice"

[[body]]
name = "bed"
"Equation" = "bed"
"Material" = "ice"

[[equation]]
name = "ice"
"Active Solvers" = ["depth", "pressure", "temperature", "homologous", "residual", "heat flux"]

[[equation]]
name = "bed"
"Active Solvers" = ["melting", "slip"]

[[material]]
name = "ice"
"Temperature Name" = "Temperature"
"Density" = 910.0
"Latent Heat" = 334000.0
"Temperature Heat Conductivity" = 2.1

[[boundary_condition]]
name = "bed"
boundaries = ["bed"]
"Body Id" = "bed"
"Basal Melting" = true
"Temperature Heat Flux" = 0.1
"Basal Melting Velocity" = { procedure = ["Varnholt", "getBasalMeltingVelocity"], variable = "Temperature Net Heat Flux" }
"Temperate Slip Coefficient" = 5.63e8
"Thermal Coefficient" = 1.0
"Max Slip Coefficient" = 1.0e16
"Slip Coefficient" = { procedure = ["Varnholt", "basalSlip"], variable = "Temperature" }

[[solver]]
name = "depth"
procedure = ["quarn", "Depth"]
"Variable" = "Depth"

[[solver]]
name = "pressure"
procedure = ["quarn", "SetVariable"]
"Variable" = "Pressure"
"Pressure" = { expression = "910*9.81*Depth" }

[[solver]]
name = "temperature"
procedure = ["quarn", "SetVariable"]
"Variable" = "Temperature"
"Temperature" = { expression = "253.15 + (min(267.15 + x/6000*(273.16 - 9.8e-8*910*9.81*(1000 - 0.05*x) - 267.15), 273.16 - 9.8e-8*910*9.81*(1000 - 0.05*x)) - 253.15)*Depth/(1000 - 0.05*x)" }

[[solver]]
name = "homologous"
procedure = ["quarn", "SetVariable"]
"Variable" = "Temperature Homologous"
"Temperature Homologous" = { expression = "Temperature - (273.16 - 9.8e-8*Pressure)" }

[[solver]]
name = "residual"
procedure = ["quarn", "SetVariable"]
"Variable" = "Temperature Residual"
"Temperature Residual" = { expression = "Temperature_Homologous > -1.0e-6 ? -1 : 0" }

[[solver]]
name = "heat flux"
procedure = ["Varnholt", "getNetBoundaryHeatFlux"]
"Variable" = "Temperature Net Heat Flux"

[[solver]]
name = "melting"
procedure = ["quarn", "EvaluateKeyword"]
"Variable" = "Basal Melting Velocity"
"Section" = "Boundary Condition"

[[solver]]
name = "slip"
procedure = ["quarn", "EvaluateKeyword"]
"Variable" = "Slip Coefficient"
"Section" = "Boundary Condition"

[output]
name = "basal"
[[output.csv]]
name = "bed"
boundaries = ["bed"]
variables = ["Temperature", "Temperature Homologous", "Temperature Residual", "Temperature Net Heat Flux",
             "Basal Melting Velocity", "Slip Coefficient"]
)toml"},
        // A vertical section whose surface runs Varnholt's mass balance and shallow-ice stress solvers.
        {"surface", R"toml([simulation]
"Coordinate System" = "Cartesian 2D"
"Simulation Type" = "Steady State"

[constants]
"Gravity" = 9.81

[mesh]
kind = "rectangle"
x = [0.0, 10000.0]
divisions = [10, 4]
bed = "0"
surface = "1000 - 0.05*x"

[[body]]
name = "ice"
"Equation" = "ice"
"Material" = "ice"

[[body]]
name = "surface"
"Equation" = "surface"
"Material" = "ice"

[[equation]]
name = "ice"
"Active Solvers" = ["depth", "flow", "sia"]
"Convection" = "computed"
"Flow Solution Name" = "Flow Solution"

[[equation]]
name = "surface"
"Active Solvers" = ["mass balance"]
"Convection" = "computed"
"Flow Solution Name" = "Flow Solution"

[[material]]
name = "ice"
"Density" = 910.0

[[boundary_condition]]
name = "surface"
boundaries = ["surface"]
"Body Id" = "surface"
"Mass Balance" = true
"Calc SIA" = true

[[solver]]
name = "depth"
procedure = ["quarn", "Depth"]
"Variable" = "Depth"
"Exported Variable 1" = "FreeSurfGrad1"
"Exported Variable 2" = "FreeSurfGrad2"

[[solver]]
name = "flow"
procedure = ["quarn", "SetVariable"]
"Variable" = "Flow Solution"
"Variable DOFs" = 3
"Flow Solution 1" = { expression = "10 + 0.001*x" }
"Flow Solution 2" = { expression = "-0.5" }
"Flow Solution 3" = { expression = "0" }

[[solver]]
name = "mass balance"
procedure = ["Varnholt", "computeMassBalance"]
"Variable" = "Mass Balance"

[[solver]]
name = "sia"
procedure = ["Varnholt", "getSIAStress"]
"Variable" = "SIA Stress"
"Variable DOFs" = 3
)toml"},
        // Skarvel alone on a flowline: a flat surface under a uniform accumulation of 0.5 per year, no convection.
        {"freesurface", R"toml([simulation]
"Coordinate System" = "Cartesian 2D"
"Simulation Type" = "Transient"
"Timestep Sizes" = [1.0]
"Timestep Intervals" = [5]
"Output Intervals" = [5]

[mesh]
kind = "flowline"
x = [0.0, 1000.0]
divisions = 10

[[body]]
name = "ice"
"Equation" = "surface"
"Material" = "ice"
"Body Force" = "snow"
"Initial Condition" = "flat"

[[equation]]
name = "surface"
"Active Solvers" = ["free surface"]
"Convection" = "none"

[[material]]
name = "ice"
"Min FreeSurf" = 0.0

[[body_force]]
name = "snow"
"FreeSurfAccumulation" = 0.5

[[initial_condition]]
name = "flat"
"FreeSurf" = 100.0

[[solver]]
name = "free surface"
procedure = ["Skarvel", "Skarvel"]
"Variable" = "FreeSurf"
"Exported Variable 1" = "FreeSurf Residual"
"Linear System Convergence Tolerance" = 1.0e-9
"Nonlinear System Max Iterations" = 10
"Nonlinear System Convergence Tolerance" = 1.0e-9

[output]
[[output.csv]]
name = "surface"
variables = ["FreeSurf"]
)toml"},
        // Varnholt's viscosity factor through a body force keyword, at a prescribed temperature.
        {"laws", R"toml([simulation]
"Coordinate System" = "Cartesian 2D"
"Simulation Type" = "Steady State"

[constants]
"Gas Constant" = 8.314

[mesh]
kind = "rectangle"
x = [0.0, 100.0]
y = [0.0, 1000.0]
divisions = [1, 4]

[[body]]
name = "ice"
"Equation" = "column"
"Material" = "ice"
"Body Force" = "laws"

[[equation]]
name = "column"
"Active Solvers" = ["temperature", "viscosity factor"]

[[material]]
name = "ice"
"Temperature Name" = "Temperature"
"Temperature Upper Limit" = 273.15
"Activation Energies" = [60.0e3, 139.0e3]
"Arrhenius Factors" = [3.985e-13, 1.916e3]
"Enhancement Factor" = 1.0
"Limit Temperature" = -10.0
"Viscosity Exponent" = 0.3333333333333333

[[body_force]]
name = "laws"
"Viscosity Factor" = { procedure = ["Varnholt", "getViscosityFactor"], variable = "Temperature" }

[[solver]]
name = "temperature"
procedure = ["quarn", "SetVariable"]
"Variable" = "Temperature"
"Temperature" = 253.15

[[solver]]
name = "viscosity factor"
procedure = ["quarn", "EvaluateKeyword"]
"Variable" = "Viscosity Factor"
"Section" = "Body Force"

[output]
[[output.csv]]
name = "laws"
variables = ["Temperature", "Viscosity Factor"]
)toml"},
    };
    return models;
}

}  // namespace hardening
