/*
 * Turns a plane mesh into a 3D one by repeating its nodes at layers + 1 levels between bed and
 * surface and joining neighbouring levels with prisms and hexahedra. extrudemesh first lets
 * checkplan reject unusable input, as the later int arithmetic and the orientation of the elements
 * rely on those checks. Bottom, top and side faces are collected apart and appended after the bulk
 * elements, before finishmesh receives the whole mesh. Unusable input or a missing element type
 * ends the run through fatal.
 */
#include "extrude.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "elementdescription.h"
#include "meshgen.h"
#include "messages.h"

namespace quarn {

namespace {

constexpr std::string_view caller = "extrudemesh";

// Ends the run when the type is missing, so callers use the pointer without a check.
elementtype_t* typeof(int family, int nodes) {
    elementtype_t* type = getelementtype(family, nodes);
    if (type == nullptr) fatal(caller, "The host has no element of " + std::to_string(nodes) + " nodes");
    return type;
}

// Twice the signed plan area of a polygon given by its nodes.
double signedarea(const mesh_t& plan, const element_t& e) {
    // The sum is positive for counter-clockwise nodes: (0,0), (1,0), (0,1) gives 1, and the
    // reverse order gives -1. The index i % n + 1 leads from the last node back to the first.
    const int n = e.nodeindexes.size();
    double a = 0.0;
    for (int i = 1; i <= n; ++i) {
        const int p = e.nodeindexes(i), q = e.nodeindexes(i % n + 1);
        a += plan.nodes.x(p) * plan.nodes.y(q) - plan.nodes.x(q) * plan.nodes.y(p);
    }
    return a;
}

// The plan element's nodes counter-clockwise seen from above, so that the
// extruded element (bottom face then top face) is right-handed.
std::vector<int> counterclockwise(const mesh_t& plan, const element_t& e) {
    const int n = e.nodeindexes.size();
    std::vector<int> nodes(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) nodes[static_cast<std::size_t>(i - 1)] = e.nodeindexes(i);
    // Reversing all but the first node turns the direction and keeps the starting node: 1, 2, 3, 4
    // becomes 1, 4, 3, 2.
    if (signedarea(plan, e) < 0.0) std::reverse(nodes.begin() + 1, nodes.end());
    return nodes;
}

element_t newelement(elementtype_t* type, int body, const std::vector<int>& nodes) {
    element_t e;
    e.type = type;
    e.bodyid = body;
    e.nodeindexes.allocate(static_cast<int>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i) e.nodeindexes(static_cast<int>(i) + 1) = nodes[i];
    return e;
}

// A boundary element gets body 0 and carries its boundary number in constraint; no parent element
// is set here.
element_t newboundary(elementtype_t* type, int boundary, const std::vector<int>& nodes) {
    element_t e = newelement(type, 0, nodes);
    e.boundaryinfo = std::make_unique<boundaryinfo_t>();
    e.boundaryinfo->constraint = boundary;
    return e;
}

void checkplan(mesh_t& plan, int layers) {
    if (layers < 1) fatal(caller, "An extruded mesh needs at least one layer, not " + std::to_string(layers));
    if (plan.numberofbulkelements < 1) fatal(caller, "The plan-view mesh has no elements to extrude");
    // Computed in long long so that the products cannot overflow int before they are compared with
    // INT_MAX. The element count is an upper bound: 100 plan elements with 20 edges in 5 layers
    // make 500 bulk elements, 200 bottom and top faces and 100 side faces, 800 in all, against a
    // bound of 120 * 7 = 840.
    const long long nodes = static_cast<long long>(plan.numberofnodes) * (layers + 1LL);
    const long long elements = (static_cast<long long>(plan.numberofbulkelements) + plan.numberofboundaryelements) *
                               (layers + 2LL);
    if (nodes > INT_MAX || elements > INT_MAX)
        fatal(caller, "The extruded mesh would have more than " + std::to_string(INT_MAX) +
                          " nodes or elements: use fewer layers or a coarser plan-view mesh");
    for (int t = 1; t <= plan.numberofbulkelements; ++t) {
        const element_t& e = plan.element(t);
        const int f = e.type ? e.type->family : 0;
        if (f != family_triangle && f != family_quadrilateral)
            fatal(caller, "Plan-view element " + std::to_string(t) +
                              " is no triangle or quadrilateral: only plane meshes in x-y can be extruded");
        // counterclockwise orients by the sign of this area, which says nothing when the area is
        // zero.
        if (signedarea(plan, e) == 0.0)
            fatal(caller, "Plan-view element " + std::to_string(t) + " has no area: it cannot be extruded");
    }
}

}  // namespace

mesh_t extrudemesh(mesh_t& plan, int layers, const std::function<double(double x, double y)>& bed,
                   const std::function<double(double x, double y)>& surface) {
    checkplan(plan, layers);
    const int np = plan.numberofnodes;
    // Levels count from 0 at the bed and plan nodes from 1, so copies of a node on neighbouring
    // levels differ by np: with np = 10, plan node 3 on level 2 is node 23.
    auto node = [np](int level, int i) { return level * np + i; };

    mesh_t mesh;
    mesh.numberofnodes = np * (layers + 1);
    mesh.nodes.allocate(mesh.numberofnodes);
    for (int i = 1; i <= np; ++i) {
        const double x = plan.nodes.x(i), y = plan.nodes.y(i);
        const double b = bed(x, y), s = surface(x, y);
        // Written as a negation so that a NaN from bed or surface is rejected too.
        if (!(s > b))
            fatal(caller, "The surface must lie above the bed everywhere; at x = " + std::to_string(x) +
                              ", y = " + std::to_string(y) + " the bed is " + std::to_string(b) +
                              " and the surface " + std::to_string(s));
        // With a bed at 0, a surface at 100 and 4 layers, the levels lie at 0, 25, 50, 75 and 100.
        for (int l = 0; l <= layers; ++l) {
            const int k = node(l, i);
            mesh.nodes.x(k) = x;
            mesh.nodes.y(k) = y;
            // Equal layers; the top and bottom exactly at s and b.
            mesh.nodes.z(k) = l == layers ? s : b + (s - b) * l / layers;
        }
    }

    // Both types are fetched whatever the plan holds, so a host lacking either ends the run even
    // for a plan of triangles only.
    elementtype_t* hexahedron = typeof(family_hexahedron, 8);
    elementtype_t* prism = typeof(family_prism, 6);
    mesh.elements.reserve(static_cast<std::size_t>(plan.numberofbulkelements) * static_cast<std::size_t>(layers));
    // The node order of each plan element is fixed once and shared by all layers and by the bottom
    // and top faces, so faces and bulk elements agree on their nodes.
    std::vector<std::vector<int>> ordered(static_cast<std::size_t>(plan.numberofbulkelements));
    for (int t = 1; t <= plan.numberofbulkelements; ++t)
        ordered[static_cast<std::size_t>(t - 1)] = counterclockwise(plan, plan.element(t));
    for (int l = 0; l < layers; ++l) {
        for (int t = 1; t <= plan.numberofbulkelements; ++t) {
            const std::vector<int>& base = ordered[static_cast<std::size_t>(t - 1)];
            std::vector<int> nodes;
            // Layer l lies between levels l and l + 1. With np = 10, triangle 1, 2, 3 in layer 0
            // becomes the prism 1, 2, 3, 11, 12, 13.
            for (int i : base) nodes.push_back(node(l, i));
            for (int i : base) nodes.push_back(node(l + 1, i));
            mesh.elements.push_back(
                newelement(base.size() == 4 ? hexahedron : prism, plan.element(t).bodyid, nodes));
        }
    }

    std::vector<element_t> boundary;
    // The bed faces get boundary 1 and the surface faces boundary 2. Both keep the order that is
    // counter-clockwise seen from above, so their node order alone gives an upward normal at
    // either level.
    for (int level : {0, layers}) {
        for (int t = 1; t <= plan.numberofbulkelements; ++t) {
            const std::vector<int>& base = ordered[static_cast<std::size_t>(t - 1)];
            std::vector<int> nodes;
            for (int i : base) nodes.push_back(node(level, i));
            elementtype_t* face = typeof(base.size() == 4 ? family_quadrilateral : family_triangle,
                                         static_cast<int>(base.size()));
            boundary.push_back(newboundary(face, level == 0 ? 1 : 2, nodes));
        }
    }
    elementtype_t* quadrilateral = typeof(family_quadrilateral, 4);
    for (int t = 1; t <= plan.numberofboundaryelements; ++t) {
        element_t& edge = plan.boundaryelement(t);
        if (!edge.type || edge.type->family != family_line) continue;  // plan corner points
        const int a = edge.nodeindexes(1), b = edge.nodeindexes(2);
        // Plan boundary numbers move up by 2 to make room for bed and surface: plan boundary 1
        // becomes 3.
        const int side = (edge.boundaryinfo ? edge.boundaryinfo->constraint : 0) + 2;
        // Each layer adds one face that runs along the edge on the lower level and back on the
        // upper: edge 1, 2 with np = 10 gives 1, 2, 12, 11.
        for (int l = 0; l < layers; ++l)
            boundary.push_back(newboundary(quadrilateral, side, {node(l, a), node(l, b), node(l + 1, b), node(l + 1, a)}));
    }

    // Must be taken before the boundary elements are appended, as mesh.elements holds only bulk
    // elements up to here.
    mesh.numberofbulkelements = static_cast<int>(mesh.elements.size());
    mesh.numberofboundaryelements = static_cast<int>(boundary.size());
    mesh.elements.reserve(mesh.elements.size() + boundary.size());
    // Elements are moved because each boundary element owns its boundaryinfo through a unique_ptr,
    // which cannot be copied.
    for (element_t& e : boundary) mesh.elements.push_back(std::move(e));
    finishmesh(mesh);
    return mesh;
}

}  // namespace quarn
