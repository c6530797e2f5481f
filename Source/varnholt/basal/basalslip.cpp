// Temperature-dependent basal slip coefficient (a friction coefficient of a
// linear sliding law, kg/(s m^2)):
//
//   beta = beta_t exp(-theta c),
//
// beta_t the temperate slip coefficient, theta <= 0 the homologous
// temperature of the ice above the bed (K below the pressure melting point),
// c the thermal coefficient (1/K); kept between beta_t and a maximum.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "defutils.h"
#include "lists.h"
#include "messages.h"
#include "parentlookup.h"
#include "records.h"

namespace varnholt {
namespace {

constexpr std::string_view slipcaller = "molbrek (basalSlip)";

// Positions the boundary condition does not cover keep a coefficient that
// no bed stress can move: effectively no sliding there.
constexpr double presetslipcoefficient = 1.0e30;

struct slipstate_t {
    quarn::vec<double> temperateslipcoefficient, relativetemperature;
    bool allocationsdone = false;
    int oldnmax = 0;
};

slipstate_t slipstate;

void allocateslip(int nmax) {
    if (slipstate.allocationsdone) {
        slipstate.temperateslipcoefficient.deallocate();
        slipstate.relativetemperature.deallocate();
    }
    try {
        slipstate.temperateslipcoefficient.allocate(nmax);
        slipstate.relativetemperature.allocate(nmax);
    } catch (const std::bad_alloc&) {
        quarn::fatal(slipcaller, "Allocations failed");
    }
    slipstate.allocationsdone = true;
    slipstate.oldnmax = nmax;
}

// The arrays grow with model_t maxelementnodes and never shrink; an element
// larger than that count also makes them grow rather than be written past.
void makeroomforslip(int n) {
    if (!slipstate.allocationsdone || slipstate.oldnmax < n) allocateslip(n);
}

// Homologous temperature at the node, from the parent's nodes; never above
// the melting point. The field and the node's value in it must exist: a
// missing value would silently count as temperate ice.
double homologoustemperature(quarn::model_t& model, const boundarylookup_t& lookup, int node) {
    const std::string name = std::string(lookup.tempname.trimmed()) + " Homologous";
    const quarn::variable_t* field = quarn::variableget(model.variables, name, true);
    if (field == nullptr) {
        quarn::writemessage({"Variable >", name, "< not found"});
        quarn::fatal(slipcaller, quarn::message);
    }
    const bool placed = node >= 1 && node <= field->perm.size() && field->perm(node) > 0;
    if (!placed) {
        quarn::writemessage({"Node no. ", quarn::fmti(node, 10), " has no value in variable >", name, "<"});
        quarn::fatal(slipcaller, quarn::message);
    }
    quarn::getscalarlocalsolution(slipstate.relativetemperature, name, lookup.parentelement);
    return std::min(slipstate.relativetemperature(lookup.parentelementnode), 0.0);
}

void warndefault(std::string_view keyword, std::string_view assumption) {
    quarn::writemessage({"Keyword >", keyword, "< not found"});
    quarn::warn(slipcaller, quarn::message);
    quarn::warn(slipcaller, assumption);
}

void readtemperateslipcoefficient(quarn::valuelist_t* bc, int nboundary) {
    bool found = false;
    quarn::realvalues_t values = quarn::getreal(bc, "Temperate Slip Coefficient", &found);
    if (found) {
        const int n = std::min(values.size(), slipstate.temperateslipcoefficient.size());
        for (int i = 1; i <= n; ++i) slipstate.temperateslipcoefficient(i) = values(i);
        return;
    }
    warndefault("Temperate Slip Coefficient", "Asuming Default 5.63D08 [kg /(s m^2)]");
    for (int i = 1; i <= nboundary; ++i) slipstate.temperateslipcoefficient(i) = 5.63e8;
}

double constantordefault(quarn::valuelist_t* bc, std::string_view keyword, double fallback,
                         std::string_view assumption) {
    bool found = false;
    const double value = quarn::getconstreal(bc, keyword, &found);
    if (found) return value;
    warndefault(keyword, assumption);
    return fallback;
}

double slipcoefficient(quarn::model_t& model, int node) {
    makeroomforslip(model.maxelementnodes);
    slipstate.temperateslipcoefficient.fill(presetslipcoefficient);

    boundarylookup_t lookup;
    lookupboundaryparent(model, node, lookupform::slip, slipcaller, lookup);
    if (std::max(lookup.nparent, lookup.nboundary) > slipstate.oldnmax) {
        makeroomforslip(std::max(lookup.nparent, lookup.nboundary));
        slipstate.temperateslipcoefficient.fill(presetslipcoefficient);
    }
    const double temphom = homologoustemperature(model, lookup, node);

    model.currentelement = lookup.boundaryelement;
    quarn::valuelist_t* bc = quarn::getbc();
    if (bc == nullptr) quarn::fatal(slipcaller, "No Boundary Condition associated");
    readtemperateslipcoefficient(bc, lookup.nboundary);
    const double thermalcoefficient =
        constantordefault(bc, "Thermal Coefficient", 1.0, "Asuming Default 1 [1/K]");
    const double slipcoefficientmax =
        constantordefault(bc, "Max Slip Coefficient", 1.0e16, "Asuming Default 1.0E+16 [kg /(s m^2)]");

    const double temperate = slipstate.temperateslipcoefficient(lookup.boundaryelementnode);
    double beta = temperate * std::exp(-(temphom * thermalcoefficient));
    if (beta < temperate) {
        quarn::writemessage({"Applied lower threshold of ", quarn::fmte(temperate, 10, 4)});
        quarn::info(slipcaller, quarn::message, 9);
        beta = temperate;
    } else if (beta > slipcoefficientmax) {
        quarn::writemessage({"Applied upper threshold of ", quarn::fmte(slipcoefficientmax, 10, 4)});
        quarn::info(slipcaller, quarn::message, 9);
        beta = slipcoefficientmax;
    }
    return beta;
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] double basalslip_(quarn::model_t& model, int& node, double&) {
    // The parent is current while its data are read; Quarn gets its boundary
    // element back on every path out of the call.
    quarn::element_t* entry = model.currentelement;
    try {
        const double beta = varnholt::slipcoefficient(model, node);
        model.currentelement = entry;
        return beta;
    } catch (...) {
        model.currentelement = entry;
        throw;
    }
}
