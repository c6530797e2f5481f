// Lagrange basis functions, element bubbles and their derivatives with
// respect to the global coordinates, and the element size.
//
// The Jacobian J (3 x d, d the reference dimension) maps local to global
// derivatives. A bulk element of a three-dimensional mesh inverts it; every
// other element (a bulk element of a plane mesh, a boundary line in 2D, a
// boundary face in 3D, a surface element whose nodes have been flattened)
// lives in a d-dimensional manifold of 3D space: its metric is
// sqrt(det(J^T J)) and its gradient the tangential one, J (J^T J)^-1 dN/dxi.
// For an element lying in the x-y plane this is the ordinary plane gradient
// with a zero z component.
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
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "elementdescription.h"
#include "messages.h"

namespace quarn {

namespace {

constexpr int maxnodes = 8;

struct localbasis_t {
    int n = 0;
    int dim = 0;
    double N[maxnodes];
    double dN[maxnodes][3];
    double ddN[maxnodes][3][3];
    double B;      // element bubble, zero on the element boundary
    double dB[3];
};

// The second local derivatives are cleared only when they will be read;
// otherwise the basis routines write into them without effect.
void clearlocal(localbasis_t& b, bool second) {
    for (int i = 0; i < maxnodes; ++i) {
        b.N[i] = 0.0;
        for (int a = 0; a < 3; ++a) {
            b.dN[i][a] = 0.0;
            if (second)
                for (int c = 0; c < 3; ++c) b.ddN[i][a][c] = 0.0;
        }
    }
    b.B = 0.0;
    b.dB[0] = b.dB[1] = b.dB[2] = 0.0;
}

// Sign of the reference coordinate of the corner nodes of quadrilateral and
// hexahedron (+-1), in the node order of elementtypes.
constexpr double qu[4] = {-1, 1, 1, -1};
constexpr double qv[4] = {-1, -1, 1, 1};

void linebasis(double u, localbasis_t& b) {
    b.N[0] = 0.5 * (1.0 - u);
    b.N[1] = 0.5 * (1.0 + u);
    b.dN[0][0] = -0.5;
    b.dN[1][0] = 0.5;
    b.B = 1.0 - u * u;
    b.dB[0] = -2.0 * u;
}

void trianglebasis(double u, double v, localbasis_t& b) {
    const double l1 = 1.0 - u - v;
    b.N[0] = l1;
    b.N[1] = u;
    b.N[2] = v;
    b.dN[0][0] = -1.0;
    b.dN[0][1] = -1.0;
    b.dN[1][0] = 1.0;
    b.dN[2][1] = 1.0;
    b.B = 27.0 * l1 * u * v;
    b.dB[0] = 27.0 * v * (l1 - u);
    b.dB[1] = 27.0 * u * (l1 - v);
}

void quadbasis(double u, double v, localbasis_t& b) {
    for (int i = 0; i < 4; ++i) {
        const double a = 1.0 + u * qu[i], c = 1.0 + v * qv[i];
        b.N[i] = 0.25 * a * c;
        b.dN[i][0] = 0.25 * qu[i] * c;
        b.dN[i][1] = 0.25 * qv[i] * a;
        b.ddN[i][0][1] = b.ddN[i][1][0] = 0.25 * qu[i] * qv[i];
    }
    b.B = (1.0 - u * u) * (1.0 - v * v);
    b.dB[0] = -2.0 * u * (1.0 - v * v);
    b.dB[1] = -2.0 * v * (1.0 - u * u);
}

void tetrahedronbasis(double u, double v, double w, localbasis_t& b) {
    const double l1 = 1.0 - u - v - w;
    b.N[0] = l1;
    b.N[1] = u;
    b.N[2] = v;
    b.N[3] = w;
    b.dN[0][0] = b.dN[0][1] = b.dN[0][2] = -1.0;
    b.dN[1][0] = 1.0;
    b.dN[2][1] = 1.0;
    b.dN[3][2] = 1.0;
    b.B = 256.0 * l1 * u * v * w;
    b.dB[0] = 256.0 * v * w * (l1 - u);
    b.dB[1] = 256.0 * u * w * (l1 - v);
    b.dB[2] = 256.0 * u * v * (l1 - w);
}

void prismbasis(double u, double v, double w, localbasis_t& b) {
    const double l[3] = {1.0 - u - v, u, v};
    const double dl[3][2] = {{-1.0, -1.0}, {1.0, 0.0}, {0.0, 1.0}};
    for (int layer = 0; layer < 2; ++layer) {
        const double sw = layer == 0 ? -1.0 : 1.0;
        const double h = 0.5 * (1.0 + sw * w);
        for (int i = 0; i < 3; ++i) {
            const int k = 3 * layer + i;
            b.N[k] = l[i] * h;
            b.dN[k][0] = dl[i][0] * h;
            b.dN[k][1] = dl[i][1] * h;
            b.dN[k][2] = 0.5 * sw * l[i];
            b.ddN[k][0][2] = b.ddN[k][2][0] = 0.5 * sw * dl[i][0];
            b.ddN[k][1][2] = b.ddN[k][2][1] = 0.5 * sw * dl[i][1];
        }
    }
    const double t = 27.0 * l[0] * u * v, z = 1.0 - w * w;
    b.B = t * z;
    b.dB[0] = 27.0 * v * (l[0] - u) * z;
    b.dB[1] = 27.0 * u * (l[0] - v) * z;
    b.dB[2] = -2.0 * w * t;
}

void hexahedronbasis(double u, double v, double w, localbasis_t& b) {
    for (int layer = 0; layer < 2; ++layer) {
        const double sw = layer == 0 ? -1.0 : 1.0;
        const double c = 1.0 + w * sw;
        for (int i = 0; i < 4; ++i) {
            const int k = 4 * layer + i;
            const double a = 1.0 + u * qu[i], e = 1.0 + v * qv[i];
            b.N[k] = 0.125 * a * e * c;
            b.dN[k][0] = 0.125 * qu[i] * e * c;
            b.dN[k][1] = 0.125 * qv[i] * a * c;
            b.dN[k][2] = 0.125 * sw * a * e;
            b.ddN[k][0][1] = b.ddN[k][1][0] = 0.125 * qu[i] * qv[i] * c;
            b.ddN[k][0][2] = b.ddN[k][2][0] = 0.125 * qu[i] * sw * e;
            b.ddN[k][1][2] = b.ddN[k][2][1] = 0.125 * qv[i] * sw * a;
        }
    }
    const double x = 1.0 - u * u, y = 1.0 - v * v, z = 1.0 - w * w;
    b.B = x * y * z;
    b.dB[0] = -2.0 * u * y * z;
    b.dB[1] = -2.0 * v * x * z;
    b.dB[2] = -2.0 * w * x * y;
}

bool localbasis(const elementtype_t& type, double u, double v, double w, localbasis_t& b, bool second) {
    clearlocal(b, second);
    b.n = type.numberofnodes;
    b.dim = type.dimension;
    switch (type.family) {
        case family_point: b.N[0] = 1.0; return true;
        case family_line: linebasis(u, b); return true;
        case family_triangle: trianglebasis(u, v, b); return true;
        case family_quadrilateral: quadbasis(u, v, b); return true;
        case family_tetrahedron: tetrahedronbasis(u, v, w, b); return true;
        case family_prism: prismbasis(u, v, w, b); return true;
        case family_hexahedron: hexahedronbasis(u, v, w, b); return true;
        default: return false;
    }
}

double coordinate(const vec<double>& x, int i) { return i <= x.size() ? x(i) : 0.0; }

// Relative size below which the metric counts as zero: the sine of the
// angle between the local tangents (or the length ratio of a line) is then
// at rounding level.
constexpr double degeneracy = 1e-12;

void warndegenerate(const element_t& element) {
    static const element_t* lastwarned = nullptr;
    if (lastwarned == &element) return;
    lastwarned = &element;
    warn("elementinfo", "Degenerate element " + std::to_string(element.elementindex) +
                            ": zero metric, the element contributes nothing");
}

}  // namespace

bool elementinfo(element_t& element, nodes_t& nodes, double u, double v, double w, double& detj, vec<double>& basis,
                 mat<double>& dbasisdx, arr3<double>* ddbasisddx, bool secondderivatives, bool bubbles) {
    if (element.type == nullptr) fatal("elementinfo", "Element has no element type");
    const bool second = secondderivatives && ddbasisddx != nullptr;
    localbasis_t b;
    if (!localbasis(*element.type, u, v, w, b, second))
        fatal("elementinfo", "No basis functions for element type " + element.type->name);
    const int n = b.n, d = b.dim;
    const int rows = bubbles ? 2 * n : n;
    if (basis.size() < rows || dbasisdx.size(1) < rows || dbasisdx.size(2) < 3)
        fatal("elementinfo", "Basis work arrays too small for element type " + element.type->name);
    if (second && (ddbasisddx->size(1) < n || ddbasisddx->size(2) < 3 || ddbasisddx->size(3) < 3))
        fatal("elementinfo", "Second derivative work array too small for element type " + element.type->name);

    // Basis values; bubble i is basis i times the element bubble.
    for (int i = 0; i < n; ++i) {
        basis(i + 1) = b.N[i];
        if (bubbles) basis(n + i + 1) = b.N[i] * b.B;
    }

    // J(k, a) = dx_k / dxi_a.
    double X[maxnodes][3];
    for (int i = 0; i < n; ++i) {
        X[i][0] = coordinate(nodes.x, i + 1);
        X[i][1] = coordinate(nodes.y, i + 1);
        X[i][2] = coordinate(nodes.z, i + 1);
    }
    double J[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < d; ++a) J[k][a] += X[i][k] * b.dN[i][a];

    // P(a, k) = dxi_a / dx_k along the element: J^-1, or (J^T J)^-1 J^T.
    double P[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    double scale = 1.0;
    for (int a = 0; a < d; ++a) scale *= std::sqrt(J[0][a] * J[0][a] + J[1][a] * J[1][a] + J[2][a] * J[2][a]);
    bool degenerate = false;
    if (d == 0) {
        detj = 1.0;
    } else if (d == 3) {
        const double c00 = J[1][1] * J[2][2] - J[1][2] * J[2][1];
        const double c01 = J[1][2] * J[2][0] - J[1][0] * J[2][2];
        const double c02 = J[1][0] * J[2][1] - J[1][1] * J[2][0];
        const double det = J[0][0] * c00 + J[0][1] * c01 + J[0][2] * c02;
        detj = std::fabs(det);
        degenerate = !(detj > degeneracy * scale);
        if (!degenerate) {
            P[0][0] = c00 / det;
            P[1][0] = c01 / det;
            P[2][0] = c02 / det;
            P[0][1] = (J[0][2] * J[2][1] - J[0][1] * J[2][2]) / det;
            P[1][1] = (J[0][0] * J[2][2] - J[0][2] * J[2][0]) / det;
            P[2][1] = (J[0][1] * J[2][0] - J[0][0] * J[2][1]) / det;
            P[0][2] = (J[0][1] * J[1][2] - J[0][2] * J[1][1]) / det;
            P[1][2] = (J[0][2] * J[1][0] - J[0][0] * J[1][2]) / det;
            P[2][2] = (J[0][0] * J[1][1] - J[0][1] * J[1][0]) / det;
        }
    } else {
        double G[2][2] = {{0, 0}, {0, 0}};
        for (int a = 0; a < d; ++a)
            for (int c = 0; c < d; ++c)
                for (int k = 0; k < 3; ++k) G[a][c] += J[k][a] * J[k][c];
        double Gi[2][2] = {{0, 0}, {0, 0}};
        double detg;
        if (d == 1) {
            detg = G[0][0];
            if (detg > 0.0) Gi[0][0] = 1.0 / detg;
        } else {
            detg = G[0][0] * G[1][1] - G[0][1] * G[1][0];
            if (detg > 0.0) {
                Gi[0][0] = G[1][1] / detg;
                Gi[1][1] = G[0][0] / detg;
                Gi[0][1] = -G[0][1] / detg;
                Gi[1][0] = -G[1][0] / detg;
            }
        }
        detj = detg > 0.0 ? std::sqrt(detg) : 0.0;
        degenerate = !(detj > degeneracy * scale);
        if (!degenerate) {
            for (int a = 0; a < d; ++a)
                for (int k = 0; k < 3; ++k)
                    for (int c = 0; c < d; ++c) P[a][k] += Gi[a][c] * J[k][c];
        }
    }

    if (degenerate) {
        detj = 0.0;
        for (int i = 1; i <= rows; ++i)
            for (int k = 1; k <= 3; ++k) dbasisdx(i, k) = 0.0;
        if (second) ddbasisddx->fill(0.0);
        warndegenerate(element);
        return false;
    }

    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            double g = 0.0;
            for (int a = 0; a < d; ++a) g += P[a][k] * b.dN[i][a];
            dbasisdx(i + 1, k + 1) = g;
        }
        if (bubbles) {
            for (int k = 0; k < 3; ++k) {
                double g = 0.0;
                for (int a = 0; a < d; ++a) g += P[a][k] * (b.dN[i][a] * b.B + b.N[i] * b.dB[a]);
                dbasisdx(n + i + 1, k + 1) = g;
            }
        }
    }

    if (second) {
        // H[m][a][c] = d2x_m / dxi_a dxi_c, zero for affine elements.
        double H[3][3][3] = {};
        for (int i = 0; i < n; ++i)
            for (int m = 0; m < 3; ++m)
                for (int a = 0; a < d; ++a)
                    for (int c = 0; c < d; ++c) H[m][a][c] += X[i][m] * b.ddN[i][a][c];
        for (int i = 0; i < n; ++i) {
            double R[3][3];
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 3; ++c) {
                    double r = b.ddN[i][a][c];
                    for (int m = 0; m < 3; ++m) r -= dbasisdx(i + 1, m + 1) * H[m][a][c];
                    R[a][c] = r;
                }
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) {
                    double s = 0.0;
                    for (int a = 0; a < d; ++a)
                        for (int c = 0; c < d; ++c) s += P[a][k] * P[c][l] * R[a][c];
                    (*ddbasisddx)(i + 1, k + 1, l + 1) = s;
                }
        }
    }
    return true;
}

double elementdiameter(element_t& element, nodes_t& nodes) {
    if (element.type == nullptr) fatal("elementdiameter", "Element has no element type");
    const int n = element.type->numberofnodes;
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

}  // namespace quarn
