// Element matrices of the kinematic surface equation
//   dh/dt + v . grad h = v_D + a   (v . grad over the horizontal directions),
// in the weak form, for each test function w_p = phi_p + tau v . grad phi_p:
//   int w_p dh/dt + int w_p v . grad h = int w_p (v_D + a).
// With residual-free bubbles tau is 0 and the element carries one bubble per
// node, eliminated later by static condensation; without, the streamline
// upwind parameter is tau = h_K / (2 |v|).
#include <cmath>

#include "coordinatesystems.h"
#include "elementdescription.h"
#include "integration.h"
#include "skarvelstate.h"

namespace skarvel {

using namespace quarn;

namespace {

// Accumulation source at an integration point: a normal rate scaled by the
// length of (g_1, g_2, 1), or the flux vector projected on the surface's
// upward (non-normalised) normal, F_D + sum_i g_i F_i.
double accumulationsource(const vec<double>& basis, int n, int dim, const double g[3], double normgrad,
                          const vec<double>& sourcefunc, const mat<double>& flux, bool normalflux,
                          bool substantialsurface) {
    if (substantialsurface) return 0.0;
    if (normalflux) {
        double rate = 0.0;
        for (int j = 1; j <= n; ++j) rate += basis(j) * sourcefunc(j);
        return normgrad * rate;
    }
    double source = 0.0;
    for (int i = 1; i <= dim; ++i) {
        double fi = 0.0;
        for (int j = 1; j <= n; ++j) fi += basis(j) * flux(i, j);
        source += g[i - 1] * fi;
    }
    return source;
}

}  // namespace

void localmatrix(mat<double>& stiff, mat<double>& mass, vec<double>& force, const vec<double>& sourcefunc,
                 const vec<double>& oldfreesurf, const mat<double>& velo, element_t& element, int ncoord,
                 nodes_t& nodes, bool transientsimulation, const mat<double>& flux, bool normalflux,
                 bool substantialsurface, int dim, bool bubbles, localwork_t& work) {
    const int n = ncoord;
    const int nbasis = bubbles ? 2 * n : n;
    const int horizontal = dim - 1;
    stiff.fill(0.0);
    mass.fill(0.0);
    force.fill(0.0);
    const double hk = elementdiameter(element, nodes);

    const gaussintegrationpoints_t& integstuff =
        bubbles ? gausspoints(element, element.type->gausspoints2) : gausspoints(element);
    vec<double>& basis = work.basis;
    mat<double>& dbasisdx = work.dbasisdx;
    vec<double>& su = work.su;
    vec<double>& sw = work.sw;
    vec<double>& advect = work.advect;
    su.fill(0.0);
    sw.fill(0.0);
    // Any system other than the Cartesian one is axially symmetric about
    // x = 0: every point is weighted by its radius.
    const bool cartesian = currentcoordinatesystem() == 1;

    for (int t = 1; t <= integstuff.n; ++t) {
        double sqrtelementmetric = 0.0;
        elementinfo(element, nodes, integstuff.u(t), integstuff.v(t), integstuff.w(t), sqrtelementmetric, basis,
                    dbasisdx, nullptr, false, bubbles);
        double s = integstuff.s(t) * sqrtelementmetric;
        if (!cartesian) {
            double r = 0.0;
            for (int j = 1; j <= n; ++j) r += basis(j) * nodes.x(j);
            s *= r;
        }

        // Slope of the surface the accumulation refers to, with g_D = 1.
        double g[3] = {0.0, 0.0, 0.0};
        for (int i = 1; i <= horizontal; ++i)
            for (int j = 1; j <= n; ++j) g[i - 1] += dbasisdx(j, i) * oldfreesurf(j);
        g[dim - 1] = 1.0;

        double vgauss[3] = {0.0, 0.0, 0.0};
        for (int i = 1; i <= dim; ++i)
            for (int j = 1; j <= n; ++j) vgauss[i - 1] += basis(j) * velo(i, j);

        double normgradfreesurf = 1.0;
        double unorm = 0.0;
        for (int i = 0; i < horizontal; ++i) {
            normgradfreesurf += g[i] * g[i];
            unorm += vgauss[i] * vgauss[i];
        }
        normgradfreesurf = std::sqrt(normgradfreesurf);
        unorm = std::sqrt(unorm);
        const double tau = unorm != 0.0 ? hk / (2.0 * unorm) : 0.0;

        for (int p = 1; p <= nbasis; ++p) {
            double a = 0.0;
            for (int i = 1; i <= horizontal; ++i) a += vgauss[i - 1] * dbasisdx(p, i);
            advect(p) = a;
        }
        // With bubbles su and sw stay zero: the bubbles stabilise.
        if (!bubbles)
            for (int p = 1; p <= nbasis; ++p) su(p) = sw(p) = advect(p);

        const double source = accumulationsource(basis, n, dim, g, normgradfreesurf, sourcefunc, flux, normalflux,
                                                 substantialsurface);
        const double load = vgauss[dim - 1] + source;

        for (int q = 1; q <= nbasis; ++q) {
            const double sadvect = s * advect(q);
            const double stausu = s * tau * su(q);
            for (int p = 1; p <= nbasis; ++p) stiff(p, q) += basis(p) * sadvect + sw(p) * stausu;
        }
        // In a steady run the mass matrix stays zero.
        if (transientsimulation)
            for (int q = 1; q <= nbasis; ++q) {
                const double sphi = s * basis(q);
                for (int p = 1; p <= nbasis; ++p) mass(p, q) += (basis(p) + tau * sw(p)) * sphi;
            }
        for (int p = 1; p <= nbasis; ++p) force(p) += s * (basis(p) + tau * sw(p)) * load;
    }
}

}  // namespace skarvel
