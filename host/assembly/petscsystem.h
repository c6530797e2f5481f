// Module petscsystem: a global linear system held by PETSc (an AIJ matrix
// preallocated from the element connectivity, right-hand side, solution and
// Krylov solver), for the solvers whose systems are large or distributed.
//
// The system sees unknowns through a local numbering: each process numbers
// the unknowns of its elements 0..localdofs-1, and the layout maps each to
// its global index. A process owns a contiguous block of global indices, in
// rank order; petscfirstowned gives the first index of its block, so the
// caller numbers its owned unknowns from there and gives every other local
// unknown (a ghost, or a periodic image) the global index of its owner. In a
// serial run without periodic images the map is the identity. Several local
// unknowns may share one global index: their element entries add up (this is
// how periodic boundaries are joined). Nothing here gathers a global vector.
//
// PETSc (and MPI) start on the first use in a process and stop at its exit;
// a serial run needs no mpirun.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

namespace quarn {

struct petscsystem_t;

// Starts PETSc (and MPI) unless it is running; registers the stop at exit.
void petscinitialize();
// Number of processes and this process's rank in the run's communicator.
int petscsize();
int petscrank();
// First global index of the block of `owned` unknowns this process owns.
long petscfirstowned(int owned);

struct petsclayout_t {
    // Global index (0-based) of each local unknown; -1 for one that takes no
    // part in the system (its element entries are dropped).
    std::vector<long> localtoglobal;
    // 1 where this process owns the local unknown's global index. Every
    // owned global index appears owned exactly once, and the owned indices
    // of a process are the block petscfirstowned gave it.
    std::vector<char> owned;
    // Unknowns per node when the global numbering interlaces node blocks
    // (global = blocksize * node + component); 1 otherwise.
    int blocksize = 1;
};

// The system over the layout. elementdofs lists, element after element, the
// local unknowns each element couples (elementstart(e)..elementstart(e+1)-1,
// elementstart has one more entry than there are elements): the matrix is
// preallocated for exactly these couplings. `prefix` names the solver's
// options in the PETSc options database ("stokes_", "temperature_").
std::shared_ptr<petscsystem_t> petsc_createsystem(const petsclayout_t& layout, const std::vector<int>& elementstart,
                                                  const std::vector<int>& elementdofs, std::string_view prefix);

// Clears matrix and right-hand side, keeping the pattern.
void petsc_zerosystem(petscsystem_t& system);
// Adds an element system of m local unknowns (stiff row-major m x m, force
// m entries; force may be null) into the global system. Unknowns with a
// negative local number or global index are skipped.
void petsc_addelement(petscsystem_t& system, int m, const int* localdofs, const double* stiff, const double* force);
// Adds one row given in compressed-row form: the entries of local row
// `localrow` at the n local columns, and its right-hand-side entry.
void petsc_addrow(petscsystem_t& system, int localrow, int n, const int* localcols, const double* values,
                  double force);
// Adds one right-hand-side entry at a local unknown.
void petsc_addforce(petscsystem_t& system, int localdof, double value);
// Ends the assembly (exchanges the entries of unknowns owned elsewhere).
void petsc_finishassembly(petscsystem_t& system);
// Fixes the listed local unknowns to the values, after the assembly: their
// rows and columns become those of the identity and the right-hand side
// takes up the columns' products with the values, so a symmetric system
// stays symmetric. Each process lists the fixed unknowns it sees (shared
// ones may be listed by several processes, with the same value).
void petsc_dirichlet(petscsystem_t& system, const std::vector<int>& localdofs, const std::vector<double>& values);

// A two-field (saddle-point) system: the first field (velocity, blocksize
// components per node) and the second (pressure). `schurpreconditioner`, if
// given, is a system over the second field's unknowns whose global order is
// that of the second field's global indices (ascending), assembled by the
// caller (for Stokes: the pressure mass matrix scaled by -1/viscosity); the
// iterative default then preconditions the Schur complement with it.
// `coordinates` (blocksize values per first-field node, in the order of its
// local unknowns divided by blocksize) give algebraic multigrid the rigid-body
// modes; empty: none.
struct petscsplit_t {
    std::vector<int> first;
    std::vector<int> second;
    int firstblocksize = 1;
    std::vector<double> coordinates;
    std::shared_ptr<petscsystem_t> schurpreconditioner;
};
void petsc_setsplit(petscsystem_t& system, petscsplit_t split);

struct petscsolveresult_t {
    int iterations = 0;
    bool direct = false;
    double seconds = 0.0;  // wall time of the solve (set-up included)
};

// Solves the assembled system. `solution` holds one value per local unknown:
// on entry the initial guess, on return the solution (ghosts included).
// Solver keywords of `params`: "Linear System Solver" ("Direct" or
// "Iterative"; default Direct up to "Linear System Direct Limit" global
// unknowns, 100000), "Linear System Direct Method" ("MUMPS", default, or
// "LU", PETSc's own), "Linear System Iterative Method" ("FGMRES", default
// for a split system, "GMRES", default otherwise, "CG", "BiCGStab"),
// "Linear System Preconditioning" ("Schur", default for a split system,
// "AMG", default otherwise, "ILU", "Jacobi", "None"; Schur: FGMRES over the
// upper block-triangular Schur-complement field split, one BoomerAMG cycle
// on the first field (HMIS coarsening, aggressive on the finest level,
// l1-Gauss-Seidel sweeps) and the diagonal of the given Schur preconditioner on
// the second; AMG: PETSc's smoothed aggregation), "Linear System
// Convergence Tolerance" (relative, 1e-8), "Linear System Max Iterations"
// (1000), and "Linear System PETSc Options": further options, written as on a
// PETSc command line without the prefix ("-ksp_monitor -pc_type lu"),
// applied last. A solve that does not converge or gives a value that is not
// a number ends the run through fatal with `caller`.
petscsolveresult_t petsc_solve(petscsystem_t& system, valuelist_t* params, std::vector<double>& solution,
                               std::string_view caller);

// Whether petsc_solve takes an iterative method for a system of that many
// global unknowns under the solver keywords (see petsc_solve).
bool petsc_iterative(valuelist_t* params, long globalsize);

// Global number of unknowns and the matrix's stored entries (all processes).
long petsc_globalsize(const petscsystem_t& system);
double petsc_storedentries(const petscsystem_t& system);

}  // namespace quarn

namespace quarn {

// The layout of a variable's unknowns: local unknown (p - 1) * dofs + c - 1
// for component c at position p (the order of variable_t::values), node
// blocks interlaced in the global numbering. image(p - 1) is the position
// whose unknowns position p shares (a periodic image; chains already
// followed to their end), p itself otherwise; empty: none shared. This
// process owns the positions that are their own image. One process only (a
// partitioned run ends through fatal: it needs the mesh's partition).
petsclayout_t petsc_variablelayout(const variable_t& variable, const std::vector<int>& image);

// The same over a mesh that may be partitioned; collective (every partition
// calls it for the same variable at the same point). imagenode(p - 1) is the
// node, numbered in the whole mesh (meshpartition_t::globalnode; the mesh's
// own number when unpartitioned), whose unknowns position p shares: its own
// node when none, empty when no position shares. The image node may lie in
// another partition. Each node's unknowns are owned by the lowest partition
// holding a position there (none for a periodic image); every copy, here
// or in another partition, gets the owner's global indices. One partition:
// exactly the numbering of the position form above.
petsclayout_t petsc_variablelayout(const mesh_t& mesh, const variable_t& variable, const std::vector<int>& imagenode);

}  // namespace quarn
