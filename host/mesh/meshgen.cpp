// Structured meshes of lines, rectangles and boxes, and the relations between
// their bulk and boundary elements.
//
// Bulk elements are positively oriented (quadrilaterals and triangles
// counter-clockwise, hexahedra and prisms with the bottom counter-clockwise
// seen from above, then the top). A generated boundary element is positively
// oriented in the coordinate plane it lies in: lines run towards increasing
// coordinate, faces are counter-clockwise seen from the positive side of the
// axis normal to them. So a surface or bed element flattened onto the
// horizontal plane has a positive Jacobian; which side is outward follows from
// its parent (boundaryinfo left), not from the node order.
#include "meshgen.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "elementdescription.h"
#include "memorylimit.h"
#include "messages.h"

namespace quarn {

namespace {

using facekey = std::array<int, 4>;

// Mixes the four node numbers in turn by xor and multiplication, so the result depends on their
// order. Two elements naming the same face in different orders meet in one bucket only because
// keyof sorts the numbers first. The unsigned arithmetic wraps by definition, and keys that
// collide are told apart by the array comparison of the map.
struct facekeyhash {
    std::size_t operator()(const facekey& k) const {
        std::uint64_t h = 1469598103934665603ull;
        for (int v : k) h = (h ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(v))) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

// The faces of a bulk element as local node numbers, each ordered so that its
// right-hand normal points out of the element.
struct facelist {
    // The arrays count faces and slots from 0, but the stored values are local node numbers from
    // 1, as nodeindexes expects them. Six faces of four nodes are the largest case, the
    // hexahedron.
    int count = 0;
    int sizes[6] = {};
    int nodes[6][4] = {};
};

// Lists corner nodes by family alone. A family without an entry returns count 0, so the loops in
// addinterfaceboundaries and finishmesh pass over such an element without a special case.
facelist facesof(int family) {
    facelist f;
    // Appends one face at the current count and raises the count last, because both the nodes and
    // the size are stored under the old value.
    auto add = [&f](std::initializer_list<int> local) {
        int i = 0;
        for (int n : local) f.nodes[f.count][i++] = n;
        f.sizes[f.count++] = i;
    };
    switch (family) {
        case family_line:
            add({1});
            add({2});
            break;
        case family_triangle:
            add({1, 2});
            add({2, 3});
            add({3, 1});
            break;
        case family_quadrilateral:
            add({1, 2});
            add({2, 3});
            add({3, 4});
            add({4, 1});
            break;
        case family_tetrahedron:
            // The order 1, 3, 2 runs clockwise seen from above, so the normal of the bottom points
            // down and out of the element. The bottoms of the prism and the hexahedron are
            // reversed for the same reason.
            add({1, 3, 2});
            add({1, 2, 4});
            add({2, 3, 4});
            add({1, 4, 3});
            break;
        case family_prism:
            add({1, 3, 2});
            add({4, 5, 6});
            add({1, 2, 5, 4});
            add({2, 3, 6, 5});
            add({3, 1, 4, 6});
            break;
        case family_hexahedron:
            add({1, 4, 3, 2});
            add({5, 6, 7, 8});
            add({1, 2, 6, 5});
            add({2, 3, 7, 6});
            add({3, 4, 8, 7});
            add({4, 1, 5, 8});
            break;
        default:
            break;
    }
    return f;
}

// The face's node set: its (at most four) nodes in increasing order.
facekey keyof(const int* nodes, int n) {
    // Unused places stay 0. Node numbers start at 1, so the edge 7, 3 becomes 3, 7, 0, 0 and
    // cannot equal the key of a triangle or quadrilateral.
    facekey k{0, 0, 0, 0};
    const std::size_t m = static_cast<std::size_t>(std::clamp(n, 0, 4));
    for (std::size_t i = 0; i < m; ++i) {
        std::size_t j = i;
        // Insertion sort: larger entries move up one place until the new node fits. For 5, 2, 9
        // the key goes through 5, then 2, 5, then 2, 5, 9.
        for (; j > 0 && k[j - 1] > nodes[i]; --j) k[j] = k[j - 1];
        k[j] = nodes[i];
    }
    return k;
}

// For an element with more than four nodes the key holds its first four, so equal keys do not
// prove equal node sets here. finishmesh therefore compares the node counts as well.
facekey keyof(const element_t& e) {
    const int n = std::min(e.nodeindexes.size(), 4);
    return keyof(e.nodeindexes.data(), n);
}

// The global nodes of face `f` of a bulk element.
int facenodes(const element_t& e, const facelist& faces, int f, int* out) {
    // The face stores local numbers, which nodeindexes turns into mesh node numbers. The caller
    // provides room for four, and the element must have the corner nodes of its family.
    for (int i = 0; i < faces.sizes[f]; ++i) out[i] = e.nodeindexes(faces.nodes[f][i]);
    return faces.sizes[f];
}

// An element without a type gives 0 instead of following the null pointer.
int family(const element_t& e) { return e.type != nullptr ? e.type->family : 0; }

// The number of corners is enough to tell the family, since facesof makes faces of one to four
// nodes.
int facefamily(int nodes) {
    switch (nodes) {
        case 1:
            return family_point;
        case 2:
            return family_line;
        case 3:
            return family_triangle;
        default:
            return family_quadrilateral;
    }
}

// Turns a failed lookup into the end of the run, so the mesh builders can use the returned pointer
// without testing it. The element refers to the type through this pointer and makes no copy of it.
elementtype_t* elementtypeof(int fam, int nodes) {
    elementtype_t* type = getelementtype(fam, nodes);
    if (type == nullptr) {
        writemessage({"No element type of family ", fmti(fam, 2), " with ", fmti(nodes, 2), " nodes"});
        fatal("meshgen", message);
    }
    return type;
}

// Takes global node numbers in the local order of the element type. The list must be as long as
// the type has nodes, because the length is not compared with the type here.
element_t makeelement(elementtype_t* type, int body, std::initializer_list<int> nodes) {
    element_t e;
    e.type = type;
    e.bodyid = body;
    e.nodeindexes.allocate(static_cast<int>(nodes.size()));
    int i = 1;
    for (int n : nodes) e.nodeindexes(i++) = n;
    return e;
}

// A boundary element carries body 0 and keeps its boundary number in constraint. Its parents are
// still open at this point; finishmesh finds them once the elements have their final place.
element_t makeboundary(elementtype_t* type, int boundary, std::initializer_list<int> nodes) {
    element_t e = makeelement(type, 0, nodes);
    e.boundaryinfo = std::make_unique<boundaryinfo_t>();
    e.boundaryinfo->constraint = boundary;
    return e;
}

// Elements per direction at least 1, and a mesh whose nodes and elements
// the host can index and the process can hold, counted in floating point
// before anything is allocated. `split` cells per structured cell
// (triangles, prisms), `nodes` nodes per bulk element.
void checkcounts(std::initializer_list<int> counts, int split = 1, int nodes = 2) {
    // Floating point keeps the products from overflowing. The builders form the same node product
    // in int afterwards, which is why they call this first.
    long double nodecount = 1.0L, cells = 1.0L, faces = 0.0L;
    for (int n : counts) {
        // Rejecting counts below 1 here also protects the second loop, which divides by each
        // count.
        if (n < 1) {
            writemessage({"A structured mesh needs at least one element per direction, got ", fmti(n, 10)});
            fatal("meshgen", message);
        }
        nodecount *= static_cast<long double>(n) + 1.0L;
        cells *= n;
    }
    // Boundary elements: on each pair of opposite sides, the cells of the side.
    for (int n : counts) faces += 2.0L * cells / n * split;
    // For 2 by 3 quadrilaterals this gives 6 cells and 6 + 4 = 10 sides, 16 in all. With split 2
    // it gives 12 + 20 = 32, an upper bound, because the edges of a rectangle are not split and
    // only 10 lines are made.
    const long double elements = cells * split + faces;
    checkindexrange("meshgen", nodecount, "Nodes of the structured mesh");
    checkindexrange("meshgen", elements, "Elements of the structured mesh");
    // Three coordinates are counted for each node, and for each element its structure and its node
    // numbers.
    const long double bytes = nodecount * 3 * sizeof(double) +
                              elements * (sizeof(element_t) + sizeof(int) * static_cast<long double>(nodes) + 32);
    checkmemory("meshgen", static_cast<double>(bytes), "The structured mesh");
}

// The mesh's elements are the bulk elements followed by `boundary`.
void appendboundary(mesh_t& mesh, std::vector<element_t>& boundary) {
    // The bulk count is read while the list still holds nothing but bulk elements, so this must
    // come before the boundary is appended.
    mesh.numberofbulkelements = static_cast<int>(mesh.elements.size());
    mesh.numberofboundaryelements = static_cast<int>(boundary.size());
    mesh.elements.reserve(mesh.elements.size() + boundary.size());
    for (element_t& e : boundary) mesh.elements.push_back(std::move(e));
    // Linking comes last because parents are stored as addresses of elements in the list, and
    // growing the list could move them.
    finishmesh(mesh);
}

}  // namespace

mesh_t makelinemesh(int nx, double x0, double x1) {
    checkcounts({nx});
    mesh_t mesh;
    mesh.nodes.allocate(nx + 1);
    mesh.numberofnodes = nx + 1;
    // Node i + 1 lies at the fraction i / nx of the range. With nx = 4 from 0 to 2 the nodes stand
    // at 0, 0.5, 1, 1.5 and 2.
    for (int i = 0; i <= nx; ++i) mesh.nodes.x(i + 1) = x0 + (x1 - x0) * i / nx;
    elementtype_t* line = elementtypeof(family_line, 2);
    for (int i = 1; i <= nx; ++i) mesh.elements.push_back(makeelement(line, 1, {i, i + 1}));
    elementtype_t* point = elementtypeof(family_point, 1);
    std::vector<element_t> boundary;
    // The end at x0 is boundary 1 and the end at x1 boundary 2.
    boundary.push_back(makeboundary(point, 1, {1}));
    boundary.push_back(makeboundary(point, 2, {nx + 1}));
    appendboundary(mesh, boundary);
    return mesh;
}

// Body 1 fills the rectangle. The counter-clockwise order of the cells holds for x1 > x0 and y1 >
// y0, since the corners are taken by index and not by position.
mesh_t makerectanglemesh(int nx, int ny, double x0, double x1, double y0, double y1, bool triangles) {
    checkcounts({nx, ny}, triangles ? 2 : 1, triangles ? 3 : 4);
    mesh_t mesh;
    const int nn = (nx + 1) * (ny + 1);
    mesh.nodes.allocate(nn);
    mesh.numberofnodes = nn;
    // Numbers nodes from 1 with i running fastest. With nx = 3 a row has 4 nodes, so node(1, 2) is
    // 2 * 4 + 1 + 1 = 10.
    auto node = [nx](int i, int j) { return j * (nx + 1) + i + 1; };
    for (int j = 0; j <= ny; ++j) {
        for (int i = 0; i <= nx; ++i) {
            mesh.nodes.x(node(i, j)) = x0 + (x1 - x0) * i / nx;
            mesh.nodes.y(node(i, j)) = y0 + (y1 - y0) * j / ny;
        }
    }
    mesh.elements.reserve(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * (triangles ? 2 : 1));
    elementtype_t* quad = triangles ? nullptr : elementtypeof(family_quadrilateral, 4);
    elementtype_t* tri = triangles ? elementtypeof(family_triangle, 3) : nullptr;
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            // The corners go round the cell counter-clockwise from the lower left. With nx = 2 the
            // first cell has a = 1, b = 2, c = 5, d = 4.
            const int a = node(i, j), b = node(i + 1, j), c = node(i + 1, j + 1), d = node(i, j + 1);
            if (triangles) {
                // Both triangles share the diagonal from a to c, and starting each at a keeps them
                // counter-clockwise.
                mesh.elements.push_back(makeelement(tri, 1, {a, b, c}));
                mesh.elements.push_back(makeelement(tri, 1, {a, c, d}));
            } else {
                mesh.elements.push_back(makeelement(quad, 1, {a, b, c, d}));
            }
        }
    }
    elementtype_t* line = elementtypeof(family_line, 2);
    std::vector<element_t> boundary;
    // Boundary 1 is the side at y0, 2 the side at x1, 3 the side at y1 and 4 the side at x0. Each
    // line joins two neighbouring nodes of one cell, so finishmesh finds that cell as its parent.
    for (int i = 0; i < nx; ++i) boundary.push_back(makeboundary(line, 1, {node(i, 0), node(i + 1, 0)}));
    for (int j = 0; j < ny; ++j) boundary.push_back(makeboundary(line, 2, {node(nx, j), node(nx, j + 1)}));
    for (int i = 0; i < nx; ++i) boundary.push_back(makeboundary(line, 3, {node(i, ny), node(i + 1, ny)}));
    for (int j = 0; j < ny; ++j) boundary.push_back(makeboundary(line, 4, {node(0, j), node(0, j + 1)}));
    appendboundary(mesh, boundary);
    return mesh;
}

