#include "arrheniuslaw.h"

#include <cmath>
#include <cstring>

#include "defutils.h"
#include "messages.h"

namespace varnholt {

using quarn::fmte;
using quarn::fmti;

void readgasconstant(const quarn::model_t& model, arrheniusstate_t& law) {
    bool gotit = false;
    law.gasconst = quarn::listgetconstreal(model.constants, "Gas Constant", &gotit);
    if (!gotit) {
        law.gasconst = 8.314;
        quarn::writemessage({"No entry for Gas Constant (Constants) in input file found. Setting to ",
                             fmte(law.gasconst, 10, 4), " (J/mol)"});
        quarn::info(law.solvername, quarn::message, 4);
    }
}

bool makeroomforlaw(arrheniusstate_t& law, int n) {
    if (!makeroom(law.activationenergy, 2, n) || !makeroom(law.arrheniusfactor, 2, n) ||
        !makeroom(law.enhancementfactor, n) || !makeroom(law.limittemp, n) || !makeroom(law.pressuremeltingpoint, n))
        return false;
    law.nmax = n;
    return true;
}

namespace {

// An array keyword of one column per node: row r of node j goes to
// rows(r, j) for the first two rows; further rows are ignored. A keyword with
// a single row describes one regime for all temperatures, so that row is
// used for both.
void fetchtworegimes(arrheniusstate_t& law, const materialcall_t& call, int n, std::string_view name,
                     std::string_view missingtext, std::string_view sizetext, quarn::mat<double>& rows) {
    bool gotit = false;
    quarn::listgetrealarray(call.material, name, law.hwrk, call.elementnodes, call.element->nodeindexes, &gotit);
    if (!gotit) {
        composenodepart(missingtext, call.material_id, n);
        quarn::fatal(law.solvername, quarn::message);
    }
    if (law.hwrk.size(2) != 1 || law.hwrk.size(1) < 1) {
        composenodepart(sizetext, call.material_id, n);
        quarn::fatal(law.solvername, quarn::message);
    }
    const int given = law.hwrk.size(1) < 2 ? law.hwrk.size(1) : 2;
    for (int j = 1; j <= call.elementnodes; ++j) {
        for (int r = 1; r <= given; ++r) rows(r, j) = law.hwrk(r, 1, j);
        if (given == 1) rows(2, j) = rows(1, j);
    }
}

void fillnodes(quarn::vec<double>& work, int elementnodes, double value) {
    for (int j = 1; j <= elementnodes; ++j) work(j) = value;
}

// The temperature name without its trailing blanks, followed by
// " Upper Limit"; composed in the saved state, so no call allocates.
std::string_view upperlimitname(arrheniusstate_t& law, const quarn::text_t& tempname) {
    if (law.upperlimitlength < 0 || std::memcmp(law.upperlimittempname.c, tempname.c, quarn::textlength) != 0) {
        constexpr std::string_view suffix = " Upper Limit";
        static_assert(sizeof law.upperlimitname >= quarn::textlength + suffix.size());
        const std::string_view base = tempname.trimmed();
        std::memcpy(law.upperlimitname, base.data(), base.size());
        std::memcpy(law.upperlimitname + base.size(), suffix.data(), suffix.size());
        law.upperlimitlength = static_cast<int>(base.size() + suffix.size());
        law.upperlimittempname = tempname;
    }
    return std::string_view(law.upperlimitname, static_cast<std::size_t>(law.upperlimitlength));
}

// The Arrhenius exponent -Q / (R (theta + 273.16)) needs a positive gas
// constant and a positive absolute temperature. A temperature field in
// degrees Celsius, say, puts theta + 273.16 at or below zero, where the law
// would give inf, 0 or a rate factor of no meaning: the run ends naming the
// node, its temperature and the material instead.
void checkabsolutetemperature(const arrheniusstate_t& law, const materialcall_t& call, double temperature,
                              double absolute) {
    const int node = call.element->nodeindexes(call.nodeinelement);
    if (!(law.gasconst > 0.0)) {
        quarn::writemessage({"Gas Constant", fmte(law.gasconst, 13, 6),
                             " (J/mol K) is not positive: no rate factor at node ", fmti(node, 10),
                             " of material no. ", fmti(call.material_id, 3)});
        quarn::fatal(law.solvername, quarn::message);
    }
    if (absolute <= 0.0) {
        quarn::writemessage({"Temperature", fmte(temperature, 13, 6), " K at node ", fmti(node, 10),
                             " of material no. ", fmti(call.material_id, 3), " gives the absolute temperature",
                             fmte(absolute, 13, 6), " K, not positive: the flow law needs temperatures in kelvin"});
        quarn::fatal(law.solvername, quarn::message);
    }
}

}  // namespace

void fetchlawcoefficients(arrheniusstate_t& law, const materialcall_t& call, int n) {
    fetchtworegimes(law, call, n, "Activation Energies", "No Value for Activation Energy  found in Material ",
                    "Incorrect array size for Activation Energy in Material ", law.activationenergy);
    fetchtworegimes(law, call, n, "Arrhenius Factors", "No Value for Arrhenius Factors  found in Material ",
                    "Incorrect array size for Arrhenius Factors in Material ", law.arrheniusfactor);

    if (!fetchatnodes(call.material, "Enhancement Factor", call, law.enhancementfactor)) {
        fillnodes(law.enhancementfactor, call.elementnodes, 1.0);
        composenodepart("No Enhancement Factor found in Material ", call.material_id, n, ".setting E=1");
        quarn::info(law.solvername, quarn::message, 9);
    }
    if (!fetchatnodes(call.material, "Limit Temperature", call, law.limittemp)) {
        fillnodes(law.limittemp, call.elementnodes, -10.0);
        composenodepart("No keyword >Limit Temperature< found in Material ", call.material_id, n, ".setting to -10");
        quarn::info(law.solvername, quarn::message, 9);
    }
}

double ratefactoratnode(arrheniusstate_t& law, const materialcall_t& call, double temperature) {
    bool gotit = false;
    const quarn::text_t tempname = quarn::getstring(call.material, "Temperature Name", &gotit);
    if (!gotit) quarn::fatal(law.solvername, "No Temperature Name found");

    const std::string_view upperlimit = upperlimitname(law, tempname);

    const int j = call.nodeinelement;
    double temphom = 0.0;
    if (fetchatnodes(call.material, upperlimit, call, law.pressuremeltingpoint)) {
        temphom = temperature - law.pressuremeltingpoint(j);
        // Ice above its pressure melting point is taken as being at it.
        if (temphom > 0.0) temphom = 0.0;
    } else {
        quarn::writemessage({"No entry for ", upperlimit, " found in material no. ", fmti(call.material_id, 3),
                             ". Using 273.16 K."});
        quarn::warn(law.solvername, quarn::message);
    }

    checkabsolutetemperature(law, call, temperature, temphom + 273.16);
    // Written so that a value exactly at the limit, or one that is not a
    // number, takes the warm regime.
    const int i = law.limittemp(j) > temphom ? 1 : 2;
    return law.arrheniusfactor(i, j) * std::exp(-law.activationenergy(i, j) / (law.gasconst * (temphom + 273.16)));
}

}  // namespace varnholt
