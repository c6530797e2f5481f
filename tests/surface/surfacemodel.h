// Small ice models for the surface diagnostics: structured meshes, field
// variables given by closed-form functions of the coordinates, and queries of
// node values by position.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lists.h"
#include "loader.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"
#include "records.h"

namespace surfacetest {

using coordfunction = std::function<double(double x, double y, double z)>;

inline std::array<double, 3> coordinates(const quarn::model_t& model, int k) {
    const quarn::nodes_t& nodes = model.mesh->nodes;
    return {nodes.x(k), nodes.y(k), nodes.z(k)};
}

// The mesh node at the given coordinates (to within 1e-9), 0 when none.
inline int nodeat(const quarn::mesh_t& mesh, double x, double y, double z = 0.0) {
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        if (std::abs(mesh.nodes.x(k) - x) < 1e-9 && std::abs(mesh.nodes.y(k) - y) < 1e-9 &&
            std::abs(mesh.nodes.z(k) - z) < 1e-9)
            return k;
    }
    return 0;
}

// The nodes of the boundary elements of the given boundaries.
inline std::set<int> boundarynodes(quarn::mesh_t& mesh, const std::vector<int>& boundaries) {
    std::set<int> nodes;
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
        quarn::element_t& e = mesh.boundaryelement(t);
        if (!e.boundaryinfo) continue;
        if (std::find(boundaries.begin(), boundaries.end(), e.boundaryinfo->constraint) == boundaries.end()) continue;
        for (int i = 1; i <= e.nodeindexes.size(); ++i) nodes.insert(e.nodeindexes(i));
    }
    return nodes;
}

inline double centroidx(const quarn::mesh_t& mesh, const quarn::element_t& e) {
    double sum = 0.0;
    for (int i = 1; i <= e.nodeindexes.size(); ++i) sum += mesh.nodes.x(e.nodeindexes(i));
    return sum / e.nodeindexes.size();
}

// Reorders the boundary elements by rank (ascending; a negative rank drops
// the element), then renumbers the elements and recomputes the parents.
inline void arrangeboundaryelements(quarn::mesh_t& mesh,
                                    const std::function<double(const quarn::mesh_t&, const quarn::element_t&)>& rank) {
    const auto first = mesh.elements.begin() + mesh.numberofbulkelements;
    std::vector<std::pair<double, quarn::element_t>> kept;
    for (auto it = first; it != mesh.elements.end(); ++it) {
        const double r = rank(mesh, *it);
        if (r >= 0.0) kept.emplace_back(r, std::move(*it));
    }
    mesh.elements.erase(first, mesh.elements.end());
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& k : kept) mesh.elements.push_back(std::move(k.second));
    mesh.numberofboundaryelements = static_cast<int>(kept.size());
    quarn::finishmesh(mesh);
}

// A one-component field over every node, valued f at the node's coordinates.
inline quarn::variable_t* addnodefield(quarn::model_t& model, std::string_view name, const coordfunction& f) {
    quarn::variable_t* v = quarn::addvariable(*model.mesh, name);
    for (int k = 1; k <= model.mesh->numberofnodes; ++k) {
        const auto c = coordinates(model, k);
        v->values(v->perm(k)) = f(c[0], c[1], c[2]);
    }
    return v;
}

// A flow solution of dofs components per node, stored node after node.
inline quarn::variable_t* addflowfield(quarn::model_t& model, std::string_view name, int dofs,
                                       const std::function<std::array<double, 4>(double, double, double)>& f) {
    quarn::variable_t* v = quarn::addvariable(*model.mesh, name, dofs);
    for (int k = 1; k <= model.mesh->numberofnodes; ++k) {
        const auto c = coordinates(model, k);
        const auto value = f(c[0], c[1], c[2]);
        for (int d = 1; d <= dofs; ++d) v->values((v->perm(k) - 1) * dofs + d) = value[static_cast<std::size_t>(d - 1)];
    }
    return v;
}

// Body `body` with material `material` and equation `equation`.
inline void addicebody(quarn::model_t& model, int body, int material, int equation) {
    quarn::valuelist_t* b = quarn::addbody(model, body);
    quarn::listaddinteger(*b, "Material", material);
    quarn::listaddinteger(*b, "Equation", equation);
    quarn::addmaterial(model, material);
}

// Equation `id` with the given "Convection" word, activating solver 1.
inline quarn::valuelist_t* addconvectionequation(quarn::model_t& model, int id, std::string_view convection,
                                                 bool activates = true) {
    quarn::valuelist_t* eq = quarn::addequation(model, id);
    if (!convection.empty()) quarn::listaddstring(*eq, "Convection", convection);
    if (activates) quarn::listaddrealarray(*eq, "Active Solvers", 1, 1, {1.0});
    return eq;
}

// A user solver of the Varnholt library on its own variable.
inline quarn::solver_t& addvarnholtsolver(quarn::model_t& model, std::string_view procedure,
                                          std::string_view variable, int dofs = 1) {
    quarn::solver_t& s = quarn::addsolver(model, procedure, quarn::bindusersolver("Varnholt", procedure));
    if (!variable.empty()) {
        quarn::listaddstring(*s.values, "Variable", variable);
        quarn::listaddinteger(*s.values, "Variable DOFs", dofs);
    }
    quarn::initsolver(model, s);
    return s;
}

// Component c of the variable at mesh node k; NaN when the node has no value.
inline double nodevalue(const quarn::variable_t& v, int k, int c = 1) {
    const int p = v.perm(k);
    if (p <= 0) return std::nan("");
    return v.values((p - 1) * v.dofs + c);
}

// Collects every message while it lives.
struct capturedmessages {
    std::vector<quarn::messagerecord_t> list;
    capturedmessages() { quarn::capturemessages(&list); }
    ~capturedmessages() { quarn::capturemessages(nullptr); }
    capturedmessages(const capturedmessages&) = delete;
    capturedmessages& operator=(const capturedmessages&) = delete;
};

// The messages of one kind ('I', 'W', 'F') with the given text.
inline int countmessages(const std::vector<quarn::messagerecord_t>& messages, char kind, std::string_view text) {
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const quarn::messagerecord_t& m) {
        return m.kind == kind && m.text == text;
    }));
}

// Runs the solver, which must end the run, and gives the fatal's caller and text.
inline std::pair<std::string, std::string> fatalof(quarn::model_t& model, quarn::solver_t& solver) {
    try {
        quarn::callsolver(model, solver);
    } catch (const quarn::fatal_error& e) {
        return {e.caller, e.text};
    }
    ADD_FAILURE() << "the call did not end the run";
    return {};
}

// The node a "Node no. <k> has no value in variable ><name><" fatal names,
// 0 when the text is not that message for that variable.
inline int nodewithoutvalue(const std::string& text, const std::string& variable) {
    const std::string head = "Node no. ", tail = " has no value in variable >" + variable + "<";
    if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + 10 + tail.size()) return 0;
    if (text.substr(head.size() + 10) != tail) return 0;
    return std::atoi(text.substr(head.size(), 10).c_str());
}

}  // namespace surfacetest
