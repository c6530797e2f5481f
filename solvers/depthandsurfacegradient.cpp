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
//
// In a partitioned run a column may cross partition boundaries, its top on
// another process. Columns are then matched across partitions by their
// horizontal position (rounded as in one process, to the whole mesh's
// extent): every partition posts the highest node it holds in each column,
// and a column's top is the highest of all; the top's surface slope comes
// from a partition that holds the top node.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "builtins.h"
#include "communication.h"
#include "coordinatesystems.h"
#include "fieldnames.h"
#include "horizontalgradient.h"
#include "lists.h"
#include "messages.h"

namespace quarn::solvers {

namespace {

constexpr std::string_view caller = "quarn (Depth)";

using columnkey_t = std::pair<long long, long long>;

struct columns_t {
    vec<int> column;           // column of each mesh node (0: not in the solver's variable)
    std::vector<int> topnode;  // top node of each column (index 0 unused)
    std::vector<columnkey_t> key;  // rounded horizontal position of each column (index 0 unused)
    // Elevation of each column's top over every partition (index 0 unused).
    std::vector<double> top;
};

columns_t findcolumns(mesh_t& mesh, variable_t& var, bool threed, bool partitioned) {
    const int m = mesh.numberofnodes;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int k = 1; k <= m; ++k) {
        lo = std::min({lo, mesh.nodes.x(k), threed ? mesh.nodes.y(k) : lo});
        hi = std::max({hi, mesh.nodes.x(k), threed ? mesh.nodes.y(k) : hi});
    }
    // The whole mesh's extent, so that every partition rounds alike.
    if (partitioned) {
        lo = minoverpartitions(lo);
        hi = maxoverpartitions(hi);
    }
    // Nodes of one column share their horizontal position to round-off.
    const double tolerance = 1.0e-8 * (m > 0 ? std::max(hi - lo, 1.0) : 1.0);
    std::map<std::pair<long long, long long>, int> bykey;
    columns_t c;
    c.column.allocate(m, 0);
    c.topnode.push_back(0);
    c.key.emplace_back(0LL, 0LL);
    for (int k = 1; k <= m; ++k) {
        if (!valueslot(var, k, 1)) continue;
        const auto key = std::make_pair(std::llround(mesh.nodes.x(k) / tolerance),
                                        threed ? std::llround(mesh.nodes.y(k) / tolerance) : 0LL);
        auto it = bykey.find(key);
        if (it == bykey.end()) {
            it = bykey.emplace(key, static_cast<int>(c.topnode.size())).first;
            c.topnode.push_back(k);
            c.key.push_back(key);
        }
        c.column(k) = it->second;
        int& top = c.topnode[static_cast<std::size_t>(it->second)];
        const double zk = threed ? mesh.nodes.z(k) : mesh.nodes.y(k);
        const double zt = threed ? mesh.nodes.z(top) : mesh.nodes.y(top);
        if (zk > zt) top = k;
    }
    c.top.assign(c.topnode.size(), 0.0);
    for (std::size_t col = 1; col < c.topnode.size(); ++col)
        c.top[col] = threed ? mesh.nodes.z(c.topnode[col]) : mesh.nodes.y(c.topnode[col]);
    return c;
}

// Every partition's columns as (key x, key y, value 1, .., value n) records,
// in partition order; keys are integers well within a double's exact range
// (the horizontal position over 1e-8 of the mesh's extent).
std::vector<std::vector<double>> gathercolumns(const columns_t& c, const std::vector<std::vector<double>>& values) {
    std::vector<double> mine;
    for (std::size_t col = 1; col < c.key.size(); ++col) {
        if (values[col].empty()) continue;
        mine.push_back(static_cast<double>(c.key[col].first));
        mine.push_back(static_cast<double>(c.key[col].second));
        mine.insert(mine.end(), values[col].begin(), values[col].end());
    }
    return gatherfrompartitions(mine);
}

// The top of each column over every partition: the highest node any
// partition holds in it.
void globalcolumntops(columns_t& c) {
    std::vector<std::vector<double>> tops(c.key.size());
    for (std::size_t col = 1; col < c.key.size(); ++col) tops[col] = {c.top[col]};
    std::map<columnkey_t, double> highest;
    for (const std::vector<double>& records : gathercolumns(c, tops))
        for (std::size_t r = 0; r + 3 <= records.size(); r += 3) {
            const columnkey_t key(std::llround(records[r]), std::llround(records[r + 1]));
            auto [it, made] = highest.emplace(key, records[r + 2]);
            if (!made) it->second = std::max(it->second, records[r + 2]);
        }
    for (std::size_t col = 1; col < c.key.size(); ++col) c.top[col] = highest.at(c.key[col]);
}

// The surface slope of each column, taken at its top node by a partition
// that holds it (the lowest such; they all have the same nodal sums) and
// given to every partition holding a part of the column.
void globalcolumnslopes(const columns_t& c, const vec<char>& istop, vec<double>& gx, vec<double>& gy,
                        std::vector<std::pair<double, double>>& slope) {
    std::vector<std::vector<double>> mine(c.key.size());
    for (std::size_t col = 1; col < c.key.size(); ++col) {
        const int top = c.topnode[col];
        if (istop(top)) mine[col] = {gx(top), gy(top)};
    }
    std::map<columnkey_t, std::pair<double, double>> found;
    for (const std::vector<double>& records : gathercolumns(c, mine))
        for (std::size_t r = 0; r + 4 <= records.size(); r += 4)
            found.emplace(columnkey_t(std::llround(records[r]), std::llround(records[r + 1])),
                          std::make_pair(records[r + 2], records[r + 3]));
    slope.assign(c.key.size(), {0.0, 0.0});
    for (std::size_t col = 1; col < c.key.size(); ++col) {
        auto it = found.find(c.key[col]);
        if (it != found.end()) slope[col] = it->second;
    }
}

}  // namespace

