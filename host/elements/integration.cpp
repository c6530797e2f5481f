// Integration rules per element family, built once and handed out by
// reference, so that an assembly loop allocates nothing per element.
//
// Lines, quadrilaterals and hexahedra: Gauss-Legendre and its tensor products.
// Triangles: the symmetric rules of 1, 3, 4, 6, 7, 12 and 13 points
// (degrees 1 to 7), then collapsed (Duffy) Gauss-Jacobi x Gauss-Legendre
// products of n x n points, exact to degree 2n - 1. Tetrahedra: the symmetric
// rules of 1, 4 and 5 points (degrees 1 to 3), then collapsed products of
// n x n x n points, exact to degree 2n - 1. Prisms: a triangle rule times the
// Gauss-Legendre rule of the same degree in w.
#include "integration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <Eigen/Dense>

#include "messages.h"

namespace quarn {

namespace {

struct rule_t {
    gaussintegrationpoints_t points;
    int degree = 0;  // highest total degree integrated exactly
};

using rules_t = std::vector<rule_t>;

struct point_t {
    double u, v, w, s;
};

rule_t makerule(const std::vector<point_t>& p, int degree) {
    rule_t r;
    const int n = static_cast<int>(p.size());
    r.degree = degree;
    r.points.n = n;
    r.points.u.allocate(n);
    r.points.v.allocate(n);
    r.points.w.allocate(n);
    r.points.s.allocate(n);
    for (int i = 1; i <= n; ++i) {
        const point_t& q = p[static_cast<std::size_t>(i - 1)];
        r.points.u(i) = q.u;
        r.points.v(i) = q.v;
        r.points.w(i) = q.w;
        r.points.s(i) = q.s;
    }
    return r;
}

// Gauss-Jacobi rule of n points on [-1, 1] for the weight (1 - x)^alpha, by
// the eigenvalues of the Jacobi matrix of the orthogonal polynomials
// (Golub-Welsch); alpha = 0 gives Gauss-Legendre.
void gaussjacobi(int n, double alpha, std::vector<double>& x, std::vector<double>& w) {
    const double beta = 0.0;
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(n, n);
    for (int k = 0; k < n; ++k) {
        const double ab = 2.0 * k + alpha + beta;
        J(k, k) = k == 0 ? (beta - alpha) / (alpha + beta + 2.0) : (beta * beta - alpha * alpha) / (ab * (ab + 2.0));
        if (k >= 1) {
            const double num = 4.0 * k * (k + alpha) * (k + beta) * (k + alpha + beta);
            const double den = ab * ab * (ab + 1.0) * (ab - 1.0);
            J(k, k - 1) = J(k - 1, k) = std::sqrt(num / den);
        }
    }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(J);
    // Integral of the weight over [-1, 1].
    const double mu0 = std::pow(2.0, alpha + beta + 1.0) / (alpha + 1.0);
    x.resize(static_cast<std::size_t>(n));
    w.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        x[static_cast<std::size_t>(i)] = eig.eigenvalues()(i);
        const double v0 = eig.eigenvectors()(0, i);
        w[static_cast<std::size_t>(i)] = mu0 * v0 * v0;
    }
    // Symmetrise the Legendre rule so that odd moments vanish to rounding.
    if (alpha == 0.0) {
        for (int i = 0; i < n / 2; ++i) {
            const std::size_t a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(n - 1 - i);
            const double xm = 0.5 * (x[b] - x[a]), wm = 0.5 * (w[a] + w[b]);
            x[a] = -xm;
            x[b] = xm;
            w[a] = w[b] = wm;
        }
        if (n % 2 == 1) x[static_cast<std::size_t>(n / 2)] = 0.0;
    }
}

// --- lines, quadrilaterals, hexahedra ---------------------------------------

constexpr int maxlinepoints = 16;
constexpr int maxquadpoints = 12;
constexpr int maxhexpoints = 8;

// Tensor products of the n-point Gauss-Legendre rule over [-1, 1]^dim for
// n = 1 .. most (exact to degree 2n - 1 in each direction), the first
// coordinate varying fastest.
rules_t gaussproductrules(int dim, int most) {
    rules_t r;
    std::vector<double> x, w;
    for (int n = 1; n <= most; ++n) {
        gaussjacobi(n, 0.0, x, w);
        const std::size_t m = static_cast<std::size_t>(n);
        const std::size_t mj = dim >= 2 ? m : 1, mk = dim >= 3 ? m : 1;
        std::vector<point_t> p;
        for (std::size_t k = 0; k < mk; ++k)
            for (std::size_t j = 0; j < mj; ++j)
                for (std::size_t i = 0; i < m; ++i) {
                    point_t q{x[i], 0.0, 0.0, w[i]};
                    if (dim >= 2) q.v = x[j], q.s *= w[j];
                    if (dim >= 3) q.w = x[k], q.s *= w[k];
                    p.push_back(q);
                }
        r.push_back(makerule(p, 2 * n - 1));
    }
    return r;
}

rules_t linerules() { return gaussproductrules(1, maxlinepoints); }
rules_t quadrules() { return gaussproductrules(2, maxquadpoints); }
rules_t hexrules() { return gaussproductrules(3, maxhexpoints); }

// --- triangles ------------------------------------------------------------------

// A symmetric triangle rule as orbits of barycentric points: the centroid,
// the three points (a, a, 1-2a), or the six permutations of (a, b, 1-a-b).
// Weights are for the reference triangle of area 1/2.
struct orbit_t {
    int kind;  // 0 centroid, 1 (a,a,1-2a), 2 (a,b,1-a-b)
    double a, b, weight;
};

void expand(const std::vector<orbit_t>& orbits, std::vector<point_t>& p) {
    p.clear();
    for (const orbit_t& o : orbits) {
        if (o.kind == 0) {
            p.push_back({1.0 / 3.0, 1.0 / 3.0, 0.0, o.weight});
        } else if (o.kind == 1) {
            const double c = 1.0 - 2.0 * o.a;
            p.push_back({o.a, o.a, 0.0, o.weight});
            p.push_back({c, o.a, 0.0, o.weight});
            p.push_back({o.a, c, 0.0, o.weight});
        } else {
            const double c = 1.0 - o.a - o.b;
            const double l[3] = {o.a, o.b, c};
            const int perm[6][2] = {{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}};
            for (const auto& q : perm) p.push_back({l[q[0]], l[q[1]], 0.0, o.weight});
        }
    }
}

double factorial(int k) {
    double f = 1.0;
    for (int i = 2; i <= k; ++i) f *= i;
    return f;
}

// Moment errors of the rule on the monomials u^i v^j, i + j <= degree.
Eigen::VectorXd triangleresidual(const std::vector<orbit_t>& orbits, int degree) {
    std::vector<point_t> p;
    expand(orbits, p);
    std::vector<double> r;
    for (int i = 0; i <= degree; ++i)
        for (int j = 0; i + j <= degree; ++j) {
            double sum = 0.0;
            for (const point_t& q : p) sum += q.s * std::pow(q.u, i) * std::pow(q.v, j);
            r.push_back(sum - factorial(i) * factorial(j) / factorial(i + j + 2));
        }
    return Eigen::Map<Eigen::VectorXd>(r.data(), static_cast<Eigen::Index>(r.size()));
}

// Gauss-Newton on the moment equations, from orbit parameters given to about
// fifteen digits, so that every rule is exact to rounding in this arithmetic.
void refine(std::vector<orbit_t>& orbits, int degree) {
    std::vector<double*> params;
    for (orbit_t& o : orbits) {
        if (o.kind >= 1) params.push_back(&o.a);
        if (o.kind == 2) params.push_back(&o.b);
        params.push_back(&o.weight);
    }
    const Eigen::Index m = static_cast<Eigen::Index>(params.size());
    for (int iteration = 0; iteration < 10; ++iteration) {
        const Eigen::VectorXd r = triangleresidual(orbits, degree);
        if (r.cwiseAbs().maxCoeff() < 1e-17) break;
        Eigen::MatrixXd jac(r.size(), m);
        for (Eigen::Index k = 0; k < m; ++k) {
            const double keep = *params[static_cast<std::size_t>(k)];
            const double h = 1e-6;
            *params[static_cast<std::size_t>(k)] = keep + h;
            const Eigen::VectorXd rp = triangleresidual(orbits, degree);
            *params[static_cast<std::size_t>(k)] = keep - h;
            const Eigen::VectorXd rm = triangleresidual(orbits, degree);
            *params[static_cast<std::size_t>(k)] = keep;
            jac.col(k) = (rp - rm) / (2.0 * h);
        }
        const Eigen::VectorXd step = jac.colPivHouseholderQr().solve(-r);
        for (Eigen::Index k = 0; k < m; ++k) *params[static_cast<std::size_t>(k)] += step(k);
    }
}

rule_t symmetrictriangle(std::vector<orbit_t> orbits, int degree, bool refined) {
    if (refined) refine(orbits, degree);
    std::vector<point_t> p;
    expand(orbits, p);
    return makerule(p, degree);
}

rule_t collapsedtriangle(int n) {
    std::vector<double> xj, wj, xl, wl;
    gaussjacobi(n, 1.0, xj, wj);
    gaussjacobi(n, 0.0, xl, wl);
    std::vector<point_t> p;
    // u = s, v = t (1 - s), du dv = (1 - s) ds dt; the factor (1 - s) is the
    // Jacobi weight in s.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double s = 0.5 * (1.0 + xj[static_cast<std::size_t>(i)]);
            const double t = 0.5 * (1.0 + xl[static_cast<std::size_t>(j)]);
            p.push_back({s, t * (1.0 - s), 0.0, wj[static_cast<std::size_t>(i)] * wl[static_cast<std::size_t>(j)] / 8.0});
        }
    return makerule(p, 2 * n - 1);
}

