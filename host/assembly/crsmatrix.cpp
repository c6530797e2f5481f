// Compressed row storage: the pattern of a global system and its product.
#include "crsmatrix.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "matrixstate.h"
#include "memorylimit.h"
#include "messages.h"
#include "rowdistribution.h"

namespace quarn {

void crs_matrixvectormultiply(const matrix_t& matrix, const vec<double>& u, vec<double>& v) {
    const int n = matrix.numberofrows;
    if (u.size() < n || v.size() < n) {
        writemessage({"Vectors of ", fmti(u.size(), 10), " and ", fmti(v.size(), 10),
                      " entries do not fit a matrix of ", fmti(n, 10), " rows"});
        fatal("crs_matrixvectormultiply", message);
    }
    // No rows (a partition without positions of the variable): nothing to
    // do, and no storage to offset into.
    if (n == 0) return;
    const int* rows = matrix.rows.data();
    const int* cols = matrix.cols.data();
    const double* a = matrix.values.data();
    const double* x = u.data() - 1;  // columns are 1-based
    double* y = v.data();
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        const int end = rows[i + 1] - 1;
        // One sum per row in storage order; unrolled so that the short rows
        // of an element mesh cost few loop branches.
#pragma GCC unroll 4
        for (int j = rows[i] - 1; j < end; ++j) s += a[j] * x[cols[j]];
        y[i] = s;
    }
}

matrixstate_t& matrixstate(matrix_t& matrix) {
    // Called for every element system: no reference counting on the way.
    auto* kept = static_cast<matrixstate_t*>(matrix.solverdata.get());
    if (kept != nullptr && kept->n == matrix.numberofrows && kept->nnz == matrix.values.size() &&
        kept->rowsource == matrix.rows.data() && kept->colsource == matrix.cols.data()) {
        return *kept;
    }
    auto state = std::make_shared<matrixstate_t>();
    state->n = matrix.numberofrows;
    state->nnz = matrix.values.size();
    state->rowsource = matrix.rows.data();
    state->colsource = matrix.cols.data();
    matrix.solverdata = state;
    return *state;
}

