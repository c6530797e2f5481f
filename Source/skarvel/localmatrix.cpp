// Element matrices of the kinematic surface equation
//   dh/dt + v . grad h = v_D + a   (v . grad over the horizontal directions),
// in the weak form, for each test function w_p = phi_p + tau v . grad phi_p:
//   int w_p dh/dt + int w_p v . grad h = int w_p (v_D + a).
// With residual-free bubbles tau is 0 and the element carries one bubble per
// node, eliminated later by static condensation; without, the streamline
// upwind parameter is tau = h_K / (2 |v|).
//
// This runs at every integration point of every nonlinear iteration, so the
// usual surface elements (line, triangle, quadrilateral) have instances with
// the node count and the stabilisation fixed at compile time, which work in
// two phases: first the element geometry at all points (one host call) and
// the per-point factors of every product into small stack tables (without
// bubbles two points at once, one in each lane of a vector register, each
// lane with the operations of its point alone), then each entry of the
// element matrices summed over the points in a register. The products and
// the order of the points are those of the point-by-point loop,
// and its element arrays start from +0, so every sum is the same bit for bit;
// only the stores of a partial sum back to the element array at every point
// are gone. Other elements take the point-by-point loop, which clears no work
// array that is not read.
#include <emmintrin.h>

#include <cmath>

#include "coordinatesystems.h"
#include "elementdescription.h"
#include "integration.h"
#include "skarvelstate.h"