rules_t trianglerules() {
    rules_t r;
    const double s15 = std::sqrt(15.0);
    r.push_back(symmetrictriangle({{0, 0, 0, 0.5}}, 1, false));
    r.push_back(symmetrictriangle({{1, 1.0 / 6.0, 0, 1.0 / 6.0}}, 2, false));
    r.push_back(symmetrictriangle({{0, 0, 0, -27.0 / 96.0}, {1, 0.2, 0, 25.0 / 96.0}}, 3, false));
    r.push_back(symmetrictriangle({{1, 0.445948490915965, 0, 0.5 * 0.223381589678011},
                                   {1, 0.091576213509771, 0, 0.5 * 0.109951743655322}},
                                  4, true));
    r.push_back(symmetrictriangle({{0, 0, 0, 9.0 / 80.0},
                                   {1, (6.0 - s15) / 21.0, 0, (155.0 - s15) / 2400.0},
                                   {1, (6.0 + s15) / 21.0, 0, (155.0 + s15) / 2400.0}},
                                  5, false));
    r.push_back(symmetrictriangle({{1, 0.249286745170910, 0, 0.5 * 0.116786275726379},
                                   {1, 0.063089014491502, 0, 0.5 * 0.050844906370207},
                                   {2, 0.053145049844817, 0.310352451033784, 0.5 * 0.082851075618374}},
                                  6, true));
    r.push_back(symmetrictriangle({{0, 0, 0, -0.5 * 0.149570044467682},
                                   {1, 0.260345966079040, 0, 0.5 * 0.175615257433208},
                                   {1, 0.065130102902216, 0, 0.5 * 0.053347235608838},
                                   {2, 0.048690315425316, 0.312865496004874, 0.5 * 0.077113760890257}},
                                  7, true));
    for (int n = 4; n <= 10; ++n) r.push_back(collapsedtriangle(n));
    return r;
}

