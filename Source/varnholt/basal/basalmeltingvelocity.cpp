// Basal melting velocity: the heat flux reaching the bed (the flux Quarn
// passes plus the external, geothermal one of the boundary condition)
// divided by density times latent heat of the ice above, where the
// temperature residual shows the bed at its melting point.
//
//   v = (q_ext + q) / (rho L)   [m/s for W/m^2, kg/m^3, J/kg]
//
// bounded below by "Basal Melting Offset" (0 when not given).
#include <algorithm>
#include <new>
#include <string>

#include "defutils.h"
#include "lists.h"
#include "messages.h"
#include "parentlookup.h"
#include "records.h"

namespace varnholt {
namespace {

struct meltingstate_t {
    bool firsttime = true;
    quarn::vec<double> latentheat, density, externalhf;
};

meltingstate_t meltingstate;
quarn::text_t meltingsolvername;

void allocatemeltingarrays(int n, std::string_view caller) {
    try {
        meltingstate.latentheat.allocate(n);
        meltingstate.density.allocate(n);
        meltingstate.externalhf.allocate(n);
    } catch (const std::bad_alloc&) {
        quarn::fatal(caller, "Allocations failed");
    }
}

void preparemeltingarrays(quarn::model_t& model, std::string_view caller) {
    const bool meshchanged = model.mesh != nullptr && model.mesh->changed;
    if (!meltingstate.firsttime && !meshchanged) return;
    if (!meltingstate.firsttime) {
        meltingstate.latentheat.deallocate();
        meltingstate.density.deallocate();
        meltingstate.externalhf.deallocate();
    }
    allocatemeltingarrays(model.maxelementnodes, caller);
    quarn::info(caller, "Allocations done", 1);
    meltingstate.firsttime = false;
}

// An element with more nodes than model_t maxelementnodes said would not fit
// the work arrays; they grow instead of being written past their end.
void makeroomformelting(int n, std::string_view caller) {
    if (n > meltingstate.latentheat.size() || n > meltingstate.externalhf.size())
        allocatemeltingarrays(std::max({n, meltingstate.latentheat.size(), meltingstate.externalhf.size()}), caller);
}

quarn::variable_t* requirefield(quarn::model_t& model, const std::string& name, std::string_view caller) {
    quarn::variable_t* field = quarn::variableget(model.variables, name, true);
    if (field == nullptr) {
        quarn::writemessage({"Variable >", name, "< not found"});
        quarn::fatal(caller, quarn::message);
    }
    return field;
}

// Density or latent heat at the parent's nodes, read while the parent is current.
void readparentvalues(const boundarylookup_t& lookup, std::string_view name, quarn::vec<double>& work,
                      std::string_view caller) {
    bool found = false;
    quarn::realvalues_t values = quarn::listgetreal(lookup.parentmaterial, name, lookup.nparent,
                                                    lookup.parentelement->nodeindexes, &found);
    if (!found) {
        quarn::writemessage({"No value for >", name, "< found"});
        quarn::fatal(caller, quarn::message);
    }
    for (int i = 1; i <= std::min(lookup.nparent, values.size()); ++i) work(i) = values(i);
}

void readexternalheatflux(quarn::valuelist_t* bc, const std::string& keyword, int nboundary,
                          std::string_view caller) {
    bool found = false;
    quarn::realvalues_t values = quarn::getreal(bc, keyword, &found);
    if (found) {
        const int n = std::min(values.size(), meltingstate.externalhf.size());
        for (int i = 1; i <= n; ++i) meltingstate.externalhf(i) = values(i);
        return;
    }
    quarn::writemessage({"Keyword >", keyword, "< not found"});
    quarn::warn(caller, quarn::message);
    for (int i = 1; i <= nboundary; ++i) meltingstate.externalhf(i) = 0.0;
}

double basalmeltingoffset(quarn::valuelist_t* bc, std::string_view caller) {
    bool found = false;
    const double offset = quarn::getconstreal(bc, "Basal Melting Offset", &found);
    if (!found) return 0.0;
    quarn::writemessage({"Setting Basal melting offset to", quarn::fmtf(offset, 8, 2)});
    quarn::info(caller, quarn::message, 10);
    return offset;
}

// The residual of the temperature field at the node. A node without a
// position in the field has no residual to decide on; the run ends rather
// than reading another node's value.
double residualatnode(const quarn::variable_t& residual, int node, std::string_view caller) {
    int position = 0;
    if (node >= 1 && node <= residual.perm.size()) position = residual.perm(node);
    const int index = (position - 1) * residual.dofs + 1;
    if (position < 1 || index > residual.values.size()) {
        quarn::writemessage({"Node no. ", quarn::fmti(node, 10), " has no value in variable >",
                             residual.name.trimmed(), "<"});
        quarn::fatal(caller, quarn::message);
    }
    return residual.values(index);
}

double meltingvelocity(quarn::model_t& model, int node, double heatflux) {
    const std::string_view caller = meltingsolvername.field();
    preparemeltingarrays(model, caller);

    boundarylookup_t lookup;
    if (!lookupboundaryparent(model, node, lookupform::melting, caller, lookup)) return 0.0;
    makeroomformelting(std::max(lookup.nparent, lookup.nboundary), caller);

    const std::string tempname(lookup.tempname.trimmed());
    requirefield(model, tempname, caller);
    const quarn::variable_t& residual = *requirefield(model, tempname + " Residual", caller);

    model.currentelement = lookup.parentelement;
    readparentvalues(lookup, "Latent Heat", meltingstate.latentheat, caller);
    readparentvalues(lookup, "Density", meltingstate.density, caller);
    model.currentelement = lookup.boundaryelement;

    quarn::valuelist_t* bc = quarn::getbc();
    if (bc == nullptr) quarn::fatal(caller, "No Boundary Condition associated");
    readexternalheatflux(bc, tempname + " Heat Flux", lookup.nboundary, caller);
    const double offset = basalmeltingoffset(bc, caller);

    if (!(residualatnode(residual, node, caller) < 0.0)) return 0.0;
    const double rho = meltingstate.density(lookup.parentelementnode);
    const double latent = meltingstate.latentheat(lookup.parentelementnode);
    // Without a heat of fusion per volume the melt rate is not defined: a
    // division would hand infinity or NaN to the velocity field.
    if (rho * latent == 0.0) {
        quarn::writemessage({"Density times Latent Heat is zero for parent material no. ",
                             quarn::fmti(lookup.material_id, 10), " (body no. ", quarn::fmti(lookup.body_id, 10),
                             ")"});
        quarn::fatal(caller, quarn::message);
    }
    const double velocity = (meltingstate.externalhf(lookup.boundaryelementnode) + heatflux) / (rho * latent);
    return offset > velocity ? offset : velocity;
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] double getbasalmeltingvelocity_(quarn::model_t& model, int& node,
                                                                        double& heatflux) {
    varnholt::meltingsolvername = "Varnholt (getBasalMeltingVelocity))";
    // Whatever path the call takes, Quarn gets its boundary element back as
    // the current element.
    quarn::element_t* entry = model.currentelement;
    try {
        const double result = varnholt::meltingvelocity(model, node, heatflux);
        model.currentelement = entry;
        return result;
    } catch (...) {
        model.currentelement = entry;
        throw;
    }
}
