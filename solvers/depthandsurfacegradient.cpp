// Depth below the surface and the surface slope on a structured bulk mesh
// (a vertical section in 2D, a box in 3D, as the mesh generator makes them):
// the nodes stand in vertical columns; the top node of each column is on the
// surface s. Each node gets
//
//   Depth = s - z                              (the solver's variable)
//   FreeSurfGrad1 = ds/dx, FreeSurfGrad2 = ds/dy  (exported variables, when made)
//
// the gradient taken at the top nodes from the surface boundary elements
// (those whose nodes are all column tops) by a lumped L2 projection, and
// carried down each column. z is the vertical coordinate: y in 2D, z in 3D.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "builtins.h"
#include "coordinatesystems.h"
#include "fieldnames.h"
#include "horizontalgradient.h"
#include "lists.h"
#include "messages.h"

namespace quarn::solvers {

namespace {

constexpr std::string_view caller = "quarn (Depth)";

struct columns_t {
    vec<int> column;           // column of each mesh node (0: not in the solver's variable)
    std::vector<int> topnode;  // top node of each column (index 0 unused)
};

columns_t findcolumns(mesh_t& mesh, variable_t& var, bool threed) {
    const int m = mesh.numberofnodes;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int k = 1; k <= m; ++k) {
        lo = std::min({lo, mesh.nodes.x(k), threed ? mesh.nodes.y(k) : lo});
        hi = std::max({hi, mesh.nodes.x(k), threed ? mesh.nodes.y(k) : hi});
    }
    // Nodes of one column share their horizontal position to round-off.
    const double tolerance = 1.0e-8 * (m > 0 ? std::max(hi - lo, 1.0) : 1.0);
    std::map<std::pair<long long, long long>, int> bykey;
    columns_t c;
    c.column.allocate(m, 0);
    c.topnode.push_back(0);
    for (int k = 1; k <= m; ++k) {
        if (!valueslot(var, k, 1)) continue;
        const auto key = std::make_pair(std::llround(mesh.nodes.x(k) / tolerance),
                                        threed ? std::llround(mesh.nodes.y(k) / tolerance) : 0LL);
        auto it = bykey.find(key);
        if (it == bykey.end()) {
            it = bykey.emplace(key, static_cast<int>(c.topnode.size())).first;
            c.topnode.push_back(k);
        }
        c.column(k) = it->second;
        int& top = c.topnode[static_cast<std::size_t>(it->second)];
        const double zk = threed ? mesh.nodes.z(k) : mesh.nodes.y(k);
        const double zt = threed ? mesh.nodes.z(top) : mesh.nodes.y(top);
        if (zk > zt) top = k;
    }
    return c;
}

}  // namespace

void depthandsurfacegradient(model_t&, solver_t& solver, double&, bool&) {
    variable_t* depth = solver.variable;
    if (!depth) fatal(caller, "The solver has no variable: give \"Variable\" = \"Depth\"");
    mesh_t& mesh = *solver.mesh;
    // A column cut by a partition boundary has its top on another process:
    // the depth would be measured from a wrong surface.
    if (mesh.partition.partitions > 1)
        fatal(caller, "Depth needs whole vertical columns and does not run in a partitioned run (mpirun); "
                      "run this model in one process");
    const bool threed = coordinatesystemdimension() == 3;
    auto vertical = [&](int k) { return threed ? mesh.nodes.z(k) : mesh.nodes.y(k); };

    columns_t c = findcolumns(mesh, *depth, threed);
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        if (c.column(k) == 0) continue;
        *valueslot(*depth, k, 1) = vertical(c.topnode[static_cast<std::size_t>(c.column(k))]) - vertical(k);
    }

    variable_t* grad1 = variableget(mesh.variables, "FreeSurfGrad1");
    variable_t* grad2 = variableget(mesh.variables, "FreeSurfGrad2");
    if (!grad1 && !grad2) return;

    vec<char> istop(mesh.numberofnodes, 0);
    for (std::size_t col = 1; col < c.topnode.size(); ++col) istop(c.topnode[col]) = 1;
    std::vector<element_t*> surface;
    const int facedimension = threed ? 2 : 1;
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
        element_t& e = mesh.boundaryelement(t);
        if (!e.type || e.type->dimension != facedimension) continue;
        bool top = true;
        for (int i = 1; i <= e.type->numberofnodes && top; ++i) top = istop(e.nodeindexes(i)) != 0;
        if (top) surface.push_back(&e);
    }
    if (surface.empty()) fatal(caller, "No boundary elements along the top of the mesh's columns: no surface slope");

    vec<double> s(mesh.numberofnodes, 0.0);
    for (int k = 1; k <= mesh.numberofnodes; ++k) s(k) = vertical(k);
    vec<double> gx, gy;
    horizontalgradient(mesh, surface, threed, s, gx, gy);
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        if (c.column(k) == 0) continue;
        const int top = c.topnode[static_cast<std::size_t>(c.column(k))];
        if (grad1)
            if (double* slot = valueslot(*grad1, k, 1)) *slot = gx(top);
        if (grad2)
            if (double* slot = valueslot(*grad2, k, 1)) *slot = gy(top);
    }
}

}  // namespace quarn::solvers
