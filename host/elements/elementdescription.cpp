// Lagrange basis functions, element bubbles and their derivatives with
// respect to the global coordinates, and the element size.
//
// The Jacobian J (3 x d, d the reference dimension) maps local to global
// derivatives. A bulk element of a three-dimensional mesh inverts it; every
// other element (a bulk element of a plane mesh, a boundary line in 2D, a
// boundary face in 3D, a surface element whose nodes have been flattened)
// lives in a d-dimensional manifold of 3D space: its metric is
// sqrt(det(J^T J)) and its gradient the tangential one, J (J^T J)^-1 dN/dxi.
// For an element lying in a coordinate plane (all z equal for a plane mesh
// or a flattened surface) this is the ordinary plane gradient with a zero
// normal component, and for a line along a coordinate axis the derivative
// along that axis; both are computed directly from the square part of J,
// which is exact and cheaper than the normal-equation route.
//
// Second derivatives, when asked for, are those of the Lagrange functions
// along the element: with P the (pseudo-)inverse of J,
// d2N/dx_k dx_l = P(a,k) P(b,l) (d2N/dxi_a dxi_b - dN/dx_m d2x_m/dxi_a dxi_b).
// They vanish for the affine elements (line, triangle, tetrahedron) and are
// exact for bulk elements; the rows of the bubble functions are not written.
//
// A degenerate element (metric zero relative to the lengths of its local
// tangents) gets detj = 0 and zero derivatives, so that it contributes nothing
// to an integral instead of spreading NaNs; elementinfo then returns false
// and warns (once for consecutive calls on the same element, so that the
// points of one integration loop give one warning).
//
// This runs at every integration point of every assembly, so each family has
// its own instance with the node count and reference dimension fixed at
// compile time: no work arrays beyond the stack, no clearing of what is not
// read, and loops the compiler unrolls.
#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "elementdescription.h"
#include "messages.h"

