// Small glacier models for the basal functions and the boundary heat flux
// solvers: a vertical section (rectangle) or a box of ice whose bed is a
// boundary with a boundary condition, the plug-in's entry points bound
// through the host's loader, and every message captured.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "defutils.h"
#include "lists.h"
#include "loader.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"
#include "records.h"

namespace basaltest {

using quarn::element_t;
using quarn::messagerecord_t;
using quarn::model_t;
using quarn::valuelist_t;
using quarn::variable_t;

class BasalModel : public ::testing::Test {
public:
    model_t model;
    std::vector<messagerecord_t> messages;

protected:
    void SetUp() override {
        quarn::setmessagestream(nullptr);
        quarn::capturemessages(&messages);
    }
    void TearDown() override {
        quarn::capturemessages(nullptr);
        quarn::setcurrentmodel(nullptr);
    }

public:
    void usemesh(quarn::mesh_t&& mesh, int dimension) {
        quarn::initmodel(model, dimension);
        quarn::setmesh(model, std::move(mesh));
    }
    quarn::mesh_t& mesh() { return *model.mesh; }

    // Mesh node at the coordinates (0 when there is none).
    int nodeat(double x, double y, double z = 0.0) {
        for (int k = 1; k <= mesh().numberofnodes; ++k) {
            const double zk = mesh().nodes.z.size() >= k ? mesh().nodes.z(k) : 0.0;
            if (std::fabs(mesh().nodes.x(k) - x) < 1e-9 && std::fabs(mesh().nodes.y(k) - y) < 1e-9 &&
                std::fabs(zk - z) < 1e-9)
                return k;
        }
        return 0;
    }
    double coordinate(int k, int j) {
        if (j == 1) return mesh().nodes.x(k);
        if (j == 2) return mesh().nodes.y(k);
        return mesh().nodes.z.size() >= k ? mesh().nodes.z(k) : 0.0;
    }

    // The first boundary element of the boundary that contains the node.
    element_t* boundaryelementwith(int boundary, int node) {
        for (int t = 1; t <= mesh().numberofboundaryelements; ++t) {
            element_t& e = mesh().boundaryelement(t);
            if (e.boundaryinfo == nullptr || e.boundaryinfo->constraint != boundary) continue;
            for (int i = 1; i <= e.nodeindexes.size(); ++i)
                if (e.nodeindexes(i) == node) return &e;
        }
        return nullptr;
    }

    // The bulk element of which the boundary element is a face: the one
    // holding all of its nodes (null unless exactly one does). It is given
    // body 1 and every other bulk element body 2, so that data read from a
    // wrong element shows in the result.
    element_t* isolateelementon(const element_t& face) {
        element_t* found = nullptr;
        int holding = 0;
        for (int t = 1; t <= mesh().numberofbulkelements; ++t) {
            element_t& e = mesh().element(t);
            int shared = 0;
            for (int i = 1; i <= face.nodeindexes.size(); ++i)
                for (int j = 1; j <= e.nodeindexes.size(); ++j)
                    if (e.nodeindexes(j) == face.nodeindexes(i)) {
                        ++shared;
                        break;
                    }
            if (shared == face.nodeindexes.size()) {
                found = &e;
                ++holding;
            }
        }
        if (holding != 1) return nullptr;
        for (int t = 1; t <= mesh().numberofbulkelements; ++t)
            mesh().element(t).bodyid = &mesh().element(t) == found ? 1 : 2;
        return found;
    }
    // Nodes of the element at the given height.
    int nodesatheight(const element_t& e, double z) {
        int n = 0;
        for (int i = 1; i <= e.nodeindexes.size(); ++i)
            if (std::fabs(coordinate(e.nodeindexes(i), 3) - z) < 1e-9) ++n;
        return n;
    }

    variable_t* field(const std::string& name, int dofs = 1) { return quarn::addvariable(mesh(), name, dofs); }
    // A field with a position at every node but `without`.
    variable_t* fieldwithout(const std::string& name, int without, int dofs = 1) {
        quarn::vec<int> perm(mesh().numberofnodes, 0);
        int p = 0;
        for (int k = 1; k <= perm.size(); ++k)
            if (k != without) perm(k) = ++p;
        return quarn::addvariable(mesh(), name, dofs, &perm);
    }
    // A field whose positions run backwards through the nodes (node k at
    // position M - k + 1), so that a value read at the node number instead of
    // its position is another node's.
    variable_t* fieldreversed(const std::string& name, int dofs = 1) {
        quarn::vec<int> perm(mesh().numberofnodes, 0);
        for (int k = 1; k <= perm.size(); ++k) perm(k) = perm.size() - k + 1;
        return quarn::addvariable(mesh(), name, dofs, &perm);
    }
    void removevariable(const std::string& name) {
        auto& list = mesh().variables.list;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if ((*it)->name.trimmed() == name) {
                list.erase(it);
                return;
            }
        }
    }
    // Sets a one-component field to f(x, y, z) at every node.
    void setfield(variable_t* v, const std::function<double(double, double, double)>& f) {
        for (int k = 1; k <= mesh().numberofnodes; ++k)
            if (v->perm(k) > 0) v->values(v->perm(k)) = f(coordinate(k, 1), coordinate(k, 2), coordinate(k, 3));
    }

    // Messages of one kind ('I', 'W', 'F') with exactly that text.
    int count(char kind, const std::string& text) const {
        int n = 0;
        for (const messagerecord_t& m : messages)
            if (m.kind == kind && m.text == text) ++n;
        return n;
    }
    const messagerecord_t* find(char kind, const std::string& text) const {
        for (const messagerecord_t& m : messages)
            if (m.kind == kind && m.text == text) return &m;
        return nullptr;
    }
    int countkind(char kind) const {
        int n = 0;
        for (const messagerecord_t& m : messages)
            if (m.kind == kind) ++n;
        return n;
    }
};

// Runs the call and returns the fatal error it ends with (caller and text
// empty when it returns normally).
inline quarn::fatal_error fatalof(const std::function<void()>& call) {
    try {
        call();
    } catch (const quarn::fatal_error& e) {
        return e;
    }
    return quarn::fatal_error("", "");
}

// A number in a 10-character integer field, as the messages show it.
inline std::string i10(long long v) { return quarn::fmti(v, 10); }

}  // namespace basaltest