mesh_t makeboxmesh(int nx, int ny, int nz, double x0, double x1, double y0, double y1, double z0, double z1,
                   bool prisms) {
    checkcounts({nx, ny, nz}, prisms ? 2 : 1, prisms ? 6 : 8);
    mesh_t mesh;
    const int nn = (nx + 1) * (ny + 1) * (nz + 1);
    mesh.nodes.allocate(nn);
    mesh.numberofnodes = nn;
    // Numbers run along x, then y, then z, so a horizontal layer is one block. With nx = 2 and ny
    // = 3, node(1, 2, 1) is (1 * 4 + 2) * 3 + 1 + 1 = 20.
    auto node = [nx, ny](int i, int j, int k) { return (k * (ny + 1) + j) * (nx + 1) + i + 1; };
    for (int k = 0; k <= nz; ++k) {
        for (int j = 0; j <= ny; ++j) {
            for (int i = 0; i <= nx; ++i) {
                const int n = node(i, j, k);
                mesh.nodes.x(n) = x0 + (x1 - x0) * i / nx;
                mesh.nodes.y(n) = y0 + (y1 - y0) * j / ny;
                mesh.nodes.z(n) = z0 + (z1 - z0) * k / nz;
            }
        }
    }
    elementtype_t* hex = prisms ? nullptr : elementtypeof(family_hexahedron, 8);
    elementtype_t* prism = prisms ? elementtypeof(family_prism, 6) : nullptr;
    for (int k = 0; k < nz; ++k) {
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                // The corners a to d go round the bottom of the cell and e to h lie above them in
                // the same order, as the prism and hexahedron node orders need.
                const int a = node(i, j, k), b = node(i + 1, j, k), c = node(i + 1, j + 1, k), d = node(i, j + 1, k);
                const int e = node(i, j, k + 1), f = node(i + 1, j, k + 1), g = node(i + 1, j + 1, k + 1),
                          h = node(i, j + 1, k + 1);
                if (prisms) {
                    // Each cell is cut along the vertical plane through a and c. Since the cut is
                    // the same in all cells, the triangles of stacked prisms coincide from layer
                    // to layer.
                    mesh.elements.push_back(makeelement(prism, 1, {a, b, c, e, f, g}));
                    mesh.elements.push_back(makeelement(prism, 1, {a, c, d, e, g, h}));
                } else {
                    mesh.elements.push_back(makeelement(hex, 1, {a, b, c, d, e, f, g, h}));
                }
            }
        }
    }
    // Quadrilaterals are needed for prisms too, because the upright sides of a prism have four
    // nodes.
    elementtype_t* quad = elementtypeof(family_quadrilateral, 4);
    elementtype_t* tri = prisms ? elementtypeof(family_triangle, 3) : nullptr;
    std::vector<element_t> boundary;
    // Bed and surface: the cells' plan-view faces (two triangles per cell
    // under prisms, split as the prisms are).
    for (int level : {0, nz}) {
        // Level 0 is boundary 1 and level nz boundary 2. The two levels differ because checkcounts
        // refuses nz below 1.
        const int b = level == 0 ? 1 : 2;
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                const int p = node(i, j, level), q = node(i + 1, j, level), r = node(i + 1, j + 1, level),
                          s = node(i, j + 1, level);
                if (prisms) {
                    // The diagonal p to r must be the a to c cut of the prisms. With the other
                    // diagonal the node sets would match no prism face, and finishmesh would leave
                    // these triangles without a parent.
                    boundary.push_back(makeboundary(tri, b, {p, q, r}));
                    boundary.push_back(makeboundary(tri, b, {p, r, s}));
                } else {
                    boundary.push_back(makeboundary(quad, b, {p, q, r, s}));
                }
            }
        }
    }
    for (int side : {0, nx}) {
        // The sides at x0 and x1 are boundaries 3 and 4. Going along y first and then z makes the
        // normal point towards increasing x on both.
        const int b = side == 0 ? 3 : 4;
        for (int k = 0; k < nz; ++k) {
            for (int j = 0; j < ny; ++j) {
                boundary.push_back(makeboundary(
                    quad, b, {node(side, j, k), node(side, j + 1, k), node(side, j + 1, k + 1), node(side, j, k + 1)}));
            }
        }
    }
    for (int side : {0, ny}) {
        // The sides at y0 and y1 are boundaries 5 and 6. Here z comes before x, since that order
        // gives a normal towards increasing y.
        const int b = side == 0 ? 5 : 6;
        for (int k = 0; k < nz; ++k) {
            for (int i = 0; i < nx; ++i) {
                boundary.push_back(makeboundary(
                    quad, b, {node(i, side, k), node(i, side, k + 1), node(i + 1, side, k + 1), node(i + 1, side, k)}));
            }
        }
    }
    appendboundary(mesh, boundary);
    return mesh;
}

