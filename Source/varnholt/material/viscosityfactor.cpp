// Temperature-dependent viscosity factor of ice from the two-regime Arrhenius
// rate factor A: 2 * (2 * E * A)^(-k), with E the enhancement factor and k
// the viscosity exponent (1/n of Glen's law).

#include <cmath>

#include "arrheniuslaw.h"
#include "lists.h"
#include "materialframe.h"
#include "messages.h"
#include "records.h"

namespace varnholt {
namespace {

struct viscosityfactorstate_t {
    arrheniusstate_t law;
    quarn::vec<double> viscosityexponent;
};

viscosityfactorstate_t saved;

// The law's arrays come last because makeroomforlaw records n in law.nmax, which also stands for
// the room in viscosityexponent. With the order reversed, nmax could promise room the exponent
// array lacks.
bool makeroomfor(viscosityfactorstate_t& s, int n) {
    return makeroom(s.viscosityexponent, n) && makeroomforlaw(s.law, n);
}

double viscosityfactor(quarn::model_t& model, int n, double temperature) {
    viscosityfactorstate_t& s = saved;
    arrheniusstate_t& law = s.law;
    const materialcall_t call =
        openlawcall(model, n, law, "Varnholt (getViscosityFactor)", [&s](int m) { return makeroomfor(s, m); });

    fetchlawcoefficients(law, call, n);
    if (!fetchatnodes(call.material, "Viscosity Exponent", call, s.viscosityexponent)) {
        // The array outlives the call, so the default overwrites exponents left from another
        // material.
        for (int j = 1; j <= call.elementnodes; ++j) s.viscosityexponent(j) = 1.0 / 3.0;
        composenodepart("No Viscosity Exponent found in Material ", call.material_id, n, ".setting k=1/3");
        quarn::info(law.solvername, quarn::message, 9);
    }
    // Uses the limit temperatures and coefficients fetched above, so it must follow them.
    const double ratefactor = ratefactoratnode(law, call, temperature);

    const int j = call.nodeinelement;
    // With E = 1, A = 4 and k = 1/3 the base is 8, its power 0.5 and the result 1. A base of zero
    // would give infinity.
    return 2.0 * std::pow(2.0 * law.enhancementfactor(j) * ratefactor, -s.viscosityexponent(j));
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] double getviscosityfactor_(quarn::model_t& model, int& n,
                                                                     double& temperature) {
    return varnholt::viscosityfactor(model, n, temperature);
}