namespace skarvel {

using namespace quarn;

namespace {

// Values at one integration point (double) or at two points side by side,
// one in each lane of an SSE2 register (lanes): each lane goes through the
// operations of its point alone, in the same order, so its values are those
// of the point taken alone, bit for bit.
using lanes = double __attribute__((vector_size(16)));

// Entry j of a point's row (T = double), or of two points' rows.
template <class T>
struct rowsat;
template <>
struct rowsat<double> {
    const double* p;
    double operator[](int j) const { return p[j]; }
};
template <>
struct rowsat<lanes> {
    const double* p0;
    const double* p1;
    lanes operator[](int j) const { return lanes{p0[j], p1[j]}; }
};

[[gnu::always_inline]] inline double squareroot(double x) { return std::sqrt(x); }
[[gnu::always_inline]] inline lanes squareroot(lanes x) {
    return static_cast<lanes>(_mm_sqrt_pd(static_cast<__m128d>(x)));
}

// The streamline upwind parameter h_K / (2 |v|), zero where |v| is.
[[gnu::always_inline]] inline double upwinding(double unorm, double hk) {
    return unorm != 0.0 ? hk / (2.0 * unorm) : 0.0;
}
[[gnu::always_inline]] inline lanes upwinding(lanes unorm, double hk) {
    const __m128d tau = static_cast<__m128d>(hk / (2.0 * unorm));
    return static_cast<lanes>(_mm_and_pd(tau, _mm_cmpneq_pd(static_cast<__m128d>(unorm), _mm_setzero_pd())));
}

// Accumulation source at an integration point: a normal rate scaled by the
// length of (g_1, g_2, 1), or the flux vector projected on the surface's
// upward (non-normalised) normal, F_D + sum_i g_i F_i.
template <class T>
[[gnu::always_inline]] inline T accumulationsource(const rowsat<T>& basis, int n, int dim, const T (&g)[3],
                                                   T normgrad, const double* sourcefunc, const double* flux,
                                                   int ldflux, bool normalflux, bool substantialsurface) {
    if (substantialsurface) return T{};
    if (normalflux) {
        T rate{};
        for (int j = 0; j < n; ++j) rate += basis[j] * sourcefunc[j];
        return normgrad * rate;
    }
    T source{};
    for (int i = 0; i < dim; ++i) {
        T fi{};
        for (int j = 0; j < n; ++j) fi += basis[j] * flux[i + j * ldflux];
        source += g[i] * fi;
    }
    return source;
}

// What both point loops need at a point besides the basis: the weight s
// (the rule's weight times the metric, times the radius in an axially
// symmetric system), the slope g of the surface the accumulation refers to
// (g_D = 1), the velocity at the point, the length of (g_1, g_2, 1) and the
// streamline upwind parameter tau = h_K / (2 |v|).
template <class T>
struct pointstate_t {
    T s{};
    T g[3] = {};
    T vgauss[3] = {};
    T normgradfreesurf{};
    T tau{};
};

template <class T>
[[gnu::always_inline]] inline pointstate_t<T> pointstate(T weight, const rowsat<T>& basis,
                                                         const rowsat<T> (&dcol)[3], const double* hprev,
                                                         const double* v, int ldv, int n, int dim, bool cartesian,
                                                         const nodes_t& nodes, double hk) {
    pointstate_t<T> ps;
    const int horizontal = dim - 1;
    ps.s = weight;
    if (!cartesian) {
        T r{};
        for (int j = 1; j <= n; ++j) r += basis[j - 1] * nodes.x(j);
        ps.s *= r;
    }
    for (int i = 0; i < horizontal; ++i) {
        T a{};
        #pragma GCC unroll 8
        for (int j = 0; j < n; ++j) a += dcol[i][j] * hprev[j];
        ps.g[i] = a;
    }
    ps.g[dim - 1] = T{} + 1.0;
    for (int i = 0; i < dim; ++i) {
        T a{};
        #pragma GCC unroll 8
        for (int j = 0; j < n; ++j) a += basis[j] * v[i + j * ldv];
        ps.vgauss[i] = a;
    }
    T normgradfreesurf = T{} + 1.0;
    T unorm{};
    for (int i = 0; i < horizontal; ++i) {
        normgradfreesurf += ps.g[i] * ps.g[i];
        unorm += ps.vgauss[i] * ps.vgauss[i];
    }
    ps.normgradfreesurf = squareroot(normgradfreesurf);
    ps.tau = upwinding(squareroot(unorm), hk);
    return ps;
}

// Stores count zeros, two at a time. Written as plain stores the compiler
// turns a clearing loop of this size into a string instruction, which costs
// more than the element's whole mass matrix.
template <int count>
[[gnu::always_inline]] inline void zeros(double* a) {
    const __m128d zero = _mm_setzero_pd();
    #pragma GCC unroll 64
    for (int i = 0; i + 1 < count; i += 2) _mm_storeu_pd(a + i, zero);
    if constexpr (count % 2 == 1) a[count - 1] = 0.0;
}

// Clears the element arrays. The usual case, arrays of exactly the element's
// rows, has its sizes fixed at compile time, so that the stores are inlined.
template <int rows>
[[gnu::always_inline]] inline bool zerofixed(mat<double>& stiff, mat<double>& mass, vec<double>& force) {
    if (stiff.n1 != rows || stiff.n2 != rows || mass.n1 != rows || mass.n2 != rows || force.size() != rows)
        return false;
    zeros<rows * rows>(stiff.data());
    zeros<rows * rows>(mass.data());
    zeros<rows>(force.data());
    return true;
}

void clearelementarrays(mat<double>& stiff, mat<double>& mass, vec<double>& force, int rows) {
    bool done = false;
    switch (rows) {
        case 2: done = zerofixed<2>(stiff, mass, force); break;
        case 3: done = zerofixed<3>(stiff, mass, force); break;
        case 4: done = zerofixed<4>(stiff, mass, force); break;
        case 6: done = zerofixed<6>(stiff, mass, force); break;
        case 8: done = zerofixed<8>(stiff, mass, force); break;
        default: break;
    }
    if (done) return;
    stiff.fill(0.0);
    mass.fill(0.0);
    force.fill(0.0);
}

// GCC builds the point loop twice, for AVX2 and for any x86-64 processor,
// and the loader picks one (no fused multiply-add in either, so the sums are
// the same). Clang cannot clone function templates: it builds one.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define SKARVEL_POINTLOOP_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SKARVEL_POINTLOOP_CLONES
#endif

// The element's inputs at the points.
struct inputsat_t {
    const double* hprev;
    const double* v;
    int ldv;
    const double* src;
    const double* fl;
    int ldf;
    bool cartesian, normalflux, substantialsurface;
    const nodes_t& nodes;
    double hk;
};

inputsat_t inputsof(const vec<double>& oldfreesurf, const mat<double>& velo, const vec<double>& sourcefunc,
                    const mat<double>& flux, bool cartesian, bool normalflux, bool substantialsurface,
                    const nodes_t& nodes, double hk) {
    return {oldfreesurf.data(), velo.data(), velo.n1, sourcefunc.data(), flux.data(), flux.n1, cartesian, normalflux,
            substantialsurface, nodes, hk};
}

// The point-by-point loop for N nodes and coordinate dimension D (0: the node
// count and dimension given at run time), with or without bubbles.
template <int N, int D, bool bubbles>
SKARVEL_POINTLOOP_CLONES void integrate(int nrun, mat<double>& stiff, mat<double>& mass, vec<double>& force, const vec<double>& sourcefunc,
               const vec<double>& oldfreesurf, const mat<double>& velo, element_t& element, nodes_t& nodes,
               bool transientsimulation, const mat<double>& flux, bool normalflux, bool substantialsurface, int dimrun,
               double hk, const gaussintegrationpoints_t& integstuff, bool cartesian, localwork_t& work) {
    constexpr int fixed = N > 0 ? (bubbles ? 2 * N : N) : 0;
    constexpr int cap = fixed > 0 ? fixed : 1;
    const int n = N > 0 ? N : nrun;
    const int dim = D > 0 ? D : dimrun;
    const int nbasis = N > 0 ? fixed : (bubbles ? 2 * n : n);
    const int horizontal = dim - 1;

    vec<double>& basisarray = work.basis;
    mat<double>& dbasisdx = work.dbasisdx;
    const double* const b = basisarray.data();
    const std::size_t ldd = static_cast<std::size_t>(dbasisdx.n1);
    const double* const dcol[3] = {dbasisdx.data(), dbasisdx.data() + ldd, dbasisdx.data() + 2 * ldd};
    const inputsat_t in =
        inputsof(oldfreesurf, velo, sourcefunc, flux, cartesian, normalflux, substantialsurface, nodes, hk);
    double* const k = stiff.data();
    double* const m = mass.data();
    double* const f = force.data();
    const std::size_t ldk = static_cast<std::size_t>(stiff.n1), ldm = static_cast<std::size_t>(mass.n1);

    // Stack copies for the fixed sizes; the work arrays otherwise. With
    // bubbles su and sw stay zero (the bubbles stabilise), without both are
    // the streamline derivative v . grad phi.
    double basisown[cap], advectown[cap], weightown[cap], zeroown[cap] = {};
    double* const basis = N > 0 ? basisown : basisarray.data();
    double* const advect = N > 0 ? advectown : work.advect.data();
    double* const weight = N > 0 ? weightown : work.sw.data();  // w_p = phi_p + tau sw_p
    if (N == 0 && bubbles) work.su.fill(0.0);
    const double* const zero = N > 0 ? zeroown : work.su.data();
    const double* const su = bubbles ? zero : advect;
    const double* const sw = bubbles ? zero : advect;

    for (int t = 1; t <= integstuff.n; ++t) {
        double sqrtelementmetric = 0.0;
        elementinfoatpoint(element, nodes, integstuff, t, sqrtelementmetric, basisarray, dbasisdx, bubbles);
        if (N > 0)
            for (int p = 0; p < nbasis; ++p) basis[p] = b[p];
        const rowsat<double> basisrow{basis};
        const rowsat<double> dcolrows[3] = {{dcol[0]}, {dcol[1]}, {dcol[2]}};
        const pointstate_t<double> ps = pointstate<double>(integstuff.s(t) * sqrtelementmetric, basisrow, dcolrows,
                                                           in.hprev, in.v, in.ldv, n, dim, cartesian, nodes, hk);
        const double s = ps.s, normgradfreesurf = ps.normgradfreesurf, tau = ps.tau;
        const double(&g)[3] = ps.g;
        const double(&vgauss)[3] = ps.vgauss;

        // v . grad phi_p
        for (int p = 0; p < nbasis; ++p) {
            double a = 0.0;
            for (int i = 0; i < horizontal; ++i) a += vgauss[i] * dcol[i][p];
            advect[p] = a;
        }

        const double source = accumulationsource<double>(basisrow, n, dim, g, normgradfreesurf, in.src, in.fl,
                                                         in.ldf, normalflux, substantialsurface);
        const double load = vgauss[dim - 1] + source;

        // With bubbles the streamline terms are products with su = sw = 0:
        // zeros, which leave every sum as it is (a sum that starts from +0
        // is never -0), as long as tau is finite.
        if (bubbles && std::isfinite(tau) && std::isfinite(s * tau)) {
            // int phi_p v . grad phi_q
            #pragma GCC unroll 8
            for (int q = 0; q < nbasis; ++q) {
                const double sadvect = s * advect[q];
                double* column = k + static_cast<std::size_t>(q) * ldk;
                for (int p = 0; p < nbasis; ++p) column[p] += basis[p] * sadvect;
            }
            // int phi_p phi_q
            if (transientsimulation)
                #pragma GCC unroll 8
                for (int q = 0; q < nbasis; ++q) {
                    const double sphi = s * basis[q];
                    double* column = m + static_cast<std::size_t>(q) * ldm;
                    for (int p = 0; p < nbasis; ++p) column[p] += basis[p] * sphi;
                }
            // int phi_p (v_D + a)
            for (int p = 0; p < nbasis; ++p) f[p] += s * basis[p] * load;
            continue;
        }

        for (int p = 0; p < nbasis; ++p) weight[p] = basis[p] + tau * sw[p];

        // int w_p v . grad phi_q
        #pragma GCC unroll 8
        for (int q = 0; q < nbasis; ++q) {
            const double sadvect = s * advect[q];
            const double stausu = s * tau * su[q];
            double* column = k + static_cast<std::size_t>(q) * ldk;
            for (int p = 0; p < nbasis; ++p) column[p] += basis[p] * sadvect + sw[p] * stausu;
        }
        // int w_p phi_q; in a steady run the mass matrix stays zero.
        if (transientsimulation)
            #pragma GCC unroll 8
            for (int q = 0; q < nbasis; ++q) {
                const double sphi = s * basis[q];
                double* column = m + static_cast<std::size_t>(q) * ldm;
                for (int p = 0; p < nbasis; ++p) column[p] += weight[p] * sphi;
            }
        // int w_p (v_D + a)
        for (int p = 0; p < nbasis; ++p) f[p] += s * weight[p] * load;
    }
}

// Largest rule the stack tables of the two-phase loop hold (the enlarged
// quadrilateral rule has 16 points); a larger one takes the point loop.
constexpr int maxpoints = 32;

// The per-point factors of the element matrices at the points of a rule,
// nb basis functions: row t holds point t.
template <int nb>
struct pointfactors_t {
    double weight[maxpoints][nb];     // w_p = phi_p + tau v . grad phi_p (upwinding)
    double advect[maxpoints][nb];     // v . grad phi_p (upwinding)
    double sadvect[maxpoints][nb];    // s v . grad phi_q
    double stauadvect[maxpoints][nb]; // s tau v . grad phi_q (upwinding)
    double sphi[maxpoints][nb];       // s phi_q
};

// Row t of a table for one point, rows t and t + 1 for two.
template <int nb>
[[gnu::always_inline]] inline void put(double (&table)[maxpoints][nb], int t, int p, double v) {
    table[t][p] = v;
}
template <int nb>
[[gnu::always_inline]] inline void put(double (&table)[maxpoints][nb], int t, int p, lanes v) {
    table[t][p] = v[0];
    table[t + 1][p] = v[1];
}
// A sum over the points in their order.
[[gnu::always_inline]] inline void addinorder(double& sum, double v) { sum += v; }
[[gnu::always_inline]] inline void addinorder(double& sum, lanes v) {
    sum += v[0];
    sum += v[1];
}
[[gnu::always_inline]] inline bool finiteupwinding(double tau, double s) {
    return std::isfinite(tau) && std::isfinite(s * tau);
}
[[gnu::always_inline]] inline bool finiteupwinding(lanes tau, lanes s) {
    const lanes stau = s * tau;
    return std::isfinite(tau[0]) && std::isfinite(stau[0]) && std::isfinite(tau[1]) && std::isfinite(stau[1]);
}

// Phase one at point t (T = double) or at points t and t + 1 (lanes): the
// point's factors into the tables and its load into fsum; false where, with
// bubbles, tau or s tau is not finite.
template <int n, int dim, int nb, bool bubbles, class T>
[[gnu::always_inline]] inline bool factorsat(int t, T weight, const rowsat<T>& basis, const rowsat<T> (&dcol)[3],
                                             const inputsat_t& in, pointfactors_t<nb>& pf, double (&fsum)[nb]) {
    constexpr int horizontal = dim - 1;
    const pointstate_t<T> ps =
        pointstate<T>(weight, basis, dcol, in.hprev, in.v, in.ldv, n, dim, in.cartesian, in.nodes, in.hk);
    const T s = ps.s, tau = ps.tau;
    if (bubbles && !finiteupwinding(tau, s)) return false;

    // v . grad phi_p. The factors are formed from local copies and each
    // table is written once: a table read back just after its entries were
    // stored one by one would wait for the stores.
    T phi[nb], advect[nb];
    #pragma GCC unroll 8
    for (int p = 0; p < nb; ++p) {
        phi[p] = basis[p];
        T a{};
        for (int i = 0; i < horizontal; ++i) a += ps.vgauss[i] * dcol[i][p];
        advect[p] = a;
    }

    const T source = accumulationsource<T>(basis, n, dim, ps.g, ps.normgradfreesurf, in.src, in.fl, in.ldf,
                                           in.normalflux, in.substantialsurface);
    const T load = ps.vgauss[dim - 1] + source;

    #pragma GCC unroll 8
    for (int p = 0; p < nb; ++p) {
        put(pf.sadvect, t, p, s * advect[p]);
        put(pf.sphi, t, p, s * phi[p]);
    }
    if constexpr (bubbles) {
        #pragma GCC unroll 8
        for (int p = 0; p < nb; ++p) addinorder(fsum[p], s * phi[p] * load);
    } else {
        // Without bubbles su = sw = v . grad phi.
        #pragma GCC unroll 8
        for (int p = 0; p < nb; ++p) {
            const T w = phi[p] + tau * advect[p];
            put(pf.advect, t, p, advect[p]);
            put(pf.weight, t, p, w);
            put(pf.stauadvect, t, p, s * tau * advect[p]);
            addinorder(fsum[p], s * w * load);
        }
    }
    return true;
}

// Columns q..q+cols-1 of a matrix summed over the points, in one pass:
// column j gets sum_t a[t][p] b[t][j] (+ c[t][p] d[t][j] at each point when
// `second`), the points in order; row t of a starts at a + t lda. Each sum
// starts from +0 like the cleared element array and is added to it once.
// The columns are summed side by side so that their sums are independent
// chains of additions.
template <int nb, int cols, bool second>
[[gnu::always_inline]] inline void sumcolumns(int npoints, const double* a, std::size_t lda, const double (*b)[nb],
                                              const double (*c)[nb], const double (*d)[nb], int q, double* matrix,
                                              std::size_t ld) {
    double sum[cols][nb] = {};
    for (int t = 0; t < npoints; ++t) {
        const double* const at = a + static_cast<std::size_t>(t) * lda;
        #pragma GCC unroll 8
        for (int j = 0; j < cols; ++j) {
            const double bj = b[t][q + j];
            if constexpr (second) {
                const double dj = d[t][q + j];
                #pragma GCC unroll 8
                for (int p = 0; p < nb; ++p) sum[j][p] += at[p] * bj + c[t][p] * dj;
            } else {
                #pragma GCC unroll 8
                for (int p = 0; p < nb; ++p) sum[j][p] += at[p] * bj;
            }
        }
    }
    #pragma GCC unroll 8
    for (int j = 0; j < cols; ++j) {
        double* const column = matrix + static_cast<std::size_t>(q + j) * ld;
        #pragma GCC unroll 8
        for (int p = 0; p < nb; ++p) column[p] += sum[j][p];
    }
}

// Columns summed side by side: four for the quadrilateral's eight functions
// with bubbles (eight chains of additions of four entries), all of them for
// the smaller elements.
constexpr int columnsperpass(int nb) { return nb <= 4 ? nb : (nb % 4 == 0 ? 4 : (nb % 3 == 0 ? 3 : 2)); }

// The two-phase loop for N nodes in coordinate dimension D. It leaves the
// element untouched (false) for the point loop when the rule is larger than
// its tables, or, with bubbles, when tau or s tau is not finite at a point:
// the point loop then adds streamline terms there.
template <int N, int D, bool bubbles>
SKARVEL_POINTLOOP_CLONES bool integratetwophase(mat<double>& stiff, mat<double>& mass, vec<double>& force,
                                                const vec<double>& sourcefunc, const vec<double>& oldfreesurf,
                                                const mat<double>& velo, element_t& element, nodes_t& nodes,
                                                bool transientsimulation, const mat<double>& flux, bool normalflux,
                                                bool substantialsurface, double hk,
                                                const gaussintegrationpoints_t& integstuff, bool cartesian,
                                                localwork_t& work) {
    constexpr int n = N, dim = D;
    constexpr int nb = bubbles ? 2 * N : N;
    const int npoints = integstuff.n;
    if (npoints > maxpoints) return false;
    elementinfoatpoints(element, nodes, integstuff, work.pointdetj, work.pointbasis, work.pointdbasisdx, bubbles);

    const std::size_t ldb = static_cast<std::size_t>(work.pointbasis.n1);
    const std::size_t ldd = static_cast<std::size_t>(work.pointdbasisdx.n1);
    const std::size_t pointstride = ldd * static_cast<std::size_t>(work.pointdbasisdx.n2);

    pointfactors_t<nb> pf;
    double fsum[nb] = {};  // int w_p (v_D + a), summed over the points
    const double* const pointbasis = work.pointbasis.data();
    const double* const pointgrad = work.pointdbasisdx.data();
    const inputsat_t in =
        inputsof(oldfreesurf, velo, sourcefunc, flux, cartesian, normalflux, substantialsurface, nodes, hk);
    // Without bubbles the points two at a time, a last odd one alone (with
    // bubbles, eight functions, the pairs are no faster: one at a time).
    int t = 0;
    for (; !bubbles && t + 1 < npoints; t += 2) {
        const double* const b0 = pointbasis + static_cast<std::size_t>(t) * ldb;
        const double* const g0 = pointgrad + static_cast<std::size_t>(t) * pointstride;
        const double* const b1 = b0 + ldb;
        const double* const g1 = g0 + pointstride;
        const rowsat<lanes> basis{b0, b1};
        const rowsat<lanes> dcol[3] = {{g0, g1}, {g0 + ldd, g1 + ldd}, {g0 + 2 * ldd, g1 + 2 * ldd}};
        const lanes weight = lanes{integstuff.s(t + 1), integstuff.s(t + 2)} *
                             lanes{work.pointdetj(t + 1), work.pointdetj(t + 2)};
        if (!factorsat<n, dim, nb, bubbles>(t, weight, basis, dcol, in, pf, fsum)) return false;
    }
    for (; t < npoints; ++t) {
        const double* const b0 = pointbasis + static_cast<std::size_t>(t) * ldb;
        const double* const g0 = pointgrad + static_cast<std::size_t>(t) * pointstride;
        const rowsat<double> basis{b0};
        const rowsat<double> dcol[3] = {{g0}, {g0 + ldd}, {g0 + 2 * ldd}};
        const double weight = integstuff.s(t + 1) * work.pointdetj(t + 1);
        if (!factorsat<n, dim, nb, bubbles>(t, weight, basis, dcol, in, pf, fsum)) return false;
    }

    double* const k = stiff.data();
    double* const m = mass.data();
    const std::size_t ldk = static_cast<std::size_t>(stiff.n1), ldm = static_cast<std::size_t>(mass.n1);
    // int w_p v . grad phi_q, and int w_p phi_q (in a steady run the mass
    // matrix stays zero); with bubbles w_p = phi_p. The phi_p at the points
    // are read from the geometry's table.
    const double* const phi = work.pointbasis.data();
    constexpr int cols = columnsperpass(nb);
    for (int q = 0; q < nb; q += cols) {
        if constexpr (bubbles)
            sumcolumns<nb, cols, false>(npoints, phi, ldb, pf.sadvect, nullptr, nullptr, q, k, ldk);
        else
            sumcolumns<nb, cols, true>(npoints, phi, ldb, pf.sadvect, pf.advect, pf.stauadvect, q, k, ldk);
    }
    if (transientsimulation)
        for (int q = 0; q < nb; q += cols)
            sumcolumns<nb, cols, false>(npoints, bubbles ? phi : pf.weight[0], bubbles ? ldb : nb, pf.sphi, nullptr,
                                        nullptr, q, m, ldm);
    double* const f = force.data();
    #pragma GCC unroll 8
    for (int p = 0; p < nb; ++p) f[p] += fsum[p];
    return true;
}

// Room for the element geometry at the rule's points.
void sizepointgeometry(localwork_t& work, int rows, int points) {
    if (work.pointdetj.size() < points) work.pointdetj.allocate(points);
    if (work.pointbasis.n1 < rows || work.pointbasis.n2 < points) work.pointbasis.allocate(rows, points);
    if (work.pointdbasisdx.n1 < rows || work.pointdbasisdx.n3 < points) work.pointdbasisdx.allocate(rows, 3, points);
}

// The element's inputs as the loops take them.
struct elementcall_t {
    mat<double>& stiff;
    mat<double>& mass;
    vec<double>& force;
    const vec<double>& sourcefunc;
    const vec<double>& oldfreesurf;
    const mat<double>& velo;
    element_t& element;
    nodes_t& nodes;
    bool transientsimulation;
    const mat<double>& flux;
    bool normalflux, substantialsurface;
    int n, dim;
    double hk;
    const gaussintegrationpoints_t& integstuff;
    bool cartesian;
    localwork_t& work;
};

template <int N, int D, bool bubbles>
void integratebypoint(const elementcall_t& c) {
    integrate<N, D, bubbles>(c.n, c.stiff, c.mass, c.force, c.sourcefunc, c.oldfreesurf, c.velo, c.element, c.nodes,
                             c.transientsimulation, c.flux, c.normalflux, c.substantialsurface, c.dim, c.hk,
                             c.integstuff, c.cartesian, c.work);
}

// The two-phase loop for N nodes in dimension D where it applies, the point
// loop of the same sizes otherwise.
template <int N, int D, bool bubbles>
void integratefixed(const elementcall_t& c) {
    constexpr int rows = bubbles ? 2 * N : N;
    sizepointgeometry(c.work, rows, c.integstuff.n);
    if (!integratetwophase<N, D, bubbles>(c.stiff, c.mass, c.force, c.sourcefunc, c.oldfreesurf, c.velo, c.element,
                                          c.nodes, c.transientsimulation, c.flux, c.normalflux,
                                          c.substantialsurface, c.hk, c.integstuff, c.cartesian, c.work))
        integratebypoint<N, D, bubbles>(c);
}

}  // namespace

void localmatrix(mat<double>& stiff, mat<double>& mass, vec<double>& force, const vec<double>& sourcefunc,
                 const vec<double>& oldfreesurf, const mat<double>& velo, element_t& element, int ncoord,
                 nodes_t& nodes, bool transientsimulation, const mat<double>& flux, bool normalflux,
                 bool substantialsurface, int dim, bool bubbles, localwork_t& work) {
    const int n = ncoord;
    clearelementarrays(stiff, mass, force, bubbles ? 2 * n : n);
    const double hk = elementdiameter(element, nodes);

    const gaussintegrationpoints_t& integstuff =
        bubbles ? gausspoints(element, element.type->gausspoints2) : gausspoints(element);
    // Any system other than the Cartesian one is axially symmetric about
    // x = 0: every point is weighted by its radius.
    const bool cartesian = currentcoordinatesystem() == 1;

    const elementcall_t c{stiff, mass, force, sourcefunc, oldfreesurf, velo, element, nodes, transientsimulation,
                          flux, normalflux, substantialsurface, n, dim, hk, integstuff, cartesian, work};
    // Lines of a two-dimensional model, triangles and quadrilaterals of a
    // three-dimensional one.
    const int shape = n >= 1 && n <= 9 && dim >= 1 && dim <= 9 ? (bubbles ? 100 : 0) + 10 * dim + n : 0;
    switch (shape) {
        case 22: integratefixed<2, 2, false>(c); break;
        case 33: integratefixed<3, 3, false>(c); break;
        case 34: integratefixed<4, 3, false>(c); break;
        case 122: integratefixed<2, 2, true>(c); break;
        case 133: integratefixed<3, 3, true>(c); break;
        case 134: integratefixed<4, 3, true>(c); break;
        default:
            if (bubbles)
                integratebypoint<0, 0, true>(c);
            else
                integratebypoint<0, 0, false>(c);
    }
}

}  // namespace skarvel
