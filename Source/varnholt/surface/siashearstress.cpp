// Shallow-ice shear stress at one node: tau = -rho g d ds/dx_i for one
// component ds/dx_i of the surface gradient, d the depth below the surface
// ("Depth"). stressSIA gives tau, invStressSIA its opposite (the stress the
// ice below exerts on the ice above).
#include <string_view>

#include "lists.h"
#include "messages.h"
#include "records.h"
#include "surface/iceweight.h"
#include "surface/nodeposition.h"

namespace varnholt {
namespace {

// d * rho g at the node. A model without a "Depth" field, or a node without
// a depth value, ends the run.
double columnweight(quarn::model_t& model, int node, std::string_view caller) {
    quarn::variable_t* depthsolution = quarn::variableget(model.variables, "Depth", true);
    if (depthsolution == nullptr) quarn::fatal(caller, "Could not find Depth field variable ");
    const int k = requiredposition(*depthsolution, node, caller);
    return depthsolution->values(k) * iceweightperdepth;
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] double stresssia_(quarn::model_t& model, int& node, double& surfacegrad) {
    const double weight = varnholt::columnweight(model, node, "Varnholt (stressSIA)");
    const double shearstress = -(weight * surfacegrad);
    return shearstress;
}

extern "C" [[gnu::visibility("default")]] double invstresssia_(quarn::model_t& model, int& node,
                                                                double& surfacegrad) {
    const double weight = varnholt::columnweight(model, node, "Varnholt (invStressSIA)");
    const double shearstress = weight * surfacegrad;
    return shearstress;
}