void crs_createpattern(matrix_t& matrix, const mesh_t& mesh, const vec<int>& elements, const vec<int>& perm,
                       int dofs, int numberofrows) {
    int positions = 0;
    for (int k = 1; k <= perm.size(); ++k) positions = std::max(positions, perm(k));
    if (static_cast<long long>(positions) * dofs > numberofrows) {
        writemessage({"Positions of ", fmti(positions * dofs, 10), " unknowns exceed the ", fmti(numberofrows, 10),
                      " rows of the system"});
        fatal("crs_createpattern", message);
    }

    // Couplings between positions, first with repetitions: every position of
    // an element is listed once for each element it shares with another.
    std::vector<std::size_t> start(static_cast<std::size_t>(positions) + 2, 0);
    auto position = [&](const element_t& e, int i) {
        const int node = e.nodeindexes(i);
        return node >= 1 && node <= perm.size() ? perm(node) : 0;
    };
    for (int t = 1; t <= elements.size(); ++t) {
        const element_t& e = mesh.elements[static_cast<std::size_t>(elements(t) - 1)];
        int inside = 0;
        for (int i = 1; i <= e.nodeindexes.size(); ++i) inside += position(e, i) > 0;
        for (int i = 1; i <= e.nodeindexes.size(); ++i) {
            const int p = position(e, i);
            if (p > 0) start[static_cast<std::size_t>(p) + 1] += static_cast<std::size_t>(inside);
        }
    }
    for (std::size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
    std::vector<int> list(start.back());
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (int t = 1; t <= elements.size(); ++t) {
        const element_t& e = mesh.elements[static_cast<std::size_t>(elements(t) - 1)];
        for (int i = 1; i <= e.nodeindexes.size(); ++i) {
            const int p = position(e, i);
            if (p <= 0) continue;
            for (int j = 1; j <= e.nodeindexes.size(); ++j) {
                const int q = position(e, j);
                if (q > 0) list[fill[static_cast<std::size_t>(p)]++] = q;
            }
        }
    }

    // Sorted, without repetitions, and compacted in place.
    std::vector<std::size_t> nodestart(static_cast<std::size_t>(positions) + 2, 0);
    std::size_t used = 0;
    for (int p = 1; p <= positions; ++p) {
        auto first = list.begin() + static_cast<std::ptrdiff_t>(start[static_cast<std::size_t>(p)]);
        auto last = list.begin() + static_cast<std::ptrdiff_t>(start[static_cast<std::size_t>(p) + 1]);
        std::sort(first, last);
        last = std::unique(first, last);
        nodestart[static_cast<std::size_t>(p)] = used;
        for (auto it = first; it != last; ++it) list[used++] = *it;
    }
    nodestart[static_cast<std::size_t>(positions) + 1] = used;

    // Expanded to the unknowns: row (p-1)*dofs+c couples with (q-1)*dofs+d.
    // Rows beyond the positions (and positions of no element) keep their
    // diagonal, so that the system stays square and solvable.
    matrix.numberofrows = numberofrows;
    matrix.rows.allocate(numberofrows + 1);
    matrix.diag.allocate(numberofrows);
    std::size_t nnz = 0;
    for (int p = 1; p <= positions; ++p) {
        std::size_t len = nodestart[static_cast<std::size_t>(p) + 1] - nodestart[static_cast<std::size_t>(p)];
        nnz += static_cast<std::size_t>(dofs) * std::max<std::size_t>(len, 1) * static_cast<std::size_t>(dofs);
    }
    nnz += static_cast<std::size_t>(numberofrows - positions * dofs);
    // Column indices and values: 12 bytes an entry, and as many again for
    // the solvers' copies and factors at the least.
    checkindexrange("crs_createpattern", static_cast<long double>(nnz), "Entries of the system matrix");
    checkmemory("crs_createpattern", 24.0 * static_cast<double>(nnz), "The system matrix");
    matrix.cols.allocate(static_cast<int>(nnz));
    int at = 1;
    int row = 1;
    for (int p = 1; p <= positions; ++p) {
        const std::size_t first = nodestart[static_cast<std::size_t>(p)];
        const std::size_t last = nodestart[static_cast<std::size_t>(p) + 1];
        for (int c = 1; c <= dofs; ++c, ++row) {
            matrix.rows(row) = at;
            if (first == last) {
                // A position no element touches couples with itself only.
                for (int d = 1; d <= dofs; ++d) {
                    if (d == c) matrix.diag(row) = at;
                    matrix.cols(at++) = (p - 1) * dofs + d;
                }
                continue;
            }
            for (std::size_t j = first; j < last; ++j) {
                for (int d = 1; d <= dofs; ++d) {
                    const int col = (list[j] - 1) * dofs + d;
                    if (col == row) matrix.diag(row) = at;
                    matrix.cols(at++) = col;
                }
            }
        }
    }
    for (; row <= numberofrows; ++row) {
        matrix.rows(row) = at;
        matrix.diag(row) = at;
        matrix.cols(at++) = row;
    }
    matrix.rows(numberofrows + 1) = at;
    matrix.values.allocate(at - 1, 0.0);
    matrix.rhs.allocate(numberofrows, 0.0);
    matrix.solverdata.reset();
    matrix.distribution = distributerows(mesh, perm, dofs, numberofrows);
}

void makesystempattern(solver_t& solver) {
    if (!solver.patternpending) return;
    if (solver.mesh == nullptr || solver.variable == nullptr || solver.matrix == nullptr) return;
    const variable_t& var = *solver.variable;
    crs_createpattern(*solver.matrix, *solver.mesh, solver.activeelements, var.perm, var.dofs, var.values.size());
    solver.patternpending = false;
}

}  // namespace quarn