// --- tetrahedra -------------------------------------------------------------------

rule_t collapsedtetrahedron(int n) {
    std::vector<double> x2, w2, x1, w1, x0, w0;
    gaussjacobi(n, 2.0, x2, w2);
    gaussjacobi(n, 1.0, x1, w1);
    gaussjacobi(n, 0.0, x0, w0);
    std::vector<point_t> p;
    // u = s, v = t (1 - s), w = q (1 - s)(1 - t); the volume factor
    // (1 - s)^2 (1 - t) is carried by the Jacobi weights in s and t.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                const std::size_t a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(j),
                                  c = static_cast<std::size_t>(k);
                const double s = 0.5 * (1.0 + x2[a]);
                const double t = 0.5 * (1.0 + x1[b]);
                const double q = 0.5 * (1.0 + x0[c]);
                p.push_back({s, t * (1.0 - s), q * (1.0 - s) * (1.0 - t), w2[a] * w1[b] * w0[c] / 64.0});
            }
    return makerule(p, 2 * n - 1);
}

rules_t tetrahedronrules() {
    rules_t r;
    r.push_back(makerule({{0.25, 0.25, 0.25, 1.0 / 6.0}}, 1));
    {
        const double a = (5.0 - std::sqrt(5.0)) / 20.0, b = 1.0 - 3.0 * a;
        const double s = 1.0 / 24.0;
        r.push_back(makerule({{a, a, a, s}, {b, a, a, s}, {a, b, a, s}, {a, a, b, s}}, 2));
    }
    {
        const double a = 1.0 / 6.0, b = 0.5, s = 3.0 / 40.0;
        r.push_back(makerule({{0.25, 0.25, 0.25, -2.0 / 15.0}, {a, a, a, s}, {b, a, a, s}, {a, b, a, s}, {a, a, b, s}}, 3));
    }
    for (int n = 2; n <= 7; ++n) r.push_back(collapsedtetrahedron(n));
    return r;
}

