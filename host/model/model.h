// Building and running a model: sections, mesh, variables, solvers, time.
//
// The quarn command, the tests and the benchmarks build their models with
// these operations; the plug-ins never call them.
#pragma once

#include <string_view>
#include <vector>

#include "currentmodel.h"
#include "records.h"

namespace quarn {

// Creates the Constants and Simulation lists and makes the model current.
void initmodel(model_t& model, int dimension = 2, int coordinatesystem = 1);
// A new empty keyword list owned by the model.
valuelist_t* newlist(model_t& model);

// Sections by number (1-based); the section is created with an empty list,
// and the counts grow to include it. A boundary condition applies to the
// boundaries whose numbers are listed as its targets.
valuelist_t* addbody(model_t& model, int id);
valuelist_t* addmaterial(model_t& model, int id);
valuelist_t* addequation(model_t& model, int id);
valuelist_t* addbodyforce(model_t& model, int id);
valuelist_t* addboundarycondition(model_t& model, int id, const std::vector<int>& targets);
valuelist_t* addinitialcondition(model_t& model, int id);

// Moves the mesh into the model: model_t::mesh, numberofnodes,
// maxelementnodes and variables follow it. Boundary elements of a boundary
// whose condition gives "Body Id" take that body, so that a solver can work
// on them (the free surface of a bulk mesh).
void setmesh(model_t& model, mesh_t&& mesh);
// Applies every boundary condition's "Body Id" to its boundary elements
// (setmesh does this; call again after adding boundary conditions).
void assignboundarybodies(model_t& model);

// Adds a field variable to the mesh. Without perm every node has a position
// (perm(k) = k). timelevels columns of prevvalues are kept.
variable_t* addvariable(mesh_t& mesh, std::string_view name, int dofs = 1, const vec<int>* perm = nullptr,
                        int timelevels = 0);

// Adds a solver whose keyword list is returned in solver.values; its number
// is its place in model.solvers. An equation activates it with the integer
// array keyword "Active Solvers" holding that number.
solver_t& addsolver(model_t& model, std::string_view name, usersolver_t procedure);
// Finds the solver's active elements (bulk and boundary elements whose body's
// equation activates it), creates its variable (named by the solver keyword
// "Variable", dofs from "Variable DOFs", default 1) over the nodes of those
// elements unless a variable of that name exists, keeps one previous time
// level, and gives it an empty global system whose pattern the first
// assembly makes (makesystempattern, crsmatrix.h). Also creates each exported variable
// named by "Exported Variable 1", "Exported Variable 2", ... over the same
// nodes. Sets mesh_t::changed true.
void initsolver(model_t& model, solver_t& solver);

// Starts a time step of size dt: time advances, the step number grows, and
// for every transient solver (solver keyword or Simulation "Simulation Type"
// = "transient") the variable's previous time levels shift (column 1 <- the
// current values).
void starttimestep(model_t& model, double dt);
// Calls the solver's procedure with the model's time step and transient flag,
// with model_t::solver set to it. The solver sees mesh_t::changed true on its
// first call after the mesh or a solver on it was set up, whatever ran
// before it; afterwards mesh_t::changed is false.
void callsolver(model_t& model, solver_t& solver);

}  // namespace quarn
