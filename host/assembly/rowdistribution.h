// The rows of a solver's system in a partitioned run.
//
// Each partition assembles the rows of the positions its own elements touch
// (matrix_t: the contributions of its own elements only). A position held
// by several partitions is the same global unknown: its row is the sum of
// the partitions' rows, owned by the lowest partition that holds the
// position. The global numbering of the distributed system puts the rows of
// partition 0 first, then those of partition 1, and so on, each partition's
// in the order of the whole mesh's nodes.
#pragma once

#include <memory>
#include <vector>

#include "records.h"

namespace quarn {

struct rowdistribution_t {
    int dofs = 1;
    int rows = 0;                 // local rows (positions x dofs)
    long long globalrows = 0;     // rows of the whole system
    long long firstrow = 0;       // first global row this partition owns (0-based)
    int ownedrows = 0;            // rows this partition owns
    std::vector<long long> globalrow;  // local row (0-based) -> global row (0-based)
    std::vector<char> owned;           // local row owned by this partition
    // Rows held with each neighbouring partition (1-based local rows, in
    // the order of the whole mesh's nodes and components).
    std::vector<int> neighbours;
    std::vector<std::vector<int>> sharedrows;
    // Rows whose assembled entries were replaced: by Dirichlet conditions
    // since the last clearing of the system (replaced), and by a solver's
    // own row edits (zerorow) since the last solve (zeroed), as a solver
    // holding nodes at bounds replaces rows for one solve and puts the
    // assembled rows back after it.
    std::vector<char> replaced, zeroed;
    // The distributed system's objects (distributedsolve.cpp).
    std::shared_ptr<void> system;
};

// The distribution of the rows over positions `perm` (dofs unknowns each) of
// a partitioned mesh; collective: every partition calls it for the same
// system at the same point. Null for an unpartitioned mesh.
std::shared_ptr<rowdistribution_t> distributerows(const mesh_t& mesh, const vec<int>& perm, int dofs, int rows);

// Sums the entries of shared rows over the partitions (v: one entry per local row).
void sumsharedrows(const rowdistribution_t& d, vec<double>& v);

// Marks a row (1-based) as replaced by a Dirichlet condition until the
// system is cleared, or as zeroed by a solver until the next solve, in a
// partitioned system.
void markreplacedrow(matrix_t& matrix, int row);
void markzeroedrow(matrix_t& matrix, int row);
void clearreplacedrows(matrix_t& matrix);

// Solves the distributed system into x (the local rows' values, updated in
// place: owned and shared rows alike) and returns the root mean square of
// the whole solution (distributedsolve.cpp).
double distributedsolve(solver_t& solver, matrix_t& matrix, vec<double>& x);

}  // namespace quarn
