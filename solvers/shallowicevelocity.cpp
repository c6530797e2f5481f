// Surface velocity of a glacier in the shallow-ice approximation, on a
// flowline (line elements along x) or a plan-view surface mesh (faces in the
// x-y plane of a three-dimensional model).
//
// With the surface s, the bed b, the thickness H = max(s - b, 0), Glen's
// flow law of exponent n and rate factor A, density rho and gravity g, the
// shallow-ice approximation (no sliding) gives the horizontal velocity at the
// surface
//
//   u_s = -2A/(n+1) (rho g)^n H^(n+1) |grad s|^(n-1) grad s,
//
// the ice flux (the depth integral of the velocity, (n+1)/(n+2) of the
// surface velocity times the thickness)
//
//   q = (n+1)/(n+2) u_s H,
//
// and, from the kinematic condition at the surface together with the
// depth-integrated mass balance dH/dt = a - div q over a fixed bed, the
// vertical surface velocity
//
//   w_s = u_s . grad s - div q.
//
// So the free-surface equation ds/dt + u_s . grad s = w_s + a, whose
// convection velocity this solver provides, reduces to ds/dt = a - div q:
// the surface moves as the glacier flows. grad s is the nodal gradient of
// the nodal surface (lumped L2 projection over the solver's elements), div q
// the weak divergence of the nodal flux with no flux across the ends or
// edges of the mesh: ice neither enters nor leaves the domain, as at a
// headwall or an ice divide (so a glacier must end inside it).
//
// The velocity is computed from the surface at the start of the step, so a
// free surface moved with it is explicit in the ice flux: the time step must
// resolve the surface diffusion D = q/|grad s|, about dt < dx^2 / (2 D).
//
// Units are the model's: with A in Pa^-n per unit time, rho in kg/m^3 and g
// in m/s^2 the velocities come in metres per that unit of time (the rate
// factor carries the time unit; the stress is in pascal).
//
// Keywords. Solver: "Surface Variable" (default "FreeSurf"), "Glen Exponent"
// (default 3). Material of each element: "Rate Factor" (A; a procedure such
// as a fluidity law may give it), "Density", "Bedrock Elevation" (default:
// the material's lower limit of the surface, "Min " followed by the surface
// variable's name, the bed). Constants: "Gravity" (default 9.81).
// Variable: the flow variable with dim + 1 components: the horizontal
// velocity components, the vertical velocity, and a pressure slot (0).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "builtins.h"
#include "coordinatesystems.h"
#include "defutils.h"
#include "fieldnames.h"
#include "horizontalgradient.h"
#include "lists.h"
#include "messages.h"

namespace quarn::solvers {

namespace {

constexpr std::string_view caller = "quarn (ShallowIceVelocity)";

struct icecolumn_t {
    vec<double> s, b, a, rho;
    vec<char> present;
};

// For each node, the last of the solver's active elements that holds it
// (0 for none): the element whose sections give the node its values.
std::vector<int> lastelements(solver_t& solver, int m) {
    std::vector<int> last(static_cast<std::size_t>(m) + 1, 0);
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        const element_t* e = getactiveelement(t, &solver);
        for (int i = 1; i <= e->type->numberofnodes; ++i) last[static_cast<std::size_t>(e->nodeindexes(i))] = t;
    }
    return last;
}

// One material keyword as the solver reads it: a plain value once, anything
// else (an expression, a table, a procedure) at the nodes.
struct materialinput_t {
    const std::string* name = nullptr;
    bool constant = false;
    double value = 0.0;
};

// The keywords of one material, looked up on the first element that has it.
struct materialinputs_t {
    valuelist_t* list = nullptr;
    materialinput_t ratefactor, density, bed;
};

const materialinputs_t& inputsof(valuelist_t* material, const std::string (&names)[4],
                                 std::vector<materialinputs_t>& known) {
    for (const materialinputs_t& m : known)
        if (m.list == material) return m;
    auto input = [material](const std::string& name, materialinput_t& in) {
        in.name = &name;
        in.constant = listconstantvalue(material, name, in.value);
        return listcheckpresent(material, name);
    };
    materialinputs_t m;
    m.list = material;
    if (!input(names[0], m.ratefactor)) fatal(caller, "No >Rate Factor< found in the material");
    if (!input(names[1], m.density)) fatal(caller, "No >Density< found in the material");
    if (!input(names[2], m.bed) && !input(names[3], m.bed))
        fatal(caller, "No >Bedrock Elevation< nor >" + names[3] + "< found in the material");
    known.push_back(m);
    return known.back();
}

// The input at the count nodes own(1..count) into field(k).
void readinput(const materialinputs_t& m, const materialinput_t& in, int count, const vec<int>& own,
               vec<double>& field) {
    if (in.constant) {
        for (int j = 1; j <= count; ++j) field(own(j)) = in.value;
        return;
    }
    const realvalues_t v = listgetreal(m.list, *in.name, count, own);
    for (int j = 1; j <= count; ++j) field(own(j)) = v(j);
}

// Surface, bed, rate factor and density at the nodes of the solver's
// elements. A node shared by elements takes the material of the last of
// them, so each keyword is evaluated at a node once, with that element
// current (a procedure such as a fluidity law may read it), rather than
// once per element holding the node; plain values are read once per
// material.
icecolumn_t gathercolumns(solver_t& solver, variable_t& surface, const std::string& surfacename,
                          std::vector<element_t*>& elements) {
    const int m = solver.mesh->numberofnodes;
    icecolumn_t c;
    c.s.allocate(m, 0.0);
    c.b.allocate(m, 0.0);
    c.a.allocate(m, 0.0);
    c.rho.allocate(m, 0.0);
    c.present.allocate(m, 0);
    const std::string names[4] = {"Rate Factor", "Density", "Bedrock Elevation", "Min " + surfacename};
    std::vector<materialinputs_t> materials;
    const std::vector<int> last = lastelements(solver, m);
    vec<int> own(std::max(solver.mesh->maxelementnodes, 1));  // the element's nodes it gives values
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t* e = getactiveelement(t, &solver);
        elements.push_back(e);
        const int n = e->type->numberofnodes;
        valuelist_t* material = getmaterial(e);
        if (!material) {
            writemessage({"No material for element ", fmti(e->elementindex, 8)});
            fatal(caller, message);
        }
        const materialinputs_t& inputs = inputsof(material, names, materials);
        if (n > own.size()) own.allocate(n);
        int count = 0;
        for (int i = 1; i <= n; ++i) {
            const int k = e->nodeindexes(i);
            const double* sk = valueslot(surface, k, 1);
            if (!sk) {
                writemessage({"Node ", fmti(k, 8), " has no value of >", surfacename, "<"});
                fatal(caller, message);
            }
            c.s(k) = *sk;
            c.present(k) = 1;
            if (last[static_cast<std::size_t>(k)] == t) own(++count) = k;
        }
        readinput(inputs, inputs.ratefactor, count, own, c.a);
        readinput(inputs, inputs.density, count, own, c.rho);
        readinput(inputs, inputs.bed, count, own, c.b);
    }
    return c;
}

}  // namespace