// Gives each bulk element the body number found at the mean of its nodes. Call it before
// addinterfaceboundaries, which compares these numbers; parents already linked are not put in a
// new order until finishmesh runs again.
void setbodies(mesh_t& mesh, const std::function<int(double x, double y, double z)>& body) {
    for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
        element_t& e = mesh.element(t);
        const int n = e.nodeindexes.size();
        double x = 0.0, y = 0.0, z = 0.0;
        for (int i = 1; i <= n; ++i) {
            const int k = e.nodeindexes(i);
            x += mesh.nodes.x(k);
            y += mesh.nodes.y(k);
            z += mesh.nodes.z(k);
        }
        e.bodyid = body(x / n, y / n, z / n);
    }
}

// Walks through all bulk faces and remembers the first element seen at each. When a second element
// arrives at the same face with another body number, a boundary element is made there. Faces that
// already have a boundary element are not left out, so a repeated call adds the interface again.
void addinterfaceboundaries(mesh_t& mesh, int boundary) {
    struct owner {
        int element;
        int face;
    };
    std::unordered_map<facekey, owner, facekeyhash> faces;
    faces.reserve(static_cast<std::size_t>(mesh.numberofbulkelements) * 4);
    // New elements wait here because e and other refer into the element list, which must not grow
    // during the loop.
    std::vector<element_t> added;
    for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
        const element_t& e = mesh.element(t);
        const facelist local = facesof(family(e));
        for (int f = 0; f < local.count; ++f) {
            int nodes[4];
            const int n = facenodes(e, local, f, nodes);
            auto [it, inserted] = faces.emplace(keyof(nodes, n), owner{t, f});
            // The first visit just records the owner. An outer face is never visited again and so
            // produces nothing.
            if (inserted) continue;
            const element_t& other = mesh.element(it->second.element);
            if (other.bodyid == e.bodyid) continue;
            // The face as seen from the element of the lower body number, so
            // that its normal points from the left parent into the right one.
            const bool mine = e.bodyid < other.bodyid;
            // Take two quadrilaterals side by side, 1, 2, 5, 4 and 2, 3, 6, 5. If the first has
            // the lower body number the line is 2, 5; if the second has it, the line is 5, 2.
            const element_t& left = mine ? e : other;
            const facelist leftfaces = facesof(family(left));
            int leftnodes[4];
            facenodes(left, leftfaces, mine ? f : it->second.face, leftnodes);
            element_t b;
            b.type = elementtypeof(facefamily(n), n);
            b.nodeindexes.allocate(n);
            for (int i = 0; i < n; ++i) b.nodeindexes(i + 1) = leftnodes[i];
            b.boundaryinfo = std::make_unique<boundaryinfo_t>();
            b.boundaryinfo->constraint = boundary;
            added.push_back(std::move(b));
        }
    }
    // Appending may move the elements: finishmesh links every parent anew.
    mesh.elements.reserve(mesh.elements.size() + added.size());
    for (element_t& b : added) mesh.elements.push_back(std::move(b));
    // The count must rise before finishmesh, which takes the elements beyond the boundary count as
    // bulk elements and would otherwise count the added ones among them.
    mesh.numberofboundaryelements += static_cast<int>(added.size());
    finishmesh(mesh);
}

