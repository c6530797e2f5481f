// Small ice-flow models for the Stokes solver: structured section or box
// meshes, one ice body, the solver on "Flow Solution", and node queries.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "builtins.h"
#include "lists.h"
#include "loader.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"
#include "records.h"

namespace flowtest {

using namespace quarn;

struct flowmodel {
    model_t model;
    solver_t* solver = nullptr;
    valuelist_t* material = nullptr;
    valuelist_t* bodyforce = nullptr;
    valuelist_t* params = nullptr;
    int dim = 2;
};

// The model around a mesh: body 1 of ice (material 1, equation 1, body
// force 1), the Stokes solver as solver 1 with its keywords still to be set
// (call start() when the sections are complete).
inline std::unique_ptr<flowmodel> makeflowmodel(mesh_t&& mesh, int dim) {
    auto f = std::make_unique<flowmodel>();
    f->dim = dim;
    initmodel(f->model, dim);
    setmesh(f->model, std::move(mesh));
    valuelist_t* body = addbody(f->model, 1);
    listaddinteger(*body, "Material", 1);
    listaddinteger(*body, "Equation", 1);
    listaddinteger(*body, "Body Force", 1);
    f->material = addmaterial(f->model, 1);
    f->bodyforce = addbodyforce(f->model, 1);
    valuelist_t* eq = addequation(f->model, 1);
    listaddrealarray(*eq, "Active Solvers", 1, 1, {1.0});
    f->solver = &addsolver(f->model, "Stokes", solvers::stokessolver);
    f->params = f->solver->values;
    listaddstring(*f->params, "Variable", "Flow Solution");
    listaddinteger(*f->params, "Variable DOFs", dim + 1);
    return f;
}

inline void start(flowmodel& f) {
    assignboundarybodies(f.model);
    initsolver(f.model, *f.solver);
}

inline void run(flowmodel& f) { callsolver(f.model, *f.solver); }

inline variable_t& flow(flowmodel& f) { return *f.solver->variable; }

// Component c (1-based) of the flow solution at mesh node k.
inline double value(flowmodel& f, int k, int c) {
    variable_t& v = flow(f);
    return v.values((v.perm(k) - 1) * v.dofs + c);
}

inline double coordinate(const flowmodel& f, int k, int c) {
    const nodes_t& n = f.model.mesh->nodes;
    return c == 1 ? n.x(k) : c == 2 ? n.y(k) : n.z(k);
}

// The run must end with a fatal; its text.
inline std::string fatalof(flowmodel& f) {
    try {
        run(f);
    } catch (const fatal_error& e) {
        return e.text;
    }
    ADD_FAILURE() << "the call did not end the run";
    return {};
}

// Collects every message while it lives.
struct capturedmessages {
    std::vector<messagerecord_t> list;
    capturedmessages() { capturemessages(&list); }
    ~capturedmessages() { capturemessages(nullptr); }
    capturedmessages(const capturedmessages&) = delete;
    capturedmessages& operator=(const capturedmessages&) = delete;
    int count(std::string_view start) const {
        int n = 0;
        for (const messagerecord_t& m : list)
            if (m.text.rfind(start, 0) == 0) ++n;
        return n;
    }
};

}  // namespace flowtest