void depthandsurfacegradient(model_t&, solver_t& solver, double&, bool&) {
    variable_t* depth = solver.variable;
    if (!depth) fatal(caller, "The solver has no variable: give \"Variable\" = \"Depth\"");
    mesh_t& mesh = *solver.mesh;
    const bool partitioned = mesh.partition.partitions > 1;
    const bool threed = coordinatesystemdimension() == 3;
    auto vertical = [&](int k) { return threed ? mesh.nodes.z(k) : mesh.nodes.y(k); };

    columns_t c = findcolumns(mesh, *depth, threed, partitioned);
    if (partitioned) globalcolumntops(c);
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        if (c.column(k) == 0) continue;
        *valueslot(*depth, k, 1) = c.top[static_cast<std::size_t>(c.column(k))] - vertical(k);
    }

    variable_t* grad1 = variableget(mesh.variables, "FreeSurfGrad1");
    variable_t* grad2 = variableget(mesh.variables, "FreeSurfGrad2");
    if (!grad1 && !grad2) return;

    // A partition's highest node of a column is its top only when no other
    // partition holds a higher one.
    vec<char> istop(mesh.numberofnodes, 0);
    for (std::size_t col = 1; col < c.topnode.size(); ++col)
        istop(c.topnode[col]) = vertical(c.topnode[col]) == c.top[col] ? 1 : 0;
    std::vector<element_t*> surface;
    const int facedimension = threed ? 2 : 1;
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
        element_t& e = mesh.boundaryelement(t);
        if (!e.type || e.type->dimension != facedimension) continue;
        bool top = true;
        for (int i = 1; i <= e.type->numberofnodes && top; ++i) top = istop(e.nodeindexes(i)) != 0;
        if (top) surface.push_back(&e);
    }
    const long long surfaces = static_cast<long long>(surface.size());
    if ((partitioned ? sumoverpartitions(surfaces) : surfaces) == 0)
        fatal(caller, "No boundary elements along the top of the mesh's columns: no surface slope");

    vec<double> s(mesh.numberofnodes, 0.0);
    for (int k = 1; k <= mesh.numberofnodes; ++k) s(k) = vertical(k);
    vec<double> gx, gy;
    horizontalgradient(mesh, surface, threed, s, gx, gy);
    std::vector<std::pair<double, double>> slope;
    if (partitioned) globalcolumnslopes(c, istop, gx, gy, slope);
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        if (c.column(k) == 0) continue;
        const std::size_t col = static_cast<std::size_t>(c.column(k));
        const int top = c.topnode[col];
        const double sx = partitioned ? slope[col].first : gx(top);
        const double sy = partitioned ? slope[col].second : gy(top);
        if (grad1)
            if (double* slot = valueslot(*grad1, k, 1)) *slot = sx;
        if (grad2)
            if (double* slot = valueslot(*grad2, k, 1)) *slot = sy;
    }
}

}  // namespace quarn::solvers
