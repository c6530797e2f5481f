// Where ice flows into the surface domain, the kinematic equation needs the
// surface elevation as a boundary value: the characteristics start there.
// Without one the surface on that edge is not determined by the equation;
// streamline upwinding lets it drift and residual-free bubbles let a
// node-to-node oscillation grow along it. The solver cannot choose a value,
// so on its first call (and after a mesh change) it warns when an inflow
// edge of the plan view carries no Dirichlet condition.
//
// The edges of the plan view are the element edges that belong to one active
// element only (the end nodes of a flowline); an edge is an inflow edge when
// the horizontal velocity there points into the element, v . n < 0 with n the
// outward normal in plan view.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lists.h"
#include "messages.h"
#include "skarvelstate.h"
#include "spariterglobals.h"

namespace skarvel {

using namespace quarn;

namespace {

// Corner count of a surface element: the edges join consecutive corners.
int cornersof(const element_t& element, int dim) {
    const int family = element.type->family;
    if (dim == 2) return family == 2 ? 2 : 0;
    return family == 3 || family == 4 ? family : 0;
}

void addedge(inflowedges_t& edges, int a, int b, double vn, double speed) {
    edges.seen.push_back({std::min(a, b), std::max(a, b), vn < -1e-12 * speed});
}

// Orders the edges by node pair: a counting sort on the first node (linear
// in the number of edges), then the few edges of each first node by the
// second.
void groupbynodes(std::vector<inflowedge_t>& seen, int nodes) {
    std::vector<std::size_t> start(static_cast<std::size_t>(std::max(nodes, 0)) + 2, 0);
    for (const inflowedge_t& e : seen) {
        if (e.a < 0 || e.a > nodes) {
            std::sort(seen.begin(), seen.end(),
                      [](const inflowedge_t& p, const inflowedge_t& q) { return p.a != q.a ? p.a < q.a : p.b < q.b; });
            return;
        }
        ++start[static_cast<std::size_t>(e.a) + 1];
    }
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<inflowedge_t> sorted(seen.size());
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (const inflowedge_t& e : seen) sorted[fill[static_cast<std::size_t>(e.a)]++] = e;
    for (std::size_t k = 0; k + 1 < start.size(); ++k)
        std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(start[k]),
                  sorted.begin() + static_cast<std::ptrdiff_t>(start[k + 1]),
                  [](const inflowedge_t& p, const inflowedge_t& q) { return p.b < q.b; });
    seen.swap(sorted);
}

// Nodes whose surface value a boundary condition fixes.
std::vector<char> dirichletnodes(model_t& model, solver_t& solver, const callvalues_t& call) {
    std::vector<char> fixed(static_cast<std::size_t>(model.mesh->numberofnodes) + 1, 0);
    mesh_t& mesh = *solver.mesh;
    for (int b = 1; b <= model.boundaryconditions.size(); ++b) {
        const section_t& bc = model.boundaryconditions(b);
        if (bc.values == nullptr || !listcheckpresent(bc.values, call.variablename)) continue;
        for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
            const element_t& e = mesh.boundaryelement(t);
            if (e.boundaryinfo == nullptr) continue;
            bool targeted = false;
            for (int j = 1; j <= bc.targets.size() && !targeted; ++j)
                targeted = bc.targets(j) == e.boundaryinfo->constraint;
            if (!targeted) continue;
            for (int i = 1; i <= e.nodeindexes.size(); ++i) {
                const int k = e.nodeindexes(i);
                if (k >= 1 && k < static_cast<int>(fixed.size())) fixed[static_cast<std::size_t>(k)] = 1;
            }
        }
    }
    return fixed;
}

}  // namespace

