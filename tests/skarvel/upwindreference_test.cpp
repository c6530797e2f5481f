// The streamline-upwind element system against an independent one: a steady
// surface advected at a constant velocity v with a vertical accumulation
// flux A (nodal values interpolated), on a few elements with the inflow values given, solved here with
// the weak form written out,
//   sum_q [int (phi_p + tau v . grad phi_p) v . grad phi_q r dA] h_q
//     = int (phi_p + tau v . grad phi_p) A r dA,
// tau = h_K / (2 |v|), h_K the largest distance between two nodes of the
// element, r the radius x in an axially symmetric model (1 otherwise), with
// basis functions and Gauss rules of its own. The solution depends on tau
// (its doubling is checked to show), on h_K per element and on the radius
// weight, which the translation tests barely see.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "surfacemodel.h"

namespace {

using namespace skarveltest;

struct point {
    double x, y;
};

// Basis values and plan-view gradients of one element at a local point.
struct shape {
    std::vector<double> phi;
    std::vector<std::array<double, 2>> grad;
    double detj = 0.0;
};

// Linear line on [x1, x2], xi in [-1, 1].
shape lineshape(const std::vector<point>& p, double xi) {
    const double l = p[1].x - p[0].x;
    return {{(1.0 - xi) / 2.0, (1.0 + xi) / 2.0}, {{{-1.0 / l, 0.0}}, {{1.0 / l, 0.0}}}, l / 2.0};
}
// Linear triangle, area coordinates (1 - s - t, s, t).
shape triangleshape(const std::vector<point>& p, double s, double t) {
    const double x21 = p[1].x - p[0].x, y21 = p[1].y - p[0].y, x31 = p[2].x - p[0].x, y31 = p[2].y - p[0].y;
    const double det = x21 * y31 - x31 * y21;
    return {{1.0 - s - t, s, t},
            {{{(y21 - y31) / det, (x31 - x21) / det}}, {{y31 / det, -x31 / det}}, {{-y21 / det, x21 / det}}},
            std::abs(det)};
}
// Bilinear quadrilateral on an axis-parallel rectangle, nodes counter-
// clockwise from the corner of smallest x and y, (xi, eta) in [-1, 1]^2.
shape quadshape(const std::vector<point>& p, double xi, double eta) {
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const point& q : p) x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    const double hx = x1 - x0, hy = y1 - y0;
    shape s;
    s.detj = hx * hy / 4.0;
    for (const point& q : p) {
        const double sx = q.x > x0 ? 1.0 : -1.0, sy = q.y > y0 ? 1.0 : -1.0;
        s.phi.push_back((1.0 + sx * xi) * (1.0 + sy * eta) / 4.0);
        s.grad.push_back({{sx * (1.0 + sy * eta) / (2.0 * hx), sy * (1.0 + sx * xi) / (2.0 * hy)}});
    }
    return s;
}

// Points and weights: 3-point Gauss on [-1, 1]; its tensor product; the
// 3-point edge-midpoint rule of the triangle (exact for quadratics).
const double g3[3] = {-std::sqrt(0.6), 0.0, std::sqrt(0.6)}, w3[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};

std::vector<std::pair<shape, double>> rule(const std::vector<point>& p) {
    std::vector<std::pair<shape, double>> out;
    if (p.size() == 2)
        for (int i = 0; i < 3; ++i) out.push_back({lineshape(p, g3[i]), w3[i]});
    else if (p.size() == 3)
        for (const auto& st : {std::array<double, 2>{0.5, 0.0}, {0.5, 0.5}, {0.0, 0.5}})
            out.push_back({triangleshape(p, st[0], st[1]), 1.0 / 6.0});
    else
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) out.push_back({quadshape(p, g3[i], g3[j]), w3[i] * w3[j]});
    return out;
}

double diameter(const std::vector<point>& p) {
    double d = 0.0;
    for (const point& a : p)
        for (const point& b : p) d = std::max(d, std::hypot(a.x - b.x, a.y - b.y));
    return d;
}

