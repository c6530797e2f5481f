// Structured meshes: counts, boundaries, parents, orientation, bodies,
// interfaces between bodies and meshes that follow a bed and a surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "meshgen.h"
#include "messages.h"

using namespace quarn;

namespace {

struct point {
    double x, y, z;
};

// Node numbers k start at 1, as do the positions in nodeindexes used below.
point at(const mesh_t& m, int k) { return {m.nodes.x(k), m.nodes.y(k), m.nodes.z(k)}; }
point minus(point a, point b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
point cross(point a, point b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(point a, point b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Signed area of a polygon in the x-y plane (shoelace formula).
double signedarea(const mesh_t& m, const element_t& e) {
    double a = 0.0;
    const int n = e.nodeindexes.size();
    for (int i = 1; i <= n; ++i) {
        // i % n + 1 closes the polygon: with n = 4, i = 3 pairs with node 4 and i = 4 wraps to
        // node 1. Counter-clockwise order gives a positive sum.
        const point p = at(m, e.nodeindexes(i)), q = at(m, e.nodeindexes(i % n + 1));
        a += p.x * q.y - q.x * p.y;
    }
    return 0.5 * a;
}

// Right-hand normal of a face from its first three nodes.
point facenormal(const mesh_t& m, const element_t& e) {
    // A quadrilateral's fourth node is ignored, which is enough for a flat convex face. The result
    // is not normalised, so callers may use its sign and direction but not its length.
    const point p1 = at(m, e.nodeindexes(1)), p2 = at(m, e.nodeindexes(2)), p3 = at(m, e.nodeindexes(3));
    return cross(minus(p2, p1), minus(p3, p1));
}

// Triple product of the edges at node 1 towards the next base node, the last
// base node and the node above node 1: positive for a right-handed element.
double volumesign(const mesh_t& m, const element_t& e) {
    // Six nodes mean a prism, with base 1-3 and node 4 above node 1. Otherwise a hexahedron is
    // assumed, with base 1-4 and node 5 above node 1. For a unit cube the edges are (1,0,0),
    // (0,1,0) and (0,0,1), and the result is 1.
    const bool prism = e.nodeindexes.size() == 6;
    const point p1 = at(m, e.nodeindexes(1));
    const point a = minus(at(m, e.nodeindexes(2)), p1);
    const point b = minus(at(m, e.nodeindexes(prism ? 3 : 4)), p1);
    const point c = minus(at(m, e.nodeindexes(prism ? 4 : 5)), p1);
    return dot(cross(a, b), c);
}

std::set<int> nodesof(const element_t& e) { return std::set<int>(e.nodeindexes.d.begin(), e.nodeindexes.d.end()); }

// Compares node numbers as sets, so the order of the face's nodes plays no part; orientation is
// checked separately.
bool contains(const element_t& bulk, const element_t& face) {
    const std::set<int> b = nodesof(bulk);
    for (int k : face.nodeindexes.d) {
        if (b.count(k) == 0) return false;
    }
    return true;
}

// One mesh with its expected counts. make is a plain function pointer, so the lambdas in the table
// must not capture anything. perboundary maps a boundary number to its element count.
struct meshcase {
    const char* name;
    mesh_t (*make)();
    int nodes, bulk, boundary, maxnodes;
    std::map<int, int> perboundary;
};

// The order matters: loops below index this table directly, taking 0 as the line, 1 and 2 as plane
// meshes and 3 and 4 as boxes. The 3 x 2 rectangle has 4 * 3 = 12 nodes and 2 * (3 + 2) = 10
// edges. The 2 x 3 x 4 box has 3 * 4 * 5 = 60 nodes and 2 * (6 + 12 + 8) = 52 faces. Prisms split
// the bottom and top quadrilaterals into triangles, adding 12 and giving 64.
const meshcase cases[] = {
    {"line", [] { return makelinemesh(5, 0.0, 2.0); }, 6, 5, 2, 2, {{1, 1}, {2, 1}}},
    {"quads", [] { return makerectanglemesh(3, 2, 0.0, 3.0, 0.0, 1.0); }, 12, 6, 10, 4,
     {{1, 3}, {2, 2}, {3, 3}, {4, 2}}},
    {"triangles", [] { return makerectanglemesh(3, 2, 0.0, 3.0, 0.0, 1.0, true); }, 12, 12, 10, 3,
     {{1, 3}, {2, 2}, {3, 3}, {4, 2}}},
    {"hexahedra", [] { return makeboxmesh(2, 3, 4, 0.0, 2.0, 0.0, 3.0, 0.0, 1.0); }, 60, 24, 52, 8,
     {{1, 6}, {2, 6}, {3, 12}, {4, 12}, {5, 8}, {6, 8}}},
    {"prisms", [] { return makeboxmesh(2, 3, 4, 0.0, 2.0, 0.0, 3.0, 0.0, 1.0, true); }, 60, 48, 64, 6,
     {{1, 12}, {2, 12}, {3, 12}, {4, 12}, {5, 8}, {6, 8}}},
};

}  // namespace

TEST(MeshGenerator, CountsAndNumbering) {
    for (const meshcase& c : cases) {
        SCOPED_TRACE(c.name);
        mesh_t m = c.make();
        EXPECT_EQ(m.numberofnodes, c.nodes);
        EXPECT_EQ(m.nodes.x.size(), c.nodes);
        EXPECT_EQ(m.numberofbulkelements, c.bulk);
        EXPECT_EQ(m.numberofboundaryelements, c.boundary);
        EXPECT_EQ(static_cast<int>(m.elements.size()), c.bulk + c.boundary);
        EXPECT_EQ(m.maxelementnodes, c.maxnodes);
        std::map<int, int> perboundary;
        // One running index covers both kinds: bulk elements come first and boundary elements
        // follow, with elementindex equal to the position.
        for (int t = 1; t <= m.numberofbulkelements + m.numberofboundaryelements; ++t) {
            const element_t& e = m.element(t);
            EXPECT_EQ(e.elementindex, t);
            ASSERT_NE(e.type, nullptr);
            EXPECT_EQ(e.type->numberofnodes, e.nodeindexes.size());
            if (t <= m.numberofbulkelements) {
                EXPECT_EQ(e.bodyid, 1);
                EXPECT_EQ(e.boundaryinfo, nullptr);
            } else {
                ASSERT_NE(e.boundaryinfo, nullptr);
                perboundary[e.boundaryinfo->constraint] += 1;
            }
        }
        // Comparing whole maps also catches a boundary number that should not occur at all.
        EXPECT_EQ(perboundary, c.perboundary);
    }
}

TEST(MeshGenerator, BoundaryElementsLieOnTheirSides) {
    // Boundary number -> (coordinate index, value) of the side it lies on.
    const std::map<int, std::pair<int, double>> rectangle = {{1, {2, 0.0}}, {2, {1, 3.0}}, {3, {2, 1.0}}, {4, {1, 0.0}}};
    const std::map<int, std::pair<int, double>> box = {{1, {3, 0.0}}, {2, {3, 1.0}}, {3, {1, 0.0}},
                                                       {4, {1, 2.0}}, {5, {2, 0.0}}, {6, {2, 3.0}}};
    // Starts at 1 because the line mesh has end points instead of sides; it is checked after the
    // loop.
    for (int c = 1; c <= 4; ++c) {
        SCOPED_TRACE(cases[c].name);
        mesh_t m = cases[c].make();
        const auto& sides = c <= 2 ? rectangle : box;
        for (int t = 1; t <= m.numberofboundaryelements; ++t) {
            const element_t& e = m.boundaryelement(t);
            // at() throws for a boundary number missing from the table, so an unexpected number
            // fails the test instead of being skipped.
            const auto [axis, value] = sides.at(e.boundaryinfo->constraint);
            for (int k : e.nodeindexes.d) {
                const point p = at(m, k);
                EXPECT_DOUBLE_EQ(axis == 1 ? p.x : axis == 2 ? p.y : p.z, value);
            }
        }
    }
    mesh_t line = makelinemesh(5, 0.0, 2.0);
    EXPECT_DOUBLE_EQ(line.nodes.x(line.boundaryelement(1).nodeindexes(1)), 0.0);
    EXPECT_DOUBLE_EQ(line.nodes.x(line.boundaryelement(2).nodeindexes(1)), 2.0);
}

TEST(MeshGenerator, ParentsOwnTheirFaces) {
    for (const meshcase& c : cases) {
        SCOPED_TRACE(c.name);
        mesh_t m = c.make();
        for (int t = 1; t <= m.numberofboundaryelements; ++t) {
            const element_t& e = m.boundaryelement(t);
            const boundaryinfo_t& info = *e.boundaryinfo;
            ASSERT_NE(info.left, nullptr);
            // These meshes have a single body and no interfaces, so a boundary element has a
            // parent on one side only.
            EXPECT_EQ(info.right, nullptr);
            EXPECT_EQ(info.outbody, 0);
            EXPECT_LE(info.left->elementindex, m.numberofbulkelements);
            // Compares addresses: the parent must be the element stored in this mesh, not an equal
            // copy or a stale pointer.
            EXPECT_EQ(info.left, &m.element(info.left->elementindex));
            EXPECT_TRUE(contains(*info.left, e));
        }
    }
}

TEST(MeshGenerator, ElementsArePositivelyOriented) {
    for (int c = 1; c <= 4; ++c) {
        SCOPED_TRACE(cases[c].name);
        mesh_t m = cases[c].make();
        const bool plane = c <= 2;
        for (int t = 1; t <= m.numberofbulkelements; ++t) {
            if (plane) {
                EXPECT_GT(signedarea(m, m.element(t)), 0.0);
            } else {
                EXPECT_GT(volumesign(m, m.element(t)), 0.0);
            }
        }
        // Lines run towards increasing coordinate; faces turn counter-clockwise
        // seen from the positive side of their normal axis.
        for (int t = 1; t <= m.numberofboundaryelements; ++t) {
            const element_t& e = m.boundaryelement(t);
            if (plane) {
                // The rectangle's sides run along the axes, so one of the two differences is zero
                // and the sum has the sign of the other.
                const point d = minus(at(m, e.nodeindexes(2)), at(m, e.nodeindexes(1)));
                EXPECT_GT(d.x + d.y, 0.0);
            } else {
                // The box faces are normal to an axis, so a single component is nonzero and the
                // sum gives its sign. This means normals point inwards on the low sides and
                // outwards on the high sides.
                const point n = facenormal(m, e);
                EXPECT_GT(n.x + n.y + n.z, 0.0);
            }
        }
    }
}

TEST(MeshGenerator, FinishMeshRecomputesParents) {
    mesh_t m = makeboxmesh(2, 2, 2, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, true);
    std::vector<element_t*> expected;
    for (int t = 1; t <= m.numberofboundaryelements; ++t) {
        // The parents are saved and then wiped together with the indexes, so the checks below pass
        // only if finishmesh computes them again. Comparing the saved pointers also requires that
        // the bulk elements stay where they are in memory.
        expected.push_back(m.boundaryelement(t).boundaryinfo->left);
        m.boundaryelement(t).boundaryinfo->left = nullptr;
        m.boundaryelement(t).elementindex = 0;
    }
    m.maxelementnodes = 0;
    finishmesh(m);
    EXPECT_EQ(m.maxelementnodes, 6);
    for (int t = 1; t <= m.numberofboundaryelements; ++t) {
        EXPECT_EQ(m.boundaryelement(t).boundaryinfo->left, expected[static_cast<std::size_t>(t - 1)]);
        // Boundary numbering continues after the bulk: 2 * 2 * 2 cells of two prisms make 16 bulk
        // elements, so the first boundary element gets 17.
        EXPECT_EQ(m.boundaryelement(t).elementindex, m.numberofbulkelements + t);
    }
}

TEST(MeshGenerator, BodiesFromCentroids) {
    mesh_t m = makerectanglemesh(4, 2, 0.0, 4.0, 0.0, 2.0);
    // The cells are unit squares with centroids at x = 0.5 to 3.5 and y = 0.5 or 1.5, so none
    // falls on a dividing line. Four cells have x < 2, and the other four split evenly between
    // bodies 2 and 3.
    setbodies(m, [](double x, double y, double) { return x < 2.0 ? 1 : (y < 1.0 ? 2 : 3); });
    std::map<int, int> count;
    for (int t = 1; t <= m.numberofbulkelements; ++t) count[m.element(t).bodyid] += 1;
    EXPECT_EQ(count, (std::map<int, int>{{1, 4}, {2, 2}, {3, 2}}));
    // Element 3 is the cell [2,3] x [0,1].
    EXPECT_EQ(m.element(3).bodyid, 2);
    // Cells are numbered along x first, so the second row starts at 5 and element 7 is the cell
    // [2,3] x [1,2].
    EXPECT_EQ(m.element(7).bodyid, 3);
}

TEST(MeshGenerator, InterfaceBetweenTwoBodiesInTheVerticalPlane) {
    mesh_t m = makerectanglemesh(4, 3, 0.0, 4.0, 0.0, 3.0);
    // Only the first column, with centroids at x = 0.5, becomes body 2. The interface is therefore
    // the line x = 1 with one edge for each of the three rows.
    setbodies(m, [](double x, double, double) { return x > 1.0 ? 1 : 2; });
    // Kept from before the call, because the interface elements are appended after the outer ones
    // and are told apart by position.
    const int outer = m.numberofboundaryelements;
    addinterfaceboundaries(m, 7);
    ASSERT_EQ(m.numberofboundaryelements, outer + 3);
    EXPECT_EQ(static_cast<int>(m.elements.size()), m.numberofbulkelements + outer + 3);
    for (int t = outer + 1; t <= m.numberofboundaryelements; ++t) {
        const element_t& e = m.boundaryelement(t);
        EXPECT_EQ(e.boundaryinfo->constraint, 7);
        EXPECT_EQ(e.elementindex, m.numberofbulkelements + t);
        ASSERT_NE(e.boundaryinfo->left, nullptr);
        ASSERT_NE(e.boundaryinfo->right, nullptr);
        // Left is the side with the lower body number, not the lower element number: element 1
        // lies at x < 1 and belongs to body 2, yet body 1 is expected here.
        EXPECT_EQ(e.boundaryinfo->left->bodyid, 1);
        EXPECT_EQ(e.boundaryinfo->right->bodyid, 2);
        EXPECT_TRUE(contains(*e.boundaryinfo->left, e));
        EXPECT_TRUE(contains(*e.boundaryinfo->right, e));
        for (int k : e.nodeindexes.d) EXPECT_DOUBLE_EQ(m.nodes.x(k), 1.0);
        // Taken from the body-1 element (x > 1) counter-clockwise: the edge runs
        // downwards, so its right-hand normal points into body 2 (-x).
        EXPECT_LT(m.nodes.y(e.nodeindexes(2)), m.nodes.y(e.nodeindexes(1)));
    }
    // The outer boundary elements still reach their (possibly moved) parents.
    for (int t = 1; t <= outer; ++t) {
        const element_t& e = m.boundaryelement(t);
        ASSERT_NE(e.boundaryinfo->left, nullptr);
        // Appending elements can make the storage grow, so each parent pointer is checked against
        // the element's present address.
        EXPECT_EQ(e.boundaryinfo->left, &m.element(e.boundaryinfo->left->elementindex));
        EXPECT_TRUE(contains(*e.boundaryinfo->left, e));
    }
}

TEST(MeshGenerator, HorizontalInterfaceInPrisms) {
    mesh_t m = makeboxmesh(2, 2, 2, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, true);
    // The two layers have centroids at z = 0.25 and 0.75, so the bodies meet at z = 0.5. Each of
    // the 2 x 2 cells gives two triangles there, hence the 8 new elements.
    setbodies(m, [](double, double, double z) { return z < 0.5 ? 2 : 1; });
    const int outer = m.numberofboundaryelements;
    addinterfaceboundaries(m, 9);
    ASSERT_EQ(m.numberofboundaryelements, outer + 8);
    for (int t = outer + 1; t <= m.numberofboundaryelements; ++t) {
        const element_t& e = m.boundaryelement(t);
        EXPECT_EQ(e.type->family, family_triangle);
        for (int k : e.nodeindexes.d) EXPECT_DOUBLE_EQ(m.nodes.z(k), 0.5);
        EXPECT_EQ(e.boundaryinfo->left->bodyid, 1);
        EXPECT_EQ(e.boundaryinfo->right->bodyid, 2);
        // The face of the upper (body 1) prism seen from outside it: its
        // normal points down into body 2.
        EXPECT_LT(facenormal(m, e).z, 0.0);
    }
}

TEST(MeshGenerator, FollowsBedAndSurface) {
    mesh_t m = makerectanglemesh(4, 2, 0.0, 4.0, 0.0, 1.0);
    followbedandsurface(
        m, 0.0, 1.0, [](double x, double) { return 0.1 * x; }, [](double x, double) { return 2.0 + 0.5 * x; });
    for (int j = 0; j <= 2; ++j) {
        for (int i = 0; i <= 4; ++i) {
            // Rows hold five nodes, numbered along x first: i = 4 in row j = 1 is node 10.
            const int k = j * 5 + i + 1;
            const double x = i;
            EXPECT_DOUBLE_EQ(m.nodes.x(k), x);
            // The bed is 0.1x and the thickness (2 + 0.5x) - 0.1x = 2 + 0.4x, of which row j takes
            // the fraction j / 2. At x = 4 and j = 1 this gives 0.4 + 0.5 * 3.6 = 2.2.
            EXPECT_NEAR(m.nodes.y(k), 0.1 * x + 0.5 * j * (2.0 + 0.4 * x), 1e-14);
        }
    }
    // The surface stays above the bed over the whole range of x, so stretching the columns must
    // not turn any cell over.
    for (int t = 1; t <= m.numberofbulkelements; ++t) EXPECT_GT(signedarea(m, m.element(t)), 0.0);

    // The vertical range starts at -1 instead of 0, so the height fraction has to be taken
    // relative to the lower limit, here (z + 1) / 2.
    mesh_t b = makeboxmesh(2, 2, 2, 0.0, 2.0, 0.0, 2.0, -1.0, 1.0);
    followbedandsurface(
        b, -1.0, 1.0, [](double x, double y) { return x * y; }, [](double x, double y) { return 10.0 + x - y; });
    for (int k = 1; k <= b.numberofnodes; ++k) {
        const double x = b.nodes.x(k), y = b.nodes.y(k);
        // Each horizontal layer has 3 * 3 = 9 nodes, and integer division gives the layer: node 14
        // is in layer 13 / 9 = 1. At x = y = 2 the bed is 4 and the surface 10, so that layer lies
        // at 7.
        const int level = (k - 1) / 9;
        EXPECT_NEAR(b.nodes.z(k), x * y + 0.5 * level * (10.0 + x - y - x * y), 1e-13);
    }
}

TEST(MeshGenerator, RejectsEmptyDirections) {
    // Both a zero and a negative cell count must end in fatal_error instead of yielding an empty
    // mesh.
    EXPECT_THROW(makerectanglemesh(0, 2, 0.0, 1.0, 0.0, 1.0), fatal_error);
    EXPECT_THROW(makelinemesh(-1, 0.0, 1.0), fatal_error);
}