namespace quarn {

namespace {

// Reference basis of a family of n nodes over d local coordinates: values,
// local derivatives dN[a][i] = dN_i/dxi_a (node index last, so that loops
// over the nodes run over contiguous values), and the element bubble B (zero on
// the element boundary, 1 at the centre) with its local derivatives.
template <int n, int d>
struct reference_t {
    double N[n];
    double dN[d][n];
    double B = 0.0;
    double dB[d] = {};
};

// Sign of the reference coordinate of the corner nodes of quadrilateral and
// hexahedron (+-1), in the node order of elementtypes.
constexpr double qu[4] = {-1, 1, 1, -1};
constexpr double qv[4] = {-1, -1, 1, 1};

struct line_t {
    static constexpr int n = 2, d = 1;
    static constexpr bool affine = true;
    [[gnu::always_inline]] static void values(double u, double, double, reference_t<n, d>& r) {
        r.N[0] = 0.5 * (1.0 - u);
        r.N[1] = 0.5 * (1.0 + u);
        r.dN[0][0] = -0.5;
        r.dN[0][1] = 0.5;
    }
    [[gnu::always_inline]] static void bubble(double u, double, double, reference_t<n, d>& r) {
        r.B = 1.0 - u * u;
        r.dB[0] = -2.0 * u;
    }
    static void second(double, double, double, double (&)[n][d][d]) {}
};

struct triangle_t {
    static constexpr int n = 3, d = 2;
    static constexpr bool affine = true;
    [[gnu::always_inline]] static void values(double u, double v, double, reference_t<n, d>& r) {
        r.N[0] = 1.0 - u - v;
        r.N[1] = u;
        r.N[2] = v;
        r.dN[0][0] = -1.0;
        r.dN[1][0] = -1.0;
        r.dN[0][1] = 1.0;
        r.dN[1][1] = 0.0;
        r.dN[0][2] = 0.0;
        r.dN[1][2] = 1.0;
    }
    [[gnu::always_inline]] static void bubble(double u, double v, double, reference_t<n, d>& r) {
        const double l1 = 1.0 - u - v;
        r.B = 27.0 * l1 * u * v;
        r.dB[0] = 27.0 * v * (l1 - u);
        r.dB[1] = 27.0 * u * (l1 - v);
    }
    static void second(double, double, double, double (&)[n][d][d]) {}
};

struct quadrilateral_t {
    static constexpr int n = 4, d = 2;
    static constexpr bool affine = false;
    [[gnu::always_inline]] static void values(double u, double v, double, reference_t<n, d>& r) {
        #pragma GCC unroll 8
        for (int i = 0; i < n; ++i) {
            const double a = 1.0 + u * qu[i], c = 1.0 + v * qv[i];
            r.N[i] = 0.25 * a * c;
            r.dN[0][i] = 0.25 * qu[i] * c;
            r.dN[1][i] = 0.25 * qv[i] * a;
        }
    }
    [[gnu::always_inline]] static void bubble(double u, double v, double, reference_t<n, d>& r) {
        r.B = (1.0 - u * u) * (1.0 - v * v);
        r.dB[0] = -2.0 * u * (1.0 - v * v);
        r.dB[1] = -2.0 * v * (1.0 - u * u);
    }
    static void second(double, double, double, double (&dd)[n][d][d]) {
        #pragma GCC unroll 8
        for (int i = 0; i < n; ++i) {
            dd[i][0][0] = dd[i][1][1] = 0.0;
            dd[i][0][1] = dd[i][1][0] = 0.25 * qu[i] * qv[i];
        }
    }
};

struct tetrahedron_t {
    static constexpr int n = 4, d = 3;
    static constexpr bool affine = true;
    [[gnu::always_inline]] static void values(double u, double v, double w, reference_t<n, d>& r) {
        r.N[0] = 1.0 - u - v - w;
        r.N[1] = u;
        r.N[2] = v;
        r.N[3] = w;
        #pragma GCC unroll 8
        for (int i = 0; i < n; ++i)
            #pragma GCC unroll 8
            for (int a = 0; a < d; ++a) r.dN[a][i] = i == 0 ? -1.0 : (i == a + 1 ? 1.0 : 0.0);
    }
    [[gnu::always_inline]] static void bubble(double u, double v, double w, reference_t<n, d>& r) {
        const double l1 = 1.0 - u - v - w;
        r.B = 256.0 * l1 * u * v * w;
        r.dB[0] = 256.0 * v * w * (l1 - u);
        r.dB[1] = 256.0 * u * w * (l1 - v);
        r.dB[2] = 256.0 * u * v * (l1 - w);
    }
    static void second(double, double, double, double (&)[n][d][d]) {}
};

// Linear triangle functions times linear functions in w.
struct prism_t {
    static constexpr int n = 6, d = 3;
    static constexpr bool affine = false;
    static constexpr double dl[3][2] = {{-1.0, -1.0}, {1.0, 0.0}, {0.0, 1.0}};
    [[gnu::always_inline]] static void values(double u, double v, double w, reference_t<n, d>& r) {
        const double l[3] = {1.0 - u - v, u, v};
        #pragma GCC unroll 8
        for (int layer = 0; layer < 2; ++layer) {
            const double sw = layer == 0 ? -1.0 : 1.0;
            const double h = 0.5 * (1.0 + sw * w);
            #pragma GCC unroll 8
            for (int i = 0; i < 3; ++i) {
                const int k = 3 * layer + i;
                r.N[k] = l[i] * h;
                r.dN[0][k] = dl[i][0] * h;
                r.dN[1][k] = dl[i][1] * h;
                r.dN[2][k] = 0.5 * sw * l[i];
            }
        }
    }
    [[gnu::always_inline]] static void bubble(double u, double v, double w, reference_t<n, d>& r) {
        const double l1 = 1.0 - u - v;
        const double t = 27.0 * l1 * u * v, z = 1.0 - w * w;
        r.B = t * z;
        r.dB[0] = 27.0 * v * (l1 - u) * z;
        r.dB[1] = 27.0 * u * (l1 - v) * z;
        r.dB[2] = -2.0 * w * t;
    }
    static void second(double, double, double, double (&dd)[n][d][d]) {
        #pragma GCC unroll 8
        for (int layer = 0; layer < 2; ++layer) {
            const double sw = layer == 0 ? -1.0 : 1.0;
            #pragma GCC unroll 8
            for (int i = 0; i < 3; ++i) {
                const int k = 3 * layer + i;
                dd[k][0][0] = dd[k][0][1] = dd[k][1][0] = dd[k][1][1] = dd[k][2][2] = 0.0;
                dd[k][0][2] = dd[k][2][0] = 0.5 * sw * dl[i][0];
                dd[k][1][2] = dd[k][2][1] = 0.5 * sw * dl[i][1];
            }
        }
    }
};

struct hexahedron_t {
    static constexpr int n = 8, d = 3;
    static constexpr bool affine = false;
    [[gnu::always_inline]] static void values(double u, double v, double w, reference_t<n, d>& r) {
        #pragma GCC unroll 8
        for (int layer = 0; layer < 2; ++layer) {
            const double sw = layer == 0 ? -1.0 : 1.0;
            const double c = 1.0 + w * sw;
            #pragma GCC unroll 8
            for (int i = 0; i < 4; ++i) {
                const int k = 4 * layer + i;
                const double a = 1.0 + u * qu[i], e = 1.0 + v * qv[i];
                r.N[k] = 0.125 * a * e * c;
                r.dN[0][k] = 0.125 * qu[i] * e * c;
                r.dN[1][k] = 0.125 * qv[i] * a * c;
                r.dN[2][k] = 0.125 * sw * a * e;
            }
        }
    }
    [[gnu::always_inline]] static void bubble(double u, double v, double w, reference_t<n, d>& r) {
        const double x = 1.0 - u * u, y = 1.0 - v * v, z = 1.0 - w * w;
        r.B = x * y * z;
        r.dB[0] = -2.0 * u * y * z;
        r.dB[1] = -2.0 * v * x * z;
        r.dB[2] = -2.0 * w * x * y;
    }
    static void second(double u, double v, double w, double (&dd)[n][d][d]) {
        #pragma GCC unroll 8
        for (int layer = 0; layer < 2; ++layer) {
            const double sw = layer == 0 ? -1.0 : 1.0;
            const double c = 1.0 + w * sw;
            #pragma GCC unroll 8
            for (int i = 0; i < 4; ++i) {
                const int k = 4 * layer + i;
                const double a = 1.0 + u * qu[i], e = 1.0 + v * qv[i];
                dd[k][0][0] = dd[k][1][1] = dd[k][2][2] = 0.0;
                dd[k][0][1] = dd[k][1][0] = 0.125 * qu[i] * qv[i] * c;
                dd[k][0][2] = dd[k][2][0] = 0.125 * qu[i] * sw * e;
                dd[k][1][2] = dd[k][2][1] = 0.125 * qv[i] * sw * a;
            }
        }
    }
};

// Relative size below which the metric counts as zero: the sine of the
// angle between the local tangents (or the length ratio of a line) is then
// at rounding level. The test compares squares, metric^2 > degeneracy^2 times
// the product of the squared tangent lengths, which needs no square roots;
// a NaN metric fails it.
constexpr double degeneracy = 1e-12;
constexpr double degeneracy2 = degeneracy * degeneracy;

void warndegenerate(const element_t& element) {
    static const element_t* lastwarned = nullptr;
    if (lastwarned == &element) return;
    lastwarned = &element;
    warn("elementinfo", "Degenerate element " + std::to_string(element.elementindex) +
                            ": zero metric, the element contributes nothing");
}

// Node coordinates: c[k][i] is coordinate k of node i. They are read in
// place; a coordinate array shorter than the element (the z of a plane mesh
// left unallocated) is copied into pad with zeros for the missing nodes.
template <int n>
[[gnu::always_inline]] inline void coordinates(const nodes_t& nodes, const double* (&c)[3], double (&pad)[3][n]) {
    const vec<double>* x[3] = {&nodes.x, &nodes.y, &nodes.z};
    #pragma GCC unroll 8
    for (int k = 0; k < 3; ++k) {
        const int size = x[k]->size();
        c[k] = x[k]->data();
        if (size < n) {
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i) pad[k][i] = i < size ? c[k][i] : 0.0;
            c[k] = pad[k];
        }
    }
}

template <int n>
[[gnu::always_inline]] inline bool constantcoordinate(const double* const (&X)[3], int k) {
    #pragma GCC unroll 8
    for (int i = 1; i < n; ++i)
        if (X[k][i] != X[k][0]) return false;
    return true;
}

// Row k of the Jacobian, J(k, a) = dx_k / dxi_a = sum_i x_k(i) dN_i/dxi_a.
template <int n, int d>
[[gnu::always_inline]] inline void jacobianrow(const double* x, const reference_t<n, d>& r, double (&row)[d]) {
    #pragma GCC unroll 8
    for (int a = 0; a < d; ++a) {
        double s = x[0] * r.dN[a][0];
        #pragma GCC unroll 8
        for (int i = 1; i < n; ++i) s += x[i] * r.dN[a][i];
        row[a] = s;
    }
}

// The inverses below give P(a, k) = dxi_a / dx_k along the element and the
// metric detj; they return false for a degenerate element. Entries of P
// outside the element's coordinate directions are set to zero.

// A bulk element of a 3D mesh: P = J^-1 by cofactors, detj = |det J|.
template <int n>
[[gnu::always_inline]] inline bool invertvolume(const double* const (&X)[3], const reference_t<n, 3>& r,
                                                double (&P)[3][3], double& detj) {
    double J[3][3];
    #pragma GCC unroll 8
    for (int k = 0; k < 3; ++k) jacobianrow(X[k], r, J[k]);
    const double c00 = J[1][1] * J[2][2] - J[1][2] * J[2][1];
    const double c01 = J[1][2] * J[2][0] - J[1][0] * J[2][2];
    const double c02 = J[1][0] * J[2][1] - J[1][1] * J[2][0];
    const double det = J[0][0] * c00 + J[0][1] * c01 + J[0][2] * c02;
    double scale2 = 1.0;
    #pragma GCC unroll 8
    for (int a = 0; a < 3; ++a) scale2 *= J[0][a] * J[0][a] + J[1][a] * J[1][a] + J[2][a] * J[2][a];
    detj = std::fabs(det);
    if (!(det * det > degeneracy2 * scale2)) return false;
    const double q = 1.0 / det;
    P[0][0] = c00 * q;
    P[1][0] = c01 * q;
    P[2][0] = c02 * q;
    P[0][1] = (J[0][2] * J[2][1] - J[0][1] * J[2][2]) * q;
    P[1][1] = (J[0][0] * J[2][2] - J[0][2] * J[2][0]) * q;
    P[2][1] = (J[0][1] * J[2][0] - J[0][0] * J[2][1]) * q;
    P[0][2] = (J[0][1] * J[1][2] - J[0][2] * J[1][1]) * q;
    P[1][2] = (J[0][2] * J[1][0] - J[0][0] * J[1][2]) * q;
    P[2][2] = (J[0][0] * J[1][1] - J[0][1] * J[1][0]) * q;
    return true;
}

// A face in the plane x_k = const (k the third axis besides p and q): only
// rows p and q of J are nonzero, P is the inverse of that 2 x 2 block and
// detj its |determinant|.
template <int p, int q, int k, int n>
[[gnu::always_inline]] inline bool invertplane(const double* const (&X)[3], const reference_t<n, 2>& r,
                                               double (&P)[2][3], double& detj) {
    double Jp[2], Jq[2];
    jacobianrow(X[p], r, Jp);
    jacobianrow(X[q], r, Jq);
    const double a = Jp[0], b = Jp[1], c = Jq[0], e = Jq[1];
    const double det = a * e - b * c;
    detj = std::fabs(det);
    if (!(det * det > degeneracy2 * ((a * a + c * c) * (b * b + e * e)))) return false;
    const double s = 1.0 / det;
    P[0][p] = e * s;
    P[0][q] = -b * s;
    P[1][p] = -c * s;
    P[1][q] = a * s;
    P[0][k] = P[1][k] = 0.0;
    return true;
}

// A line along axis k: P(1, k) = 1 / (dx_k/du).
template <int k, int n>
[[gnu::always_inline]] inline bool invertaxis(const double* const (&X)[3], const reference_t<n, 1>& r,
                                              double (&P)[1][3], double& detj) {
    double t[1];
    jacobianrow(X[k], r, t);
    detj = std::fabs(t[0]);
    if (!(detj > 0.0)) return false;
    P[0][0] = P[0][1] = P[0][2] = 0.0;
    P[0][k] = 1.0 / t[0];
    return true;
}

// A line or face in general position: metric sqrt(det G), G = J^T J, and
// P = G^-1 J^T.
template <int n, int d>
[[gnu::always_inline]] inline bool invertembedded(const double* const (&X)[3], const reference_t<n, d>& r,
                                                  double (&P)[d][3], double& detj) {
    double J[3][d];
    #pragma GCC unroll 8
    for (int k = 0; k < 3; ++k) jacobianrow(X[k], r, J[k]);
    double G[d][d];
    #pragma GCC unroll 8
    for (int a = 0; a < d; ++a)
        #pragma GCC unroll 8
        for (int c = 0; c < d; ++c) G[a][c] = J[0][a] * J[0][c] + J[1][a] * J[1][c] + J[2][a] * J[2][c];
    double Gi[d][d];
    double detg, scale2;
    if constexpr (d == 1) {
        detg = scale2 = G[0][0];
        Gi[0][0] = 1.0 / detg;
    } else {
        detg = G[0][0] * G[1][1] - G[0][1] * G[1][0];
        scale2 = G[0][0] * G[1][1];
        const double s = 1.0 / detg;
        Gi[0][0] = G[1][1] * s;
        Gi[1][1] = G[0][0] * s;
        Gi[0][1] = -G[0][1] * s;
        Gi[1][0] = -G[1][0] * s;
    }
    const bool ok = detg > degeneracy2 * scale2;
    detj = detg > 0.0 ? std::sqrt(detg) : 0.0;
    if (!ok) return false;
    #pragma GCC unroll 8
    for (int a = 0; a < d; ++a)
        #pragma GCC unroll 8
        for (int k = 0; k < 3; ++k) {
            double s = Gi[a][0] * J[k][0];
            #pragma GCC unroll 8
            for (int c = 1; c < d; ++c) s += Gi[a][c] * J[k][c];
            P[a][k] = s;
        }
    return true;
}

// Column k of dbasisdx is sum_a P(a, k) dN_i/dxi_a for the Lagrange functions
// and, with bubbles, the same for d(N_i B)/dxi_a = dN_i/dxi_a B + N_i dB/dxi_a.
// Columns not in `active` (bit k for axis k) are zero: the element has no
// extent in that direction.
// The columns start ld apart at out (dbasisdx(1, 1) of one point).
template <unsigned active, int n, int d>
[[gnu::always_inline]] inline void writegradients(const reference_t<n, d>& r, const double (&P)[d][3], bool bubbles,
                                                  double* out, int ld) {
    #pragma GCC unroll 8
    for (int k = 0; k < 3; ++k) {
        double* column = out + k * ld;
        if (!(active & (1u << k))) {
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i) column[i] = 0.0;
            if (bubbles)
                #pragma GCC unroll 8
                for (int i = n; i < 2 * n; ++i) column[i] = 0.0;
            continue;
        }
        #pragma GCC unroll 8
        for (int i = 0; i < n; ++i) {
            double s = P[0][k] * r.dN[0][i];
            #pragma GCC unroll 8
            for (int a = 1; a < d; ++a) s += P[a][k] * r.dN[a][i];
            column[i] = s;
        }
        if (bubbles) {
            double PdB = P[0][k] * r.dB[0];
            #pragma GCC unroll 8
            for (int a = 1; a < d; ++a) PdB += P[a][k] * r.dB[a];
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i) column[n + i] = column[i] * r.B + r.N[i] * PdB;
        }
    }
}

