// A small free-surface model on the host, built the way a model description
// would build it: a surface mesh (a line in 2D, a plan-view triangle or
// quadrilateral mesh in 3D) or the upper surface of a bulk mesh given a body
// of its own, one body with its equation, material and body force, and the
// free-surface solver bound from the Skarvel plug-in.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "lists.h"
#include "loader.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"
#include "records.h"

namespace skarveltest {

using namespace quarn;

// Calls of the solver made in this process. The plug-in keeps its saved
// state (the stabilisation choice among it) for the life of the process, so
// a test of the state at load needs a process of its own: ctest gives every
// test one, a test binary run whole does not.
inline int& solvercalls() {
    static int calls = 0;
    return calls;
}

enum class meshkind {
    line,            // 2D: line elements on [x0, x1]
    planquads,       // 3D: quadrilaterals in plan view
    plantriangles,   // 3D: triangles in plan view
    bulk2d,          // 2D: upper edge of a rectangle of quadrilaterals
    bulk3d,          // 3D: upper face of a box of hexahedra
};

inline int dimensionof(meshkind kind) { return kind == meshkind::line || kind == meshkind::bulk2d ? 2 : 3; }

struct surfacesetup {
    meshkind kind = meshkind::line;
    int nx = 10, ny = 10;
    double x0 = 0.0, x1 = 1.0, y0 = 0.0, y1 = 1.0;
    bool transient = true;
    bool withbodyforce = true;
    std::string variable = "FreeSurf";
    bool exportresidual = true;
    int coordinatesystem = 1;
};

// Builds the model up to the solver's initialisation; tests add keywords to
// the sections, then call init().
class surfacemodel {
public:
    explicit surfacemodel(const surfacesetup& setup) : setup_(setup) {
        const int dim = dimensionof(setup.kind);
        initmodel(model, dim, setup.coordinatesystem);
        setmessagestream(nullptr);
        capturemessages(&messages);
        setmesh(model, makemesh(setup));

        const bool bulk = setup.kind == meshkind::bulk2d || setup.kind == meshkind::bulk3d;
        const int surfacebody = bulk ? 2 : 1;
        if (bulk) {
            // The bulk body carries no equation of this solver; the upper
            // surface is a body of its own.
            addbody(model, 1);
            valuelist_t* top = addboundarycondition(model, 1, {setup.kind == meshkind::bulk2d ? 3 : 2});
            listaddinteger(*top, "Body Id", surfacebody);
        }
        body = addbody(model, surfacebody);
        listaddinteger(*body, "Equation", 1);
        listaddinteger(*body, "Material", 1);
        if (setup.withbodyforce) listaddinteger(*body, "Body Force", 1);
        equation = addequation(model, 1);
        listaddrealarray(*equation, "Active Solvers", 1, 1, {1.0});
        listaddstring(*equation, "Convection", "constant");
        material = addmaterial(model, 1);
        bodyforce = setup.withbodyforce ? addbodyforce(model, 1) : nullptr;
        if (bulk) assignboundarybodies(model);

        solver = &addsolver(model, "FreeSurf", bindusersolver("Skarvel", "skarvel"));
        params = solver->values;
        listaddstring(*params, "Variable", setup.variable);
        if (setup.exportresidual) listaddstring(*params, "Exported Variable 1", setup.variable + " Residual");
        listaddreal(*params, "Linear System Convergence Tolerance", 1.0e-12);
        listaddstring(*params, "Linear System Solver", "Direct");
        listaddreal(*params, "Nonlinear System Convergence Tolerance", 1.0e-8);
        if (setup.transient) listaddstring(*model.simulation, "Simulation Type", "transient");
    }
    surfacemodel(const surfacemodel&) = delete;
    surfacemodel& operator=(const surfacemodel&) = delete;
    ~surfacemodel() { capturemessages(nullptr); }

    // Dirichlet values of the surface on the inflow boundaries x = x0 (and
    // y = y0 in 3D), as an expression in x, y and t.
    void setinflow(const std::string& expression) {
        std::vector<int> targets;
        switch (setup_.kind) {
            case meshkind::line: targets = {1}; break;
            case meshkind::planquads:
            case meshkind::plantriangles: targets = {1, 4}; break;
            case meshkind::bulk2d: targets = {4}; break;
            case meshkind::bulk3d: targets = {3, 5}; break;
        }
        valuelist_t* bc = addboundarycondition(model, model.numberofboundaryconditions + 1, targets);
        listaddexpression(*bc, setup_.variable, expression);
    }

