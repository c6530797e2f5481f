// Cost of one viscosity-factor evaluation as the host makes it (the user
// function called per node, fetching its keywords at all element nodes),
// against the same two-regime Arrhenius law evaluated directly with the
// values in hand; and the host's keyword calls that a call is made of.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "defutils.h"
#include "lists.h"
#include "loader.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"
#include "records.h"

namespace {

using namespace quarn;

constexpr double coldfactor = 3.985e-13, coldenergy = 60.0e3;  // s^-1 Pa^-3, J/mol
constexpr double warmfactor = 1.916e3, warmenergy = 139.0e3;

// Body 1 of material 1 with constant keywords for every input of the law, so
// that no default is reported.
void makeflowlawmodel(model_t& model, mesh_t&& mesh, int dimension) {
    setmessagestream(nullptr);
    initmodel(model, dimension);
    setmesh(model, std::move(mesh));
    listaddinteger(*addbody(model, 1), "Material", 1);
    valuelist_t& material = *addmaterial(model, 1);
    listaddrealarray(material, "Activation Energies", 2, 1, {coldenergy, warmenergy});
    listaddrealarray(material, "Arrhenius Factors", 2, 1, {coldfactor, warmfactor});
    listaddreal(material, "Enhancement Factor", 1.0);
    listaddreal(material, "Limit Temperature", -10.0);
    listaddreal(material, "Viscosity Exponent", 1.0 / 3.0);
    listaddstring(material, "Temperature Name", "Temperature");
    listaddreal(material, "Temperature Upper Limit", 273.16);
    listaddreal(*model.constants, "Gas Constant", 8.314);
    addvariable(*model.mesh, "Temperature");
    model.currentelement = &model.mesh->element(1);
}

void makemodelfor(model_t& model, int elementnodes) {
    if (elementnodes == 8)
        makeflowlawmodel(model, makeboxmesh(2, 2, 2, 0.0, 2.0, 0.0, 2.0, 0.0, 2.0), 3);
    else
        makeflowlawmodel(model, makerectanglemesh(2, 2, 0.0, 2.0, 0.0, 2.0), 2);
}

// One call per node of the current element, as the host's keyword evaluation
// makes them.
void callatnodes(userfunction_t f, model_t& model, element_t& element, double temperature) {
    const int n = element.type->numberofnodes;
    for (int i = 1; i <= n; ++i) {
        int node = element.nodeindexes(i);
        benchmark::DoNotOptimize(f(model, node, temperature));
    }
}

// The same law with the values in hand: theta, the regime, A, 2 (2 E A)^(-k),
// at each of n nodes.
struct directlaw_t {
    double energy[2] = {coldenergy, warmenergy}, factor[2] = {coldfactor, warmfactor};
    double enhancement = 1.0, limit = -10.0, exponent = 1.0 / 3.0, meltingpoint = 273.16, gasconst = 8.314;

