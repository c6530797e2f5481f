// One coupled Stokes + temperature iteration in three dimensions: a slab of
// ice 1 km thick and 80 km wide on a flat bed under gravity tilted by 0.5
// degrees, periodic in x and y, frozen to the bed, Glen's law n = 3,
// A = 1e-16 Pa^-3 a^-1 (the ISMIP-HOM A setting without its bumps), then the
// temperature advected by that flow and heated by its strain (the Stokes
// solver's effective viscosity), conductivity 9.828 exp(-5.7e-3 T) over the
// temperature itself, -30 C at the surface and 0.06 W m^-2 into the bed.
// Units: metres, years, pascal, joule. Hexahedra, at about 1e4 and 1e5
// nodes; the Stokes solver's iterative default (FGMRES with its field
// split), the temperature's BiCGStab with ILU0.
//
// Counters: nodes; Stokes and temperature seconds (wall) of the iteration;
// the temperature's nonlinear iterations; the process's peak resident
// memory (MB: run one size per process, --benchmark_filter=/N/).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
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
using namespace quarn::benchsetup;

namespace {

constexpr double L = 80e3, H = 1000.0, year = 3.15576e7;

struct coupledmodel {
    model_t model;
    solver_t* stokes = nullptr;
    solver_t* temperature = nullptr;
};

std::unique_ptr<coupledmodel> build(int nx, int nz) {
    auto m = std::make_unique<coupledmodel>();
    initmodel(m->model, 3);
    setmesh(m->model, makeboxmesh(nx, nx, nz, 0.0, L, 0.0, L, 0.0, H));
    valuelist_t* body = addbody(m->model, 1);
    listaddinteger(*body, "Material", 1);
    listaddinteger(*body, "Equation", 1);
    listaddinteger(*body, "Body Force", 1);
    valuelist_t* material = addmaterial(m->model, 1);
    addglenice(*material);
    listaddexpression(*material, "Heat Conductivity", "3.1015e8*exp(-5.7e-3*Temperature)");
    listaddreal(*material, "Heat Capacity", 2009.0);
    addtiltedgravity(m->model, 1);
    valuelist_t* eq = addequation(m->model, 1);
    listaddrealarray(*eq, "Active Solvers", 2, 1, {1.0, 2.0});
    listaddstring(*eq, "Convection", "computed");
    listaddreal(*addfrozenbed(m->model, 1), "Temperature Heat Flux", 0.06 * year);
    listaddreal(*addboundarycondition(m->model, 2, {2}), "Temperature", 243.15);
    addperiodicsides(m->model, 3);
    m->stokes = &addstokes(m->model);
    m->temperature = &addsolver(m->model, "Temperature", solvers::temperaturesolver);
    listaddstring(*m->temperature->values, "Variable", "Temperature");
    listaddlogical(*m->temperature->values, "Strain Heating", true);
    listaddstring(*m->temperature->values, "Linear System Preconditioning", "ILU0");
    assignboundarybodies(m->model);
    initsolver(m->model, *m->stokes);
    initsolver(m->model, *m->temperature);
    solvers::declaretemperaturefields(m->model, *m->temperature);
    m->temperature->variable->values.fill(253.15);
    return m;
}

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CoupledStokesTemperature(benchmark::State& state) {
    const int nx = static_cast<int>(state.range(0));
    const int nz = nx / 2;
    setmessagelevel(1);
    auto m = build(nx, nz);
    double stokes = 0.0, temperature = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        callsolver(m->model, *m->stokes);
        stokes = seconds(start);
        start = std::chrono::steady_clock::now();
        callsolver(m->model, *m->temperature);
        temperature = seconds(start);
    }
    const auto& stats = solvers::thermal::laststatistics(*m->temperature);
    state.counters["nodes"] = m->model.numberofnodes;
    state.counters["stokes_s"] = stokes;
    state.counters["temperature_s"] = temperature;
    state.counters["temperature_iterations"] = stats.iterations;
    state.counters["peak_MB"] = peakmegabytes();
}

}  // namespace

// (nx + 1)^2 (nx / 2 + 1) nodes: about 10^4 and 10^5.
BENCHMARK(BM_CoupledStokesTemperature)->Arg(26)->Arg(58)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