// How an element is inverted, from its position: a bulk element of a 3D mesh,
// a face in a coordinate plane (z, x or y constant), a line along a
// coordinate axis (x, y or z), or a line or face in general position.
enum route_t { route_volume, route_planez, route_planex, route_planey, route_axisx, route_axisy, route_axisz,
               route_embedded };

// The route depends on the node coordinates only, so an element's points
// share it.
template <int n, int d>
[[gnu::always_inline]] inline route_t inversionroute(const double* const (&X)[3]) {
    if constexpr (d == 3) {
        return route_volume;
    } else if constexpr (d == 2) {
        if (constantcoordinate<n>(X, 2)) return route_planez;
        if (constantcoordinate<n>(X, 0)) return route_planex;
        if (constantcoordinate<n>(X, 1)) return route_planey;
        return route_embedded;
    } else {
        const bool cx = constantcoordinate<n>(X, 0), cy = constantcoordinate<n>(X, 1),
                   cz = constantcoordinate<n>(X, 2);
        if (cy && cz) return route_axisx;
        if (cx && cz) return route_axisy;
        if (cx && cy) return route_axisz;
        return route_embedded;
    }
}

// P and the gradients at one point by the given route (one the element's
// reference dimension has).
template <route_t route, int n, int d>
[[gnu::always_inline]] inline bool derivativesby(const double* const (&X)[3], const reference_t<n, d>& r,
                                                 bool bubbles, double (&P)[d][3], double& detj, double* out,
                                                 int ld) {
    if constexpr (route == route_volume) {
        if (!invertvolume(X, r, P, detj)) return false;
        writegradients<7u>(r, P, bubbles, out, ld);
    } else if constexpr (route == route_planez) {
        if (!invertplane<0, 1, 2>(X, r, P, detj)) return false;
        writegradients<3u>(r, P, bubbles, out, ld);
    } else if constexpr (route == route_planex) {
        if (!invertplane<1, 2, 0>(X, r, P, detj)) return false;
        writegradients<6u>(r, P, bubbles, out, ld);
    } else if constexpr (route == route_planey) {
        if (!invertplane<0, 2, 1>(X, r, P, detj)) return false;
        writegradients<5u>(r, P, bubbles, out, ld);
    } else if constexpr (route == route_axisx) {
        if (!invertaxis<0>(X, r, P, detj)) return false;
        writegradients<1u>(r, P, bubbles, out, ld);
    } else if constexpr (route == route_axisy) {
        if (!invertaxis<1>(X, r, P, detj)) return false;
        writegradients<2u>(r, P, bubbles, out, ld);
    } else if constexpr (route == route_axisz) {
        if (!invertaxis<2>(X, r, P, detj)) return false;
        writegradients<4u>(r, P, bubbles, out, ld);
    } else {
        if (!invertembedded(X, r, P, detj)) return false;
        writegradients<7u>(r, P, bubbles, out, ld);
    }
    return true;
}

