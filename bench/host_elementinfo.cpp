// Cost of the element routines on the assembly path: basis and global
// derivatives at one point (prism, surface triangle with bubbles), one
// element's integration loop, and the condensation of a triangle's bubbles.
#include <benchmark/benchmark.h>

#include <cmath>

#include "elementdescription.h"
#include "integration.h"
#include "solverutils.h"

namespace {

using namespace quarn;

struct element {
    element_t e;
    nodes_t nodes;
};

element makeelement(int family, int n) {
    element t;
    t.e.type = getelementtype(family, n);
    t.nodes.allocate(n);
    for (int i = 1; i <= n; ++i) {
        const double u = t.e.type->nodeu(i), v = t.e.type->nodev(i), w = t.e.type->nodew(i);
        t.nodes.x(i) = 100.0 * u + 10.0 * v;
        t.nodes.y(i) = 5.0 * u + 90.0 * v;
        t.nodes.z(i) = t.e.type->dimension == 3 ? 50.0 * w + 3.0 * u : 0.0;
    }
    return t;
}

void BM_elementinfo_prism(benchmark::State& state) {
    element t = makeelement(family_prism, 6);
    vec<double> basis(12);
    mat<double> dbasisdx(12, 3);
    double detj = 0.0;
    for (auto _ : state) {
        elementinfo(t.e, t.nodes, 0.2, 0.3, 0.1, detj, basis, dbasisdx);
        benchmark::DoNotOptimize(detj);
        benchmark::DoNotOptimize(dbasisdx.data());
    }
}
BENCHMARK(BM_elementinfo_prism);

void BM_elementinfo_triangle_bubbles(benchmark::State& state) {
    element t = makeelement(family_triangle, 3);
    vec<double> basis(6);
    mat<double> dbasisdx(6, 3);
    double detj = 0.0;
    for (auto _ : state) {
        elementinfo(t.e, t.nodes, 0.2, 0.3, 0.0, detj, basis, dbasisdx, nullptr, false, true);
        benchmark::DoNotOptimize(detj);
        benchmark::DoNotOptimize(dbasisdx.data());
    }
}
BENCHMARK(BM_elementinfo_triangle_bubbles);

// One bubble-stabilised mass matrix of a triangle over the enlarged rule.
void BM_bubble_mass_triangle(benchmark::State& state) {
    element t = makeelement(family_triangle, 3);
    vec<double> basis(6);
    mat<double> dbasisdx(6, 3);
    mat<double> mass(6, 6);
    for (auto _ : state) {
        mass.fill(0.0);
        const gaussintegrationpoints_t& g = gausspoints(t.e, t.e.type->gausspoints2);
        for (int p = 1; p <= g.n; ++p) {
            double detj = 0.0;
            elementinfo(t.e, t.nodes, g.u(p), g.v(p), g.w(p), detj, basis, dbasisdx, nullptr, false, true);
            for (int i = 1; i <= 6; ++i)
                for (int j = 1; j <= 6; ++j) mass(i, j) += g.s(p) * detj * basis(i) * basis(j);
        }
        benchmark::DoNotOptimize(mass.data());
    }
}
BENCHMARK(BM_bubble_mass_triangle);

void BM_condensate_triangle(benchmark::State& state) {
    mat<double> base(6, 6), stiff(6, 6);
    vec<double> fbase(6), force(6), force2;
    for (int i = 1; i <= 6; ++i) {
        for (int j = 1; j <= 6; ++j) base(i, j) = std::sin(1.3 * i + 0.7 * j * j) + (i == j ? 9.0 : 0.0);
        fbase(i) = std::cos(0.9 * i);
    }
    for (auto _ : state) {
        stiff = base;
        force = fbase;
        condensate(3, stiff, force, force2);
        benchmark::DoNotOptimize(stiff.data());
    }
}
BENCHMARK(BM_condensate_triangle);

}  // namespace

BENCHMARK_MAIN();
