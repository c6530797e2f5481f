// Meshes extruded from a plan view: counts, vertical columns of equal
// layers between bed and surface, right-handed hexahedra and prisms whose
// volumes add up to the ice volume, boundaries with their parents, bodies
// kept, and the refusals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <utility>
#include <map>
#include <set>
#include <string>

#include "columns.h"
#include "elementdescription.h"
#include "extrude.h"
#include "integration.h"
#include "meshgen.h"
#include "messages.h"

using namespace quarn;

namespace {

// Planar bed and surface, so that the ice volume over a plan rectangle is
// the thickness at its centre times its area.
double bed(double x, double y) { return 100.0 + 0.02 * x - 0.01 * y; }
double surface(double x, double y) { return 900.0 - 0.03 * x + 0.02 * y; }

// Triple product of the edges at node 1 towards the next base node, the last
// base node and the node above node 1: positive for a right-handed element.
double volumesign(const mesh_t& m, const element_t& e) {
    const bool prism = e.nodeindexes.size() == 6;
    auto d = [&](int i) {
        const int a = e.nodeindexes(1), b = e.nodeindexes(i);
        return std::array<double, 3>{m.nodes.x(b) - m.nodes.x(a), m.nodes.y(b) - m.nodes.y(a),
                                     m.nodes.z(b) - m.nodes.z(a)};
    };
    const auto a = d(2), b = d(prism ? 3 : 4), c = d(prism ? 4 : 5);
    return (a[1] * b[2] - a[2] * b[1]) * c[0] + (a[2] * b[0] - a[0] * b[2]) * c[1] + (a[0] * b[1] - a[1] * b[0]) * c[2];
}

double elementvolume(mesh_t& m, element_t& e) {
    const int n = e.nodeindexes.size();
    nodes_t nodes;
    nodes.allocate(n);
    for (int i = 1; i <= n; ++i) {
        nodes.x(i) = m.nodes.x(e.nodeindexes(i));
        nodes.y(i) = m.nodes.y(e.nodeindexes(i));
        nodes.z(i) = m.nodes.z(e.nodeindexes(i));
    }
    vec<double> basis(n);
    mat<double> dbasisdx(n, 3);
    double detj = 0.0, volume = 0.0;
    const gaussintegrationpoints_t& g = gausspoints(e);
    for (int p = 1; p <= g.n; ++p) {
        EXPECT_TRUE(elementinfo(e, nodes, g.u(p), g.v(p), g.w(p), detj, basis, dbasisdx));
        volume += g.s(p) * detj;
    }
    return volume;
}

struct extrudecase_t {
    const char* name;
    bool triangles;
    bool clockwise;  // plan elements given clockwise (as a mesh file may)
    int nx, ny, layers;
};

class ExtrudedMesh : public testing::TestWithParam<extrudecase_t> {};

mesh_t planof(const extrudecase_t& c) {
    mesh_t plan = makerectanglemesh(c.nx, c.ny, 0.0, 4000.0, 0.0, 3000.0, c.triangles);
    setbodies(plan, [](double x, double, double) { return x < 2000.0 ? 1 : 2; });
    if (c.clockwise) {
        for (int t = 1; t <= plan.numberofbulkelements; ++t) {
            vec<int>& k = plan.element(t).nodeindexes;
            std::swap(k(2), k(k.size()));
        }
    }
    return plan;
}

TEST_P(ExtrudedMesh, ColumnsOfEqualLayersBetweenBedAndSurface) {
    const extrudecase_t& c = GetParam();
    mesh_t plan = planof(c);
    mesh_t m = extrudemesh(plan, c.layers, bed, surface);
    const int np = plan.numberofnodes;
    ASSERT_EQ(m.numberofnodes, np * (c.layers + 1));
    for (int l = 0; l <= c.layers; ++l) {
        for (int i = 1; i <= np; ++i) {
            const int k = l * np + i;
            const double x = plan.nodes.x(i), y = plan.nodes.y(i);
            EXPECT_EQ(m.nodes.x(k), x);
            EXPECT_EQ(m.nodes.y(k), y);
            const double expected = bed(x, y) + (surface(x, y) - bed(x, y)) * l / c.layers;
            EXPECT_NEAR(m.nodes.z(k), expected, 1e-12 * 1000.0) << k;
        }
    }
    const meshcolumns_t columns = findmeshcolumns(m, 3);
    ASSERT_EQ(columns.numberofcolumns, np);
    for (int col = 1; col <= columns.numberofcolumns; ++col) {
        ASSERT_EQ(columns.first(col + 1) - columns.first(col), c.layers + 1);
        const int bottom = columns.nodes(columns.first(col));
        for (int l = 0; l <= c.layers; ++l) EXPECT_EQ(columns.nodes(columns.first(col) + l), bottom + l * np);
    }
}

TEST_P(ExtrudedMesh, RightHandedElementsFillTheIceVolume) {
    const extrudecase_t& c = GetParam();
    mesh_t plan = planof(c);
    mesh_t m = extrudemesh(plan, c.layers, bed, surface);
    ASSERT_EQ(m.numberofbulkelements, plan.numberofbulkelements * c.layers);
    ASSERT_EQ(m.maxelementnodes, c.triangles ? 6 : 8);
    double volume = 0.0;
    std::map<int, int> perbody;
    for (int t = 1; t <= m.numberofbulkelements; ++t) {
        element_t& e = m.element(t);
        EXPECT_EQ(e.type->family, c.triangles ? family_prism : family_hexahedron);
        EXPECT_GT(volumesign(m, e), 0.0) << t;
        volume += elementvolume(m, e);
        // The body of the plan element below it.
        const element_t& below = plan.element((t - 1) % plan.numberofbulkelements + 1);
        EXPECT_EQ(e.bodyid, below.bodyid);
        ++perbody[e.bodyid];
    }
    // Thickness 800 - 0.05 x + 0.03 y at the centre (2000, 1500) of the plan.
    const double expected = (800.0 - 0.05 * 2000.0 + 0.03 * 1500.0) * 4000.0 * 3000.0;
    EXPECT_NEAR(volume, expected, 1e-10 * expected);
    std::map<int, int> planbodies;
    for (int t = 1; t <= plan.numberofbulkelements; ++t) planbodies[plan.element(t).bodyid] += c.layers;
    EXPECT_EQ(perbody, planbodies);
}

TEST_P(ExtrudedMesh, BedSurfaceAndSidesWithTheirParents) {
    const extrudecase_t& c = GetParam();
    mesh_t plan = planof(c);
    mesh_t m = extrudemesh(plan, c.layers, bed, surface);
    const int faces = plan.numberofbulkelements;
    // Plan boundaries 1..4 (south, east, north, west) become sides 3..6.
    const std::map<int, int> expected = {{1, faces},         {2, faces},         {3, c.nx * c.layers},
                                         {4, c.ny * c.layers}, {5, c.nx * c.layers}, {6, c.ny * c.layers}};
    std::map<int, int> count;
    for (int t = 1; t <= m.numberofboundaryelements; ++t) {
        element_t& b = m.boundaryelement(t);
        const int id = b.boundaryinfo->constraint;
        ++count[id];
        ASSERT_NE(b.boundaryinfo->left, nullptr) << t;
        EXPECT_EQ(b.boundaryinfo->right, nullptr) << t;
        const std::set<int> parent(b.boundaryinfo->left->nodeindexes.d.begin(), b.boundaryinfo->left->nodeindexes.d.end());
        for (int k : b.nodeindexes.d) {
            EXPECT_TRUE(parent.count(k)) << t;
            const double x = m.nodes.x(k), y = m.nodes.y(k), z = m.nodes.z(k);
            // Bed and surface at their elevations; sides 3..6 south, east, north, west.
            const double want[] = {bed(x, y), surface(x, y), 0.0, 4000.0, 3000.0, 0.0};
            const double got[] = {z, z, y, x, y, x};
            EXPECT_NEAR(got[id - 1], want[id - 1], 1e-9) << t;
        }
        EXPECT_EQ(b.type->family, id <= 2 ? (c.triangles ? family_triangle : family_quadrilateral)
                                          : family_quadrilateral);
    }
    EXPECT_EQ(count, expected);
}

INSTANTIATE_TEST_SUITE_P(Host, ExtrudedMesh,
                         testing::Values(extrudecase_t{"hexahedra", false, false, 4, 3, 5},
                                         extrudecase_t{"prisms", true, false, 3, 2, 4},
                                         extrudecase_t{"clockwiseplan", true, true, 2, 3, 2},
                                         extrudecase_t{"onelayer", false, true, 1, 1, 1}),
                         [](const testing::TestParamInfo<extrudecase_t>& info) { return std::string(info.param.name); });

TEST(ExtrudedMesh, RefusesWhatCannotBeExtruded) {
    mesh_t plan = makerectanglemesh(2, 2, 0.0, 1.0, 0.0, 1.0);
    EXPECT_THROW(extrudemesh(plan, 0, bed, surface), fatal_error);
    // The surface below the bed at x = 1.
    EXPECT_THROW(extrudemesh(plan, 3, bed, [](double x, double) { return 100.0 - x; }), fatal_error);
    // A volume mesh is no plan view.
    mesh_t box = makeboxmesh(1, 1, 1, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0);
    EXPECT_THROW(extrudemesh(box, 2, bed, surface), fatal_error);
}

}  // namespace