// Calls act with the route as a compile-time constant, among the routes of
// reference dimension d.
template <int d, class A>
[[gnu::always_inline]] inline decltype(auto) byroute(route_t route, A&& act) {
    using std::integral_constant;
    if constexpr (d == 3) {
        return act(integral_constant<route_t, route_volume>{});
    } else if constexpr (d == 2) {
        switch (route) {
            case route_planez: return act(integral_constant<route_t, route_planez>{});
            case route_planex: return act(integral_constant<route_t, route_planex>{});
            case route_planey: return act(integral_constant<route_t, route_planey>{});
            default: return act(integral_constant<route_t, route_embedded>{});
        }
    } else {
        switch (route) {
            case route_axisx: return act(integral_constant<route_t, route_axisx>{});
            case route_axisy: return act(integral_constant<route_t, route_axisy>{});
            case route_axisz: return act(integral_constant<route_t, route_axisz>{});
            default: return act(integral_constant<route_t, route_embedded>{});
        }
    }
}

// P and the gradients, by the cheapest route the element's position allows.
template <int n, int d>
[[gnu::always_inline]] inline bool globalderivatives(const double* const (&X)[3], const reference_t<n, d>& r,
                                                     bool bubbles, double (&P)[d][3], double& detj,
                                                     mat<double>& dbasisdx) {
    double* const out = dbasisdx.data();
    const int ld = dbasisdx.size(1);
    return byroute<d>(inversionroute<n, d>(X), [&](auto route) {
        return derivativesby<decltype(route)::value>(X, r, bubbles, P, detj, out, ld);
    });
}

