// The surface after a solve must still be a surface: finite and within any
// elevation an ice sheet can have. A value outside that range means the
// discrete problem has blown up (typically a node-to-node oscillation grown
// from an inflow boundary that carries no surface value, or a time step far
// too large for the mesh); the run ends instead of writing it as a result.
#include <cmath>
#include <string>
#include <vector>

#include "messages.h"
#include "skarvelstate.h"

namespace skarvel {

using namespace quarn;

namespace {

// Metres: far above the highest ice surface and below the deepest bed.
constexpr double largestelevation = 1.0e6;

// Whether every stored value is within the range (a NaN is not): then so
// is every value a node refers to. One pass without a branch per value.
bool allwithinrange(const std::vector<double>& values) {
    bool within = true;
    for (double h : values) within &= std::abs(h) <= largestelevation;
    return within;
}

}  // namespace

void checksurfacerange(model_t& model, const callvalues_t& call) {
    const variable_t& surface = *call.surface;
    if (allwithinrange(surface.values.d)) return;
    const int nodes = std::min(model.mesh->numberofnodes, surface.perm.size());
    for (int k = 1; k <= nodes; ++k) {
        const int p = surface.perm(k);
        if (p <= 0) continue;
        const double h = surface.values(p);
        if (std::isfinite(h) && std::abs(h) <= largestelevation) continue;
        writemessage({"Surface value ", fmte(h, 13, 6), " at node ", std::to_string(k),
                      " is outside every physically possible elevation (|h| > 1.0E+06 m or not a number): "
                      "the solution has blown up and is not written. Give the surface a Dirichlet value where "
                      "ice flows in, or take a smaller time step"});
        fatal(call.solvername, message);
    }
}

}  // namespace skarvel
