// Selection of boundary nodes by a boundary-condition keyword and the
// averaged outward normals and tangents at those nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lists.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"
#include "solverutils.h"

using namespace quarn;

namespace {

// Result of one selection. bn is the number of selected nodes, and reorder maps a mesh node number
// to its row in the vector tables, or to 0 if the node is not selected. The tables have one row
// per selected node and one column per space dimension.
struct selection {
    int bn = 0;
    vec<int> reorder;
    mat<double> normals, tangent1, tangent2;
};

selection select(model_t& model, int dim, const char* keyword = "Basal Melting") {
    selection s;
    // The order matters: the first call selects and numbers the nodes, and the second averages the
    // normals into the rows given by that numbering.
    checknormaltangentialboundary(model, keyword, s.bn, s.reorder, s.normals, s.tangent1, s.tangent2, dim);
    averageboundarynormals(model, keyword, s.bn, s.reorder, s.normals, s.tangent1, s.tangent2, dim);
    return s;
}

void melting(model_t& model, int id, const std::vector<int>& boundaries, bool value = true) {
    valuelist_t* bc = addboundarycondition(model, id, boundaries);
    // Passing false keeps the keyword present in the list with a false value, which must not
    // select the boundary.
    listaddlogical(*bc, "Basal Melting", value);
}

// Number of boundary elements of that boundary that contain the node.
int elementsatnode(const mesh_t& mesh, int boundary, int node) {
    int count = 0;
    // Boundary elements are stored right behind the bulk elements, so counting from zero they
    // start at numberofbulkelements.
    for (int t = mesh.numberofbulkelements; t < mesh.numberofbulkelements + mesh.numberofboundaryelements; ++t) {
        const element_t& e = mesh.elements[static_cast<std::size_t>(t)];
        if (e.boundaryinfo->constraint != boundary) continue;
        for (int i = 1; i <= e.nodeindexes.size(); ++i)
            if (e.nodeindexes(i) == node) ++count;
    }
    return count;
}

// Checks unit length and mutual perpendicularity of the vectors in row j. In two dimensions there
// is a normal and one tangent; the second tangent is looked at only in three.
void expectorthonormal(const selection& s, int j, int dim) {
    double nn = 0, t1 = 0, nt = 0;
    for (int k = 1; k <= dim; ++k) {
        nn += s.normals(j, k) * s.normals(j, k);
        t1 += s.tangent1(j, k) * s.tangent1(j, k);
        nt += s.normals(j, k) * s.tangent1(j, k);
    }
    EXPECT_NEAR(nn, 1.0, 1e-14);
    EXPECT_NEAR(t1, 1.0, 1e-14);
    EXPECT_NEAR(nt, 0.0, 1e-14);
    if (dim == 3) {
        double t2 = 0, n2 = 0, t12 = 0;
        for (int k = 1; k <= 3; ++k) {
            t2 += s.tangent2(j, k) * s.tangent2(j, k);
            n2 += s.normals(j, k) * s.tangent2(j, k);
            t12 += s.tangent1(j, k) * s.tangent2(j, k);
        }
        EXPECT_NEAR(t2, 1.0, 1e-14);
        EXPECT_NEAR(n2, 0.0, 1e-14);
        EXPECT_NEAR(t12, 0.0, 1e-14);
    }
}

}  // namespace