// Second global derivatives of the Lagrange functions, from their gradients
// already in dbasisdx.
template <class F>
void secondderivatives(double u, double v, double w, const double* const (&X)[3], const double (&P)[F::d][3],
                       const mat<double>& dbasisdx, arr3<double>& dd) {
    constexpr int n = F::n, d = F::d;
    if constexpr (F::affine) {
        for (int k = 1; k <= 3; ++k)
            for (int l = 1; l <= 3; ++l)
                for (int i = 1; i <= n; ++i) dd(i, k, l) = 0.0;
    } else {
        double ddN[n][d][d];
        F::second(u, v, w, ddN);
        // H[m][a][c] = d2x_m / dxi_a dxi_c.
        double H[3][d][d];
        for (int m = 0; m < 3; ++m)
            for (int a = 0; a < d; ++a)
                for (int c = 0; c < d; ++c) {
                    double s = 0.0;
                    for (int i = 0; i < n; ++i) s += X[m][i] * ddN[i][a][c];
                    H[m][a][c] = s;
                }
        for (int i = 0; i < n; ++i) {
            double R[d][d];
            for (int a = 0; a < d; ++a)
                for (int c = 0; c < d; ++c)
                    R[a][c] = ddN[i][a][c] - dbasisdx(i + 1, 1) * H[0][a][c] - dbasisdx(i + 1, 2) * H[1][a][c] -
                              dbasisdx(i + 1, 3) * H[2][a][c];
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) {
                    double s = 0.0;
                    for (int a = 0; a < d; ++a)
                        for (int c = 0; c < d; ++c) s += P[a][k] * P[c][l] * R[a][c];
                    dd(i + 1, k + 1, l + 1) = s;
                }
        }
    }
}

[[gnu::cold, gnu::noinline]] void toosmall(const element_t& element, const char* which) {
    fatal("elementinfo", std::string(which) + " too small for element type " + element.type->name);
}

[[gnu::always_inline]] inline void checksizes(const element_t& element, int n, int rows, const vec<double>& basis,
                                              const mat<double>& dbasisdx, const arr3<double>* dd) {
    if (basis.size() < rows || dbasisdx.size(1) < rows || dbasisdx.size(2) < 3)
        toosmall(element, "Basis work arrays");
    if (dd != nullptr && (dd->size(1) < n || dd->size(2) < 3 || dd->size(3) < 3))
        toosmall(element, "Second derivative work array");
}

void zeroderivatives(int rows, mat<double>& dbasisdx, arr3<double>* dd) {
    for (int k = 1; k <= 3; ++k)
        for (int i = 1; i <= rows; ++i) dbasisdx(i, k) = 0.0;
    if (dd != nullptr) dd->fill(0.0);
}

// A point element: basis 1, metric 1, no derivatives, and a bubble that is
// zero (the point is its own boundary).
[[gnu::noinline]] bool pointinfo(element_t& element, double& detj, vec<double>& basis, mat<double>& dbasisdx,
                                 arr3<double>* dd, bool bubbles) {
    const int rows = bubbles ? 2 : 1;
    checksizes(element, 1, rows, basis, dbasisdx, dd);
    basis(1) = 1.0;
    if (bubbles) basis(2) = 0.0;
    detj = 1.0;
    zeroderivatives(rows, dbasisdx, nullptr);
    if (dd != nullptr)
        for (int k = 1; k <= 3; ++k)
            for (int l = 1; l <= 3; ++l) (*dd)(1, k, l) = 0.0;
    return true;
}

// Basis values; bubble i is basis i times the element bubble.
template <int n, int d>
[[gnu::always_inline]] inline void writebasis(const reference_t<n, d>& r, bool bubbles, double* b) {
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i) b[i] = r.N[i];
    if (bubbles)
        #pragma GCC unroll 8
        for (int i = 0; i < n; ++i) b[n + i] = r.N[i] * r.B;
}

// Kept out of line, so that the dispatch in elementinfo needs no frame of
// its own.
template <class F>
[[gnu::always_inline]] inline bool familyinfofrom(const reference_t<F::n, F::d>& r, element_t& element,
                                                  nodes_t& nodes, double u, double v, double w, double& detj,
                                                  vec<double>& basis, mat<double>& dbasisdx, arr3<double>* dd,
                                                  bool bubbles) {
    constexpr int n = F::n, d = F::d;
    const int rows = bubbles ? 2 * n : n;
    checksizes(element, n, rows, basis, dbasisdx, dd);

    writebasis(r, bubbles, basis.data());
    const double* X[3];
    double pad[3][n];
    coordinates(nodes, X, pad);
    double P[d][3];
    if (!globalderivatives(X, r, bubbles, P, detj, dbasisdx)) {
        detj = 0.0;
        zeroderivatives(rows, dbasisdx, dd);
        warndegenerate(element);
        return false;
    }
    if (dd != nullptr) secondderivatives<F>(u, v, w, X, P, dbasisdx, *dd);
    return true;
}

template <class F>
[[gnu::noinline]] bool familyinfo(element_t& element, nodes_t& nodes, double u, double v, double w, double& detj,
                                  vec<double>& basis, mat<double>& dbasisdx, arr3<double>* dd, bool bubbles) {
    reference_t<F::n, F::d> r;
    F::values(u, v, w, r);
    if (bubbles) F::bubble(u, v, w, r);
    return familyinfofrom<F>(r, element, nodes, u, v, w, detj, basis, dbasisdx, dd, bubbles);
}

