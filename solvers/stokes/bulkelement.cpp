// The bulk element system of the Stokes equations for ice,
//
//   -div(2 eta D(u)) + grad p = rho f,   div u = 0,
//
// with equal-order linear (or bilinear, trilinear) velocity and pressure,
// made inf-sup stable by residual-based pressure stabilisation (PSPG, as in
// Hughes, Franca and Balestra 1986): for test functions (v, q)
//
//   (2 eta D(u), D(v)) - (p, div v) - (q, div u)
//     - sum_K (tau_K (grad p - rho f), grad q)_K = (rho f, v),
//
// a symmetric saddle-point system. The viscous part of the momentum residual
// is left out of the stabilisation (it vanishes for linear elements and is of
// higher order on the others). tau_K is a tensor built from the element's
// metric, so that thin elements (ice sheets are much wider than thick) are
// stabilised along each of their own directions:
//
//   tau_K = alpha / (2 eta) G^-1,   G = sum_k grad(xi_k) grad(xi_k)^T,
//
// with xi_k the element's local coordinates scaled to unit range (G^-1 is
// h^2 I on a square of side h). alpha is the solver keyword "Stabilization
// Parameter" (default 1/6, so tau = h^2 / (12 eta) on a square).
//
// With Newton's method the viscous term adds the derivative of eta with
// respect to the strain rate, 2 eta' (D(u):D(du)) (D(u):D(v)) with eta' =
// d eta / d(eps_e^2), evaluated at the last iterate; tau_K keeps the
// viscosity of the last iterate.
#include <cmath>

#include "elementdescription.h"
#include "integration.h"
#include "messages.h"
#include "stokes.h"

