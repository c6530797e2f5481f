// The per-element parameter step of the temperature solver: every
// coefficient of the heat equation at the element's nodes, read from the
// element's sections and checked.
//
// Material:   "Heat Conductivity" (or NAME " Heat Conductivity", the keyword
//             Varnholt's heat flux solver reads), "Density", "Heat Capacity"
//             (both needed only with advection or in a transient run),
//             NAME " Upper Limit" (the pressure melting point, optional),
//             "Convection Velocity 1..3" for "constant" convection.
// Equation:   "Convection" = "constant", "computed" (by the flow variable
//             "Flow Solution Name", default "Flow Solution") or "none"
//             (default); the solver section's own "Convection", when given,
//             wins (a temperature without advection in a body whose
//             equation convects for other solvers).
// Body Force: "Heat Source" (W m^-3, optional).
//
// A conductivity, capacity or density that reads the temperature (a material
// law over it) is evaluated at the current iterate, which must then be a
// temperature in kelvin.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "defutils.h"
#include "lists.h"
#include "messages.h"
#include "temperaturesolver.h"

namespace quarn::solvers::thermal {

namespace {

// Surrounding blanks are dropped first, so " Computed " and "computed" compare equal. The cast to
// unsigned char is needed because std::tolower is undefined for negative char values.
std::string lowercase(std::string_view s) {
    std::string out(trim(s));
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether a keyword's value reads the temperature: a table or procedure over
// it, or an expression that names it (blanks written as underscores).
bool readsfield(const keyword_t& kw, const std::string& field) {
    // The answer decides whether the problem counts as nonlinear: a missed dependence would let
    // the driver stop after one solve with coefficients taken at the old temperature.
    switch (kw.kind) {
        case keywordkind::table:
        case keywordkind::procedure: return samename(kw.argument, field);
        case keywordkind::expression: {
            // The field name gets the same lower case as the expression, and its blanks become
            // underscores: "Ice Temp" is searched for as "ice_temp".
            std::string written = lowercase(field);
            std::replace(written.begin(), written.end(), ' ', '_');
            const std::string text = lowercase(kw.expression);
            // Only a whole identifier counts. For the field "temperature" and the text
            // "temperature_b + temperature", the first hit is followed by "_" and rejected; the
            // search resumes one character further on and accepts the second.
            for (std::size_t at = text.find(written); at != std::string::npos; at = text.find(written, at + 1)) {
                const auto namechar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
                const bool before = at > 0 && namechar(text[at - 1]);
                const std::size_t end = at + written.size();
                const bool after = end < text.size() && namechar(text[end]);
                if (!before && !after) return true;
            }
            return false;
        }
        default: return false;
    }
}

// Gives an empty string when there is no keyword or no recorded origin, so messages can append it
// unconditionally.
std::string placeof(const keyword_t* kw) {
    return kw != nullptr && !kw->origin.empty() ? " (" + kw->origin + ")" : std::string();
}

// The nodal temperatures a material law is about to be evaluated at: they
// must be temperatures in kelvin.
void checkkelvin(const element_t& element, int n, const elementwork_t& work, const keyword_t& kw,
                 const callsettings_t& call) {
    // Reads work.temperature, which gatherconductivity must have filled for this element. A node
    // without a temperature unknown holds 0 there and is therefore refused here too.
    for (int i = 1; i <= n; ++i) {
        const double t = work.temperature(i);
        // A NaN fails the first comparison and an infinite value the second, so both end in the
        // message along with zero and negative temperatures.
        if (t > 0.0 && std::isfinite(t)) continue;
        writemessage({"Keyword >", kw.name, "< is a law of the temperature, but ", call.name, " at node ",
                      std::to_string(element.nodeindexes(i)), " is ", fmtg(t),
                      " K: the laws need temperatures in kelvin (a field in degrees Celsius, or no initial "
                      "condition?)", placeof(&kw)});
        fatal(call.caller, message);
    }
}

// A material coefficient at the element's nodes, required positive.
void positivecoefficient(valuelist_t* material, const std::string& key, element_t& element, int n,
                         callsettings_t& call, const elementwork_t& work, vec<double>& out) {
    // The result is dereferenced without a test: callers must have established with
    // listcheckpresent that the keyword is there.
    const keyword_t* kw = listfind(material, key);
    if (readsfield(*kw, call.name)) {
        // The flag is only raised here, never lowered, so one element with such a law makes the
        // whole call iterate. The temperatures are checked before listgetreal evaluates the law at
        // them.
        call.nonlinear = true;
        checkkelvin(element, n, work, *kw, call);
    }
    bool found = false;
    realvalues_t values = listgetreal(material, key, n, element.nodeindexes, &found);
    for (int i = 1; i <= n; ++i) {
        const double v = values(i);
        // Zero is refused as well as negative, NaN and infinite values; the first bad node ends
        // the run.
        if (v > 0.0 && std::isfinite(v)) {
            out(i) = v;
            continue;
        }
        writemessage({"Keyword >", kw->name, "< must be positive, got ", fmtg(v), " at node ",
                      std::to_string(element.nodeindexes(i)), " of element ", std::to_string(element.elementindex),
                      placeof(kw)});
        fatal(call.caller, message);
    }
}

// The noreturn promise rests on fatal not coming back; callers go on to use the keyword as
// present.
[[noreturn]] void missing(const std::string& what, const element_t& element, const callsettings_t& call) {
    writemessage({"No >", what, "< in the material of element ", std::to_string(element.elementindex), " (body ",
                  std::to_string(element.bodyid), ")"});
    fatal(call.caller, message);
}

enum class convection { none, constant, computed };

// An absent keyword means no advection, but an unknown word is fatal, so that a misspelt
// "computed" cannot silently switch advection off.
convection convectionof(valuelist_t* equation, const callsettings_t& call) {
    bool found = false;
    const text_t flag = listgetstring(equation, "Convection", &found);
    if (!found) return convection::none;
    const std::string s = lowercase(flag.trimmed());
    if (s == "none") return convection::none;
    if (s == "constant") return convection::constant;
    if (s == "computed") return convection::computed;
    writemessage({"Keyword >Convection< is \"", flag.trimmed(), "\": \"constant\", \"computed\" or \"none\"",
                  placeof(listfind(equation, "Convection"))});
    fatal(call.caller, message);
}

// Fills all three rows of each column whatever the dimension; in 2D the third is zero. A node
// without a flow value is fatal here, whereas the frictional heating of the boundary skips such a
// node.
void nodalflow(const variable_t& flow, const element_t& element, int n, const callsettings_t& call, mat<double>& out) {
    for (int i = 1; i <= n; ++i) {
        double u[3] = {0.0, 0.0, 0.0};
        if (!flowvelocityatnode(flow, element.nodeindexes(i), call.dim, u)) {
            writemessage({"Node ", std::to_string(element.nodeindexes(i)), " of element ",
                          std::to_string(element.elementindex), " has no value in >", flow.name.trimmed(), "<"});
            fatal(call.caller, message);
        }
        for (int d = 1; d <= 3; ++d) out(d, i) = u[d - 1];
    }
}

}  // namespace

// The permutation is 1-based, and an entry of 0 or a node beyond its end means that the flow has
// no value there. In that case u is left untouched, so callers must test the result before using
// it.
bool flowvelocityatnode(const variable_t& flow, int k, int dim, double u[3]) {
    const int p = k >= 1 && k <= flow.perm.size() ? flow.perm(k) : 0;
    if (p <= 0) return false;
    // Components are stored node by node. With 3 components in 2D and p = 4, the velocity is
    // values 10 and 11; value 12, the pressure, is not read.
    for (int d = 1; d <= dim; ++d) u[d - 1] = flow.values((p - 1) * flow.dofs + d);
    for (int d = dim + 1; d <= 3; ++d) u[d - 1] = 0.0;
    return true;
}

variable_t& flowvariable(model_t&, solver_t& solver, valuelist_t* equation, const callsettings_t& call) {
    bool found = false;
    std::string name = listgetstring(equation, "Flow Solution Name", &found).str();
    // A name that is given but empty counts as absent and falls back to the default.
    if (!found || name.empty()) name = "Flow Solution";
    variable_t* flow = variableget(solver.mesh->variables, name);
    if (flow == nullptr) {
        writemessage({"No variable >", name, "< for the velocity of the ice (convection \"computed\", strain or "
                                             "frictional heating)"});
        fatal(call.caller, message);
    }
    // flowvelocityatnode takes the first dim components as the velocity without checking, so the
    // layout is verified here: 3 components in 2D, 4 in 3D.
    if (flow->dofs != call.dim + 1) {
        writemessage({"The flow variable >", name, "< has ", std::to_string(flow->dofs), " components; in ",
                      std::to_string(call.dim), "D it holds the velocity and the pressure, ",
                      std::to_string(call.dim + 1), " components"});
        fatal(call.caller, message);
    }
    return *flow;
}

// Fills the element's node coordinates, nodal temperatures and conductivity, in that order: the
// conductivity may be a law of the temperature, and its check reads the nodal values just
// gathered.
void gatherconductivity(solver_t& solver, element_t& element, callsettings_t& call, elementwork_t& work) {
    const int n = element.type->numberofnodes;
    getelementnodes(work.nodes, &element, &solver);
    valuelist_t* material = getmaterial(&element);
    if (material == nullptr) {
        writemessage({"No material for element ", std::to_string(element.elementindex), " (body ",
                      std::to_string(element.bodyid), "): the temperature needs its conductivity"});
        fatal(call.caller, message);
    }
    const variable_t& temperature = *call.temperature;
    for (int i = 1; i <= n; ++i) {
        const int k = element.nodeindexes(i);
        const int p = k <= temperature.perm.size() ? temperature.perm(k) : 0;
        work.temperature(i) = p > 0 ? temperature.values(p) : 0.0;
    }
    // The general keyword wins when both are present; the one prefixed with the variable's name is
    // the fallback. If neither exists, the message names the general one.
    std::string conductivity = "Heat Conductivity";
    if (!listcheckpresent(material, conductivity)) conductivity = call.name + " Heat Conductivity";
    if (!listcheckpresent(material, conductivity)) missing("Heat Conductivity", element, call);
    positivecoefficient(material, conductivity, element, n, call, work, work.conductivity);
}

// Works on arrays reused from element to element, so each optional quantity must be cleared or
// rewritten here, or its use tied to the same condition as its reading. It also raises the
// nonlinear and limited flags that decide whether the driver iterates.
void gathercoefficients(model_t& model, solver_t& solver, element_t& element, callsettings_t& call,
                        limitstate_t& limits, elementwork_t& work, bool& advection) {
    const int n = element.type->numberofnodes;
    // Must come first: the density and heat capacity below may be laws of the temperature and are
    // checked against the nodal values gathered here.
    gatherconductivity(solver, element, call, work);
    valuelist_t* material = getmaterial(&element);
    valuelist_t* equation = getequation(&element);
    valuelist_t* bodyforce = getbodyforce(&element);

    valuelist_t* params = getsolverparams(&solver);
    // Presence alone decides: a "none" in the solver section overrides a "computed" in the
    // equation.
    const convection kind = convectionof(listcheckpresent(params, "Convection") ? params : equation, call);
    advection = kind != convection::none;
    // Cleared for each element because a constant velocity may omit components; without this they
    // would keep the previous element's values.
    work.velocity.fill(0.0);
    if (kind == convection::constant) {
        for (int d = 1; d <= call.dim; ++d) {
            bool found = false;
            realvalues_t u = listgetreal(material, "Convection Velocity " + std::to_string(d), n, element.nodeindexes,
                                         &found);
            if (found)
                for (int i = 1; i <= n; ++i) work.velocity(d, i) = u(i);
        }
    } else if (kind == convection::computed) {
        nodalflow(flowvariable(model, solver, equation, call), element, n, call, work.velocity);
    }

    // In a steady run without advection these two arrays are not refreshed and may hold another
    // element's values, so they must not be read then.
    if (advection || call.transient) {
        if (!listcheckpresent(material, "Density")) missing("Density", element, call);
        if (!listcheckpresent(material, "Heat Capacity")) missing("Heat Capacity", element, call);
        positivecoefficient(material, "Density", element, n, call, work, work.density);
        positivecoefficient(material, "Heat Capacity", element, n, call, work, work.capacity);
    }

    // The boundary loads use the same array as scratch for the frictional heat, a further reason
    // to reset it. The source has no sign test: a negative value is a heat sink.
    work.source.fill(0.0);
    if (bodyforce != nullptr && listcheckpresent(bodyforce, "Heat Source")) {
        if (readsfield(*listfind(bodyforce, "Heat Source"), call.name)) call.nonlinear = true;
        bool found = false;
        realvalues_t q = listgetreal(bodyforce, "Heat Source", n, element.nodeindexes, &found);
        for (int i = 1; i <= n; ++i) work.source(i) = q(i);
    }

    // Kept in work.flow, apart from the advecting velocity, because strain heating can be on while
    // convection is "none" or "constant".
    if (call.strainheating) {
        nodalflow(flowvariable(model, solver, equation, call), element, n, call, work.flow);
        const variable_t* eta = variableget(solver.mesh->variables, call.viscosityname);
        if (eta == nullptr) {
            writemessage({"\"Strain Heating\" needs the viscosity of the flow, the variable >", call.viscosityname,
                          "< (the Stokes solver exports it)"});
            fatal(call.caller, message);
        }
        for (int i = 1; i <= n; ++i) {
            const int k = element.nodeindexes(i);
            const int p = k <= eta->perm.size() ? eta->perm(k) : 0;
            // The -1 marks a node without a viscosity, so that it fails the same test as a
            // negative value; the message then says "missing" instead of a number. A viscosity of
            // zero passes.
            const double v = p > 0 ? eta->values((p - 1) * eta->dofs + 1) : -1.0;
            if (!(v >= 0.0) || !std::isfinite(v)) {
                writemessage({"The viscosity >", call.viscosityname, "< at node ", std::to_string(k), " is ",
                              p > 0 ? fmtg(v) : std::string("missing"), ": no strain heating from it"});
                fatal(call.caller, message);
            }
            work.viscosity(i) = v;
        }
    }

    const std::string limitkey = call.name + " Upper Limit";
    if (listcheckpresent(material, limitkey)) {
        bool found = false;
        realvalues_t upper = listgetreal(material, limitkey, n, element.nodeindexes, &found);
        for (int i = 1; i <= n; ++i) {
            const int k = element.nodeindexes(i);
            if (!std::isfinite(upper(i))) {
                writemessage({"Keyword >", limitkey, "< is not finite at node ", std::to_string(k),
                              placeof(listfind(material, limitkey))});
                fatal(call.caller, message);
            }
            // Stored by mesh node number, not per element, so a node shared by several elements
            // keeps the limit written last. assemblesystem clears haslimit before its element
            // loop, so limits are gathered afresh in each iteration.
            limits.upper(k) = upper(i);
            limits.haslimit(k) = 1;
        }
        // One limited element is enough to make the driver iterate, even when no coefficient reads
        // the temperature.
        call.limited = true;
    }
}

// n is the largest node count of any element in the mesh; smaller elements use the leading n
// entries of the nodal arrays. The boundary assembly resizes the matrices and the force vector to
// its own element when their size differs.
void elementwork_t::allocate(int n) {
    nodes.allocate(n);
    basis.allocate(2 * n);
    dbasisdx.allocate(2 * n, 3);
    stiff.allocate(n, n);
    mass.allocate(n, n);
    force.allocate(n);
    for (vec<double>* v : {&temperature, &density, &conductivity, &capacity, &source, &viscosity, &heatflux})
        v->allocate(n, 0.0);
    velocity.allocate(3, n);
    flow.allocate(3, n);
}

}  // namespace quarn::solvers::thermal
