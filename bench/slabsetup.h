// Set-up shared by the benchmark programs: the process's peak memory, and the
// pieces of the ISMIP-HOM experiment A setting (a slab of ice frozen to its
// bed under gravity tilted by 0.5 degrees, periodic in x and y, Glen's law)
// that the Stokes and the coupled Stokes + temperature benchmarks build on.
// Units: metres, years, pascal.
#pragma once

#include <sys/resource.h>

#include <cmath>
#include <string>

#include "builtins.h"
#include "lists.h"
#include "model.h"

namespace quarn::benchsetup {

// The process's peak resident memory so far (MB).
inline double peakmegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Ice of density 910 kg m^-3 under Glen's law n = 3 with the rate factor
// A = 1e-16 Pa^-3 a^-1, given as the viscosity parameter 2 (2 A)^(-1/n).
inline void addglenice(valuelist_t& material) {
    listaddreal(material, "Density", 910.0);
    listaddreal(material, "Viscosity", 2.0 * std::pow(2.0 * 1e-16, -1.0 / 3.0));
    listaddreal(material, "Glen Exponent", 3.0);
}

// Gravity 9.81 m s^-2 tilted by 0.5 degrees down the x axis: a flat slab
// feels the driving stress of a surface inclined by that angle.
inline void addtiltedgravity(model_t& model, int id) {
    valuelist_t* force = addbodyforce(model, id);
    const double slope = 0.5 * M_PI / 180.0;
    listaddreal(*force, "Flow BodyForce 1", 9.81 * std::sin(slope));
    listaddreal(*force, "Flow BodyForce 3", -9.81 * std::cos(slope));
}

// The bed of a box mesh (boundary 1) frozen: all three velocity components
// zero. The list is returned for the other solvers' bed conditions.
inline valuelist_t* addfrozenbed(model_t& model, int id) {
    valuelist_t* bed = addboundarycondition(model, id, {1});
    for (int c = 1; c <= 3; ++c) listaddreal(*bed, "Velocity " + std::to_string(c), 0.0);
    return bed;
}

// A box mesh periodic in x and y: the far sides (boundaries 4 and 6) take
// the values of the near ones (3 and 5), as boundary conditions id, id + 1.
inline void addperiodicsides(model_t& model, int id) {
    listaddinteger(*addboundarycondition(model, id, {4}), "Periodic BC", 3);
    listaddinteger(*addboundarycondition(model, id + 1, {6}), "Periodic BC", 5);
}

// The Stokes solver on "Flow Solution" (u, v, w, p) with its iterative
// default for large systems and room for 60 nonlinear iterations.
inline solver_t& addstokes(model_t& model) {
    solver_t& solver = addsolver(model, "Stokes", solvers::stokessolver);
    listaddstring(*solver.values, "Variable", "Flow Solution");
    listaddinteger(*solver.values, "Variable DOFs", 4);
    listaddstring(*solver.values, "Linear System Solver", "Iterative");
    listaddinteger(*solver.values, "Nonlinear System Max Iterations", 60);
    return solver;
}

}  // namespace quarn::benchsetup
