// The default assembly steps of a solver: clearing the global system, the
// implicit Euler time step of an element system, scattering element systems
// into the compressed rows, and Dirichlet conditions from boundary sections.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "crsmatrix.h"
#include "defutils.h"
#include "matrixstate.h"
#include "messages.h"
#include "currentmodel.h"
#include "rowdistribution.h"
#include "spariterglobals.h"

namespace quarn {

namespace {

// The running solver with what the assembly steps need of it.
struct assemblycontext {
    model_t* model;
    solver_t* solver;
    variable_t* variable;
    matrix_t* matrix;
};

assemblycontext contextof(solver_t* solver, const char* caller) {
    model_t* model = currentmodel();
    if (model == nullptr) fatal(caller, "No current model");
    solver_t* s = solver != nullptr ? solver : model->solver;
    if (s == nullptr) fatal(caller, "No running solver");
    if (s->variable == nullptr) fatal(s->name, "The solver has no variable to assemble for");
    if (s->matrix == nullptr) fatal(s->name, "The solver has no system matrix");
    makesystempattern(*s);
    return {model, s, s->variable, s->matrix};
}

element_t& currentelementof(const assemblycontext& c, const char* caller) {
    if (c.model->currentelement == nullptr) fatal(caller, "No current element");
    return *c.model->currentelement;
}

// Row (0-based) of each local unknown of the element, -1 where its node has
// no position in the variable.
void localrows(const element_t& e, const variable_t& var, std::vector<int>& rows) {
    const int n = e.nodeindexes.size();
    const int dofs = var.dofs;
    rows.resize(static_cast<std::size_t>(n * dofs));
    const int* perm = var.perm.data();
    const int permsize = var.perm.size();
    for (int i = 0; i < n; ++i) {
        const int k = e.nodeindexes(i + 1);
        const int p = k >= 1 && k <= permsize ? perm[k - 1] : 0;
        for (int c = 0; c < dofs; ++c) rows[static_cast<std::size_t>(i * dofs + c)] = p > 0 ? (p - 1) * dofs + c : -1;
    }
}

// n doubles of element scratch: on the stack for element-sized arrays, on
// the heap beyond that, so that the hot path allocates nothing.
struct scratch_t {
    static constexpr int small = 64;
    double own[small];
    std::vector<double> large;
    double* data = own;

    explicit scratch_t(int n) {
        if (n > small) {
            large.resize(static_cast<std::size_t>(n));
            data = large.data();
        }
    }
    scratch_t(const scratch_t&) = delete;
    scratch_t& operator=(const scratch_t&) = delete;
};

}  // namespace

void defaultinitialize(solver_t* solver) {
    assemblycontext c = contextof(solver, "defaultinitialize");
    c.matrix->values.fill(0.0);
    c.matrix->rhs.fill(0.0);
    clearreplacedrows(*c.matrix);
}

namespace {

// The implicit Euler step of an N x N element system (stiff of leading
// dimension N), sizes fixed at compile time; each load entry sums its row's
// terms in column order, as the general loop below does.
template <int N>
[[gnu::always_inline]] inline void eulerstep(const double* __restrict m, double* __restrict k, double* __restrict f,
                                             const double* __restrict previous, double rdt) {
#pragma GCC unroll 64
    for (int i = 0; i < N * N; ++i) k[i] += m[i] * rdt;
    double u[N];
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) u[j] = previous[j] * rdt;
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
        double fi = f[i];
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j) fi += m[i + j * N] * u[j];
        f[i] = fi;
    }
}

// The step for the fixed sizes, built for AVX2 beside the baseline where the
// compiler can clone a function template (GCC on x86-64); the loader picks
// one. Neither uses fused multiply-add, so the sums are the same.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define QUARN_EULERSTEP_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUARN_EULERSTEP_CLONES
#endif

template <int N>
QUARN_EULERSTEP_CLONES void fixedeulerstep(const double* __restrict m, double* __restrict k, double* __restrict f,
                                           const double* __restrict previous, double rdt) {
    eulerstep<N>(m, k, f, previous, rdt);
}

}  // namespace