TEST(BoundaryNormals, RectangleBedAndSideMeetAtTheCorner) {
    model_t model;
    initmodel(model, 2);
    setmesh(model, makerectanglemesh(4, 2, 0.0, 4.0, 0.0, 1.0));
    melting(model, 1, {1, 2});  // bottom y = 0 and right x = 4
    melting(model, 2, {3}, false);
    const selection s = select(model, 2);
    const mesh_t& mesh = *model.mesh;
    ASSERT_EQ(s.reorder.size(), mesh.numberofnodes);
    // last holds the previous row number, so any repeated or decreasing number fails the check
    // below.
    int expected = 0, last = 0;
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        const double x = mesh.nodes.x(k), y = mesh.nodes.y(k);
        const bool bottom = std::fabs(y) < 1e-12, right = std::fabs(x - 4.0) < 1e-12;
        if (!bottom && !right) {
            EXPECT_EQ(s.reorder(k), 0) << k;
            continue;
        }
        ++expected;
        const int j = s.reorder(k);
        ASSERT_GT(j, last) << "selected nodes are numbered in increasing node order";
        last = j;
        // The default is the bottom normal. At the corner one bottom edge (0,-1) and one right
        // edge (1,0) meet; their sum (1,-1) has length sqrt(2), which gives the two components set
        // below.
        double n[2] = {0.0, -1.0};
        if (right && bottom) {
            n[0] = 1.0 / std::sqrt(2.0);
            n[1] = -1.0 / std::sqrt(2.0);
        } else if (right) {
            n[0] = 1.0;
            n[1] = 0.0;
        }
        EXPECT_NEAR(s.normals(j, 1), n[0], 1e-14) << k;
        EXPECT_NEAR(s.normals(j, 2), n[1], 1e-14) << k;
        // The tangent is the normal turned counterclockwise by a right angle, (-n_y, n_x): the
        // bottom normal (0,-1) gives (1,0).
        EXPECT_NEAR(s.tangent1(j, 1), -n[1], 1e-14);
        EXPECT_NEAR(s.tangent1(j, 2), n[0], 1e-14);
    }
    EXPECT_EQ(s.bn, expected);
    // Five bottom nodes and three on the right side, less the corner counted twice.
    EXPECT_EQ(s.bn, 5 + 3 - 1);
    EXPECT_EQ(s.normals.size(1), s.bn);
    EXPECT_EQ(s.normals.size(2), 2);
}

TEST(BoundaryNormals, BoxFacesAndTheirCommonEdge) {
    // Splitting into prisms changes how many bed faces meet at a node, and with it the weight of
    // the bed in the averaged normal along the common edge.
    for (bool prisms : {false, true}) {
        model_t model;
        initmodel(model, 3);
        setmesh(model, makeboxmesh(2, 3, 2, 0.0, 2.0, 0.0, 3.0, 0.0, 1.0, prisms));
        melting(model, 1, {1, 4});  // bed z = 0 and side x = 2
        const selection s = select(model, 3);
        const mesh_t& mesh = *model.mesh;
        int expected = 0;
        for (int k = 1; k <= mesh.numberofnodes; ++k) {
            const bool bed = std::fabs(mesh.nodes.z(k)) < 1e-12;
            const bool side = std::fabs(mesh.nodes.x(k) - 2.0) < 1e-12;
            const int j = s.reorder(k);
            if (!bed && !side) {
                EXPECT_EQ(j, 0);
                continue;
            }
            ++expected;
            ASSERT_GT(j, 0);
            // Each boundary element adds its unit normal once: bed (0,0,-1),
            // side (1,0,0); their normalised sum.
            const double nb = bed ? elementsatnode(mesh, 1, k) : 0, ns = side ? elementsatnode(mesh, 4, k) : 0;
            // The sum of the face normals is (ns, 0, -nb). For example, nb = 3 and ns = 2 give (2,
            // 0, -3) / sqrt(13), tilted towards the bed normal. On a single face the count cancels
            // out.
            const double len = std::sqrt(nb * nb + ns * ns);
            EXPECT_NEAR(s.normals(j, 1), ns / len, 1e-14) << prisms << " node " << k;
            EXPECT_NEAR(s.normals(j, 2), 0.0, 1e-14);
            EXPECT_NEAR(s.normals(j, 3), -nb / len, 1e-14);
            if (!prisms && bed && side) {
                // On the hexahedral mesh as many bed as side faces meet there.
                EXPECT_NEAR(s.normals(j, 1), 1.0 / std::sqrt(2.0), 1e-14);
                EXPECT_NEAR(s.normals(j, 3), -1.0 / std::sqrt(2.0), 1e-14);
            }
            expectorthonormal(s, j, 3);
        }
        EXPECT_EQ(s.bn, expected);
        // The bed has 3 * 4 nodes and the side 4 * 3, and the 4 nodes on their common edge would
        // otherwise count twice.
        EXPECT_EQ(s.bn, 3 * 4 + 4 * 3 - 4);
    }
}