// The reference basis of family F at every point of one rule, bubble
// included, made on the first evaluation at that rule and kept for the
// process: a rule lives as long as the process, and a family has a few.
// The values are those F::values and F::bubble give at the point, so an
// evaluation from the table is the evaluation at the point, bit for bit.
// Tables made once per integration rule and kept for the process, each
// with the number of points it was made for: a rule's points are fixed once
// made, and a table made for another number of points is made anew.
template <class Table>
struct perrule_t {
    struct entry {
        const gaussintegrationpoints_t* rule;
        int points;
        Table table;
    };
    std::vector<entry> tables;
    const entry* last = nullptr;

    // The table of the rule, made by make() when there is none for its
    // points.
    template <class M>
    const Table& of(const gaussintegrationpoints_t& rule, M&& make) {
        if (last != nullptr && last->rule == &rule && last->points == rule.n) return last->table;
        for (const entry& e : tables)
            if (e.rule == &rule && e.points == rule.n) return (last = &e)->table;
        Table t = make();
        for (entry& e : tables)
            if (e.rule == &rule) {
                e.table.swap(t);
                e.points = rule.n;
                return (last = &e)->table;
            }
        tables.push_back({&rule, rule.n, std::move(t)});
        return (last = &tables.back())->table;
    }
};

template <class F>
const reference_t<F::n, F::d>* tabulated(const gaussintegrationpoints_t& rule) {
    using table_t = std::vector<reference_t<F::n, F::d>>;
    static perrule_t<table_t> cache;
    return cache
        .of(rule,
            [&] {
                table_t t(static_cast<std::size_t>(std::max(rule.n, 0)));
                for (int p = 1; p <= rule.n; ++p) {
                    reference_t<F::n, F::d>& r = t[static_cast<std::size_t>(p - 1)];
                    F::values(rule.u(p), rule.v(p), rule.w(p), r);
                    F::bubble(rule.u(p), rule.v(p), rule.w(p), r);
                }
                return t;
            })
        .data();
}

template <class F>
[[gnu::noinline]] bool familyinfoat(element_t& element, nodes_t& nodes, const gaussintegrationpoints_t& rule, int t,
                                    double& detj, vec<double>& basis, mat<double>& dbasisdx, bool bubbles) {
    const reference_t<F::n, F::d>& r = tabulated<F>(rule)[t - 1];
    return familyinfofrom<F>(r, element, nodes, rule.u(t), rule.v(t), rule.w(t), detj, basis, dbasisdx, nullptr,
                             bubbles);
}

void checkpointsizes(const element_t& element, int rows, int points, const vec<double>& detj,
                     const mat<double>& basis, const arr3<double>& dbasisdx) {
    if (detj.size() < points || basis.size(1) < rows || basis.size(2) < points || dbasisdx.size(1) < rows ||
        dbasisdx.size(2) < 3 || dbasisdx.size(3) < points)
        toosmall(element, "Basis work arrays of the integration points");
}

// Two points of a rule side by side, one in each lane of a vector (an SSE2
// register, so that every x86-64 processor has it): each lane goes through
// the operations of one point in the same order, so the values are those of
// the point taken alone, bit for bit.
using lanes = double __attribute__((vector_size(16)));
constexpr int lanecount = 2;

// The reference values of consecutive points of a rule, point l of them in
// lane l.
template <int n, int d>
struct referencelanes_t {
    lanes N[n];
    lanes dN[d][n];
    lanes B;
    lanes dB[d];
};

// The table of a rule by lanecount points (a last point that does not fill
// the lanes is not in it), made once per rule beside the point table.
template <class F>
const referencelanes_t<F::n, F::d>* tabulatedlanes(const gaussintegrationpoints_t& rule) {
    constexpr int n = F::n, d = F::d;
    using table_t = std::vector<referencelanes_t<n, d>>;
    static perrule_t<table_t> cache;
    return cache
        .of(rule,
            [&] {
                const std::size_t groups = static_cast<std::size_t>(std::max(rule.n, 0) / lanecount);
                const reference_t<n, d>* points = tabulated<F>(rule);
                table_t t(groups);
                for (std::size_t b = 0; b < groups; ++b)
                    for (int l = 0; l < lanecount; ++l) {
                        const reference_t<n, d>& r = points[b * lanecount + static_cast<std::size_t>(l)];
                        referencelanes_t<n, d>& out = t[b];
                        for (int i = 0; i < n; ++i) out.N[i][l] = r.N[i];
                        for (int a = 0; a < d; ++a)
                            for (int i = 0; i < n; ++i) out.dN[a][i][l] = r.dN[a][i];
                        out.B[l] = r.B;
                        for (int a = 0; a < d; ++a) out.dB[a][l] = r.dB[a];
                    }
                return t;
            })
        .data();
}

// Lane l of v into out l.
[[gnu::always_inline]] inline void storelanes(const lanes& v, double* out0, double* out1) {
    *out0 = v[0];
    *out1 = v[1];
}

