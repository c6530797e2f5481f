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
#include <cstdint>
#include <cstring>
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

namespace {

// A digest that notices any change of the words folded in: four lanes, each
// word rotated into its lane and multiplied by an odd constant, so that
// every bit of a word reaches the whole lane within a few more words. Word j
// goes to lane j mod 4; the words wait until there is one for every lane,
// so that the lanes are folded side by side, each in a register of its own.
struct digest_t {
    std::uint64_t lane0 = 0x243F6A8885A308D3ull, lane1 = 0x13198A2E03707344ull, lane2 = 0xA4093822299F31D0ull,
                  lane3 = 0x082EFA98EC4E6C89ull;
    std::uint64_t pending[4] = {0, 0, 0, 0};
    unsigned waiting = 0;
    static std::uint64_t fold(std::uint64_t h, std::uint64_t w) {
        return (((h << 29) | (h >> 35)) ^ w) * 0x9E3779B97F4A7C15ull;
    }
    void add(std::uint64_t w) {
        pending[waiting++] = w;
        if (waiting < 4) return;
        waiting = 0;
        lane0 = fold(lane0, pending[0]);
        lane1 = fold(lane1, pending[1]);
        lane2 = fold(lane2, pending[2]);
        lane3 = fold(lane3, pending[3]);
    }
    void add(double x) {
        std::uint64_t w;
        std::memcpy(&w, &x, sizeof w);
        add(w);
    }
    void add(int i) { add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(i))); }
    // Two integers in one word.
    void add(int i, int j) {
        add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) |
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(j)) << 32);
    }
    std::uint64_t value() const {
        std::uint64_t lane[4] = {lane0, lane1, lane2, lane3};
        for (unsigned j = 0; j < waiting; ++j) lane[j] = fold(lane[j], pending[j]);
        std::uint64_t h = 0;
        for (std::uint64_t l : lane) h = (((h << 23) | (h >> 41)) ^ l) * 0xBF58476D1CE4E5B9ull;
        return h ^ (h >> 31);
    }
};

// Everything the inflow nodes of a mesh whose bodies all have plain-value
// velocities follow from.
std::uint64_t inflowdigest(solver_t& solver, const callvalues_t& call) {
    const mesh_t& mesh = *solver.mesh;
    digest_t d;
    d.add(call.dim);
    d.add(solver.numberofactiveelements);
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        const int index = solver.activeelements(t);
        const element_t& e = mesh.elements[static_cast<std::size_t>(index - 1)];
        const int n = e.nodeindexes.size();
        const int* nodes = e.nodeindexes.data();
        d.add(index, e.bodyid);
        d.add(e.type != nullptr ? e.type->family : -1, n);
        int i = 0;
        for (; i + 1 < n; i += 2) d.add(nodes[i], nodes[i + 1]);
        if (i < n) d.add(nodes[i]);
    }
    d.add(mesh.nodes.x.size());
    for (int k = 1; k <= mesh.nodes.x.size(); ++k) d.add(mesh.nodes.x(k));
    if (call.dim == 3) {
        d.add(mesh.nodes.y.size());
        for (int k = 1; k <= mesh.nodes.y.size(); ++k) d.add(mesh.nodes.y(k));
    }
    d.add(static_cast<int>(call.bodies.size()));
    for (const bodyinputs_t& b : call.bodies) {
        d.add(b.known ? 1 : 0);
        d.add(static_cast<int>(b.convection));
        for (int c = 0; c < 3; ++c) {
            d.add(b.hasvelocity[c] ? 1 : 0);
            d.add(b.hasvelocity[c] ? b.velocity[c].value : 0.0);
        }
    }
    return d.value();
}

