// Static condensation of element bubbles.
//
// The element system over the n nodal unknowns a and the n bubble unknowns b,
//   [K_aa K_ab] [x_a]   [f_a]
//   [K_ba K_bb] [x_b] = [f_b],
// is reduced to (K_aa - K_ab K_bb^-1 K_ba) x_a = f_a - K_ab K_bb^-1 f_b, which
// has the same x_a. The bubble block is factorised by Gaussian elimination
// with partial pivoting.
//
// A second load vector (force2) is condensed with the same factors. It is
// skipped when it has no entries or when it is the very vector passed as
// force (condensing it twice would subtract the bubble part twice).
//
// A bubble block whose pivot falls to rounding level relative to the block's
// norm leaves the bubble unknowns undetermined (a steady pure-advection
// system on triangles has a skew-symmetric, singular bubble block); the run
// then ends through fatal rather than carrying NaNs into the global system.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "messages.h"
#include "solverutils.h"

namespace quarn {

namespace {

// Pivots below this fraction of the block's row-sum norm count as zero.
constexpr double singularpivot = 1e-12;

// Work storage kept across calls; it grows to the largest element seen.
std::vector<double>& workspace(std::size_t size) {
    static std::vector<double> w;
    if (w.size() < size) w.resize(size);
    return w;
}

}  // namespace

namespace {

// The elimination for N bubbles (N = 0: n given at run time), the sizes
// fixed at compile time for the usual elements so that the loops unroll and
// the augmented block lives on the stack.
template <int N>
void eliminate(int nrun, mat<double>& stiff, vec<double>& force, vec<double>& force2, bool second) {
    const int n = N > 0 ? N : nrun;
    // Augmented block [K_bb | K_ba | f_b | f2_b], column-major, m x c.
    const int m = n;
    const int c = n + (second ? 2 : 1) + m;
    constexpr int fixedsize = N > 0 ? N * (2 * N + 2) : 1;
    double own[fixedsize];
    double* w = own;
    if (N == 0) w = workspace(static_cast<std::size_t>(m) * static_cast<std::size_t>(c)).data();
    auto at = [w, ldw = static_cast<std::size_t>(m)](int i, int j) -> double& {
        return w[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * ldw];
    };
    // Element arrays, 0-based: K(i, j) = stiff(i + 1, j + 1).
    double* const kd = stiff.data();
    const std::size_t ld = static_cast<std::size_t>(stiff.n1);
    auto K = [kd, ld](int i, int j) -> double& {
        return kd[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * ld];
    };
    double* const f = force.data();
    double* const f2 = second ? force2.data() : nullptr;
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) at(i, j) = K(n + i, n + j);
        for (int j = 0; j < n; ++j) at(i, m + j) = K(n + i, j);
        at(i, m + n) = f[n + i];
        if (second) at(i, m + n + 1) = f2[n + i];
    }

    double norm = 0.0;
    for (int i = 0; i < m; ++i) {
        double row = 0.0;
        for (int j = 0; j < m; ++j) row += std::fabs(at(i, j));
        norm = std::max(norm, row);
    }
    const double tolerance = singularpivot * norm;

    for (int k = 0; k < m; ++k) {
        int p = k;
        for (int i = k + 1; i < m; ++i)
            if (std::fabs(at(i, k)) > std::fabs(at(p, k))) p = i;
        if (!(std::fabs(at(p, k)) > tolerance))
            fatal("condensate",
                  "Singular bubble block: the eliminated bubble unknowns are not determined by the element system");
        if (p != k)
            for (int j = k; j < c; ++j) std::swap(at(k, j), at(p, j));
        const double pivot = at(k, k);
        for (int i = k + 1; i < m; ++i) {
            const double l = at(i, k) / pivot;
            if (l == 0.0) continue;
            for (int j = k + 1; j < c; ++j) at(i, j) -= l * at(k, j);
        }
    }
    // Back substitution: the right-hand columns become K_bb^-1 [K_ba f_b f2_b].
    for (int j = m; j < c; ++j)
        for (int k = m - 1; k >= 0; --k) {
            double s = at(k, j);
            for (int l = k + 1; l < m; ++l) s -= at(k, l) * at(l, j);
            at(k, j) = s / at(k, k);
        }

    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int k = 0; k < m; ++k) s += K(i, n + k) * at(k, m + j);
            K(i, j) -= s;
        }
        double s = 0.0, s2 = 0.0;
        for (int k = 0; k < m; ++k) {
            s += K(i, n + k) * at(k, m + n);
            if (second) s2 += K(i, n + k) * at(k, m + n + 1);
        }
        f[i] -= s;
        if (second) f2[i] -= s2;
    }
}

}  // namespace

void condensate(int n, mat<double>& stiff, vec<double>& force, vec<double>& force2) {
    if (n < 1) return;
    const int nn = 2 * n;
    if (stiff.size(1) < nn || stiff.size(2) < nn || force.size() < nn)
        fatal("condensate", "Element arrays too small for " + std::to_string(n) + " bubble unknowns");
    const bool second = &force2 != &force && force2.size() > 0;
    if (second && force2.size() < nn)
        fatal("condensate", "Second load vector too small for " + std::to_string(n) + " bubble unknowns");
    switch (n) {
        case 2: eliminate<2>(n, stiff, force, force2, second); break;
        case 3: eliminate<3>(n, stiff, force, force2, second); break;
        case 4: eliminate<4>(n, stiff, force, force2, second); break;
        default: eliminate<0>(n, stiff, force, force2, second);
    }
}

}  // namespace quarn