// --- prisms ---------------------------------------------------------------------------

rules_t prismrules(const rules_t& triangles, const rules_t& lines) {
    rules_t r;
    for (const rule_t& t : triangles) {
        const int m = (t.degree + 2) / 2;  // line points of the same degree
        const rule_t& l = lines[static_cast<std::size_t>(std::min(m, maxlinepoints) - 1)];
        std::vector<point_t> p;
        for (int k = 1; k <= l.points.n; ++k)
            for (int i = 1; i <= t.points.n; ++i)
                p.push_back({t.points.u(i), t.points.v(i), l.points.u(k), t.points.s(i) * l.points.s(k)});
        r.push_back(makerule(p, std::min(t.degree, l.degree)));
    }
    return r;
}

rules_t pointrules() { return {makerule({{0.0, 0.0, 0.0, 1.0}}, 99)}; }

struct table_t {
    rules_t point, line, triangle, quadrilateral, tetrahedron, prism, hexahedron;
};

// Built once, out of line: the lookup of every element's rule stays small.
[[gnu::noinline, gnu::cold]] table_t buildtable() {
    table_t x;
    x.point = pointrules();
    x.line = linerules();
    x.triangle = trianglerules();
    x.quadrilateral = quadrules();
    x.tetrahedron = tetrahedronrules();
    x.prism = prismrules(x.triangle, x.line);
    x.hexahedron = hexrules();
    return x;
}

const table_t& table() {
    static const table_t t = buildtable();
    return t;
}

const rules_t* familyrules(int family) {
    const table_t& t = table();
    switch (family) {
        case family_point: return &t.point;
        case family_line: return &t.line;
        case family_triangle: return &t.triangle;
        case family_quadrilateral: return &t.quadrilateral;
        case family_tetrahedron: return &t.tetrahedron;
        case family_prism: return &t.prism;
        case family_hexahedron: return &t.hexahedron;
        default: return nullptr;
    }
}

}  // namespace

const gaussintegrationpoints_t& gausspoints(const element_t& element, int count) {
    if (element.type == nullptr) fatal("gausspoints", "Element has no element type");
    const rules_t* rules = familyrules(element.type->family);
    if (rules == nullptr) fatal("gausspoints", "No integration rules for this element family");
    if (count <= 0) count = element.type->gausspoints;
    // Rules are held in increasing point count; beyond the largest rule of the
    // family the largest one serves.
    for (const rule_t& r : *rules) {
        if (r.points.n >= count) return r.points;
    }
    return rules->back().points;
}

}  // namespace quarn
