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

void condensate(int n, mat<double>& stiff, vec<double>& force, vec<double>& force2) {
    if (n < 1) return;
    const int nn = 2 * n;
    if (stiff.size(1) < nn || stiff.size(2) < nn || force.size() < nn)
        fatal("condensate", "Element arrays too small for " + std::to_string(n) + " bubble unknowns");
    const bool second = &force2 != &force && force2.size() > 0;
    if (second && force2.size() < nn)
        fatal("condensate", "Second load vector too small for " + std::to_string(n) + " bubble unknowns");

    // Augmented block [K_bb | K_ba | f_b | f2_b], column-major, m x c.
    const int m = n;
    const int c = n + (second ? 2 : 1) + m;
    std::vector<double>& w = workspace(static_cast<std::size_t>(m) * static_cast<std::size_t>(c));
    auto at = [&w, m](int i, int j) -> double& {
        return w[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(m)];
    };
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) at(i, j) = stiff(n + 1 + i, n + 1 + j);
        for (int j = 0; j < n; ++j) at(i, m + j) = stiff(n + 1 + i, 1 + j);
        at(i, m + n) = force(n + 1 + i);
        if (second) at(i, m + n + 1) = force2(n + 1 + i);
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

    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            double s = 0.0;
            for (int k = 0; k < m; ++k) s += stiff(i, n + 1 + k) * at(k, m + j - 1);
            stiff(i, j) -= s;
        }
        double s = 0.0, s2 = 0.0;
        for (int k = 0; k < m; ++k) {
            s += stiff(i, n + 1 + k) * at(k, m + n);
            if (second) s2 += stiff(i, n + 1 + k) * at(k, m + n + 1);
        }
        force(i) -= s;
        if (second) force2(i) -= s2;
    }
}

}  // namespace quarn