namespace quarn::solvers::stokes {

namespace {

// Inverse of a symmetric dim x dim matrix (row-major 3 x 3 storage).
bool invert(int dim, const double g[3][3], double out[3][3]) {
    if (dim == 2) {
        const double det = g[0][0] * g[1][1] - g[0][1] * g[1][0];
        if (!(std::abs(det) > 0.0)) return false;
        out[0][0] = g[1][1] / det;
        out[1][1] = g[0][0] / det;
        out[0][1] = -g[0][1] / det;
        out[1][0] = -g[1][0] / det;
        return true;
    }
    const double c00 = g[1][1] * g[2][2] - g[1][2] * g[2][1];
    const double c01 = g[1][2] * g[2][0] - g[1][0] * g[2][2];
    const double c02 = g[1][0] * g[2][1] - g[1][1] * g[2][0];
    const double det = g[0][0] * c00 + g[0][1] * c01 + g[0][2] * c02;
    if (!(std::abs(det) > 0.0)) return false;
    out[0][0] = c00 / det;
    out[0][1] = (g[0][2] * g[2][1] - g[0][1] * g[2][2]) / det;
    out[0][2] = (g[0][1] * g[1][2] - g[0][2] * g[1][1]) / det;
    out[1][0] = c01 / det;
    out[1][1] = (g[0][0] * g[2][2] - g[0][2] * g[2][0]) / det;
    out[1][2] = (g[0][2] * g[1][0] - g[0][0] * g[1][2]) / det;
    out[2][0] = c02 / det;
    out[2][1] = (g[0][1] * g[2][0] - g[0][0] * g[2][1]) / det;
    out[2][2] = (g[0][0] * g[1][1] - g[0][1] * g[1][0]) / det;
    return true;
}

}  // namespace

void bulkelement(element_t& element, const bulkinput_t& in, int dim, double* stiff, double* force,
                 double* pressuremass, bulkdiagnostics_t& diag) {
    const int n = element.type->numberofnodes;
    const int bs = dim + 1;
    const int m = n * bs;
    for (int k = 0; k < m * m; ++k) stiff[k] = 0.0;
    for (int k = 0; k < m; ++k) force[k] = 0.0;
    if (pressuremass)
        for (int k = 0; k < n * n; ++k) pressuremass[k] = 0.0;
    for (int i = 0; i < n; ++i) diag.etaweight[i] = diag.weight[i] = 0.0;

    static thread_local nodes_t nodes;
    static thread_local vec<double> basis;
    static thread_local mat<double> dbasis;
    if (nodes.numberofnodes < n) nodes.allocate(n);
    if (basis.size() < n) {
        basis.allocate(2 * n);
        dbasis.allocate(2 * n, 3);
    }
    const mesh_t& mesh = *in.mesh;
    for (int i = 1; i <= n; ++i) {
        const int k = element.nodeindexes(i);
        nodes.x(i) = mesh.nodes.x(k);
        nodes.y(i) = mesh.nodes.y(k);
        nodes.z(i) = mesh.nodes.z(k);
    }
    // Extent of each local coordinate over the reference element.
    const elementtype_t& type = *element.type;
    double range[3] = {1.0, 1.0, 1.0};
    const vec<double>* local[3] = {&type.nodeu, &type.nodev, &type.nodew};
    for (int k = 0; k < dim; ++k) {
        double lo = (*local[k])(1), hi = lo;
        for (int i = 2; i <= n; ++i) {
            lo = std::min(lo, (*local[k])(i));
            hi = std::max(hi, (*local[k])(i));
        }
        range[k] = hi > lo ? hi - lo : 1.0;
    }

    double newton[32 * 32];
    if (in.newton)
        for (int k = 0; k < m * m; ++k) newton[k] = 0.0;

    const gaussintegrationpoints_t& ip = gausspoints(element);
    for (int t = 1; t <= ip.n; ++t) {
        double detj = 0.0;
        if (!elementinfo(element, nodes, ip.u(t), ip.v(t), ip.w(t), detj, basis, dbasis)) {
            writemessage({"Degenerate element ", fmti(element.elementindex, 10)});
            fatal(caller, message);
        }
        const double w = ip.s(t) * detj;

        // Coefficients at the point.
        double factor = 0.0, rho = 0.0, f[3] = {0.0, 0.0, 0.0};
        double grad[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};  // grad[a][l] = d u_a / d x_l
        for (int i = 0; i < n; ++i) {
            const double phi = basis(i + 1);
            factor += phi * in.factor[i];
            rho += phi * in.density[i];
            for (int a = 0; a < dim; ++a) {
                f[a] += phi * in.force[i * dim + a];
                const double ua = in.velocity[i * bs + a];
                for (int l = 0; l < dim; ++l) grad[a][l] += ua * dbasis(i + 1, l + 1);
            }
        }
        double d[3][3];
        double e2 = 0.0;  // eps_e^2 = 1/2 D:D
        for (int a = 0; a < dim; ++a)
            for (int l = 0; l < dim; ++l) {
                d[a][l] = 0.5 * (grad[a][l] + grad[l][a]);
                e2 += 0.5 * d[a][l] * d[a][l];
            }
        const viscosity_t visc = effectiveviscosity(in.rheology, factor, e2);
        const double eta = visc.eta;
        if (!(eta > 0.0) || !std::isfinite(eta)) {
            writemessage({"The viscosity must be positive, got ", fmtg(eta), " in element ",
                          fmti(element.elementindex, 10)});
            fatal(caller, message);
        }
        diag.strainrate2 += w * e2;
        diag.volume += w;
        for (int i = 0; i < n; ++i) {
            diag.etaweight[i] += w * basis(i + 1) * eta;
            diag.weight[i] += w * basis(i + 1);
        }

        // tau = alpha / (2 eta) G^-1 from the scaled local coordinates.
        double g[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, ginv[3][3];
        for (int k = 0; k < dim; ++k) {
            double gk[3] = {0.0, 0.0, 0.0};
            for (int i = 0; i < n; ++i)
                for (int l = 0; l < dim; ++l) gk[l] += dbasis(i + 1, l + 1) * (*local[k])(i + 1) / range[k];
            for (int a = 0; a < dim; ++a)
                for (int b = 0; b < dim; ++b) g[a][b] += gk[a] * gk[b];
        }
        if (!invert(dim, g, ginv)) {
            writemessage({"Degenerate element ", fmti(element.elementindex, 10)});
            fatal(caller, message);
        }
        double tau[3][3];
        for (int a = 0; a < dim; ++a)
            for (int b = 0; b < dim; ++b) tau[a][b] = in.alpha / (2.0 * eta) * ginv[a][b];

        double taurhof[3] = {0.0, 0.0, 0.0};
        for (int a = 0; a < dim; ++a)
            for (int b = 0; b < dim; ++b) taurhof[a] += tau[a][b] * rho * f[b];

        for (int i = 0; i < n; ++i) {
            const double phii = basis(i + 1);
            double gi[3] = {0, 0, 0}, dgi[3] = {0, 0, 0}, taugi[3] = {0, 0, 0};
            for (int l = 0; l < dim; ++l) gi[l] = dbasis(i + 1, l + 1);
            for (int a = 0; a < dim; ++a)
                for (int l = 0; l < dim; ++l) {
                    dgi[a] += d[a][l] * gi[l];
                    taugi[a] += tau[a][l] * gi[l];
                }
            // (rho f, v)
            for (int b = 0; b < dim; ++b) force[i * bs + b] += w * rho * f[b] * phii;
            // - (tau rho f, grad q)
            double s = 0.0;
            for (int l = 0; l < dim; ++l) s += taurhof[l] * gi[l];
            force[i * bs + dim] -= w * s;

            for (int j = 0; j < n; ++j) {
                const double phij = basis(j + 1);
                double gj[3] = {0, 0, 0}, dgj[3] = {0, 0, 0};
                for (int l = 0; l < dim; ++l) gj[l] = dbasis(j + 1, l + 1);
                double gij = 0.0, taugij = 0.0;
                for (int l = 0; l < dim; ++l) {
                    gij += gi[l] * gj[l];
                    taugij += taugi[l] * gj[l];
                }
                if (in.newton)
                    for (int a = 0; a < dim; ++a)
                        for (int l = 0; l < dim; ++l) dgj[a] += d[a][l] * gj[l];
                for (int b = 0; b < dim; ++b) {
                    double* row = stiff + (i * bs + b) * m + j * bs;
                    for (int a = 0; a < dim; ++a) {
                        // (2 eta D(u), D(v)): eta (delta_ab grad phi_i . grad phi_j + d_a phi_i d_b phi_j)
                        row[a] += w * eta * ((a == b ? gij : 0.0) + gi[a] * gj[b]);
                    }
                    // - (p, div v)
                    row[dim] -= w * gi[b] * phij;
                    if (in.newton) {
                        double* nrow = newton + (i * bs + b) * m + j * bs;
                        // 2 eta' (D(u):D(du)) (D(u):D(v))
                        for (int a = 0; a < dim; ++a) nrow[a] += w * 2.0 * visc.deta * dgi[b] * dgj[a];
                    }
                }
                double* prow = stiff + (i * bs + dim) * m + j * bs;
                // - (q, div u)
                for (int a = 0; a < dim; ++a) prow[a] -= w * phii * gj[a];
                // - (tau grad p, grad q)
                prow[dim] -= w * taugij;
                // pressure mass matrix scaled by -1/eta (Schur complement preconditioner)
                if (pressuremass) pressuremass[i * n + j] -= w * phii * phij / eta;
            }
        }
    }

    if (in.newton) {
        // Newton: (K + N) u_new = f + N u_last
        for (int r = 0; r < m; ++r) {
            double s = 0.0;
            for (int c = 0; c < m; ++c) {
                stiff[r * m + c] += newton[r * m + c];
                s += newton[r * m + c] * in.velocity[c];
            }
            force[r] += s;
        }
    }
}

}  // namespace quarn::solvers::stokes
