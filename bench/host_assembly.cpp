// Assembly, linear solves and the matrix-vector product of the host on an
// advection system: implicit Euler for dh/dt + v.grad h = 0 on the unit
// square, bilinear elements, streamline-upwind Petrov-Galerkin weighting of
// mass and advection, Courant number 1, inflow sides held at zero.
//
// For each mesh size the benchmarks run in this order, so that the ratios
// can refer to times measured before in the same run:
//   assembly, matvec (counter assembly_per_matvec), one solve per linear
//   solver option (counter solve_per_matvec), plain Eigen BiCGStab with its diagonal preconditioner on a
//   copy of the same matrix (counter default_per_eigen: the default option's
//   time over this one).
#include <benchmark/benchmark.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>

#include <ctime>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crsmatrix.h"
#include "defutils.h"
#include "elementdescription.h"
#include "integration.h"
#include "lists.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"

using namespace quarn;

namespace {

// Unit convection velocity at 30 degrees to the x axis.
const double vx = std::cos(M_PI / 6.0), vy = std::sin(M_PI / 6.0);

struct advectionmodel {
    int cells = 0;  // per side
    double h = 0.0;
    model_t model;
    solver_t* solver = nullptr;
    std::vector<double> start;  // the previous time level, the solves' first guess
};

std::unique_ptr<advectionmodel> cached;

advectionmodel& modelwith(int cells) {
    if (cached && cached->cells == cells) return *cached;
    cached.reset();
    auto m = std::make_unique<advectionmodel>();
    m->cells = cells;
    m->h = 1.0 / cells;
    model_t& model = m->model;
    initmodel(model);
    setmessagelevel(0);
    setmesh(model, makerectanglemesh(cells, cells, 0.0, 1.0, 0.0, 1.0));
    listaddinteger(*addbody(model, 1), "Equation", 1);
    listaddinteger(*addequation(model, 1), "Active Solvers", 1);
    listaddreal(*addboundarycondition(model, 1, {1, 4}), "H", 0.0);
    listaddstring(*model.simulation, "Simulation Type", "Transient");
    solver_t& solver = addsolver(model, "Advection", nullptr);
    listaddstring(*solver.values, "Variable", "H");
    listaddreal(*solver.values, "Linear System Convergence Tolerance", 1e-8);
    initsolver(model, solver);
    m->solver = &solver;
    model.solver = &solver;

    // A Gaussian hill as the previous time level.
    variable_t& var = *solver.variable;
    const mesh_t& mesh = *model.mesh;
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        const double dx = mesh.nodes.x(k) - 0.3, dy = mesh.nodes.y(k) - 0.3;
        var.values(var.perm(k)) = std::exp(-(dx * dx + dy * dy) / 0.01);
    }
    starttimestep(model, m->h);  // Courant number |v| dt / h = 1
    m->start.assign(var.prevvalues.data(), var.prevvalues.data() + var.values.size());
    cached = std::move(m);
    return *cached;
}

// The element routine of the advection equation with SUPG weighting
// w_i = phi_i + tau v.grad phi_i, tau = h / (2 |v|).
void assemble(advectionmodel& m) {
    model_t& model = m.model;
    solver_t& solver = *m.solver;
    const int nmax = model.maxelementnodes;
    static nodes_t nodes;
    static vec<double> basis, force;
    static mat<double> dbasisdx, mass, stiff;
    if (nodes.x.size() < nmax) {
        nodes.allocate(nmax);
        basis.allocate(nmax);
        force.allocate(nmax);
        dbasisdx.allocate(nmax, 3);
        mass.allocate(nmax, nmax);
        stiff.allocate(nmax, nmax);
    }
    const double tau = m.h / 2.0;
    defaultinitialize();
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t* e = getactiveelement(t);
        const int n = getelementnofnodes();
        getelementnodes(nodes);
        mass.fill(0.0);
        stiff.fill(0.0);
        force.fill(0.0);
        const gaussintegrationpoints_t& ip = gausspoints(*e);
        for (int k = 1; k <= ip.n; ++k) {
            double detj = 0.0;
            elementinfo(*e, nodes, ip.u(k), ip.v(k), ip.w(k), detj, basis, dbasisdx);
            const double s = ip.s(k) * detj;
            double vgrad[8], w[8];
            for (int i = 1; i <= n; ++i) {
                vgrad[i - 1] = vx * dbasisdx(i, 1) + vy * dbasisdx(i, 2);
                w[i - 1] = s * (basis(i) + tau * vgrad[i - 1]);
            }
            for (int j = 1; j <= n; ++j) {
                const double phi = basis(j), advect = vgrad[j - 1];
                double* mj = &mass(1, j);
                double* kj = &stiff(1, j);
                for (int i = 0; i < n; ++i) {
                    mj[i] += w[i] * phi;
                    kj[i] += w[i] * advect;
                }
            }
        }
        default1stordertimer(mass, stiff, force);
        defaultupdateequationsr(stiff, force);
    }
    defaultfinishassembly();
    defaultdirichletbcs();
}

// Mean seconds per iteration of the benchmarks run so far, by name.
std::map<std::string, double> measured;

std::string key(const char* what, int cells) { return std::string(what) + "/" + std::to_string(cells); }

void record(benchmark::State& state, const std::string& name, double seconds) {
    const double mean = state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0.0;
    measured[name] = mean;
    state.counters["nodes"] = static_cast<double>(cached->model.numberofnodes);
    state.counters["cpu_seconds"] = mean;
}

// Processor time of this thread: the machine may be shared, and the ratios
// should not depend on what else runs on it.
struct cpuclock {
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
};
double since(double t0) { return cpuclock::now() - t0; }