TEST(BoundaryNormals, PolygonalAnnulusHasRadialNormals) {
    // An annulus 1 <= r <= 2 from a rectangle (theta, r): the outer boundary
    // (r = 2) is outward +r, the inner one (r = 1) outward toward the centre.
    const int nx = 32;
    const double pi = std::acos(-1.0);
    mesh_t mesh = makerectanglemesh(nx, 2, 0.0, 2.0 * pi, 1.0, 2.0);
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        // Both coordinates are read before either is overwritten, since the mapping to x and y
        // needs theta and r together.
        const double theta = mesh.nodes.x(k), r = mesh.nodes.y(k);
        // The mapping has Jacobian determinant -r, so it reverses the orientation of the cells.
        // The outward direction therefore has to come from where the parent cell lies, not from
        // the order of the nodes.
        mesh.nodes.x(k) = r * std::cos(theta);
        mesh.nodes.y(k) = r * std::sin(theta);
    }
    model_t model;
    initmodel(model, 2);
    setmesh(model, std::move(mesh));
    melting(model, 1, {1, 3});
    const selection s = select(model, 2);
    const mesh_t& m = *model.mesh;
    // Each ring has nx + 1 nodes, because the first and last coincide in place but remain separate
    // nodes.
    EXPECT_EQ(s.bn, 2 * (nx + 1));
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const int j = s.reorder(k);
        if (j == 0) continue;
        const double r = std::hypot(m.nodes.x(k), m.nodes.y(k));
        // On the outer ring the outward normal points away from the centre, on the inner ring
        // towards it. The sign makes the expected cosine positive on both.
        const double sign = r > 1.5 ? 1.0 : -1.0;
        const double cosine = sign * (s.normals(j, 1) * m.nodes.x(k) + s.normals(j, 2) * m.nodes.y(k)) / r;
        // The two nodes of the seam (theta = 0 and 2 pi are separate nodes)
        // see one chord only, off the radius by half its angle; every other
        // node sees two symmetric chords.
        const bool seam = std::fabs(m.nodes.y(k)) < 1e-9 && m.nodes.x(k) > 0.0;
        // The tolerance on y is needed because sin(2 pi) does not come out as exactly zero. One
        // chord spans 2 pi / 32, so the normal at the seam is off by pi / 32.
        if (seam)
            EXPECT_NEAR(cosine, std::cos(pi / nx), 1e-12) << k;
        else
            EXPECT_NEAR(cosine, 1.0, 1e-12) << k;
    }
}

TEST(BoundaryNormals, InterfaceNormalPointsFromLeftToRight) {
    mesh_t mesh = makerectanglemesh(4, 2, 0.0, 4.0, 0.0, 1.0, true);
    setbodies(mesh, [](double x, double, double) { return x < 2.0 ? 1 : 2; });
    // The bodies must be assigned first, since an interface is where cells of different bodies
    // meet. The number 5 keeps it apart from the sides of the rectangle.
    addinterfaceboundaries(mesh, 5);
    model_t model;
    initmodel(model, 2);
    setmesh(model, std::move(mesh));
    melting(model, 1, {5});
    const selection s = select(model, 2);
    // Two rows of cells put three nodes on the line x = 2.
    EXPECT_EQ(s.bn, 3);
    const mesh_t& m = *model.mesh;
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const int j = s.reorder(k);
        if (j == 0) continue;
        EXPECT_NEAR(m.nodes.x(k), 2.0, 1e-12);
        EXPECT_NEAR(s.normals(j, 1), 1.0, 1e-14);  // left is body 1 (x < 2)
        EXPECT_NEAR(s.normals(j, 2), 0.0, 1e-14);
    }
}

