// The solve of a solver's system in a partitioned run, on the host's PETSc
// back end (petscsystem.h: a distributed AIJ matrix and Krylov solver).
//
// Each partition holds the rows of its own elements' contributions. The
// distributed matrix is their sum: every partition adds its rows into the
// global rows (PETSc sends the entries of rows another partition owns to it
// during the assembly). A row whose entries a partition replaced (a
// Dirichlet condition, a node held at a bound) is taken from the lowest
// partition that replaced it and from no other, as one process would have
// it. The solution comes back to every partition's rows, shared ones
// included, so that all partitions hold the same values.
//
// The solver keywords mean what they mean in the serial solve: without
// "Linear System Solver" the solve is iterative, BiCGStab with Jacobi
// preconditioning to |b - Ax| <= 1e-10 |b|; "Direct" (any direct method) is
// MUMPS's parallel LU factorisation; ILU0 is block Jacobi with ILU(0) on
// each partition's block. PETSc options for the solve carry the prefix of
// the variable's name in lower case, blanks as underscores
// ("-freesurf_ksp_monitor"), and "Linear System PETSc Options" applies.
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "communication.h"
#include "lists.h"
#include "messages.h"
#include "petscsystem.h"
#include "rowdistribution.h"
#include "spariterglobals.h"

namespace quarn {

namespace {

std::string lower(std::string_view s) {
    std::string r(trim(s));
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string optionsprefix(const solver_t& solver) {
    std::string p = solver.variable ? lower(solver.variable->name.trimmed()) : std::string("quarn");
    for (char& c : p)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return p + "_";
}

std::string keywordvalue(valuelist_t& list, std::string_view name, bool& found) {
    text_t v = listgetstring(&list, name, &found);
    return found ? lower(v.trimmed()) : std::string();
}

// The solver's keywords with the serial solve's defaults written out, in
// the back end's terms.
valuelist_t solvekeywords(const solver_t& solver) {
    valuelist_t list = solver.values ? *solver.values : valuelist_t();
    bool found = false;
    const std::string kind = keywordvalue(list, "Linear System Solver", found);
    if (!found) listaddstring(list, "Linear System Solver", "Iterative");
    std::string options;
    if (kind == "direct") {
        listaddstring(list, "Linear System Direct Method", "MUMPS");
    } else {
        const std::string method = keywordvalue(list, "Linear System Iterative Method", found);
        if (!found) listaddstring(list, "Linear System Iterative Method", "BiCGStab");
        const std::string precond = keywordvalue(list, "Linear System Preconditioning", found);
        if (!found || precond == "diagonal") {
            listaddstring(list, "Linear System Preconditioning", "Jacobi");
        } else if (precond == "ilu0" || precond == "ilu") {
            listaddstring(list, "Linear System Preconditioning", "Jacobi");
            options += " -pc_type bjacobi -sub_pc_type ilu";
        }
        listgetconstreal(&list, "Linear System Convergence Tolerance", &found);
        if (!found) listaddreal(list, "Linear System Convergence Tolerance", 1e-10);
        // The residual measured as the serial solve does: |b - Ax| / |b|.
        options += " -ksp_pc_side right -ksp_norm_type unpreconditioned";
    }
    text_t given = listgetstring(&list, "Linear System PETSc Options", &found);
    if (found) options += " " + std::string(given.trimmed());
    if (!options.empty()) listaddstring(list, "Linear System PETSc Options", options);
    return list;
}

// The solve reads the solver's keywords from a copy with the defaults
// written in; what it read there counts as read in the solver's own list,
// so that the check for keywords nothing reads sees the same as in a serial
// run.
void markread(valuelist_t* own, const valuelist_t& copy) {
    if (!own) return;
    for (const keyword_t& c : copy.entries) {
        if (!c.read) continue;
        for (keyword_t& k : own->entries)
            if (k.key == c.key) k.read = true;
    }
}

// Which rows of this partition enter the distributed matrix: a row
// replaced on some partition only from the lowest such partition.
std::vector<char> contributingrows(const rowdistribution_t& d) {
    const int me = parenv.mype;
    const double none = std::numeric_limits<double>::max();
    std::vector<double> lowest(static_cast<std::size_t>(d.rows), none);
    for (int i = 0; i < d.rows; ++i)
        if (d.replaced[static_cast<std::size_t>(i)] || d.zeroed[static_cast<std::size_t>(i)])
            lowest[static_cast<std::size_t>(i)] = me;
    std::vector<std::vector<double>> send(d.neighbours.size()), recv(d.neighbours.size());
    for (std::size_t n = 0; n < d.neighbours.size(); ++n) {
        for (int r : d.sharedrows[n]) send[n].push_back(lowest[static_cast<std::size_t>(r - 1)]);
        recv[n].resize(send[n].size());
    }
    exchangewithpartitions(d.neighbours, send, d.neighbours, recv);
    for (std::size_t n = 0; n < d.neighbours.size(); ++n)
        for (std::size_t j = 0; j < d.sharedrows[n].size(); ++j) {
            double& l = lowest[static_cast<std::size_t>(d.sharedrows[n][j] - 1)];
            l = std::min(l, recv[n][j]);
        }
    std::vector<char> in(static_cast<std::size_t>(d.rows));
    for (int i = 0; i < d.rows; ++i) {
        const double l = lowest[static_cast<std::size_t>(i)];
        in[static_cast<std::size_t>(i)] = l == none || l == me;
    }
    return in;
}

// The system over the rows, preallocated for the couplings of the
// solver's elements (the pattern of its compressed rows).
std::shared_ptr<petscsystem_t> createsystem(const solver_t& solver, const rowdistribution_t& d) {
    petsclayout_t layout;
    layout.blocksize = d.dofs;
    layout.localtoglobal.assign(d.globalrow.begin(), d.globalrow.end());
    layout.owned = d.owned;
    std::vector<int> start{0}, dofs;
    const variable_t& var = *solver.variable;
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        const element_t& e = solver.mesh->elements[static_cast<std::size_t>(solver.activeelements(t) - 1)];
        for (int i = 1; i <= e.nodeindexes.size(); ++i) {
            const int k = e.nodeindexes(i);
            const int p = k <= var.perm.size() ? var.perm(k) : 0;
            if (p <= 0) continue;
            for (int c = 0; c < d.dofs; ++c) dofs.push_back((p - 1) * d.dofs + c);
        }
        start.push_back(static_cast<int>(dofs.size()));
    }
    return petsc_createsystem(layout, start, dofs, optionsprefix(solver));
}

}  // namespace

double distributedsolve(solver_t& solver, matrix_t& m, vec<double>& x) {
    const std::string_view caller = solver.name.trimmed().empty() ? std::string_view("defaultsolve") : solver.name.field();
    rowdistribution_t& d = *m.distribution;
    auto system = std::static_pointer_cast<petscsystem_t>(d.system);
    if (!system) {
        system = createsystem(solver, d);
        d.system = system;
    }
    const std::vector<char> in = contributingrows(d);
    // Row edits of the solver count for this solve only.
    std::fill(d.zeroed.begin(), d.zeroed.end(), 0);
    petsc_zerosystem(*system);
    std::vector<int> cols;
    std::vector<double> values;
    for (int i = 0; i < d.rows; ++i) {
        if (d.globalrow[static_cast<std::size_t>(i)] < 0 || !in[static_cast<std::size_t>(i)]) continue;
        cols.clear();
        values.clear();
        for (int p = m.rows(i + 1); p < m.rows(i + 2); ++p) {
            cols.push_back(m.cols(p) - 1);
            values.push_back(m.values(p));
        }
        petsc_addrow(*system, i, static_cast<int>(cols.size()), cols.data(), values.data(), m.rhs(i + 1));
    }
    petsc_finishassembly(*system);

    valuelist_t params = solvekeywords(solver);
    std::vector<double> solution(x.d.begin(), x.d.begin() + d.rows);
    petsc_solve(*system, &params, solution, caller);
    markread(solver.values, params);
    std::copy(solution.begin(), solution.end(), x.d.begin());

    // Root mean square of the whole solution, each row counted once.
    double sum = 0.0;
    for (int i = 0; i < d.rows; ++i)
        if (d.owned[static_cast<std::size_t>(i)]) sum += solution[static_cast<std::size_t>(i)] * solution[static_cast<std::size_t>(i)];
    sum = sumoverpartitions(sum);
    if (!std::isfinite(sum)) fatal(caller, "Linear system solution is not finite: the matrix is singular");
    return d.globalrows > 0 ? std::sqrt(sum / static_cast<double>(d.globalrows)) : 0.0;
}

}  // namespace quarn