void bm_assembly(benchmark::State& state, int cells) {
    advectionmodel& m = modelwith(cells);
    assemble(m);  // the first assembly also finds where each element's entries go
    double total = 0.0;
    for (auto _ : state) {
        const double t0 = cpuclock::now();
        assemble(m);
        total += since(t0);
    }
    record(state, key("assembly", cells), total);
}

void bm_matvec(benchmark::State& state, int cells) {
    advectionmodel& m = modelwith(cells);
    assemble(m);
    const matrix_t& a = *m.solver->matrix;
    vec<double> u(a.numberofrows), v(a.numberofrows);
    for (int i = 1; i <= u.size(); ++i) u(i) = m.start[static_cast<std::size_t>(i - 1)];
    double total = 0.0;
    for (auto _ : state) {
        const double t0 = cpuclock::now();
        crs_matrixvectormultiply(a, u, v);
        benchmark::DoNotOptimize(v.data());
        total += since(t0);
    }
    record(state, key("matvec", cells), total);
    auto assembly = measured.find(key("assembly", cells));
    if (assembly != measured.end()) state.counters["assembly_per_matvec"] = assembly->second / measured[key("matvec", cells)];
}

struct option {
    const char* name;
    const char* solver;
    const char* keyword;
    const char* value;
};

const option options[] = {
    {"bicgstab_jacobi", "Iterative", "Linear System Preconditioning", "Jacobi"},
    {"bicgstab_ilu0", "Iterative", "Linear System Preconditioning", "ILU0"},
    {"umfpack", "Direct", "Linear System Direct Method", "UMFPACK"},
    {"sparselu", "Direct", "Linear System Direct Method", "SparseLU"},
};

// The option the host uses without "Linear System" keywords.
const char* const defaultoption = "bicgstab_jacobi";

void bm_solve(benchmark::State& state, int cells, option o) {
    advectionmodel& m = modelwith(cells);
    assemble(m);
    valuelist_t& params = *m.solver->values;
    listaddstring(params, "Linear System Solver", o.solver);
    listaddstring(params, o.keyword, o.value);
    variable_t& var = *m.solver->variable;
    double total = 0.0;
    for (auto _ : state) {
        std::copy(m.start.begin(), m.start.end(), var.values.data());
        const double t0 = cpuclock::now();
        defaultsolve();
        total += since(t0);
    }
    listremove(params, "Linear System Solver");
    listremove(params, o.keyword);
    record(state, key(o.name, cells), total);
    auto matvec = measured.find(key("matvec", cells));
    if (matvec != measured.end() && matvec->second > 0.0)
        state.counters["solve_per_matvec"] = measured[key(o.name, cells)] / matvec->second;
}

template <class M>
void bm_eigen(benchmark::State& state, int cells, const char* name) {
    advectionmodel& m = modelwith(cells);
    assemble(m);
    const matrix_t& a = *m.solver->matrix;
    const int n = a.numberofrows;
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(static_cast<std::size_t>(a.values.size()));
    for (int i = 1; i <= n; ++i) {
        for (int p = a.rows(i); p < a.rows(i + 1); ++p) entries.emplace_back(i - 1, a.cols(p) - 1, a.values(p));
    }
    M matrix(n, n);
    matrix.setFromTriplets(entries.begin(), entries.end());
    const Eigen::Map<const Eigen::VectorXd> b(a.rhs.data(), n);
    const Eigen::Map<const Eigen::VectorXd> x0(m.start.data(), n);
    Eigen::VectorXd x(n);
    Eigen::BiCGSTAB<M, Eigen::DiagonalPreconditioner<double>> bicg;
    bicg.setTolerance(1e-8);
    bicg.setMaxIterations(1000);
    double total = 0.0;
    for (auto _ : state) {
        const double t0 = cpuclock::now();
        bicg.compute(matrix);
        x = bicg.solveWithGuess(b, x0);
        benchmark::DoNotOptimize(x.data());
        total += since(t0);
    }
    state.counters["iterations"] = static_cast<double>(bicg.iterations());
    record(state, key(name, cells), total);
    auto ours = measured.find(key(defaultoption, cells));
    if (ours != measured.end()) state.counters["default_per_eigen"] = ours->second / measured[key(name, cells)];
}

}  // namespace

int main(int argc, char** argv) {
    // 10^4, 10^5 and 10^6 nodes.
    for (int cells : {99, 315, 999}) {
        const std::string size = "/" + std::to_string((cells + 1) * (cells + 1));
        benchmark::RegisterBenchmark(("assembly" + size).c_str(), bm_assembly, cells)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("matvec" + size).c_str(), bm_matvec, cells)->Unit(benchmark::kMillisecond);
        for (const option& o : options) {
            auto* b = benchmark::RegisterBenchmark(("solve_" + std::string(o.name) + size).c_str(), bm_solve, cells, o);
            b->Unit(benchmark::kMillisecond);
            // A direct factorisation of the largest mesh takes tens of
            // seconds: one is enough.
            if (std::string(o.solver) == "Direct" && cells > 400) b->Iterations(1);
        }
        benchmark::RegisterBenchmark(("eigen_bicgstab_rowmajor" + size).c_str(),
                                     bm_eigen<Eigen::SparseMatrix<double, Eigen::RowMajor>>, cells,
                                     "eigen_bicgstab_rowmajor")
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("eigen_bicgstab_colmajor" + size).c_str(),
                                     bm_eigen<Eigen::SparseMatrix<double>>, cells, "eigen_bicgstab_colmajor")
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
