// Pressure melting point of ice, linear in the pressure through the
// Clausius-Clapeyron constant: T_pm = 273.16 - beta * max(p, 0), in kelvin.

#include "lists.h"
#include "materialframe.h"
#include "messages.h"
#include "records.h"
#include "text.h"

namespace varnholt {
namespace {

struct pressuremeltingpointstate_t {
    bool firsttime = true;
    quarn::text_t solvername;
    int nmax = 0;
    quarn::vec<double> clausiusclapeyron;
};

pressuremeltingpointstate_t saved;

bool makeroomfor(pressuremeltingpointstate_t& s, int n) {
    if (!makeroom(s.clausiusclapeyron, n)) return false;
    s.nmax = n;
    return true;
}

double pressuremeltingpoint(quarn::model_t& model, int n, double pressure) {
    pressuremeltingpointstate_t& s = saved;
    auto room = [&s](int m) { return makeroomfor(s, m); };
    const materialcall_t call =
        openmaterialcall(model, n, s, "Varnholt (getPressureMeltingPoint)", missingmaterialid::formatted, room);

    if (!fetchatnodes(call.material, "Clausius Clapeyron", call, s.clausiusclapeyron))
        quarn::fatal(s.solvername, "No value for Clausius Clapeyron parameter found");

    // Tension does not lower the melting point below its value at zero pressure.
    const double p = pressure < 0.0 ? 0.0 : pressure;
    return 273.16 - s.clausiusclapeyron(call.nodeinelement) * p;
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] double getpressuremeltingpoint_(quarn::model_t& model, int& n,
                                                                          double& pressure) {
    return varnholt::pressuremeltingpoint(model, n, pressure);
}
