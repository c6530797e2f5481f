// The Stokes solver on the ISMIP-HOM experiment A geometry at L = 80 km:
// ice 1 km thick over the bed b = -1000 + 500 sin(wx) sin(wy), w = 2 pi / L,
// the surface inclined at 0.5 degrees (here: a flat surface under gravity
// tilted by 0.5 degrees), periodic in x and y, frozen to the bed, Glen's
// law with n = 3 and A = 1e-16 Pa^-3 a^-1. Meshes of hexahedra refined in all
// three directions together, at about 1e4, 1e5 and 1e6 velocity unknowns;
// the default linear solver for systems of that size (FGMRES with the
// Schur-complement field split) and the default nonlinear iteration (Picard,
// then Newton) to a relative change of 1e-6.
//
// Counters: velocity unknowns; nonlinear iterations; mean time of one
// assembly and of one linear solve (s); mean Krylov iterations per solve,
// and the most of any solve; time per nonlinear iteration (s); the process's
// peak resident memory (MB: run one size per process to read it per size,
// --benchmark_filter=/N/); the fastest horizontal speed (m/a).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "builtins.h"
#include "lists.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"
#include "slabsetup.h"
#include "stokes/stokes.h"

using namespace quarn;
using namespace quarn::benchsetup;

namespace {

constexpr double L = 80e3, H = 1000.0;

struct ismipmodel {
    model_t model;
    solver_t* solver = nullptr;
};

std::unique_ptr<ismipmodel> build(int nx, int nz) {
    auto m = std::make_unique<ismipmodel>();
    initmodel(m->model, 3);
    mesh_t mesh = makeboxmesh(nx, nx, nz, 0.0, L, 0.0, L, 0.0, 1.0);
    const double w = 2.0 * M_PI / L;
    // Bed at 500 sin sin below a flat surface 1 km above the mean bed.
    followbedandsurface(
        mesh, 0.0, 1.0, [&](double x, double y) { return 500.0 * std::sin(w * x) * std::sin(w * y); },
        [](double, double) { return H; });
    setmesh(m->model, std::move(mesh));
    valuelist_t* body = addbody(m->model, 1);
    listaddinteger(*body, "Material", 1);
    listaddinteger(*body, "Equation", 1);
    listaddinteger(*body, "Body Force", 1);
    addglenice(*addmaterial(m->model, 1));
    addtiltedgravity(m->model, 1);
    valuelist_t* eq = addequation(m->model, 1);
    listaddrealarray(*eq, "Active Solvers", 1, 1, {1.0});
    addfrozenbed(m->model, 1);
    addperiodicsides(m->model, 2);
    m->solver = &addstokes(m->model);
    assignboundarybodies(m->model);
    initsolver(m->model, *m->solver);
    return m;
}

void BM_StokesIsmipHomA(benchmark::State& state) {
    const int nx = static_cast<int>(state.range(0));
    const int nz = nx / 2;
    setmessagelevel(1);
    auto m = build(nx, nz);
    for (auto _ : state) {
        callsolver(m->model, *m->solver);
    }
    const auto& stats = solvers::stokes::laststatistics(*m->solver);
    double assembly = 0.0, solve = 0.0, krylov = 0.0;
    int most = 0;
    for (const auto& it : stats.iterations) {
        assembly += it.assemblyseconds;
        solve += it.solveseconds;
        krylov += it.krylov;
        most = std::max(most, it.krylov);
    }
    const double iterations = static_cast<double>(stats.iterations.size());
    state.counters["velocity_unknowns"] = static_cast<double>(stats.unknowns) * 3.0 / 4.0;
    state.counters["nonlinear_iterations"] = iterations;
    state.counters["converged"] = stats.converged ? 1.0 : 0.0;
    state.counters["assembly_s"] = assembly / iterations;
    state.counters["solve_s"] = solve / iterations;
    state.counters["krylov_per_solve"] = krylov / iterations;
    state.counters["krylov_most"] = most;
    state.counters["s_per_nonlinear_iteration"] = (assembly + solve) / iterations;
    state.counters["peak_MB"] = peakmegabytes();
    // The fastest horizontal speed (m/a), to compare with the published
    // full-Stokes results of experiment A at 80 km (about 100 to 110 m/a).
    const variable_t& flow = *m->solver->variable;
    double fastest = 0.0;
    for (int p = 0; p < flow.values.size() / 4; ++p)
        fastest = std::max(fastest, std::hypot(flow.values.d[static_cast<std::size_t>(4 * p)],
                                               flow.values.d[static_cast<std::size_t>(4 * p + 1)]));
    state.counters["max_speed"] = fastest;
}

}  // namespace

BENCHMARK(BM_StokesIsmipHomA)->Arg(18)->Arg(39)->Arg(84)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
