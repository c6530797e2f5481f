// Fluidity of ice from the two-regime Arrhenius rate factor A: 2 * E * A,
// with E the enhancement factor.

#include "arrheniuslaw.h"
#include "lists.h"
#include "materialframe.h"
#include "messages.h"
#include "records.h"

namespace varnholt {
namespace {

arrheniusstate_t saved;

double fluidity(quarn::model_t& model, int n, double temperature) {
    arrheniusstate_t& law = saved;
    const materialcall_t call =
        openlawcall(model, n, law, "Varnholt (getFluidity)", [&law](int m) { return makeroomforlaw(law, m); });

    fetchlawcoefficients(law, call, n);
    const double ratefactor = ratefactoratnode(law, call, temperature);
    return 2.0 * law.enhancementfactor(call.nodeinelement) * ratefactor;
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] double getfluidity_(quarn::model_t& model, int& n, double& temperature) {
    return varnholt::fluidity(model, n, temperature);
}
