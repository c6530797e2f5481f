// Element inputs of the free-surface equation: the element seen in plan view,
// the bounds of h at its nodes, the convection velocity and the accumulation.
#include <cmath>
#include <string>

#include "coordinatesystems.h"
#include "defutils.h"
#include "lists.h"
#include "messages.h"
#include "skarvelstate.h"

namespace skarvel {

using namespace quarn;

namespace {

const char* const velocitykeyword[3] = {"Convection Velocity 1", "Convection Velocity 2", "Convection Velocity 3"};

// The surface is treated as a function over the horizontal plane: a line in
// x in two dimensions, a surface in (x, y) in three.
void flattengeometry(const mesh_t& mesh, const element_t& element, int n, const callvalues_t& call, nodes_t& nodes) {
    if (call.dim != 2 && call.dim != 3) {
        writemessage({"It is not possible to compute free-surface problems in DIM=", fmti(call.dim, 1),
                      " dimensions. Aborting"});
        fatal(call.solvername, message);
    }
    for (int i = 1; i <= n; ++i) {
        const int k = element.nodeindexes(i);
        nodes.x(i) = mesh.nodes.x(k);
        nodes.y(i) = call.dim == 3 ? mesh.nodes.y(k) : 0.0;
        nodes.z(i) = 0.0;
    }
}

variable_t* flowvariable(solver_t& solver, const text_t& flowsolname, const callvalues_t& call) {
    variable_t* flowsol = variableget(solver.mesh->variables, flowsolname.field());
    if (flowsol == nullptr) {
        writemessage({"Convection flag set to >computed<, but no variable >", flowsolname.field(), "< found"});
        fatal(call.solvername, message);
    }
    return flowsol;
}

void warnflowsolutiondefault(const callvalues_t& call) {
    warn(call.solvername, "Keyword >Flow Solution Name< not found in section >Equation<");
    warn(call.solvername, "Taking default value >Flow Solution<");
}

// The sections of the element's body and what they hold, on the first
// element of that body in this call.
bodyinputs_t& bodyinputs(element_t& element, callvalues_t& call) {
    const std::size_t id = element.bodyid > 0 ? static_cast<std::size_t>(element.bodyid) : 0;
    if (call.bodies.size() <= id) call.bodies.resize(id + 1);
    bodyinputs_t& b = call.bodies[id];
    if (b.known) return b;

    b.equation = getequation(&element);
    b.material = getmaterial(&element);
    b.bodyforce = getbodyforce(&element);
    b.hasmin = listcheckpresent(b.material, call.minname);
    b.hasmax = listcheckpresent(b.material, call.maxname);
    for (int c = 0; c < 3; ++c) {
        b.hasvelocity[c] = listcheckpresent(b.material, velocitykeyword[c]);
        b.hasflux[c] = listcheckpresent(b.bodyforce, call.fluxname[c]);
    }
    b.hasaccumulation = listcheckpresent(b.bodyforce, call.accumulationname);
    auto constant = [](valuelist_t* list, const std::string& name, constantinput_t& c) {
        c.constant = listconstantvalue(list, name, c.value);
    };
    if (b.hasmin) constant(b.material, call.minname, b.min);
    if (b.hasmax) constant(b.material, call.maxname, b.max);
    if (b.hasaccumulation) constant(b.bodyforce, call.accumulationname, b.accumulation);
    for (int c = 0; c < 3; ++c) {
        if (b.hasvelocity[c]) constant(b.material, velocitykeyword[c], b.velocity[c]);
        if (b.hasflux[c]) constant(b.bodyforce, call.fluxname[c], b.flux[c]);
    }
    b.known = true;
    return b;
}

// The body's "Convection" and, for a computed velocity, its flow variable;
// read after the bounds, on the first element of the body in this call.
void bodyconvection(solver_t& solver, bodyinputs_t& b, const callvalues_t& call) {
    if (b.convectionknown) return;
    bool found = false;
    const text_t convectionflag = getstring(b.equation, "Convection", &found);
    if (!found) fatal(call.solvername, "No string for keyword >Convection< found in Equation");
    // The two words in any letter case; anything else is no convection.
    if (samename(convectionflag.trimmed(), "constant")) {
        b.convection = bodyinputs_t::constantconvection;
    } else if (samename(convectionflag.trimmed(), "computed")) {
        b.convection = bodyinputs_t::computedconvection;
        b.flowsolname = getstring(b.equation, "Flow Solution Name", &b.flowsolnamefound);
        if (!b.flowsolnamefound) {
            warnflowsolutiondefault(call);
            b.defaultwarned = true;
            b.flowsolname = "Flow Solution";
        }
        b.flowsol = flowvariable(solver, b.flowsolname, call);
    }
    b.convectionknown = true;
}

// One bound at the element's nodes into the node-wise array; returns whether
// the material gives it.
bool readbound(valuelist_t* material, bool present, const constantinput_t& c, const std::string& name,
               const element_t& element, int n, vec<double>& limit) {
    if (!present) {
        for (int i = 1; i <= n; ++i) limit(element.nodeindexes(i)) = 0.0;
        return false;
    }
    if (c.constant) {
        for (int i = 1; i <= n; ++i) limit(element.nodeindexes(i)) = c.value;
        return true;
    }
    bool found = false;
    const realvalues_t values = listgetreal(material, name, n, element.nodeindexes, &found);
    for (int i = 1; i <= n; ++i) limit(element.nodeindexes(i)) = values(i);
    return found;
}

// A node shared by several elements keeps the bounds of the last one visited.
void readbounds(const bodyinputs_t& b, const element_t& element, int n, const callvalues_t& call, savedstate_t& s) {
    const bool lower = readbound(b.material, b.hasmin, b.min, call.minname, element, n, s.lowerlimit);
    for (int i = 1; i <= n; ++i) s.limitedsolution(element.nodeindexes(i), 1) = lower;
    const bool upper = readbound(b.material, b.hasmax, b.max, call.maxname, element, n, s.upperlimit);
    for (int i = 1; i <= n; ++i) s.limitedsolution(element.nodeindexes(i), 2) = upper;
}

void constantvelocity(const bodyinputs_t& b, element_t& element, int n, savedstate_t& s) {
    for (int c = 1; c <= 3; ++c) {
        if (!b.hasvelocity[c - 1]) continue;
        if (b.velocity[c - 1].constant) {
            for (int i = 1; i <= n; ++i) s.velo(c, i) = b.velocity[c - 1].value;
            continue;
        }
        bool found = false;
        const realvalues_t v = getreal(b.material, velocitykeyword[c - 1], &found, &element);
        if (!found) continue;
        for (int i = 1; i <= n; ++i) s.velo(c, i) = v(i);
    }
}

// Which flow components are the surface's velocity (v_1, v_2, v_3), as
// indexes into one node's flow values; 0 for a component that stays zero.
void flowcomponents(int dim, int dofs, const callvalues_t& call, int comp[3]) {
    if (dim == 2 && dofs == 3) {
        comp[0] = 1, comp[1] = 2, comp[2] = 0;
    } else if (dim == 3 && dofs == 4) {
        comp[0] = 1, comp[1] = 2, comp[2] = 3;
    } else if (dim == 2 && dofs == 4 && currentcoordinatesystem() == 3) {
        // a two-dimensional flow carrying three velocity components and pressure
        comp[0] = 1, comp[1] = 2, comp[2] = 3;
    } else {
        writemessage({"DIM=", fmti(dim, 3), " NSDOFs=", fmti(dofs, 3), " does not combine. Aborting"});
        fatal(call.solvername, message);
    }
}

// Velocity from the flow solution at the element's nodes. With a velocity
// implicity away from 1 in a transient run the velocity is weighted between
// the previous time level and the current one; the threshold is one
// thousandth in single precision.
void computedvelocity(bodyinputs_t& b, const element_t& element, int n, const callvalues_t& call,
                      savedstate_t& s) {
    // The default name is announced for every element that relies on it.
    if (!b.flowsolnamefound) {
        if (!b.defaultwarned) warnflowsolutiondefault(call);
        b.defaultwarned = false;
    }
    const variable_t& flowsol = *b.flowsol;
    const int nsdofs = flowsol.dofs;
    int comp[3] = {0, 0, 0};
    flowcomponents(call.dim, nsdofs, call, comp);

    // Without an earlier flow level there is nothing to weight against: the
    // current flow is taken.
    const bool mix = call.transient && std::abs(call.cv - 1.0) > static_cast<double>(0.001f) &&
                     flowsol.prevvalues.size(1) >= flowsol.values.size() && flowsol.prevvalues.size(2) >= 1;
    for (int i = 1; i <= n; ++i) {
        const int k = element.nodeindexes(i);
        const int p = k <= flowsol.perm.size() ? flowsol.perm(k) : 0;
        // A surface node outside the flow variable has no velocity to give;
        // taking one from another node's entry would move the surface wrongly.
        if (p <= 0) {
            writemessage({"Flow variable >", b.flowsolname.trimmed(), "< has no value at node ", std::to_string(k),
                          " of element ", std::to_string(element.elementindex)});
            fatal(call.solvername, message);
        }
        for (int c = 1; c <= 3; ++c) {
            if (comp[c - 1] == 0) continue;
            const int entry = (p - 1) * nsdofs + comp[c - 1];
            const double current = flowsol.values(entry);
            s.velo(c, i) = mix ? (1.0 - call.cv) * flowsol.prevvalues(entry, 1) + call.cv * current : current;
        }
    }
}

void readvelocity(bodyinputs_t& b, element_t& element, int n, const callvalues_t& call, savedstate_t& s) {
    s.velo.fill(0.0);
    if (b.convection == bodyinputs_t::constantconvection)
        constantvelocity(b, element, n, s);
    else if (b.convection == bodyinputs_t::computedconvection)
        computedvelocity(b, element, n, call, s);
}

// The accumulation is either a rate normal to the surface or a flux vector;
// an element without a body force has none.
void readaccumulation(const bodyinputs_t& b, element_t& element, int n, const callvalues_t& call, savedstate_t& s) {
    s.sourcefunc.fill(0.0);
    s.flux.fill(0.0);
    s.substantialsurface = true;
    if (b.bodyforce == nullptr) return;
    s.substantialsurface = false;
    bool found = false;
    if (b.hasaccumulation && b.accumulation.constant) {
        found = true;
        for (int i = 1; i <= n; ++i) s.sourcefunc(i) = b.accumulation.value;
    } else if (b.hasaccumulation) {
        const realvalues_t rate = getreal(b.bodyforce, call.accumulationname, &found, &element);
        for (int i = 1; i <= n; ++i) s.sourcefunc(i) = rate(i);
    }
    s.normalflux = found;
    if (s.normalflux) return;
    s.sourcefunc.fill(0.0);
    for (int c = 1; c <= call.dim; ++c) {
        if (!b.hasflux[c - 1]) continue;
        if (b.flux[c - 1].constant) {
            for (int i = 1; i <= n; ++i) s.flux(c, i) = b.flux[c - 1].value;
            continue;
        }
        const realvalues_t f = getreal(b.bodyforce, call.fluxname[c - 1], &found, &element);
        if (!found) continue;
        for (int i = 1; i <= n; ++i) s.flux(c, i) = f(i);
    }
}

// The surface whose slope scales the accumulation: the previous time level
// in a transient run, the current surface in a steady one. A node without a
// value of its own (or without an earlier level) counts with its current
// value or zero.
void readsurface(const element_t& element, int n, const callvalues_t& call, savedstate_t& s) {
    const variable_t& surface = *call.surface;
    const bool previous = call.transient && surface.prevvalues.size(2) >= 1;
    for (int i = 1; i <= n; ++i) {
        const int k = element.nodeindexes(i);
        const int p = k <= surface.perm.size() ? surface.perm(k) : 0;
        if (p <= 0)
            s.elemfreesurf(i) = 0.0;
        else
            s.elemfreesurf(i) = previous ? surface.prevvalues(p, 1) : surface.values(p);
    }
}

}  // namespace

void gatherelementinputs(solver_t& solver, element_t& element, int n, callvalues_t& call, savedstate_t& s) {
    flattengeometry(*solver.mesh, element, n, call, s.elementnodes);
    bodyinputs_t& b = bodyinputs(element, call);
    readbounds(b, element, n, call, s);
    bodyconvection(solver, b, call);
    readvelocity(b, element, n, call, s);
    readaccumulation(b, element, n, call, s);
    readsurface(element, n, call, s);
}

}  // namespace skarvel