// Stretches the vertical coordinate so that v0 lands on the bed and v1 on the surface, keeping
// relative heights between them. It expects the heights as generated: a second call would read the
// moved heights as if they still ran from v0 to v1. Node numbers and parents are unaffected, so no
// new linking is needed.
void followbedandsurface(mesh_t& mesh, double v0, double v1, const std::function<double(double x, double y)>& bed,
                         const std::function<double(double x, double y)>& surface) {
    // The range is a divisor below, so an empty one ends the run before any node is moved.
    if (v1 == v0) fatal("followbedandsurface", "The generated vertical range is empty");
    bool threedimensional = false;
    for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
        const int f = family(mesh.element(t));
        // One volume element is enough to make z the vertical; otherwise it is y.
        if (f == family_tetrahedron || f == family_prism || f == family_hexahedron) threedimensional = true;
    }
    vec<double>& vertical = threedimensional ? mesh.nodes.z : mesh.nodes.y;
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        const double x = mesh.nodes.x(k);
        // In a plane mesh y is the height itself, so bed and surface are given 0 in its place.
        const double y = threedimensional ? mesh.nodes.y(k) : 0.0;
        const double s = (vertical(k) - v0) / (v1 - v0);
        const double b = bed(x, y);
        // With v0 = 0, v1 = 2 and a height of 0.5, s is 0.25; a bed at 100 and a surface at 500
        // then put the node at 200.
        vertical(k) = b + s * (surface(x, y) - b);
    }
}

