// Cost of the element routines on the assembly path: basis and global
// derivatives at one point for each kind of element the host meets (bulk
// elements of plane and volume meshes, flattened surface elements with
// bubbles, boundary lines and faces in general position), one element's
// integration loop, and the condensation of a triangle's bubbles.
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

// Node i at a skewed image of its reference coordinates; plane families get
// z = 0 unless tilted, which lifts them into a sloping plane of 3D space.
element makeelement(int family, int n, bool tilted = false) {
    element t;
    t.e.type = getelementtype(family, n);
    t.nodes.allocate(n);
    for (int i = 1; i <= n; ++i) {
        const double u = t.e.type->nodeu(i), v = t.e.type->nodev(i), w = t.e.type->nodew(i);
        t.nodes.x(i) = 100.0 * u + 10.0 * v;
        t.nodes.y(i) = 5.0 * u + 90.0 * v;
        t.nodes.z(i) = t.e.type->dimension == 3 ? 50.0 * w + 3.0 * u : (tilted ? 20.0 * u - 7.0 * v : 0.0);
        if (family == family_line && !tilted) t.nodes.y(i) = 0.0;
    }
    return t;
}

// One call per iteration at a fixed interior point.
void pointcall(benchmark::State& state, int family, int n, double u, double v, double w, bool bubbles,
               bool tilted) {
    element t = makeelement(family, n, tilted);
    vec<double> basis(2 * n);
    mat<double> dbasisdx(2 * n, 3);
    double detj = 0.0;
    for (auto _ : state) {
        elementinfo(t.e, t.nodes, u, v, w, detj, basis, dbasisdx, nullptr, false, bubbles);
        benchmark::DoNotOptimize(detj);
        benchmark::DoNotOptimize(dbasisdx.data());
        benchmark::ClobberMemory();
    }
}

void BM_elementinfo_prism(benchmark::State& state) {
    pointcall(state, family_prism, 6, 0.2, 0.3, 0.1, false, false);
}
BENCHMARK(BM_elementinfo_prism);

void BM_elementinfo_hexahedron(benchmark::State& state) {
    pointcall(state, family_hexahedron, 8, 0.2, -0.3, 0.1, false, false);
}
BENCHMARK(BM_elementinfo_hexahedron);

void BM_elementinfo_quadrilateral(benchmark::State& state) {
    pointcall(state, family_quadrilateral, 4, 0.577, -0.577, 0.0, false, false);
}
BENCHMARK(BM_elementinfo_quadrilateral);

void BM_elementinfo_quadrilateral_bubbles(benchmark::State& state) {
    pointcall(state, family_quadrilateral, 4, 0.34, -0.86, 0.0, true, false);
}
BENCHMARK(BM_elementinfo_quadrilateral_bubbles);

void BM_elementinfo_triangle_bubbles(benchmark::State& state) {
    pointcall(state, family_triangle, 3, 0.2, 0.3, 0.0, true, false);
}
BENCHMARK(BM_elementinfo_triangle_bubbles);

// A boundary face of a 3D mesh in a sloping plane: the embedded route.
void BM_elementinfo_tilted_triangle(benchmark::State& state) {
    pointcall(state, family_triangle, 3, 0.2, 0.3, 0.0, false, true);
}
BENCHMARK(BM_elementinfo_tilted_triangle);

void BM_elementinfo_line_along_x(benchmark::State& state) {
    pointcall(state, family_line, 2, 0.3, 0.0, 0.0, false, false);
}
BENCHMARK(BM_elementinfo_line_along_x);

void BM_elementinfo_sloping_line(benchmark::State& state) {
    pointcall(state, family_line, 2, 0.3, 0.0, 0.0, false, true);
}
BENCHMARK(BM_elementinfo_sloping_line);

// The integration loop of one bilinear element over its default rule, as in
// an assembly: the point count is the element type's.
void BM_quadrilateral_rule(benchmark::State& state) {
    element t = makeelement(family_quadrilateral, 4);
    vec<double> basis(4);
    mat<double> dbasisdx(4, 3);
    for (auto _ : state) {
        const gaussintegrationpoints_t& g = gausspoints(t.e);
        double area = 0.0;
        for (int p = 1; p <= g.n; ++p) {
            double detj = 0.0;
            elementinfo(t.e, t.nodes, g.u(p), g.v(p), g.w(p), detj, basis, dbasisdx);
            area += g.s(p) * detj * dbasisdx(1, 1);
        }
        benchmark::DoNotOptimize(area);
    }
}
BENCHMARK(BM_quadrilateral_rule);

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
