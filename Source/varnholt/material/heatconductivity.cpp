// Heat conductivity of ice, exponential in the absolute temperature:
// k = a * exp(b * T), T in kelvin (for example a = 9.828 W/(m K),
// b = -5.7e-3 1/K).

#include <cmath>

#include "lists.h"
#include "materialframe.h"
#include "messages.h"
#include "records.h"
#include "text.h"

namespace varnholt {
namespace {

struct heatconductivitystate_t {
    bool firsttime = true;
    quarn::text_t solvername;
    int nmax = 0;
    quarn::vec<double> conductivityexponentfactor, conductivityfactor;
};

heatconductivitystate_t saved;

bool makeroomfor(heatconductivitystate_t& s, int n) {
    if (!makeroom(s.conductivityexponentfactor, n) || !makeroom(s.conductivityfactor, n)) return false;
    s.nmax = n;
    return true;
}

double heatconductivity(quarn::model_t& model, int n, double temperature) {
    heatconductivitystate_t& s = saved;
    auto room = [&s](int m) { return makeroomfor(s, m); };
    const materialcall_t call =
        openmaterialcall(model, n, s, "Varnholt (getHeatConductivity))", missingmaterialid::formatted, room);

    // Both coefficients are required: the message's tail names no default
    // that is actually applied.
    if (!fetchatnodes(call.material, "Conductivity Exponent Factor", call, s.conductivityexponentfactor)) {
        composenodepart("No Conductivity Exponent Factor found in Material ", call.material_id, n, ".setting E=1");
        quarn::fatal(s.solvername, quarn::message);
    }
    if (!fetchatnodes(call.material, "Conductivity Factor", call, s.conductivityfactor)) {
        composenodepart("No Conductivity Factor found in Material ", call.material_id, n, ".setting E=1");
        quarn::fatal(s.solvername, quarn::message);
    }

    const int j = call.nodeinelement;
    return s.conductivityfactor(j) * std::exp(s.conductivityexponentfactor(j) * temperature);
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] double getheatconductivity_(quarn::model_t& model, int& n,
                                                                      double& temperature) {
    return varnholt::heatconductivity(model, n, temperature);
}
