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
    if (law.firsttime) {
        law.solvername = "Varnholt (getFluidity)";
        readgasconstant(model, law);
        if (!makeroomforlaw(law, model.maxelementnodes)) allocationfailure(law.solvername);
        law.hwrk.clear();
        law.firsttime = false;
        quarn::info(law.solvername, "Memory allocations done", 3);
    }

    const materialcall_t call = locatematerial(model, n, law.solvername, missingmaterialid::plain);
    if (call.elementnodes > law.nmax && !makeroomforlaw(law, call.elementnodes)) allocationfailure(law.solvername);

    fetchlawcoefficients(law, call, n);
    const double ratefactor = ratefactoratnode(law, call, temperature);
    return 2.0 * law.enhancementfactor(call.nodeinelement) * ratefactor;
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] double getfluidity_(quarn::model_t& model, int& n, double& temperature) {
    return varnholt::fluidity(model, n, temperature);
}