void default1stordertimer(mat<double>& mass, mat<double>& stiff, vec<double>& force) {
    assemblycontext c = contextof(nullptr, "default1stordertimer");
    const element_t& e = currentelementof(c, "default1stordertimer");
    const double dt = c.solver->dt;
    if (!(dt > 0.0)) {
        writemessage({"Time step size must be positive for the implicit Euler step, got ", fmte(dt, 13, 6)});
        fatal(c.solver->name, message);
    }
    const int n1 = mass.n1;
    const int n2 = mass.n2;
    if (stiff.n1 < n1 || stiff.n2 < n2 || force.size() < n1) {
        fatal(c.solver->name, "Element stiffness or force is smaller than the element mass matrix");
    }

    // Previous time level at the element's unknowns; the unknowns beyond the
    // nodes (bubbles) and nodes without a position start from zero. Without a
    // kept time level the current values serve.
    const variable_t& var = *c.variable;
    const bool kept = var.prevvalues.n2 >= 1 && var.prevvalues.n1 == var.values.size();
    const double* old = kept ? var.prevvalues.data() : var.values.data();
    const int* perm = var.perm.data();
    const int permsize = var.perm.size();
    const int dofs = var.dofs;
    const int nodes = e.nodeindexes.size();
    scratch_t previousvalues(n2);
    double* previous = previousvalues.data;
    const int* nodeindex = e.nodeindexes.data();
    if (dofs == 1) {
        // One unknown per node: the nodes' values, zeros beyond them.
        const int count = std::min(nodes, n2);
        for (int i = 0; i < count; ++i) {
            const int k = nodeindex[i];
            const int p = k >= 1 && k <= permsize ? perm[k - 1] : 0;
            previous[i] = p > 0 ? old[p - 1] : 0.0;
        }
        std::fill(previous + std::max(count, 0), previous + n2, 0.0);
    } else {
        std::fill(previous, previous + n2, 0.0);
        for (int i = 0; i < nodes && i * dofs < n2; ++i) {
            const int k = nodeindex[i];
            const int p = k >= 1 && k <= permsize ? perm[k - 1] : 0;
            if (p <= 0) continue;
            for (int d = 0; d < dofs && i * dofs + d < n2; ++d) previous[i * dofs + d] = old[(p - 1) * dofs + d];
        }
    }

    // M du/dt + K u = f  ->  (M/dt + K) u = f + (M/dt) u_prev
    const double rdt = 1.0 / dt;
    const double* __restrict m = mass.data();
    double* __restrict k = stiff.data();
    double* __restrict f = force.data();
    const std::size_t ldm = static_cast<std::size_t>(n1), ldk = static_cast<std::size_t>(stiff.n1);
    if (n1 == n2 && stiff.n1 == n1) {
        switch (n1) {
            case 2: eulerstep<2>(m, k, f, previous, rdt); return;
            case 3: eulerstep<3>(m, k, f, previous, rdt); return;
            case 4: fixedeulerstep<4>(m, k, f, previous, rdt); return;
            case 6: fixedeulerstep<6>(m, k, f, previous, rdt); return;
            case 8: fixedeulerstep<8>(m, k, f, previous, rdt); return;
            default: break;
        }
    }
    for (int j = 0; j < n2; ++j) {
        const double* __restrict mj = m + static_cast<std::size_t>(j) * ldm;
        double* __restrict kj = k + static_cast<std::size_t>(j) * ldk;
        for (int i = 0; i < n1; ++i) kj[i] += mj[i] * rdt;
    }
    // Each load entry sums its row's terms in column order, in a register.
    scratch_t scaled(n2);
    double* u = scaled.data;
    for (int j = 0; j < n2; ++j) u[j] = previous[j] * rdt;
    for (int i = 0; i < n1; ++i) {
        double fi = f[i];
        const double* mi = m + i;
        for (int j = 0; j < n2; ++j) fi += mi[static_cast<std::size_t>(j) * ldm] * u[j];
        f[i] = fi;
    }
}