    void init() { initsolver(model, *solver); }

    variable_t& surface() { return *solver->variable; }
    variable_t& residual() { return *variableget(model.mesh->variables, setup_.variable + " Residual"); }

    // Mesh nodes that carry a surface value.
    std::vector<int> surfacenodes() {
        std::vector<int> nodes;
        for (int k = 1; k <= model.mesh->numberofnodes; ++k)
            if (surface().perm(k) > 0) nodes.push_back(k);
        return nodes;
    }
    // Plan-view coordinates of a node.
    double x(int k) const { return model.mesh->nodes.x(k); }
    double y(int k) const { return dimensionof(setup_.kind) == 3 ? model.mesh->nodes.y(k) : 0.0; }

    double& h(int k) { return surface().values(surface().perm(k)); }
    double r(int k) { return residual().values(residual().perm(k)); }
    void setsurface(const std::function<double(double, double)>& h0) {
        for (int k : surfacenodes()) h(k) = h0(x(k), y(k));
    }

    void step(double dt) {
        starttimestep(model, dt);
        ++solvercalls();
        callsolver(model, *solver);
    }
    void steadycall() {
        ++solvercalls();
        callsolver(model, *solver);
    }

    // Largest |h - exact| over the surface nodes.
    double maxerror(const std::function<double(double, double)>& exact) {
        double e = 0.0;
        for (int k : surfacenodes()) e = std::max(e, std::abs(h(k) - exact(x(k), y(k))));
        return e;
    }

    // Texts (trailing blanks removed) of the messages whose text starts with prefix.
    std::vector<std::string> texts(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const messagerecord_t& m : messages) {
            const std::string t(trim(m.text));
            if (t.compare(0, prefix.size(), prefix) == 0) out.push_back(t);
        }
        return out;
    }
    // The number following prefix in each message that starts with it.
    std::vector<double> numbers(const std::string& prefix) const {
        std::vector<double> out;
        for (const std::string& t : texts(prefix)) out.push_back(std::strtod(t.c_str() + prefix.size(), nullptr));
        return out;
    }

    model_t model;
    solver_t* solver = nullptr;
    valuelist_t *body = nullptr, *equation = nullptr, *material = nullptr, *bodyforce = nullptr, *params = nullptr;
    std::vector<messagerecord_t> messages;

private:
    static mesh_t makemesh(const surfacesetup& s) {
        switch (s.kind) {
            case meshkind::line: return makelinemesh(s.nx, s.x0, s.x1);
            case meshkind::planquads: return makerectanglemesh(s.nx, s.ny, s.x0, s.x1, s.y0, s.y1);
            case meshkind::plantriangles: return makerectanglemesh(s.nx, s.ny, s.x0, s.x1, s.y0, s.y1, true);
            case meshkind::bulk2d: return makerectanglemesh(s.nx, 2, s.x0, s.x1, 0.0, 1.0);
            case meshkind::bulk3d: return makeboxmesh(s.nx, s.ny, 1, s.x0, s.x1, s.y0, s.y1, 0.0, 1.0);
        }
        return mesh_t();
    }

    surfacesetup setup_;
};

// A flow variable of dofs components per node over the whole mesh, with one
// earlier time level, holding the same velocity at every node.
inline variable_t* addflow(model_t& model, const std::string& name, int dofs, const std::vector<double>& current,
                           const std::vector<double>& previous = {}) {
    variable_t* flow = addvariable(*model.mesh, name, dofs, nullptr, previous.empty() ? 0 : 1);
    for (int k = 1; k <= model.mesh->numberofnodes; ++k)
        for (int c = 1; c <= dofs; ++c) {
            const int entry = (flow->perm(k) - 1) * dofs + c;
            flow->values(entry) = current[static_cast<std::size_t>(c - 1)];
            if (!previous.empty()) flow->prevvalues(entry, 1) = previous[static_cast<std::size_t>(c - 1)];
        }
    return flow;
}

}  // namespace skarveltest
