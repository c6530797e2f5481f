// The temperature solver on a three-dimensional ice slab: a box 100 km x
// 100 km x 1 km of hexahedra, the ice moving at 30 m/a along x and sinking at
// w = -0.3 m/a z / H, conductivity 9.828 exp(-5.7e-3 T) over the temperature
// itself (an expression, evaluated at every iterate), -30 C at the surface,
// 0.06 W m^-2 into the bed, held below the pressure melting point
// 273.16 - 8.75e-4 (H - z). SI units, time in seconds. Meshes of about 1e4,
// 1e5 and 1e6 nodes (the horizontal divisions grow with the vertical ones),
// the default linear solver (BiCGStab with ILU0 as the solver keyword asks),
// a steady solve to a relative change of 1e-6.
//
// Counters: nodes; nonlinear iterations; assembly and solve time per
// nonlinear iteration (s, processor time); time per nonlinear iteration;
// nodes held at the melting point; the process's peak resident memory (MB:
// run one size per process to read it per size, --benchmark_filter=/N$).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "builtins.h"
#include "lists.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"
#include "slabsetup.h"
#include "temperature/temperaturesolver.h"

using namespace quarn;
using benchsetup::peakmegabytes;

namespace {

constexpr double L = 100e3, H = 1000.0;

struct boxmodel {
    model_t model;
    solver_t* solver = nullptr;
};

std::unique_ptr<boxmodel> build(int nx, int nz) {
    auto m = std::make_unique<boxmodel>();
    initmodel(m->model, 3);
    setmesh(m->model, makeboxmesh(nx, nx, nz, 0.0, L, 0.0, L, 0.0, H));
    valuelist_t* body = addbody(m->model, 1);
    listaddinteger(*body, "Material", 1);
    listaddinteger(*body, "Equation", 1);
    valuelist_t* material = addmaterial(m->model, 1);
    listaddexpression(*material, "Heat Conductivity", "9.828*exp(-5.7e-3*Temperature)");
    listaddreal(*material, "Density", 910.0);
    listaddreal(*material, "Heat Capacity", 2009.0);
    listaddreal(*material, "Convection Velocity 1", 30.0 / 3.15576e7);
    listaddexpression(*material, "Convection Velocity 3", "-0.3/3.15576e7*z/1000");
    listaddexpression(*material, "Temperature Upper Limit", "273.16 - 8.75e-4*(1000 - z)");
    valuelist_t* eq = addequation(m->model, 1);
    listaddrealarray(*eq, "Active Solvers", 1, 1, {1.0});
    listaddstring(*eq, "Convection", "constant");
    listaddreal(*addboundarycondition(m->model, 1, {2}), "Temperature", 243.15);
    listaddreal(*addboundarycondition(m->model, 2, {1}), "Temperature Heat Flux", 0.06);
    m->solver = &addsolver(m->model, "Temperature", solvers::temperaturesolver);
    listaddstring(*m->solver->values, "Variable", "Temperature");
    listaddstring(*m->solver->values, "Linear System Preconditioning", "ILU0");
    listaddreal(*m->solver->values, "Linear System Convergence Tolerance", 1e-10);
    initsolver(m->model, *m->solver);
    solvers::declaretemperaturefields(m->model, *m->solver);
    // Start from the surface temperature.
    m->solver->variable->values.fill(243.15);
    return m;
}

void BM_TemperatureBox(benchmark::State& state) {
    const int nz = static_cast<int>(state.range(0));
    const int nx = nz - 1;
    setmessagelevel(1);
    auto m = build(nx, nz);
    for (auto _ : state) {
        m->solver->variable->values.fill(243.15);
        callsolver(m->model, *m->solver);
    }
    const auto& stats = solvers::thermal::laststatistics(*m->solver);
    const double iterations = stats.iterations;
    state.counters["nodes"] = m->model.numberofnodes;
    state.counters["nonlinear_iterations"] = iterations;
    state.counters["converged"] = stats.converged ? 1.0 : 0.0;
    state.counters["assembly_s"] = stats.assemblyseconds / iterations;
    state.counters["solve_s"] = stats.solveseconds / iterations;
    state.counters["s_per_nonlinear_iteration"] = (stats.assemblyseconds + stats.solveseconds) / iterations;
    state.counters["held"] = stats.held;
    state.counters["peak_MB"] = peakmegabytes();
}

}  // namespace

// nz^2 (nz + 1) nodes: about 10^4, 10^5, 10^6.
BENCHMARK(BM_TemperatureBox)->Arg(21)->Arg(46)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
