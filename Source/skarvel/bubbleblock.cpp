// Residual-free bubbles eliminate the element's bubble unknowns by static
// condensation, which needs the bubble block K_bb of the element system to
// be regular. In a steady run with a constant velocity K_bb is the bubble
// part of int phi_p v . grad phi_q alone, a skew-symmetric block: singular
// on every triangle and on some quadrilaterals. Such an element leaves the
// bubbles undetermined; the run ends with the remedy in the message instead
// of a failure deep in the condensation.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "messages.h"
#include "skarvelstate.h"

namespace skarvel {

using namespace quarn;

namespace {

// Pivots below this fraction of the block's row-sum norm count as zero (the
// threshold of the condensation itself).
constexpr double singularpivot = 1e-12;

// Gaussian elimination with partial pivoting on a copy of the block, on the
// stack for the usual elements (no allocation per element).
bool regular(int n, const mat<double>& stiff) {
    constexpr int stacknodes = 9;
    double own[stacknodes * stacknodes];
    std::vector<double> heap;
    if (n > stacknodes) heap.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    double* const a = n > stacknodes ? heap.data() : own;
    auto at = [a, n](int i, int j) -> double& { return a[static_cast<std::size_t>(i + j * n)]; };
    double norm = 0.0;
    for (int i = 0; i < n; ++i) {
        double row = 0.0;
        for (int j = 0; j < n; ++j) {
            at(i, j) = stiff(n + i + 1, n + j + 1);
            row += std::fabs(at(i, j));
        }
        norm = std::max(norm, row);
    }
    const double tolerance = singularpivot * norm;
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(at(i, k)) > std::fabs(at(p, k))) p = i;
        if (!(std::fabs(at(p, k)) > tolerance)) return false;
        for (int j = k; j < n; ++j) std::swap(at(k, j), at(p, j));
        for (int i = k + 1; i < n; ++i) {
            const double l = at(i, k) / at(k, k);
            for (int j = k + 1; j < n; ++j) at(i, j) -= l * at(k, j);
        }
    }
    return true;
}

}  // namespace

void checkbubbleblock(int n, const mat<double>& stiff, const element_t& element, const callvalues_t& call) {
    if (regular(n, stiff)) return;
    writemessage({"Singular bubble block on element ", std::to_string(element.elementindex),
                  ": residual-free bubbles do not determine the surface on this element (a steady run with a "
                  "constant velocity, on triangles or on some quadrilaterals). Use \"Stabilization Method\" = "
                  "\"stabilized\" for steady runs on such meshes"});
    fatal(call.solvername, message);
}

}  // namespace skarvel