// invertplane<0, 1, 2> and writegradients<3u> (a face in a plane z =
// constant) and writebasis at lanecount points at once; false when one of
// them is degenerate (the caller then takes them one by one).
template <int n>
[[gnu::always_inline]] inline bool planezlanes(const double* const (&X)[3], const referencelanes_t<n, 2>& r,
                                                bool bubbles, double* metric, double* values, std::size_t ldb,
                                                double* gradients, std::size_t pointstride, int ldg) {
    lanes Jp[2], Jq[2];
    #pragma GCC unroll 2
    for (int a = 0; a < 2; ++a) {
        lanes sp = X[0][0] * r.dN[a][0], sq = X[1][0] * r.dN[a][0];
        #pragma GCC unroll 8
        for (int i = 1; i < n; ++i) {
            sp += X[0][i] * r.dN[a][i];
            sq += X[1][i] * r.dN[a][i];
        }
        Jp[a] = sp;
        Jq[a] = sq;
    }
    const lanes a = Jp[0], b = Jp[1], c = Jq[0], e = Jq[1];
    const lanes det = a * e - b * c;
    const auto regular = det * det > degeneracy2 * ((a * a + c * c) * (b * b + e * e));
    if (!(regular[0] && regular[1])) return false;
    const lanes s = 1.0 / det;
    // P[a][k] for the two directions in the plane; the third is zero.
    const lanes P[2][2] = {{e * s, -b * s}, {-c * s, a * s}};
    double* const out[lanecount] = {gradients, gradients + pointstride};
    double* const basis[lanecount] = {values, values + ldb};
    for (int l = 0; l < lanecount; ++l) metric[l] = std::fabs(det[l]);
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i) storelanes(r.N[i], basis[0] + i, basis[1] + i);
    if (bubbles)
        #pragma GCC unroll 8
        for (int i = 0; i < n; ++i) {
            const lanes v = r.N[i] * r.B;
            storelanes(v, basis[0] + n + i, basis[1] + n + i);
        }
    #pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
        const std::size_t at = static_cast<std::size_t>(k) * static_cast<std::size_t>(ldg);
        lanes column[n];
        #pragma GCC unroll 8
        for (int i = 0; i < n; ++i) {
            lanes v = P[0][k] * r.dN[0][i];
            v += P[1][k] * r.dN[1][i];
            column[i] = v;
            storelanes(v, out[0] + at + i, out[1] + at + i);
        }
        if (bubbles) {
            lanes PdB = P[0][k] * r.dB[0];
            PdB += P[1][k] * r.dB[1];
            #pragma GCC unroll 8
            for (int i = 0; i < n; ++i) {
                const lanes v = column[i] * r.B + r.N[i] * PdB;
                storelanes(v, out[0] + at + n + i, out[1] + at + n + i);
            }
        }
    }
    const std::size_t at = 2 * static_cast<std::size_t>(ldg);
    #pragma GCC unroll 2
    for (int l = 0; l < lanecount; ++l) {
        #pragma GCC unroll 8
        for (int i = 0; i < n; ++i) out[l][at + static_cast<std::size_t>(i)] = 0.0;
        if (bubbles)
            #pragma GCC unroll 8
            for (int i = n; i < 2 * n; ++i) out[l][at + static_cast<std::size_t>(i)] = 0.0;
    }
    return true;
}

// familyinfoat at every point of the rule. What depends on the element
// alone (the sizes, the coordinates, the inversion route, the table) is
// settled once; the arithmetic at each point is that of familyinfofrom. A
// face in a plane z = constant takes its points lanecount at a time.
template <class F>
[[gnu::noinline]] bool familyinfoatpoints(element_t& element, nodes_t& nodes, const gaussintegrationpoints_t& rule,
                                          vec<double>& detj, mat<double>& basis, arr3<double>& dbasisdx,
                                          bool bubbles) {
    constexpr int n = F::n, d = F::d;
    const int rows = bubbles ? 2 * n : n;
    checkpointsizes(element, rows, rule.n, detj, basis, dbasisdx);
    const reference_t<n, d>* const table = tabulated<F>(rule);
    const double* X[3];
    double pad[3][n];
    coordinates(nodes, X, pad);
    double* const metric = detj.data();
    double* const values = basis.data();
    double* const gradients = dbasisdx.data();
    const std::size_t ldb = static_cast<std::size_t>(basis.size(1));
    const int ldg = dbasisdx.size(1);
    const std::size_t pointstride = static_cast<std::size_t>(ldg) * static_cast<std::size_t>(dbasisdx.size(2));
    return byroute<d>(inversionroute<n, d>(X), [&](auto route) {
        bool regular = true;
        int t = 0;
        if constexpr (d == 2) {
            if constexpr (decltype(route)::value == route_planez) {
                const referencelanes_t<n, d>* const grouped = tabulatedlanes<F>(rule);
                for (; t + lanecount <= rule.n; t += lanecount) {
                    const std::size_t at = static_cast<std::size_t>(t);
                    if (!planezlanes<n>(X, grouped[t / lanecount], bubbles, metric + at, values + at * ldb, ldb,
                                        gradients + at * pointstride, pointstride, ldg))
                        break;
                }
            }
        }
        for (; t < rule.n; ++t) {
            const reference_t<n, d>& r = table[t];
            writebasis(r, bubbles, values + static_cast<std::size_t>(t) * ldb);
            double* const out = gradients + static_cast<std::size_t>(t) * pointstride;
            double P[d][3];
            if (derivativesby<decltype(route)::value>(X, r, bubbles, P, metric[t], out, ldg)) continue;
            metric[t] = 0.0;
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < rows; ++i) out[i + k * ldg] = 0.0;
            warndegenerate(element);
            regular = false;
        }
        return regular;
    });
}

// Any other element (a point) through elementinfoatpoint, one point at a
// time.
bool otherinfoatpoints(element_t& element, nodes_t& nodes, const gaussintegrationpoints_t& rule, vec<double>& detj,
                       mat<double>& basis, arr3<double>& dbasisdx, bool bubbles) {
    const int rows = bubbles ? 2 * element.type->numberofnodes : element.type->numberofnodes;
    checkpointsizes(element, rows, rule.n, detj, basis, dbasisdx);
    vec<double> b(rows);
    mat<double> db(rows, 3);
    bool regular = true;
    for (int t = 1; t <= rule.n; ++t) {
        regular = elementinfoatpoint(element, nodes, rule, t, detj(t), b, db, bubbles) && regular;
        for (int i = 1; i <= rows; ++i) {
            basis(i, t) = b(i);
            for (int k = 1; k <= 3; ++k) dbasisdx(i, k, t) = db(i, k);
        }
    }
    return regular;
}

[[noreturn, gnu::cold, gnu::noinline]] void nobasis(const element_t& element) {
    fatal("elementinfo", "No basis functions for element type " + element.type->name);
}

double coordinate(const vec<double>& x, int i) { return i <= x.size() ? x(i) : 0.0; }