TEST(BoundaryNormals, NoSelectedBoundaryGivesNoNodes) {
    model_t model;
    initmodel(model, 3);
    setmesh(model, makeboxmesh(1, 1, 1, 0, 1, 0, 1, 0, 1));
    melting(model, 1, {1, 2}, false);
    addboundarycondition(model, 2, {3});  // no keyword at all
    const selection s = select(model, 3);
    EXPECT_EQ(s.bn, 0);
    // Even with nothing selected, reorder covers the whole mesh with zeros, so it can be looked up
    // for any node without a check of bn.
    ASSERT_EQ(s.reorder.size(), model.mesh->numberofnodes);
    for (int k = 1; k <= s.reorder.size(); ++k) EXPECT_EQ(s.reorder(k), 0);
    EXPECT_EQ(s.normals.size(1), 0);
}

TEST(BoundaryNormals, OtherKeywordsSelectOtherBoundaries) {
    model_t model;
    initmodel(model, 2);
    setmesh(model, makerectanglemesh(3, 3, 0.0, 3.0, 0.0, 3.0));
    // This boundary carries a different keyword and must be ignored in the selection below.
    melting(model, 1, {1});
    valuelist_t* top = addboundarycondition(model, 2, {3});
    listaddlogical(*top, "Calc SIA", true);
    const selection s = select(model, 2, "Calc SIA");
    EXPECT_EQ(s.bn, 4);
    for (int k = 1; k <= model.mesh->numberofnodes; ++k) {
        const int j = s.reorder(k);
        // Comparing the two conditions for equality tests both directions: nodes on the top are
        // selected and the others are not.
        EXPECT_EQ(j > 0, std::fabs(model.mesh->nodes.y(k) - 3.0) < 1e-12);
        if (j > 0) {
            EXPECT_NEAR(s.normals(j, 2), 1.0, 1e-14);
        }
    }
}

TEST(BoundaryNormals, WithoutParentTheNodeOrderOrientsTheNormal) {
    model_t model;
    initmodel(model, 2);
    setmesh(model, makerectanglemesh(3, 1, 0.0, 3.0, 0.0, 1.0));
    melting(model, 1, {3});
    mesh_t& mesh = *model.mesh;
    // The top boundary with its parents removed: each line's normal is its
    // tangent x2 - x1 turned clockwise, (t_y, -t_x).
    double expected[2] = {0.0, 0.0};
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
        element_t& e = mesh.boundaryelement(t);
        if (e.boundaryinfo->constraint != 3) continue;
        // The parents are removed after setmesh, which links the mesh to the model. With neither
        // side known, only the node order is left to orient the normal.
        e.boundaryinfo->left = e.boundaryinfo->right = nullptr;
        const double tx = mesh.nodes.x(e.nodeindexes(2)) - mesh.nodes.x(e.nodeindexes(1));
        const double ty = mesh.nodes.y(e.nodeindexes(2)) - mesh.nodes.y(e.nodeindexes(1));
        // An edge running along (-1,0) gives (0,1), one along (1,0) gives (0,-1). Each pass
        // overwrites the result, so the comparison below relies on the top edges running the same
        // way.
        expected[0] = ty / std::hypot(tx, ty);
        expected[1] = -tx / std::hypot(tx, ty);
    }
    const selection s = select(model, 2);
    ASSERT_EQ(s.bn, 4);
    for (int j = 1; j <= s.bn; ++j) {
        EXPECT_NEAR(s.normals(j, 1), expected[0], 1e-14);
        EXPECT_NEAR(s.normals(j, 2), expected[1], 1e-14);
    }
}

TEST(BoundaryNormals, CoordinateDimensionMustBeTwoOrThree) {
    model_t model;
    initmodel(model, 2);
    setmesh(model, makerectanglemesh(1, 1, 0.0, 1.0, 0.0, 1.0));
    melting(model, 1, {1});
    selection s;
    try {
        // The model itself is an ordinary two-dimensional one; only the dimension argument, 4, is
        // out of range. The routine is called directly to show that this first step already
        // refuses it.
        checknormaltangentialboundary(model, "Basal Melting", s.bn, s.reorder, s.normals, s.tangent1, s.tangent2, 4);
        FAIL() << "no fatal";
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.caller, "checknormaltangentialboundary");
    }
}