void noteelementedges(inflowedges_t& edges, const element_t& element, int dim, const nodes_t& flat,
                      const mat<double>& velo) {
    const int corners = cornersof(element, dim);
    if (corners == 0) return;
    if (dim == 2) {
        // End nodes of a line element: the outward direction is away from
        // the other end.
        for (int i = 1; i <= 2; ++i) {
            const int o = 3 - i;
            const double outward = flat.x(i) > flat.x(o) ? 1.0 : -1.0;
            const int k = element.nodeindexes(i);
            addedge(edges, k, k, velo(1, i) * outward, std::abs(velo(1, i)));
        }
        return;
    }
    double cx = 0.0, cy = 0.0;
    for (int i = 1; i <= corners; ++i) cx += flat.x(i) / corners, cy += flat.y(i) / corners;
    for (int i = 1; i <= corners; ++i) {
        const int j = i % corners + 1;
        const double ex = flat.x(j) - flat.x(i), ey = flat.y(j) - flat.y(i);
        const double length = std::sqrt(ex * ex + ey * ey);
        if (!(length > 0.0)) continue;
        double nx = ey / length, ny = -ex / length;
        const double mx = 0.5 * (flat.x(i) + flat.x(j)), my = 0.5 * (flat.y(i) + flat.y(j));
        if (nx * (mx - cx) + ny * (my - cy) < 0.0) nx = -nx, ny = -ny;
        const double vx = 0.5 * (velo(1, i) + velo(1, j)), vy = 0.5 * (velo(2, i) + velo(2, j));
        addedge(edges, element.nodeindexes(i), element.nodeindexes(j), vx * nx + vy * ny, std::sqrt(vx * vx + vy * vy));
    }
}

namespace {

// In a partitioned run an edge between this partition's elements and a
// neighbour's is no edge of the surface. The neighbour's element lies in the
// halo layer (every element sharing a node with this partition's is there):
// the halo elements of the solver's bodies are noted too, without a
// velocity, so that such an edge belongs to two elements.
void notehaloedges(inflowedges_t& edges, solver_t& solver, int dim) {
    mesh_t& mesh = *solver.mesh;
    if (mesh.partition.partitions <= 1) return;
    std::vector<int> bodies;
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        const int body = mesh.element(solver.activeelements(t)).bodyid;
        if (std::find(bodies.begin(), bodies.end(), body) == bodies.end()) bodies.push_back(body);
    }
    for (const element_t& e : mesh.elements) {
        if (e.partindex == parenv.mype || std::find(bodies.begin(), bodies.end(), e.bodyid) == bodies.end()) continue;
        const int corners = cornersof(e, dim);
        if (corners == 0) continue;
        if (dim == 2) {
            for (int i = 1; i <= 2; ++i) addedge(edges, e.nodeindexes(i), e.nodeindexes(i), 0.0, 0.0);
            continue;
        }
        for (int i = 1; i <= corners; ++i)
            addedge(edges, e.nodeindexes(i), e.nodeindexes(i % corners + 1), 0.0, 0.0);
    }
}

}  // namespace

void warnunsetinflow(model_t& model, solver_t& solver, const callvalues_t& call, inflowedges_t& edges) {
    notehaloedges(edges, solver, call.dim);
    groupbynodes(edges.seen, model.mesh->numberofnodes);
    const std::vector<inflowedge_t>& seen = edges.seen;
    const std::vector<char> fixed = dirichletnodes(model, solver, call);
    int first = 0, count = 0;
    std::vector<char> noted(fixed.size(), 0);
    auto note = [&](int k) {
        if (k < 1 || k >= static_cast<int>(fixed.size()) || fixed[static_cast<std::size_t>(k)] ||
            noted[static_cast<std::size_t>(k)])
            return;
        noted[static_cast<std::size_t>(k)] = 1;
        ++count;
        if (first == 0 || k < first) first = k;
    };
    for (std::size_t i = 0; i < seen.size();) {
        std::size_t j = i + 1;
        while (j < seen.size() && seen[j].a == seen[i].a && seen[j].b == seen[i].b) ++j;
        // An edge of one element only, with the velocity pointing inward
        // beyond rounding.
        const inflowedge_t& e = seen[i];
        if (j == i + 1 && e.inward) {
            note(e.a);
            note(e.b);
        }
        i = j;
    }
    if (count == 0) return;
    const mesh_t& mesh = *model.mesh;
    writemessage({"Ice flows in across the edge of the surface at node ", std::to_string(first), " (x =",
                  fmte(mesh.nodes.x(first), 11, 4), call.dim == 3 ? ", y =" : "",
                  call.dim == 3 ? fmte(mesh.nodes.y(first), 11, 4) : "", "), one of ", std::to_string(count),
                  " inflow nodes to which no boundary condition gives a value of >", call.variablename,
                  "<: the surface on an inflow edge is not determined without one"});
    warn(call.solvername, message);
}

}  // namespace skarvel