// The largest distance between two of the first n nodes (N = 0: n given at
// run time; the usual surface elements have it fixed, so that the pairs
// unroll), the pairs in the same order for every N.
template <int N>
double largestdistance(int nrun, const nodes_t& nodes) {
    const int n = N > 0 ? N : nrun;
    const double* x = nodes.x.data();
    const double* y = nodes.y.data();
    const double* z = nodes.z.data();
    double largest = 0.0;
    #pragma GCC unroll 8
    for (int i = 0; i < n; ++i)
        #pragma GCC unroll 8
        for (int j = i + 1; j < n; ++j) {
            const double dx = x[i] - x[j];
            const double dy = y[i] - y[j];
            const double dz = z[i] - z[j];
            largest = std::max(largest, dx * dx + dy * dy + dz * dz);
        }
    return std::sqrt(largest);
}

}  // namespace

bool elementinfo(element_t& element, nodes_t& nodes, double u, double v, double w, double& detj, vec<double>& basis,
                 mat<double>& dbasisdx, arr3<double>* ddbasisddx, bool secondderivatives, bool bubbles) {
    if (element.type == nullptr) fatal("elementinfo", "Element has no element type");
    arr3<double>* dd = secondderivatives ? ddbasisddx : nullptr;
    switch (element.type->family) {
        case family_point: return pointinfo(element, detj, basis, dbasisdx, dd, bubbles);
        case family_line: return familyinfo<line_t>(element, nodes, u, v, w, detj, basis, dbasisdx, dd, bubbles);
        case family_triangle:
            return familyinfo<triangle_t>(element, nodes, u, v, w, detj, basis, dbasisdx, dd, bubbles);
        case family_quadrilateral:
            return familyinfo<quadrilateral_t>(element, nodes, u, v, w, detj, basis, dbasisdx, dd, bubbles);
        case family_tetrahedron:
            return familyinfo<tetrahedron_t>(element, nodes, u, v, w, detj, basis, dbasisdx, dd, bubbles);
        case family_prism: return familyinfo<prism_t>(element, nodes, u, v, w, detj, basis, dbasisdx, dd, bubbles);
        case family_hexahedron:
            return familyinfo<hexahedron_t>(element, nodes, u, v, w, detj, basis, dbasisdx, dd, bubbles);
        default: nobasis(element);
    }
    return false;
}

bool elementinfoatpoint(element_t& element, nodes_t& nodes, const gaussintegrationpoints_t& rule, int t,
                        double& detj, vec<double>& basis, mat<double>& dbasisdx, bool bubbles) {
    if (element.type == nullptr) fatal("elementinfo", "Element has no element type");
    if (t < 1 || t > rule.n) fatal("elementinfo", "Integration point outside the rule");
    switch (element.type->family) {
        case family_line: return familyinfoat<line_t>(element, nodes, rule, t, detj, basis, dbasisdx, bubbles);
        case family_triangle:
            return familyinfoat<triangle_t>(element, nodes, rule, t, detj, basis, dbasisdx, bubbles);
        case family_quadrilateral:
            return familyinfoat<quadrilateral_t>(element, nodes, rule, t, detj, basis, dbasisdx, bubbles);
        case family_tetrahedron:
            return familyinfoat<tetrahedron_t>(element, nodes, rule, t, detj, basis, dbasisdx, bubbles);
        case family_prism: return familyinfoat<prism_t>(element, nodes, rule, t, detj, basis, dbasisdx, bubbles);
        case family_hexahedron:
            return familyinfoat<hexahedron_t>(element, nodes, rule, t, detj, basis, dbasisdx, bubbles);
        default:
            return elementinfo(element, nodes, rule.u(t), rule.v(t), rule.w(t), detj, basis, dbasisdx, nullptr,
                               false, bubbles);
    }
}

bool elementinfoatpoints(element_t& element, nodes_t& nodes, const gaussintegrationpoints_t& rule, vec<double>& detj,
                         mat<double>& basis, arr3<double>& dbasisdx, bool bubbles) {
    if (element.type == nullptr) fatal("elementinfo", "Element has no element type");
    switch (element.type->family) {
        case family_line: return familyinfoatpoints<line_t>(element, nodes, rule, detj, basis, dbasisdx, bubbles);
        case family_triangle:
            return familyinfoatpoints<triangle_t>(element, nodes, rule, detj, basis, dbasisdx, bubbles);
        case family_quadrilateral:
            return familyinfoatpoints<quadrilateral_t>(element, nodes, rule, detj, basis, dbasisdx, bubbles);
        case family_tetrahedron:
            return familyinfoatpoints<tetrahedron_t>(element, nodes, rule, detj, basis, dbasisdx, bubbles);
        case family_prism: return familyinfoatpoints<prism_t>(element, nodes, rule, detj, basis, dbasisdx, bubbles);
        case family_hexahedron:
            return familyinfoatpoints<hexahedron_t>(element, nodes, rule, detj, basis, dbasisdx, bubbles);
        default: return otherinfoatpoints(element, nodes, rule, detj, basis, dbasisdx, bubbles);
    }
}

double elementdiameter(element_t& element, nodes_t& nodes) {
    if (element.type == nullptr) fatal("elementdiameter", "Element has no element type");
    const int n = element.type->numberofnodes;
    if (nodes.x.size() < n || nodes.y.size() < n || nodes.z.size() < n) {
        // Coordinates beyond the arrays (the z of a plane mesh left
        // unallocated) count as zero.
        double largest = 0.0;
        for (int i = 1; i <= n; ++i)
            for (int j = i + 1; j <= n; ++j) {
                const double dx = coordinate(nodes.x, i) - coordinate(nodes.x, j);
                const double dy = coordinate(nodes.y, i) - coordinate(nodes.y, j);
                const double dz = coordinate(nodes.z, i) - coordinate(nodes.z, j);
                largest = std::max(largest, dx * dx + dy * dy + dz * dz);
            }
        return std::sqrt(largest);
    }
    switch (n) {
        case 2: return largestdistance<2>(n, nodes);
        case 3: return largestdistance<3>(n, nodes);
        case 4: return largestdistance<4>(n, nodes);
        default: return largestdistance<0>(n, nodes);
    }
}

}  // namespace quarn
