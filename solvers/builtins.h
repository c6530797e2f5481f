// The host's physics solvers, addressed in a model description as
// procedure ["quarn", NAME]. Each is an ordinary user solver of the host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace quarn::solvers {

// Sets the solver's variable from keywords of its own section, every time it
// runs: "Name" for a one-component variable, "Name 1", "Name 2", ... for the
// components of a vector variable (absent components are 0).
void setvariable(model_t& model, solver_t& solver, double& dt, bool& transient);

// Evaluates a keyword ("Keyword", default the variable's name) of the
// elements' sections ("Section": "Material", "Body Force", "Equation" or
// "Boundary Condition") at their nodes into the solver's variable.
void evaluatekeyword(model_t& model, solver_t& solver, double& dt, bool& transient);

// "Depth" below the top of each vertical column of a structured bulk mesh,
// and the surface gradients "FreeSurfGrad1", "FreeSurfGrad2" (exported).
void depthandsurfacegradient(model_t& model, solver_t& solver, double& dt, bool& transient);

// Surface velocity of the shallow-ice approximation on a flowline or
// plan-view surface mesh, written as a flow variable (velocity, vertical
// velocity, pressure slot).
void shallowicevelocity(model_t& model, solver_t& solver, double& dt, bool& transient);

// Moves the nodes of each vertical column of a structured bulk mesh between
// the fixed bed and the surface variable ("Surface Variable", default
// FreeSurf), layers in proportion, at least "Minimum Thickness" thick;
// keeps the topology (the mesh is not marked changed).
void meshupdate(model_t& model, solver_t& solver, double& dt, bool& transient);

// Ice temperature: the heat equation with advection, strain and frictional
// heating, held below the pressure melting point by an active set; exports
// NAME " Residual", NAME " Homologous" and NAME " Internal Heat Flux".
void temperaturesolver(model_t& model, solver_t& solver, double& dt, bool& transient);
// Makes the temperature solver's exported fields (after initsolver), so that
// other sections may name them before it first runs.
void declaretemperaturefields(model_t& model, solver_t& solver);

// What a solver of the command needs once its variable exists: the fields
// it exports beyond "Exported Variable N" (nothing for most).
void setupbuiltinsolver(model_t& model, solver_t& solver);

// Full-Stokes ice flow (velocity and pressure in "Flow Solution") with
// Newtonian or Glen rheology, sliding, tractions and periodic boundaries, on
// PETSc (solvers/stokes/).
void stokessolver(model_t& model, solver_t& solver, double& dt, bool& transient);

// The solver of that name (any case), or null.
usersolver_t builtinsolver(std::string_view name);
std::vector<std::string> builtinsolvernames();

}  // namespace quarn::solvers