namespace {

// Rows (0-based) of the element's m local unknowns and the positions in
// values of its m x m entries, column-major (-1 where row or column has no
// position). Searches each global row once, its columns taken in increasing
// order. A coupling the pattern does not hold ends the run.
void findpositions(const element_t& e, const assemblycontext& c, std::vector<int>& rows, std::vector<int>& positions) {
    localrows(e, *c.variable, rows);
    const int m = static_cast<int>(rows.size());
    static thread_local std::vector<int> order;
    order.resize(static_cast<std::size_t>(m));
    for (int j = 0; j < m; ++j) order[static_cast<std::size_t>(j)] = j;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return rows[static_cast<std::size_t>(a)] < rows[static_cast<std::size_t>(b)];
    });
    positions.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(m), -1);
    const matrix_t& a = *c.matrix;
    const int* rowstart = a.rows.data();
    const int* cols = a.cols.data();
    for (int i = 0; i < m; ++i) {
        const int r = rows[static_cast<std::size_t>(i)];
        if (r < 0) continue;
        int at = rowstart[r] - 1;
        const int end = rowstart[r + 1] - 1;
        for (int jj = 0; jj < m; ++jj) {
            const int j = order[static_cast<std::size_t>(jj)];
            const int col = rows[static_cast<std::size_t>(j)] + 1;
            if (col <= 0) continue;
            while (at < end && cols[at] < col) ++at;
            if (at == end || cols[at] != col) {
                writemessage({"Element ", fmti(e.elementindex, 10), " couples row ", fmti(r + 1, 10), " and column ",
                              fmti(col, 10), " outside the matrix pattern"});
                fatal(c.solver->name, message);
            }
            positions[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(m)] = at;
        }
    }
}

// The element's block of rows and positions, found once per pattern for an
// element of the solver's mesh: [m, rows(m), positions(m*m)]. Null for an
// element outside the mesh.
const int* cachedpositions(const element_t& e, const assemblycontext& c, int m) {
    const mesh_t* mesh = c.solver->mesh;
    if (mesh == nullptr || mesh->elements.empty()) return nullptr;
    const element_t* first = mesh->elements.data();
    const std::size_t count = mesh->elements.size();
    std::less<const element_t*> before;
    if (before(&e, first) || !before(&e, first + count)) return nullptr;
    const std::size_t index = static_cast<std::size_t>(&e - first);

    matrixstate_t& state = matrixstate(*c.matrix);
    if (state.elements != first || state.numberofelements != count) {
        state.elements = first;
        state.numberofelements = count;
        state.elementblock.assign(count, -1);
        state.positions.clear();
    }
    std::ptrdiff_t block = state.elementblock[index];
    if (block < 0 || state.positions[static_cast<std::size_t>(block)] != m) {
        static thread_local std::vector<int> rows, positions;
        findpositions(e, c, rows, positions);
        block = static_cast<std::ptrdiff_t>(state.positions.size());
        state.positions.push_back(m);
        state.positions.insert(state.positions.end(), rows.begin(), rows.end());
        state.positions.insert(state.positions.end(), positions.begin(), positions.end());
        state.elementblock[index] = block;
    }
    return state.positions.data() + block;
}

}  // namespace

namespace {

// Adds the element system into the global one: the load entry by entry,
// then the matrix column by column, each entry at its position (none where
// the position is -1). M > 0 fixes the element size at compile time (the
// same additions in the same order).
template <int M>
[[gnu::always_inline]] inline void scatterelement(int m, const int* rows, const int* positions, const double* f,
                                                  const double* k, std::size_t ld, double* values, double* rhs) {
    if constexpr (M > 0) m = M;
#pragma GCC unroll 8
    for (int i = 0; i < m; ++i) {
        if (rows[i] >= 0) rhs[rows[i]] += f[i];
    }
#pragma GCC unroll 8
    for (int j = 0; j < m; ++j) {
        const double* column = k + static_cast<std::size_t>(j) * ld;
        const int* at = positions + static_cast<std::size_t>(j) * static_cast<std::size_t>(m);
#pragma GCC unroll 8
        for (int i = 0; i < m; ++i) {
            if (at[i] >= 0) values[at[i]] += column[i];
        }
    }
}

}  // namespace

