// The two-regime Arrhenius rate factor of ice shared by the viscosity factor
// and the fluidity:
//   theta = min(T - T_pm, 0)                    (kelvin relative to melting)
//   row   = 1 if theta < limit temperature, else 2
//   A     = A_row * exp(-Q_row / (R * (theta + 273.16)))
// with T_pm the material keyword named after the temperature variable
// followed by " Upper Limit". Each function that uses it keeps its own state.
#pragma once

#include <string_view>

#include "arrays.h"
#include "lists.h"
#include "materialframe.h"
#include "messages.h"
#include "records.h"
#include "text.h"

namespace varnholt {

struct arrheniusstate_t {
    bool firsttime = true;
    quarn::text_t solvername;
    double gasconst = 0.0;  // J/(mol K)
    int nmax = 0;           // room of the per-node arrays
    // Row 1: ice colder than the limit temperature; row 2: at or above it.
    // Activation energies in J/mol; Arrhenius factors in the unit of the rate
    // factor (s^-1 Pa^-3 for Glen's exponent 3).
    quarn::mat<double> activationenergy, arrheniusfactor;
    quarn::vec<double> enhancementfactor, limittemp, pressuremeltingpoint;
    quarn::realarray_t hwrk;  // host-owned view of an array keyword
    // The upper-limit keyword's name, composed from the last "Temperature
    // Name" seen; recomposed only when that name changes, since finding the
    // end of a blank-padded text costs more than the rest of the lookup.
    quarn::text_t upperlimittempname;
    char upperlimitname[quarn::textlength + 16] = {};
    int upperlimitlength = -1;
};

// First call: "Gas Constant" of the Constants section, 8.314 J/(mol K) when
// absent (reported at level 4).
void readgasconstant(const quarn::model_t& model, arrheniusstate_t& law);

// Room for n nodes in the law's per-node arrays; false when it cannot be had.
bool makeroomforlaw(arrheniusstate_t& law, int n);

// The opening of a function of the law. The first call takes the function's
// name for its messages, reads the gas constant, makes room for the model's
// largest element and reports "Memory allocations done" at level 3; every
// call then locates the node's material (locatewithroom, the plain message
// for a body without one). makeroomfor(m) makes room for m nodes in all the
// function's per-node arrays, the law's among them (makeroomforlaw).
template <class MakeRoom>
materialcall_t openlawcall(const quarn::model_t& model, int n, arrheniusstate_t& law, std::string_view name,
                           MakeRoom&& makeroomfor) {
    if (law.firsttime) {
        law.solvername = name;
        readgasconstant(model, law);
        if (!makeroomfor(model.maxelementnodes)) allocationfailure(law.solvername);
        law.hwrk.clear();
        law.firsttime = false;
        quarn::info(law.solvername, "Memory allocations done", 3);
    }
    return locatewithroom(model, n, law.solvername, missingmaterialid::plain, law.nmax, makeroomfor);
}

// Activation energies, Arrhenius factors, enhancement factor (default 1) and
// limit temperature (default -10 K) at the element's nodes.
void fetchlawcoefficients(arrheniusstate_t& law, const materialcall_t& call, int n);

// The rate factor A at the call's node for its temperature, after
// fetchlawcoefficients: reads "Temperature Name" and the upper limit.
double ratefactoratnode(arrheniusstate_t& law, const materialcall_t& call, double temperature);

}  // namespace varnholt