// The nodal surface of the steady upwind system on the model's mesh, the
// nodes in `fixed` held at their values; tau scaled by taufactor.
std::map<int, double> reference(surfacemodel& m, double vx, double vy,
                                const std::function<double(double, double)>& accumulation, bool axisymmetric,
                                const std::map<int, double>& fixed, double taufactor = 1.0) {
    const mesh_t& mesh = *m.model.mesh;
    std::vector<int> free;
    std::map<int, int> row;
    for (int k : m.surfacenodes())
        if (!fixed.count(k)) row[k] = static_cast<int>(free.size()), free.push_back(k);
    const std::size_t n = free.size();
    std::vector<double> a(n * n, 0.0), b(n, 0.0);
    const double speed = std::hypot(vx, vy);
    for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
        element_t& e = m.model.mesh->element(t);
        std::vector<point> p;
        for (int i = 1; i <= e.nodeindexes.size(); ++i) p.push_back({m.x(e.nodeindexes(i)), m.y(e.nodeindexes(i))});
        const double tau = taufactor * diameter(p) / (2.0 * speed);
        for (const auto& [s, w] : rule(p)) {
            double r = 1.0, source = 0.0;
            if (axisymmetric) {
                r = 0.0;
                for (std::size_t j = 0; j < p.size(); ++j) r += s.phi[j] * p[j].x;
            }
            // the accumulation flux as the solver has it: nodal values interpolated
            for (std::size_t j = 0; j < p.size(); ++j) source += s.phi[j] * accumulation(p[j].x, p[j].y);
            const double weight = w * s.detj * r;
            for (std::size_t i = 0; i < p.size(); ++i) {
                const auto it = row.find(e.nodeindexes(static_cast<int>(i) + 1));
                if (it == row.end()) continue;
                const double test = s.phi[i] + tau * (vx * s.grad[i][0] + vy * s.grad[i][1]);
                b[static_cast<std::size_t>(it->second)] += weight * test * source;
                for (std::size_t j = 0; j < p.size(); ++j) {
                    const double kij = weight * test * (vx * s.grad[j][0] + vy * s.grad[j][1]);
                    const int kj = e.nodeindexes(static_cast<int>(j) + 1);
                    const auto jt = row.find(kj);
                    if (jt == row.end())
                        b[static_cast<std::size_t>(it->second)] -= kij * fixed.at(kj);
                    else
                        a[static_cast<std::size_t>(it->second) * n + static_cast<std::size_t>(jt->second)] += kij;
                }
            }
        }
    }
    // Gaussian elimination (the systems here are a few unknowns).
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t piv = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::abs(a[i * n + k]) > std::abs(a[piv * n + k])) piv = i;
        for (std::size_t j = 0; j < n; ++j) std::swap(a[k * n + j], a[piv * n + j]);
        std::swap(b[k], b[piv]);
        for (std::size_t i = k + 1; i < n; ++i) {
            const double l = a[i * n + k] / a[k * n + k];
            for (std::size_t j = k; j < n; ++j) a[i * n + j] -= l * a[k * n + j];
            b[i] -= l * b[k];
        }
    }
    std::map<int, double> h;
    for (std::size_t k = n; k-- > 0;) {
        double s = b[k];
        for (std::size_t j = k + 1; j < n; ++j) s -= a[k * n + j] * b[j];
        b[k] = s / a[k * n + k];
        h[free[k]] = b[k];
    }
    return h;
}

struct upwindcase {
    const char* name;
    meshkind kind;
    int nx, ny;
    double x0, x1, y0, y1;
    double vx, vy;
    int coordinatesystem;  // 3: axially symmetric about x = 0
};
std::ostream& operator<<(std::ostream& out, const upwindcase& c) { return out << c.name; }

class UpwindReference : public ::testing::TestWithParam<upwindcase> {};

