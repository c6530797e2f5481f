// The pieces of the Stokes solver for ice flow (stokessolver.cpp has the
// equations and keywords): its per-mesh set-up, the rheology, the bulk and
// boundary element systems.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "arrays.h"
#include "petscsystem.h"
#include "records.h"

namespace quarn::solvers::stokes {

constexpr const char* caller = "quarn (Stokes)";

// What the solver keeps for one mesh: the layout of the flow unknowns, the
// PETSc systems, the periodic images and the normal-tangential frames.
struct flowsetup_t {
    const mesh_t* mesh = nullptr;
    int dim = 2;
    int bs = 3;         // unknowns per node: dim velocity components, pressure
    int positions = 0;  // nodes with unknowns (the flow variable's positions)
    std::vector<char> owned;  // per position: this process owns its unknowns
    std::vector<int> image;  // per position (1-based values): the position it repeats, 0: in another partition
    // Per position: the node of the whole mesh whose unknowns it shares (its
    // own node when none; empty when no position repeats another), the
    // periodic images' nodes (ascending, whole mesh) and per position the
    // index in that list of the node it repeats (-1: none).
    std::vector<int> imagenode, masters, masterof;
    bool partitioned = false;  // the mesh is one partition of several
    std::shared_ptr<petscsystem_t> system;
    std::shared_ptr<petscsystem_t> schur;  // scaled pressure mass matrix, iterative solves only
    bool iterative = false;
    // Local unknowns of each active element (bulk then boundary), for the
    // preallocation and the assembly.
    std::vector<int> elementstart, elementdofs;
    // Normal-tangential frame at a position: frame[(p-1)*dim*dim ...] holds
    // the rows normal, tangent 1 (, tangent 2); rotated(p-1) tells whether
    // the position's velocity unknowns are in that frame.
    std::vector<double> frame;
    std::vector<char> hasframe;
    std::vector<char> rotated;
};

// Rheology of one element's material.
struct rheology_t {
    bool glen = true;
    double n = 3.0;            // Glen exponent
    double critical = 1e-10;   // critical effective strain rate
};

// The effective viscosity eta at an integration point and d eta / d(eps_e^2),
// with eps_e^2 = 1/2 D:D the square of the effective strain rate.
struct viscosity_t {
    double eta = 0.0;
    double deta = 0.0;
};
viscosity_t effectiveviscosity(const rheology_t& r, double factor, double strainrate2);

// The material's rheology keywords of the current element (fatal on bad
// values); `element` for messages.
rheology_t elementrheology(valuelist_t* material, valuelist_t* params, const element_t& element);

// Inputs of one bulk element.
struct bulkinput_t {
    const mesh_t* mesh = nullptr;
    rheology_t rheology;
    double alpha = 0.0;          // stabilisation parameter
    const double* factor;        // "Viscosity" at the nodes
    const double* density;       // "Density" at the nodes
    const double* force;         // body force per unit mass, dim per node
    const double* velocity;      // last iterate, bs per node (Cartesian)
    bool newton = false;
};

// Accumulated by the bulk kernel for the nodal effective viscosity (lumped
// projection) and the first-iterate scaling.
struct bulkdiagnostics_t {
    double* etaweight;    // per element node: integral of phi_i eta
    double* weight;       // per element node: integral of phi_i
    double strainrate2 = 0.0;  // integral of eps_e^2
    double volume = 0.0;
};

// The element system (row-major m x m, m = n * bs) of the stabilised Stokes
// equations at the element, and the scaled pressure mass matrix (n x n) when
// `pressuremass` is not null.
void bulkelement(element_t& element, const bulkinput_t& in, int dim, double* stiff, double* force,
                 double* pressuremass, bulkdiagnostics_t& diag);

// Boundary loads and friction of a boundary element (row-major m x m and m
// entries, Cartesian frame); returns false when the boundary adds nothing.
bool boundaryelement(element_t& element, valuelist_t* bc, const flowsetup_t& setup, const variable_t& flow,
                     double* stiff, double* force);

// Periodic images of the variable's positions from the "Periodic BC" keywords
// (setup.image, setup.imagenode, setup.masters, setup.masterof); in a
// partitioned run the boundaries' nodes are gathered from every partition,
// so that an image may lie in another partition. Collective.
void periodicimages(model_t& model, solver_t& solver, const variable_t& flow, flowsetup_t& setup);

// Per node of the mesh (1-based, entry 0 unused): whether this partition's
// own bulk elements hold it (every node on an unpartitioned mesh).
std::vector<char> heldnodes(const mesh_t& mesh);

// Normal-tangential frames (recomputed each call: the mesh may have moved).
void normaltangentialframes(model_t& model, flowsetup_t& setup, const variable_t& flow);

// Rotates the velocity rows and columns of an element system (m = n * bs)
// into the frames of its rotated nodes.
void rotateelement(const flowsetup_t& setup, const element_t& element, const variable_t& flow, double* stiff,
                   double* force);

// What the last call of the solver did, iteration by iteration (for
// benchmarks and tests).
struct iterationrecord_t {
    bool newton = false;
    double assemblyseconds = 0.0;
    double solveseconds = 0.0;
    int krylov = 0;  // 0 for a direct solve
    double norm = 0.0, change = 0.0;
};
struct callstatistics_t {
    std::vector<iterationrecord_t> iterations;
    bool converged = false;
    long unknowns = 0;
};
const callstatistics_t& laststatistics(const solver_t& solver);

}  // namespace quarn::solvers::stokes