// The edges of the elements whose body gives its velocity as plain values,
// with the same flattened coordinates and velocities as the assembly.
void noteplainelements(solver_t& solver, const callvalues_t& call, int nmax, inflowedges_t& edges) {
    mesh_t& mesh = *solver.mesh;
    // Up to four edges per element: room made once, not by doubling.
    edges.seen.reserve(edges.seen.size() + 4 * static_cast<std::size_t>(std::max(solver.numberofactiveelements, 0)));
    nodes_t flat;
    flat.allocate(nmax);
    mat<double> velo;
    velo.allocate(3, nmax);
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        const element_t& e = mesh.elements[static_cast<std::size_t>(solver.activeelements(t) - 1)];
        const std::size_t id = e.bodyid > 0 ? static_cast<std::size_t>(e.bodyid) : 0;
        if (id >= call.bodies.size() || !plainvelocity(call.bodies[id])) continue;
        const bodyinputs_t& b = call.bodies[id];
        const int n = std::min(e.nodeindexes.size(), nmax);
        for (int i = 1; i <= n; ++i) {
            const int k = e.nodeindexes(i);
            flat.x(i) = mesh.nodes.x(k);
            flat.y(i) = call.dim == 3 ? mesh.nodes.y(k) : 0.0;
            flat.z(i) = 0.0;
            for (int c = 1; c <= 3; ++c) {
                const bool given = b.convection == bodyinputs_t::constantconvection && b.hasvelocity[c - 1];
                velo(c, i) = given ? b.velocity[c - 1].value : 0.0;
            }
        }
        noteelementedges(edges, e, call.dim, flat, velo);
    }
}

// The nodes of the edges that belong to one element only and along which
// the velocity points inward beyond rounding, ascending and each once.
std::vector<int> inflownodes(model_t& model, solver_t& solver, const callvalues_t& call, inflowedges_t& edges,
                             int nmax) {
    noteplainelements(solver, call, nmax, edges);
    notehaloedges(edges, solver, call.dim);
    groupbynodes(edges.seen, model.mesh->numberofnodes);
    const std::vector<inflowedge_t>& seen = edges.seen;
    std::vector<int> nodes;
    for (std::size_t i = 0; i < seen.size();) {
        std::size_t j = i + 1;
        while (j < seen.size() && seen[j].a == seen[i].a && seen[j].b == seen[i].b) ++j;
        const inflowedge_t& e = seen[i];
        if (j == i + 1 && e.inward) {
            nodes.push_back(e.a);
            nodes.push_back(e.b);
        }
        i = j;
    }
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return nodes;
}

}  // namespace

bool plainvelocity(const bodyinputs_t& b) {
    if (!b.known || !b.convectionknown) return false;
    if (b.convection == bodyinputs_t::noconvection) return true;
    if (b.convection != bodyinputs_t::constantconvection) return false;
    for (int c = 0; c < 3; ++c)
        if (b.hasvelocity[c] && !b.velocity[c].constant) return false;
    return true;
}

void warnunsetinflow(model_t& model, solver_t& solver, const callvalues_t& call, inflowedges_t& edges,
                     savedstate_t& s) {
    // A partitioned run notes the halo's edges too; it checks afresh.
    const bool cacheable = !edges.noteddirectly && solver.mesh->partition.partitions <= 1;
    const std::uint64_t digest = cacheable ? inflowdigest(solver, call) : 0;
    std::vector<int> found;
    const std::vector<int>* inflow = nullptr;
    if (cacheable && s.inflow.valid && s.inflow.digest == digest) {
        inflow = &s.inflow.nodes;
    } else {
        found = inflownodes(model, solver, call, edges, s.nmax);
        s.inflow.valid = cacheable;
        s.inflow.digest = digest;
        s.inflow.nodes = cacheable ? found : std::vector<int>();
        inflow = &found;
    }
    const std::vector<char> fixed = dirichletnodes(model, solver, call);
    int first = 0, count = 0;
    for (const int k : *inflow) {
        if (k < 1 || k >= static_cast<int>(fixed.size()) || fixed[static_cast<std::size_t>(k)]) continue;
        ++count;
        if (first == 0) first = k;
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
