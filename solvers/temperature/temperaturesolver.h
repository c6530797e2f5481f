// The ice temperature solver: what its parts share.
//
//   rho c (dT/dt + u . grad T) = div(kappa grad T) + Phi
//
// on the bulk elements, linear elements with streamline-upwind Petrov-Galerkin
// weighting, implicit Euler in time, heat flux and frictional heating on the
// boundaries, the temperature held at or below its upper limit (the pressure
// melting point) by an active set, and the fields the basal functions read:
// the residual of the unconstrained system, the homologous temperature and the
// internal heat flux vector.
//
// Units are those of the keywords, taken consistently: with SI and time in
// seconds, kappa in W m^-1 K^-1, c in J kg^-1 K^-1, rho in kg m^-3, u in m/s,
// Phi in W m^-3, heat fluxes in W m^-2, the residual in W (W per metre of
// width in a vertical section). With time in years, every rate in per year
// (kappa in J a^-1 m^-1 K^-1, ...).
#pragma once

#include <string>

#include "arrays.h"
#include "records.h"

namespace quarn::solvers::thermal {

// What one call works with: the variables, the solver keywords and what the
// coefficients depend on.
struct callsettings_t {
    std::string caller;  // "quarn (Temperature)", the caller name of every message
    std::string name;    // the temperature variable's name ("Temperature")
    variable_t* temperature = nullptr;
    variable_t* residual = nullptr;      // name + " Residual"
    variable_t* homologous = nullptr;    // name + " Homologous"
    variable_t* internalflux = nullptr;  // name + " Internal Heat Flux", dim components
    int dim = 2;
    bool transient = false;
    int maxiterations = 20;        // "Nonlinear System Max Iterations"
    double nonlineartol = 1.0e-6;  // "Nonlinear System Convergence Tolerance"
    double lineartol = 1.0e-10;    // "Linear System Convergence Tolerance": release threshold of held nodes
    bool strainheating = false;    // "Strain Heating"
    bool frictionalheating = false;  // "Frictional Heating"
    bool abortnotconverged = true;   // "Nonlinear System Abort Not Converged"
    std::string viscosityname = "Effective Viscosity";
    // Set during the assembly: a coefficient read the temperature (its
    // material law is evaluated at the current iterate), or a node has an
    // upper limit. Without either one solve is the answer.
    bool nonlinear = false;
    bool limited = false;
};

// The active set and the vectors of the residual, kept from call to call
// (per solver, made again when the mesh changes).
struct limitstate_t {
    const mesh_t* mesh = nullptr;
    int nodes = 0;
    vec<double> upper;   // upper limit by mesh node
    vec<char> haslimit;  // the node's material gives one
    vec<char> held;      // the node is held at its upper limit
    vec<double> keptvalues, keptrhs;  // the unconstrained rows of the held nodes
    vec<double> product, residual;    // A T and A T - b by row
    // In a partitioned run: the rows of the system over the partitions, and
    // the nodes whose row this partition owns (set every call).
    const rowdistribution_t* distribution = nullptr;
    vec<char> owned;
};

// Element-sized work arrays, made once per call for the largest element.
struct elementwork_t {
    nodes_t nodes;
    vec<double> basis;
    mat<double> dbasisdx;
    mat<double> stiff, mass;
    vec<double> force;
    // Nodal coefficients of the element at hand.
    vec<double> temperature, density, conductivity, capacity, source, viscosity, heatflux;
    mat<double> velocity;  // advection velocity, 3 x n
    mat<double> flow;      // velocity of the flow solution, 3 x n (strain and frictional heating)
    void allocate(int n);
};

// What the last call of the solver did (for benchmarks and tests).
struct callstatistics_t {
    int iterations = 0;
    bool converged = false;
    double assemblyseconds = 0.0;  // summed over the iterations (processor time)
    double solveseconds = 0.0;     // solve, residual and active set
    int held = 0;                  // nodes held at the upper limit at the end
};
const callstatistics_t& laststatistics(const solver_t& solver);

// --- settings (temperaturesettings.cpp) ----------------------------------------
// The solver's variables, made when missing, and its keywords.
callsettings_t readsettings(model_t& model, solver_t& solver, bool transient);
// The fields the solver exports, over the nodes of its variable.
void declareexports(solver_t& solver, int dim);

// --- coefficients (temperaturecoefficients.cpp) -------------------------------------
// The per-element parameter step: density, conductivity, capacity, heat
// source, advection velocity and, for strain heating, the flow and its
// viscosity at the element's nodes; the upper limit at its nodes into the
// limit state. Every value a user can get wrong is checked here.
void gathercoefficients(model_t& model, solver_t& solver, element_t& element, callsettings_t& call,
                        limitstate_t& limits, elementwork_t& work, bool& advection);
// The element's node coordinates, temperatures and conductivities only.
void gatherconductivity(solver_t& solver, element_t& element, callsettings_t& call, elementwork_t& work);
// The velocity (components 1..dim) of a flow variable at mesh node k:
// (u, w, p) in 2D, (u, v, w, p) in 3D. False when the node has no position.
bool flowvelocityatnode(const variable_t& flow, int k, int dim, double u[3]);
// The flow variable the equation names ("Flow Solution Name", default
// "Flow Solution"), checked for its layout; fatal when there is none.
variable_t& flowvariable(model_t& model, solver_t& solver, valuelist_t* equation, const callsettings_t& call);

// --- element systems (temperatureelement.cpp, temperatureboundary.cpp) -----------
// Stiffness, mass and load of a bulk element (n nodes) from work's coefficients.
void bulkelementsystem(element_t& element, int n, bool advection, bool transient, bool strainheating, int dim,
                       elementwork_t& work);
// Adds the heat flux and frictional heating of the solver's boundary
// elements to the global load.
void assembleboundaryloads(model_t& model, solver_t& solver, callsettings_t& call, elementwork_t& work);

// --- the upper limit (temperaturelimit.cpp) -----------------------------------------
limitstate_t& limitstateof(const solver_t& solver, const mesh_t& mesh, int rows);
// Takes the system's row distribution of a partitioned run (none: serial).
void sharelimitrows(const callsettings_t& call, const matrix_t& matrix, limitstate_t& s);
void keepheldrows(const callsettings_t& call, const matrix_t& matrix, limitstate_t& s);
void imposeheldrows(const callsettings_t& call, matrix_t& matrix, limitstate_t& s);
void restoreheldrows(const callsettings_t& call, matrix_t& matrix, const limitstate_t& s);
void computeresidual(const callsettings_t& call, matrix_t& matrix, limitstate_t& s);
// Returns the number of nodes whose state changed (over every partition).
int updateactiveset(int iter, const callsettings_t& call, limitstate_t& s);
// Nodes held, over every partition.
int heldcount(const limitstate_t& s);

// --- exported fields (temperatureexports.cpp) ---------------------------------------
void computehomologous(const callsettings_t& call, const limitstate_t& limits);
void computeinternalheatflux(model_t& model, solver_t& solver, callsettings_t& call, elementwork_t& work);

}  // namespace quarn::solvers::thermal