void defaultupdateequationsr(mat<double>& stiff, vec<double>& force) {
    assemblycontext c = contextof(nullptr, "defaultupdateequationsr");
    const element_t& e = currentelementof(c, "defaultupdateequationsr");
    // In a partitioned run each element adds into the system of the
    // partition that owns it; halo copies of other partitions' elements add
    // nothing.
    if (c.matrix->distribution && e.partindex != parenv.mype) return;
    const int m = e.nodeindexes.size() * c.variable->dofs;
    if (stiff.n1 < m || stiff.n2 < m || force.size() < m) {
        fatal(c.solver->name, "Element stiffness or force is smaller than the element's unknowns");
    }
    const int* rows = nullptr;
    const int* positions = nullptr;
    if (const int* block = cachedpositions(e, c, m)) {
        rows = block + 1;
        positions = rows + m;
    } else {
        static thread_local std::vector<int> ownrows, ownpositions;
        findpositions(e, c, ownrows, ownpositions);
        rows = ownrows.data();
        positions = ownpositions.data();
    }

    matrix_t& a = *c.matrix;
    double* values = a.values.data();
    double* rhs = a.rhs.data();
    const double* f = force.data();
    const double* k = stiff.data();
    const std::size_t ld = static_cast<std::size_t>(stiff.n1);
    switch (m) {
        case 3: scatterelement<3>(m, rows, positions, f, k, ld, values, rhs); return;
        case 4: scatterelement<4>(m, rows, positions, f, k, ld, values, rhs); return;
        default: scatterelement<0>(m, rows, positions, f, k, ld, values, rhs); return;
    }
}

// Each partition's rows are complete for its own elements; the partitioned
// solve sums them (distributedsolve.cpp).
void defaultfinishassembly(solver_t* solver) { contextof(solver, "defaultfinishassembly"); }

void defaultdirichletbcs(solver_t* solver) {
    assemblycontext c = contextof(solver, "defaultdirichletbcs");
    model_t& model = *c.model;
    mesh_t& mesh = *c.solver->mesh;
    variable_t& var = *c.variable;
    matrix_t& a = *c.matrix;
    const std::string name(var.name.trimmed());
    // The caller's current element comes back on every way out, a fatal of
    // a keyword evaluation included.
    struct restore_t {
        model_t& model;
        element_t* saved;
        ~restore_t() { model.currentelement = saved; }
    } restore{model, model.currentelement};

    // Fixes unknown `row` (0-based) to `value`: the row becomes the identity's.
    auto fix = [&](int row, double value) {
        std::fill(a.values.data() + a.rows(row + 1) - 1, a.values.data() + a.rows(row + 2) - 1, 0.0);
        a.values(a.diag(row + 1)) = 1.0;
        a.rhs(row + 1) = value;
        markreplacedrow(a, row + 1);
    };

    for (int b = 1; b <= model.boundaryconditions.size(); ++b) {
        const section_t& bc = model.boundaryconditions(b);
        if (bc.values == nullptr) continue;
        // One keyword per component: the variable's own name for a scalar,
        // the name followed by the component number for any component.
        std::vector<std::pair<int, std::string>> keys;
        if (var.dofs == 1 && listfind(bc.values, name) != nullptr) keys.emplace_back(0, name);
        for (int d = 1; d <= var.dofs; ++d) {
            std::string key = name + " " + std::to_string(d);
            if (listfind(bc.values, key) != nullptr) keys.emplace_back(d - 1, key);
        }
        if (keys.empty()) continue;
        for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
            element_t& e = mesh.boundaryelement(t);
            if (e.boundaryinfo == nullptr) continue;
            const int constraint = e.boundaryinfo->constraint;
            bool targeted = false;
            for (int j = 1; j <= bc.targets.size() && !targeted; ++j) targeted = bc.targets(j) == constraint;
            if (!targeted) continue;
            const int n = e.nodeindexes.size();
            model.currentelement = &e;
            for (const auto& [component, key] : keys) {
                realvalues_t value = listgetreal(bc.values, key, n, e.nodeindexes);
                for (int i = 1; i <= n; ++i) {
                    const int k = e.nodeindexes(i);
                    const int p = k <= var.perm.size() ? var.perm(k) : 0;
                    if (p > 0) fix((p - 1) * var.dofs + component, value(i));
                }
            }
        }
    }
}

}  // namespace quarn