TEST_P(UpwindReference, SteadySurfaceIsThatOfTheWeakFormWithItsTau) {
    const upwindcase& c = GetParam();
    surfacesetup setup;
    setup.kind = c.kind;
    setup.nx = c.nx, setup.ny = c.ny;
    setup.x0 = c.x0, setup.x1 = c.x1, setup.y0 = c.y0, setup.y1 = c.y1;
    setup.transient = false;
    setup.coordinatesystem = c.coordinatesystem;
    surfacemodel m(setup);
    const bool plan = c.kind != meshkind::line;
    // A flux that varies over the plan view, so that the surface is not in
    // the span of the basis and the weighting shows.
    const auto accumulation = [](double x, double y) { return 0.3 + 0.2 * x * x + 0.1 * y; };
    listaddstring(*m.params, "Stabilization Method", "stabilized");
    listaddreal(*m.material, "Convection Velocity 1", c.vx);
    if (plan) listaddreal(*m.material, "Convection Velocity 2", c.vy);
    listaddexpression(*m.bodyforce, std::string("FreeSurf Accumulation Flux ") + (plan ? "3" : "2"),
                      "0.3 + 0.2*x^2 + 0.1*y");
    const auto inflow = [](double x, double y) { return 1.0 + 0.5 * x + 0.25 * y; };
    m.setinflow("1 + 0.5*x + 0.25*y");
    m.init();
    m.steadycall();

    // The inflow nodes: x = x0 (and y = y0 in plan view).
    std::map<int, double> fixed;
    for (int k : m.surfacenodes())
        if (m.x(k) == c.x0 || (plan && m.y(k) == c.y0)) fixed[k] = inflow(m.x(k), m.y(k));
    const std::map<int, double> expected = reference(m, c.vx, c.vy, accumulation, c.coordinatesystem != 1, fixed);
    const std::map<int, double> doubled = reference(m, c.vx, c.vy, accumulation, c.coordinatesystem != 1, fixed, 2.0);
    ASSERT_FALSE(expected.empty());
    double sensitivity = 0.0;
    for (const auto& [k, h] : expected) {
        EXPECT_NEAR(m.h(k), h, 1e-12) << "node " << k << " at (" << m.x(k) << ", " << m.y(k) << ")";
        sensitivity = std::max(sensitivity, std::abs(doubled.at(k) - h));
    }
    for (const auto& [k, h] : fixed) EXPECT_NEAR(m.h(k), h, 1e-12) << k;
    EXPECT_GT(sensitivity, 1e-4);  // the solution does tell tau from 2 tau
}

INSTANTIATE_TEST_SUITE_P(
    Skarvel, UpwindReference,
    ::testing::Values(
        // One quadrilateral 2 x 1, h_K = sqrt 5, flow oblique to its edges.
        upwindcase{"OneQuadrilateral", meshkind::planquads, 1, 1, 0.0, 2.0, 0.0, 1.0, 1.0, 0.5, 1},
        // Two triangles of the same rectangle, h_K = sqrt 5 each.
        upwindcase{"TwoTriangles", meshkind::plantriangles, 1, 1, 0.0, 2.0, 0.0, 1.0, 1.0, 0.5, 1},
        upwindcase{"QuadrilateralsOfTwoSizes", meshkind::planquads, 2, 1, 0.0, 3.0, 0.0, 1.0, 0.7, 0.9, 1},
        // A flowline across the axis of symmetry: radius weights of both signs.
        upwindcase{"AxisymmetricLineAcrossTheAxis", meshkind::line, 3, 1, -1.0, 2.0, 0.0, 0.0, 1.0, 0.0, 3},
        upwindcase{"AxisymmetricLineBesideTheAxis", meshkind::line, 3, 1, 0.5, 2.0, 0.0, 0.0, 1.0, 0.0, 3}),
    [](const ::testing::TestParamInfo<upwindcase>& info) { return std::string(info.param.name); });

}  // namespace