// Derives the counts, element indices and parents from the element list, and can be run again
// after the list has changed. Bulk elements must stand before boundary elements, and
// numberofboundaryelements must be right, since the bulk count is corrected from it.
void finishmesh(mesh_t& mesh) {
    if (mesh.numberofnodes == 0) mesh.numberofnodes = mesh.nodes.x.size();
    const int total = static_cast<int>(mesh.elements.size());
    if (mesh.numberofbulkelements + mesh.numberofboundaryelements != total) {
        mesh.numberofbulkelements = total - mesh.numberofboundaryelements;
    }
    mesh.maxelementnodes = 0;
    for (int t = 1; t <= total; ++t) {
        element_t& e = mesh.element(t);
        e.elementindex = t;
        mesh.maxelementnodes = std::max(mesh.maxelementnodes, e.nodeindexes.size());
    }

    // Boundary elements by their node set; several may share one face.
    std::unordered_map<facekey, int, facekeyhash> first;
    // Chains boundary elements with the same key, where 0 ends a chain; the extra place lets the
    // index start at 1. If 3, 7 and 9 share a face, first holds 9, next[9] is 7, next[7] is 3 and
    // next[3] is 0.
    std::vector<int> next(static_cast<std::size_t>(mesh.numberofboundaryelements) + 1, 0);
    first.reserve(static_cast<std::size_t>(mesh.numberofboundaryelements));
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
        element_t& b = mesh.boundaryelement(t);
        if (b.boundaryinfo == nullptr) b.boundaryinfo = std::make_unique<boundaryinfo_t>();
        // Old parents are cleared because the search below fills empty places and would keep
        // addresses from before the list moved.
        b.boundaryinfo->left = nullptr;
        b.boundaryinfo->right = nullptr;
        auto [it, inserted] = first.emplace(keyof(b), t);
        if (!inserted) {
            // The new element points to the former head of the chain and then becomes the head;
            // the reverse order would lose the older ones.
            next[static_cast<std::size_t>(t)] = it->second;
            it->second = t;
        }
    }
    for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
        element_t& e = mesh.element(t);
        const facelist local = facesof(family(e));
        for (int f = 0; f < local.count; ++f) {
            int nodes[4];
            const int n = facenodes(e, local, f, nodes);
            auto it = first.find(keyof(nodes, n));
            // Most faces inside a body end here, as no boundary element has their nodes.
            if (it == first.end()) continue;
            for (int b = it->second; b != 0; b = next[static_cast<std::size_t>(b)]) {
                element_t& be = mesh.boundaryelement(b);
                if (be.nodeindexes.size() != n) continue;
                boundaryinfo_t& info = *be.boundaryinfo;
                // Bulk elements come in increasing order, so the lower element number becomes left
                // at first. A boundary element on an outer face keeps right null, and one that
                // matches no face keeps both null.
                if (info.left == nullptr) {
                    info.left = &e;
                } else if (info.right == nullptr) {
                    info.right = &e;
                }
            }
        }
    }
    // Between two bodies the left parent is the one of the lower body number.
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
        boundaryinfo_t& info = *mesh.boundaryelement(t).boundaryinfo;
        // Equal body numbers are not swapped, so within one body the parent with the lower element
        // number stays left.
        if (info.left != nullptr && info.right != nullptr && info.right->bodyid < info.left->bodyid) {
            std::swap(info.left, info.right);
        }
    }
}

}  // namespace quarn
