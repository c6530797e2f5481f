// The element system of the heat equation on a bulk element, streamline
// upwind Petrov-Galerkin (SUPG) weighted:
//
//   sum_e int [ kappa grad T . grad N_i + rho c (u . grad T) W_i
//               + rho c dT/dt W_i - Phi W_i ] dV = 0,
//   W_i = N_i + tau u . grad N_i,
//
// with the streamline element length h = 2 |u| / sum_j |u . grad N_j|, the
// element Peclet number Pe = rho c |u| h / (2 kappa) and
// tau = h / (2 |u|) (coth Pe - 1 / Pe), the weighting that makes the 1D
// steady element exact at the nodes. The second derivatives of the residual
// are dropped (linear elements). The source is
//
//   Phi = "Heat Source" + 2 eta D(u):D(u)  (strain heating, when switched on)
//
// with D(u) the strain rate of the flow's nodal velocity and eta the flow's
// effective viscosity, both interpolated to the integration points.
#include <cmath>

#include "elementdescription.h"
#include "integration.h"
#include "messages.h"
#include "temperaturesolver.h"

namespace quarn::solvers::thermal {

namespace {

// coth(Pe) - 1/Pe, by its series Pe/3 - Pe^3/45 near zero.
double upwindfunction(double pe) {
    if (pe < 1.0e-3) return pe / 3.0 - pe * pe * pe / 45.0;
    if (pe > 20.0) return 1.0 - 1.0 / pe;
    return 1.0 / std::tanh(pe) - 1.0 / pe;
}

double interpolate(const vec<double>& basis, const vec<double>& nodal, int n) {
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += basis(i) * nodal(i);
    return s;
}

}  // namespace

void bulkelementsystem(element_t& element, int n, bool advection, bool transient, bool strainheating, int dim,
                       elementwork_t& w) {
    if (w.stiff.n1 != n) {
        w.stiff.allocate(n, n);
        w.mass.allocate(n, n);
        w.force.allocate(n);
    }
    w.stiff.fill(0.0);
    w.mass.fill(0.0);
    w.force.fill(0.0);
    double ugradn[64];
    double weight[64];
    const gaussintegrationpoints_t& ip = gausspoints(element);
    for (int q = 1; q <= ip.n; ++q) {
        double detj = 0.0;
        if (!elementinfo(element, w.nodes, ip.u(q), ip.v(q), ip.w(q), detj, w.basis, w.dbasisdx)) {
            writemessage({"Element ", std::to_string(element.elementindex), " is degenerate (zero volume)"});
            fatal("quarn (Temperature)", message);
        }
        const double s = detj * ip.s(q);
        const vec<double>& basis = w.basis;
        const mat<double>& dn = w.dbasisdx;
        const double kappa = interpolate(basis, w.conductivity, n);

        // rho c, the velocity and the SUPG weight W_i = N_i + tau u . grad N_i.
        double rhoc = 0.0, tau = 0.0;
        double u[3] = {0.0, 0.0, 0.0};
        for (int i = 1; i <= n; ++i) ugradn[i - 1] = 0.0;
        if (advection || transient) rhoc = interpolate(basis, w.density, n) * interpolate(basis, w.capacity, n);
        if (advection) {
            for (int d = 1; d <= dim; ++d)
                for (int i = 1; i <= n; ++i) u[d - 1] += basis(i) * w.velocity(d, i);
            double speed = 0.0, sum = 0.0;
            for (int d = 0; d < dim; ++d) speed += u[d] * u[d];
            speed = std::sqrt(speed);
            for (int i = 1; i <= n; ++i) {
                double a = 0.0;
                for (int d = 1; d <= dim; ++d) a += u[d - 1] * dn(i, d);
                ugradn[i - 1] = a;
                sum += std::fabs(a);
            }
            if (speed > 0.0 && sum > 0.0) {
                const double h = 2.0 * speed / sum;
                const double pe = rhoc * speed * h / (2.0 * kappa);
                tau = h / (2.0 * speed) * upwindfunction(pe);
            }
        }
        for (int i = 1; i <= n; ++i) weight[i - 1] = basis(i) + tau * ugradn[i - 1];

        // Phi: the heat source and the strain heating 2 eta D(u):D(u).
        double phi = interpolate(basis, w.source, n);
        if (strainheating) {
            double grad[3][3] = {{0.0}};
            for (int a = 1; a <= dim; ++a)
                for (int b = 1; b <= dim; ++b)
                    for (int i = 1; i <= n; ++i) grad[a - 1][b - 1] += w.flow(a, i) * dn(i, b);
            double dd = 0.0;
            for (int a = 0; a < dim; ++a)
                for (int b = 0; b < dim; ++b) {
                    const double dab = 0.5 * (grad[a][b] + grad[b][a]);
                    dd += dab * dab;
                }
            phi += 2.0 * interpolate(basis, w.viscosity, n) * dd;
        }

        for (int i = 1; i <= n; ++i) {
            const double wi = weight[i - 1] * s;
            // Phi W_i
            w.force(i) += phi * wi;
            for (int j = 1; j <= n; ++j) {
                double diffusion = 0.0;
                for (int d = 1; d <= dim; ++d) diffusion += dn(i, d) * dn(j, d);
                // kappa grad N_j . grad N_i + rho c (u . grad N_j) W_i
                w.stiff(i, j) += kappa * diffusion * s + rhoc * ugradn[j - 1] * wi;
                // rho c N_j W_i
                w.mass(i, j) += rhoc * basis(j) * wi;
            }
        }
    }
}

}  // namespace quarn::solvers::thermal