    directlaw_t() {
        benchmark::DoNotOptimize(energy);
        benchmark::DoNotOptimize(factor);
    }
    void atnodes(int n, double temperature) {
        for (int i = 1; i <= n; ++i) {
            benchmark::DoNotOptimize(temperature);
            benchmark::DoNotOptimize(meltingpoint);
            double theta = temperature - meltingpoint;
            if (theta > 0.0) theta = 0.0;
            const int r = limit > theta ? 0 : 1;
            const double a = factor[r] * std::exp(-energy[r] / (gasconst * (theta + 273.16)));
            benchmark::DoNotOptimize(2.0 * std::pow(2.0 * enhancement * a, -exponent));
        }
    }
};

// Counted per call.
void viscositythroughhost(benchmark::State& state) {
    model_t model;
    makemodelfor(model, static_cast<int>(state.range(0)));
    const userfunction_t f = binduserfunction("Varnholt", "getViscosityFactor");
    element_t& element = *model.currentelement;
    for (auto _ : state) callatnodes(f, model, element, 250.0);
    state.SetItemsProcessed(state.iterations() * element.type->numberofnodes);
}
BENCHMARK(viscositythroughhost)->Arg(4)->Arg(8)->ArgName("elementnodes");

void viscositydirect(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    directlaw_t law;
    for (auto _ : state) law.atnodes(n, 250.0);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(viscositydirect)->Arg(4)->Arg(8)->ArgName("elementnodes");

// Both in one run, alternating in blocks of calls so that both see the same
// machine state: nanoseconds per call of each and their ratio (host/direct).
void viscosityratio(benchmark::State& state) {
    model_t model;
    makemodelfor(model, static_cast<int>(state.range(0)));
    const userfunction_t f = binduserfunction("Varnholt", "getViscosityFactor");
    element_t& element = *model.currentelement;
    const int n = element.type->numberofnodes;
    directlaw_t law;
    constexpr int block = 1000;
    using clock = std::chrono::steady_clock;
    clock::duration host{}, direct{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int b = 0; b < block; ++b) callatnodes(f, model, element, 250.0);
        const auto t1 = clock::now();
        for (int b = 0; b < block; ++b) law.atnodes(n, 250.0);
        const auto t2 = clock::now();
        host += t1 - t0;
        direct += t2 - t1;
    }
    const double calls = static_cast<double>(state.iterations()) * block * n;
    const double hostns = std::chrono::duration<double, std::nano>(host).count() / calls;
    const double directns = std::chrono::duration<double, std::nano>(direct).count() / calls;
    state.counters["host_ns"] = hostns;
    state.counters["direct_ns"] = directns;
    state.counters["ratio"] = hostns / directns;
}
BENCHMARK(viscosityratio)->Arg(4)->Arg(8)->ArgName("elementnodes");

// The host calls one viscosity-factor call makes, each at all element nodes.
void hostlistgetreal(benchmark::State& state) {
    model_t model;
    makemodelfor(model, static_cast<int>(state.range(0)));
    valuelist_t* material = model.materials(1).values;
    element_t& element = *model.currentelement;
    const int n = element.type->numberofnodes;
    bool found = false;
    for (auto _ : state) {
        const realvalues_t values = listgetreal(material, "Temperature Upper Limit", n, element.nodeindexes, &found);
        benchmark::DoNotOptimize(values(1));
    }
}
BENCHMARK(hostlistgetreal)->Arg(4)->Arg(8)->ArgName("elementnodes");

void hostlistgetrealarray(benchmark::State& state) {
    model_t model;
    makemodelfor(model, static_cast<int>(state.range(0)));
    valuelist_t* material = model.materials(1).values;
    element_t& element = *model.currentelement;
    const int n = element.type->numberofnodes;
    realarray_t hwrk;
    bool found = false;
    for (auto _ : state) {
        listgetrealarray(material, "Activation Energies", hwrk, n, element.nodeindexes, &found);
        benchmark::DoNotOptimize(hwrk(1, 1, 1));
    }
}
BENCHMARK(hostlistgetrealarray)->Arg(4)->Arg(8)->ArgName("elementnodes");

void hostlistgetinteger(benchmark::State& state) {
    model_t model;
    makemodelfor(model, 4);
    valuelist_t* body = model.bodies(1).values;
    bool found = false;
    for (auto _ : state) benchmark::DoNotOptimize(listgetinteger(body, "Material", &found));
}
BENCHMARK(hostlistgetinteger);

void hostgetstring(benchmark::State& state) {
    model_t model;
    makemodelfor(model, 4);
    valuelist_t* material = model.materials(1).values;
    bool found = false;
    for (auto _ : state) {
        const text_t name = getstring(material, "Temperature Name", &found);
        benchmark::DoNotOptimize(name.c[0]);
    }
}
BENCHMARK(hostgetstring);

}  // namespace

BENCHMARK_MAIN();