void shallowicevelocity(model_t& model, solver_t& solver, double&, bool&) {
    variable_t* flow = solver.variable;
    if (!flow) fatal(caller, "The solver has no variable: give \"Variable\" and \"Variable DOFs\"");
    const int dim = coordinatesystemdimension();
    const bool planview = dim == 3;
    if (flow->dofs != dim + 1) {
        writemessage({"The flow variable needs ", fmti(dim + 1, 1), " components in ", fmti(dim, 1),
                      " dimensions (velocity, vertical velocity, pressure), not ", fmti(flow->dofs, 3)});
        fatal(caller, message);
    }
    valuelist_t* params = getsolverparams(&solver);
    bool found = false;
    std::string surfacename = getstring(params, "Surface Variable", &found).str();
    if (!found) surfacename = "FreeSurf";
    variable_t* surface = variableget(solver.mesh->variables, surfacename);
    if (!surface) fatal(caller, "No surface variable >" + surfacename + "< found");
    double n = getconstreal(params, "Glen Exponent", &found);
    if (!found) n = 3.0;
    if (!(n >= 1.0)) fatal(caller, "The >Glen Exponent< must be at least 1");
    double g = listgetconstreal(model.constants, "Gravity", &found);
    if (!found) g = 9.81;

    std::vector<element_t*> elements;
    icecolumn_t c = gathercolumns(solver, *surface, surfacename, elements);
    const int m = solver.mesh->numberofnodes;

    vec<double> gsx, gsy;
    horizontalgradient(*solver.mesh, elements, planview, c.s, gsx, gsy);

    vec<double> u(m, 0.0), v(m, 0.0), qx(m, 0.0), qy(m, 0.0);
    for (int k = 1; k <= m; ++k) {
        if (!c.present(k)) continue;
        const double h = std::max(c.s(k) - c.b(k), 0.0);
        const double slope = std::hypot(gsx(k), gsy(k));
        // 2A/(n+1) (rho g)^n H^(n+1) |grad s|^(n-1)
        const double coefficient = 2.0 * c.a(k) / (n + 1.0) * std::pow(c.rho(k) * g, n) * std::pow(h, n + 1.0) *
                                   std::pow(slope, n - 1.0);
        u(k) = -coefficient * gsx(k);
        v(k) = -coefficient * gsy(k);
        qx(k) = (n + 1.0) / (n + 2.0) * u(k) * h;
        qy(k) = (n + 1.0) / (n + 2.0) * v(k) * h;
    }
    vec<double> divq;
    horizontaldivergence(*solver.mesh, elements, planview, qx, qy, divq);

    for (int k = 1; k <= m; ++k) {
        if (!c.present(k) || !valueslot(*flow, k, 1)) continue;
        const double w = u(k) * gsx(k) + v(k) * gsy(k) - divq(k);
        *valueslot(*flow, k, 1) = u(k);
        if (planview) {
            *valueslot(*flow, k, 2) = v(k);
            *valueslot(*flow, k, 3) = w;
            *valueslot(*flow, k, 4) = 0.0;
        } else {
            *valueslot(*flow, k, 2) = w;
            *valueslot(*flow, k, 3) = 0.0;
        }
    }
}

}  // namespace quarn::solvers
