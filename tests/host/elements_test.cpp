// Element types, Lagrange basis and bubble functions, global and tangential
// derivatives, metric and element size.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "elementdescription.h"
#include "integration.h"
#include "messages.h"

using namespace quarn;

namespace {

// The coordinates of one point, either the place of a node or the result of a map from reference
// coordinates.
struct xyz {
    double x, y, z;
};

// The type pointer in element refers to the shared table of element types, while the coordinates
// belong to the struct, so a test can copy or change them freely.
struct testelement {
    element_t element;
    nodes_t nodes;
};

// The element of that type with node i at place(reference coordinates of i).
testelement makeelement(int family, int n, const std::function<xyz(double, double, double)>& place) {
    // The nodes are taken from the reference nodes of the type, so the numbering always agrees
    // with the basis. The pair of family and node count must exist, since getelementtype gives a
    // null pointer for an unknown one.
    testelement t;
    t.element.type = getelementtype(family, n);
    t.element.elementindex = 7;
    t.nodes.allocate(n);
    for (int i = 1; i <= n; ++i) {
        const xyz p = place(t.element.type->nodeu(i), t.element.type->nodev(i), t.element.type->nodew(i));
        t.nodes.x(i) = p.x;
        t.nodes.y(i) = p.y;
        t.nodes.z(i) = p.z;
    }
    return t;
}

xyz identity(double u, double v, double w) { return {u, v, w}; }

// An affine map with a non-symmetric matrix, and a further non-affine
// distortion where the family allows it (quadrilateral, prism, hexahedron):
// the node at the reference corner (1, 1[, 1]) or the prism's top node 5 moves.
xyz distorted(int family, double u, double v, double w) {
    // Each row holds the shift and the three factors of one coordinate. The same factors are
    // written out again in the determinants of MetricIntegratesToTheElementMeasure, so a change
    // here has to be made there too.
    xyz p{0.3 + 1.2 * u + 0.3 * v - 0.1 * w, -0.2 + 0.1 * u + 0.9 * v + 0.2 * w, 0.5 - 0.1 * u + 0.2 * v + 1.1 * w};
    // Triangles and quadrilaterals are kept in the plane z = 0 and lines on the x axis. The
    // expected gradients of the tests, with zeros in the missing directions, depend on it.
    if (family == family_triangle || family == family_quadrilateral) p.z = 0.0;
    if (family == family_line) p.y = p.z = 0.0;
    // Comparing with == works because makeelement passes the stored coordinates of the reference
    // nodes, which are exactly 0, 1 or -1.
    const bool corner = (family == family_quadrilateral && u == 1 && v == 1) ||
                        (family == family_hexahedron && u == 1 && v == 1 && w == 1) ||
                        (family == family_prism && u == 1 && v == 0 && w == 1);
    if (corner) {
        p.x += 0.25;
        p.y += 0.15;
        // A quadrilateral must not leave its plane, so its corner moves in x and y alone.
        if (family != family_quadrilateral) p.z -= 0.2;
    }
    return p;
}

struct familycase {
    int family, nodes, dimension;
    const char* name;
};

// The point element is in this list but not in the next one: it has no direction to differentiate
// in and no interior for a bubble.
const std::vector<familycase> allfamilies = {
    {family_point, 1, 0, "point1"},       {family_line, 2, 1, "line2"},   {family_triangle, 3, 2, "tri3"},
    {family_quadrilateral, 4, 2, "quad4"}, {family_tetrahedron, 4, 3, "tetra4"},
    {family_prism, 6, 3, "prism6"},       {family_hexahedron, 8, 3, "hexa8"}};

const std::vector<familycase> families = {
    {family_line, 2, 1, "line2"},           {family_triangle, 3, 2, "tri3"}, {family_quadrilateral, 4, 2, "quad4"},
    {family_tetrahedron, 4, 3, "tetra4"},   {family_prism, 6, 3, "prism6"}, {family_hexahedron, 8, 3, "hexa8"}};

// Interior local points of each family.
std::vector<std::array<double, 3>> interiorpoints(int family) {
    // Triangles need u, v > 0 and u + v < 1, tetrahedra the same with w, and prisms a triangle
    // point with w between -1 and 1. The other families use -1 to 1 in every direction. A family
    // without its own case gets the points of the hexahedron.
    switch (family) {
        case family_line: return {{-0.7, 0, 0}, {0.1, 0, 0}, {0.55, 0, 0}};
        case family_triangle: return {{0.2, 0.3, 0}, {0.6, 0.1, 0}, {1.0 / 3, 1.0 / 3, 0}};
        case family_quadrilateral: return {{-0.3, 0.4, 0}, {0.8, -0.6, 0}, {0.0, 0.0, 0}};
        case family_tetrahedron: return {{0.1, 0.2, 0.3}, {0.25, 0.25, 0.25}, {0.6, 0.1, 0.05}};
        case family_prism: return {{0.2, 0.3, -0.4}, {0.5, 0.25, 0.7}, {1.0 / 3, 1.0 / 3, 0.0}};
        default: return {{-0.3, 0.4, 0.2}, {0.8, -0.6, -0.5}, {0.1, 0.2, 0.3}};
    }
}

// Points on the element boundary of each family.
std::vector<std::array<double, 3>> boundarypoints(int family) {
    // There is one point for each end, edge or face. On the slanted sides the coordinates sum to
    // one, as in 0.7 + 0.3 for the triangle and 0.2 + 0.3 + 0.5 for the tetrahedron.
    switch (family) {
        case family_line: return {{-1, 0, 0}, {1, 0, 0}};
        case family_triangle: return {{0, 0.3, 0}, {0.4, 0, 0}, {0.7, 0.3, 0}};
        case family_quadrilateral: return {{-1, 0.2, 0}, {1, -0.5, 0}, {0.3, -1, 0}, {-0.6, 1, 0}};
        case family_tetrahedron:
            return {{0, 0.2, 0.3}, {0.2, 0, 0.3}, {0.2, 0.3, 0}, {0.2, 0.3, 0.5}};
        case family_prism:
            return {{0.2, 0.3, -1}, {0.2, 0.3, 1}, {0, 0.3, 0.4}, {0.3, 0, -0.2}, {0.6, 0.4, 0.1}};
        default:
            return {{-1, 0.2, 0.3}, {1, 0.2, 0.3}, {0.2, -1, 0.3}, {0.2, 1, -0.3}, {0.2, 0.3, -1}, {0.2, 0.3, 1}};
    }
}

// Sixteen rows are enough for the largest case, the hexahedron with 8 nodes and 8 bubbles.
// elementinfo ends the run when the arrays are too small.
struct workspace {
    vec<double> basis{16};
    mat<double> dbasisdx{16, 3};
    double detj = 0.0;
};

}  // namespace

TEST(ElementTypes, FamiliesNodesAndNames) {
    for (const familycase& c : allfamilies) {
        elementtype_t* t = getelementtype(c.family, c.nodes);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(t->family, c.family);
        EXPECT_EQ(t->numberofnodes, c.nodes);
        EXPECT_EQ(t->dimension, c.dimension);
        EXPECT_EQ(t->name, c.name);
        EXPECT_EQ(t->nodeu.size(), c.nodes);
        // Lookup by name must give the very same object as lookup by family and node count, so
        // types can be compared by pointer.
        EXPECT_EQ(getelementtypebyname(c.name), t);
        EXPECT_GE(t->gausspoints, 1);
    }
    // An unknown type is reported by a null pointer and does not end the run; the caller has to
    // check it.
    EXPECT_EQ(getelementtype(family_triangle, 6), nullptr);
    EXPECT_EQ(getelementtypebyname("tri6"), nullptr);
    // Reference nodes: prism top node 4 above node 1, hexahedron node 7 the
    // far corner, quadrilateral counter-clockwise.
    elementtype_t* prism = getelementtype(family_prism, 6);
    EXPECT_EQ(prism->nodeu(4), 0.0);
    EXPECT_EQ(prism->nodev(4), 0.0);
    EXPECT_EQ(prism->nodew(4), 1.0);
    EXPECT_EQ(prism->nodew(2), -1.0);
    elementtype_t* hex = getelementtype(family_hexahedron, 8);
    EXPECT_EQ(hex->nodeu(7), 1.0);
    EXPECT_EQ(hex->nodev(7), 1.0);
    EXPECT_EQ(hex->nodew(7), 1.0);
    elementtype_t* quad = getelementtype(family_quadrilateral, 4);
    EXPECT_EQ(quad->nodeu(2), 1.0);
    EXPECT_EQ(quad->nodev(2), -1.0);
    EXPECT_EQ(quad->nodeu(4), -1.0);
    EXPECT_EQ(quad->nodev(4), 1.0);
}

TEST(ElementInfo, KroneckerAtNodesAndPartitionOfUnity) {
    for (const familycase& c : allfamilies) {
        // The basis values depend on the reference coordinates alone, so the distortion must not
        // disturb them. The derivatives checked further down do pass through the map.
        testelement t = makeelement(c.family, c.nodes, [&](double u, double v, double w) { return distorted(c.family, u, v, w); });
        const elementtype_t& type = *t.element.type;
        workspace ws;
        for (int i = 1; i <= c.nodes; ++i) {
            elementinfo(t.element, t.nodes, type.nodeu(i), type.nodev(i), type.nodew(i), ws.detj, ws.basis, ws.dbasisdx);
            for (int j = 1; j <= c.nodes; ++j) EXPECT_NEAR(ws.basis(j), i == j ? 1.0 : 0.0, 1e-15) << c.name;
        }
        // A point has no interior, and interiorpoints would hand it the points of the hexahedron.
        if (c.family == family_point) continue;
        for (const auto& p : interiorpoints(c.family)) {
            EXPECT_TRUE(elementinfo(t.element, t.nodes, p[0], p[1], p[2], ws.detj, ws.basis, ws.dbasisdx));
            double sum = 0.0, dsum[3] = {0, 0, 0};
            for (int j = 1; j <= c.nodes; ++j) {
                sum += ws.basis(j);
                // The basis sums to one everywhere, so the sum of its derivatives has to vanish in
                // each global direction.
                for (int k = 0; k < 3; ++k) dsum[k] += ws.dbasisdx(j, k + 1);
            }
            EXPECT_NEAR(sum, 1.0, 1e-14) << c.name;
            for (double d : dsum) EXPECT_NEAR(d, 0.0, 1e-13) << c.name;
        }
    }
}

TEST(ElementInfo, LinearFieldGradientIsExactOnDistortedElements) {
    // f = 2 - 0.7 x + 1.3 y + 0.4 z; plane elements see (−0.7, 1.3, 0), the
    // line on the x axis (−0.7, 0, 0).
    const double b[3] = {-0.7, 1.3, 0.4};
    for (const familycase& c : families) {
        testelement t = makeelement(c.family, c.nodes, [&](double u, double v, double w) { return distorted(c.family, u, v, w); });
        vec<double> f(c.nodes);
        // The terms in y and z drop out by themselves for lines and plane elements, because
        // distorted sets those coordinates to zero.
        for (int i = 1; i <= c.nodes; ++i) f(i) = 2.0 + b[0] * t.nodes.x(i) + b[1] * t.nodes.y(i) + b[2] * t.nodes.z(i);
        // Derivatives in directions the element does not span are expected to be zero, not left
        // over from an earlier evaluation.
        const double expected[3] = {b[0], c.dimension >= 2 ? b[1] : 0.0, c.dimension == 3 ? b[2] : 0.0};
        workspace ws;
        for (const auto& p : interiorpoints(c.family)) {
            ASSERT_TRUE(elementinfo(t.element, t.nodes, p[0], p[1], p[2], ws.detj, ws.basis, ws.dbasisdx));
            EXPECT_GT(ws.detj, 0.0);
            for (int k = 1; k <= 3; ++k) {
                double g = 0.0;
                // The gradient stays exact with a moved corner because the same basis maps the
                // coordinates and interpolates f. Any linear function of x, y and z is therefore
                // reproduced.
                for (int i = 1; i <= c.nodes; ++i) g += f(i) * ws.dbasisdx(i, k);
                EXPECT_NEAR(g, expected[k - 1], 1e-13) << c.name << " component " << k;
            }
        }
    }
}

TEST(ElementInfo, MetricIntegratesToTheElementMeasure) {
    // Affine images of the reference elements: measure = |det A| times the
    // reference measure (A the linear part of the map in distorted()).
    const double detA3 = 1.2 * (0.9 * 1.1 - 0.2 * 0.2) - 0.3 * (0.1 * 1.1 + 0.2 * 0.1) + (-0.1) * (0.1 * 0.2 + 0.9 * 0.1);
    const double detA2 = 1.2 * 0.9 - 0.3 * 0.1;
    struct measurecase {
        int family, nodes;
        double measure;
    };
    // Prism and hexahedron are absent since distorted moves one of their nodes, after which the
    // determinant no longer gives the volume.
    const std::vector<measurecase> cases = {{family_line, 2, 2.4},
                                            {family_triangle, 3, 0.5 * detA2},
                                            {family_tetrahedron, 4, detA3 / 6.0}};
    for (const measurecase& c : cases) {
        testelement t = makeelement(c.family, c.nodes, [&](double u, double v, double w) { return distorted(c.family, u, v, w); });
        const gaussintegrationpoints_t& g = gausspoints(t.element);
        workspace ws;
        double sum = 0.0;
        for (int p = 1; p <= g.n; ++p) {
            elementinfo(t.element, t.nodes, g.u(p), g.v(p), g.w(p), ws.detj, ws.basis, ws.dbasisdx);
            // This is the sum an assembly relies on: weights times metric must add up to the
            // measure of the element.
            sum += g.s(p) * ws.detj;
        }
        EXPECT_NEAR(sum, c.measure, 1e-14) << c.family;
    }
    // A non-affine quadrilateral: its area by the shoelace formula.
    testelement q = makeelement(family_quadrilateral, 4, [](double u, double v, double w) {
        return distorted(family_quadrilateral, u, v, w);
    });
    double shoelace = 0.0;
    for (int i = 1; i <= 4; ++i) {
        // The successor runs round the element: 2, 3, 4 and, after node 4, back to 1.
        const int j = i % 4 + 1;
        shoelace += q.nodes.x(i) * q.nodes.y(j) - q.nodes.x(j) * q.nodes.y(i);
    }
    const gaussintegrationpoints_t& g = gausspoints(q.element);
    workspace ws;
    double area = 0.0;
    for (int p = 1; p <= g.n; ++p) {
        elementinfo(q.element, q.nodes, g.u(p), g.v(p), g.w(p), ws.detj, ws.basis, ws.dbasisdx);
        area += g.s(p) * ws.detj;
    }
    EXPECT_NEAR(area, 0.5 * std::fabs(shoelace), 1e-14);
}

TEST(ElementInfo, LineInAPlaneHasLengthMetricAndTangentialGradient) {
    // Boundary line from (1, 2) to (4, 6): length 5, unit tangent (0.6, 0.8).
    testelement t = makeelement(family_line, 2, [](double u, double, double) {
        return xyz{2.5 + 1.5 * u, 4.0 + 2.0 * u, 0.0};
    });
    workspace ws;
    // The point 0.3 is arbitrary, as metric and gradient are constant along a straight line with
    // two nodes.
    ASSERT_TRUE(elementinfo(t.element, t.nodes, 0.3, 0, 0, ws.detj, ws.basis, ws.dbasisdx));
    EXPECT_NEAR(ws.detj, 2.5, 1e-15);  // half the length: the reference line has length 2
    // f = 3x - y: the derivative along the tangent is 3*0.6 - 0.8 = 1.0, and
    // the tangential gradient is 1.0 * (0.6, 0.8).
    double g[2] = {0, 0};
    for (int i = 1; i <= 2; ++i) {
        // The nodal values are 3*1 - 2 = 1 and 3*4 - 6 = 6. Their difference of 5 over the length
        // 5 gives the slope 1.0 along the line.
        const double f = 3.0 * t.nodes.x(i) - t.nodes.y(i);
        g[0] += f * ws.dbasisdx(i, 1);
        g[1] += f * ws.dbasisdx(i, 2);
    }
    EXPECT_NEAR(g[0], 0.6, 1e-14);
    EXPECT_NEAR(g[1], 0.8, 1e-14);
    EXPECT_NEAR(ws.dbasisdx(1, 3), 0.0, 1e-15);
}

TEST(ElementInfo, FaceInSpaceHasAreaMetricAndTangentialGradient) {
    // Triangle and parallelogram in the tilted plane spanned by a = (2, 0, 1)
    // and b = (0, 3, -1); normal a x b = (-3, 2, 6), |a x b| = 7.
    const double a[3] = {2, 0, 1}, bb[3] = {0, 3, -1};
    const double nrm[3] = {-3.0 / 7, 2.0 / 7, 6.0 / 7};
    const double grad[3] = {0.5, -1.0, 2.0};
    // This is the part of the gradient along the unit normal, (-1.5 - 2 + 12)/7 = 8.5/7. An
    // element lying in the plane cannot see it.
    const double gn = grad[0] * nrm[0] + grad[1] * nrm[1] + grad[2] * nrm[2];
    struct facecase {
        int family, nodes;
        double metric;  // |a x b| times the reference-to-span scale
        std::function<xyz(double, double, double)> place;
    };
    const std::vector<facecase> cases = {
        {family_triangle, 3, 7.0,
         [&](double u, double v, double) {
             return xyz{1 + a[0] * u + bb[0] * v, 2 + a[1] * u + bb[1] * v, -1 + a[2] * u + bb[2] * v};
         }},
        {family_quadrilateral, 4, 7.0 / 4.0, [&](double u, double v, double) {
             // The reference square runs from -1 to 1 while the span runs from 0 to 1. Each
             // direction contributes a factor 1/2, which turns the metric 7 into 7/4.
             const double s = 0.5 * (u + 1), r = 0.5 * (v + 1);
             return xyz{1 + a[0] * s + bb[0] * r, 2 + a[1] * s + bb[1] * r, -1 + a[2] * s + bb[2] * r};
         }}};
    for (const facecase& c : cases) {
        testelement t = makeelement(c.family, c.nodes, c.place);
        workspace ws;
        ASSERT_TRUE(elementinfo(t.element, t.nodes, 0.2, 0.3, 0, ws.detj, ws.basis, ws.dbasisdx));
        EXPECT_NEAR(ws.detj, c.metric, 1e-14);
        for (int k = 1; k <= 3; ++k) {
            double g = 0.0;
            for (int i = 1; i <= c.nodes; ++i)
                g += (grad[0] * t.nodes.x(i) + grad[1] * t.nodes.y(i) + grad[2] * t.nodes.z(i)) * ws.dbasisdx(i, k);
            // What remains is the gradient without its normal part. Its x component, for example,
            // is 0.5 + (8.5/7)*(3/7) = 1.0204.
            EXPECT_NEAR(g, grad[k - 1] - gn * nrm[k - 1], 1e-13) << c.family << " " << k;
        }
    }
}

TEST(ElementInfo, BubblesVanishOnTheElementBoundary) {
    for (const familycase& c : families) {
        testelement t = makeelement(c.family, c.nodes, [&](double u, double v, double w) { return distorted(c.family, u, v, w); });
        workspace ws;
        for (const auto& p : boundarypoints(c.family)) {
            // The last argument switches the bubbles on. They fill rows n + 1 to 2n behind the
            // Lagrange functions, so both work arrays need 2n rows.
            elementinfo(t.element, t.nodes, p[0], p[1], p[2], ws.detj, ws.basis, ws.dbasisdx, nullptr, false, true);
            for (int i = c.nodes + 1; i <= 2 * c.nodes; ++i) EXPECT_NEAR(ws.basis(i), 0.0, 1e-15) << c.name;
        }
        // Inside they do not vanish, and the Lagrange part is unchanged.
        const auto p = interiorpoints(c.family)[0];
        elementinfo(t.element, t.nodes, p[0], p[1], p[2], ws.detj, ws.basis, ws.dbasisdx, nullptr, false, true);
        // The bound guards against bubbles that are zero everywhere, which would pass the check
        // above. For the tetrahedron at (0.1, 0.2, 0.3) the element bubble is 256*0.4*0.1*0.2*0.3
        // = 0.614, and the smallest nodal bubble a tenth of that.
        for (int i = c.nodes + 1; i <= 2 * c.nodes; ++i) EXPECT_GT(std::fabs(ws.basis(i)), 1e-3) << c.name;
    }
}

TEST(ElementInfo, BubbleValuesAtTheCentre) {
    // The element bubble is 1 at the centre, so bubble i equals basis i there.
    struct centre {
        int family, nodes;
        double u, v, w, value;
    };
    // At the centre the n Lagrange functions are equal and sum to one, so each expected value is
    // 1/n.
    const std::vector<centre> cases = {{family_line, 2, 0, 0, 0, 0.5},
                                       {family_triangle, 3, 1.0 / 3, 1.0 / 3, 0, 1.0 / 3},
                                       {family_quadrilateral, 4, 0, 0, 0, 0.25},
                                       {family_tetrahedron, 4, 0.25, 0.25, 0.25, 0.25},
                                       {family_prism, 6, 1.0 / 3, 1.0 / 3, 0, 1.0 / 6},
                                       {family_hexahedron, 8, 0, 0, 0, 0.125}};
    for (const centre& c : cases) {
        // Just values are compared, and these do not depend on the place of the nodes, so the
        // reference element itself is enough.
        testelement t = makeelement(c.family, c.nodes, identity);
        workspace ws;
        elementinfo(t.element, t.nodes, c.u, c.v, c.w, ws.detj, ws.basis, ws.dbasisdx, nullptr, false, true);
        for (int i = c.nodes + 1; i <= 2 * c.nodes; ++i) EXPECT_NEAR(ws.basis(i), c.value, 1e-15) << c.family;
    }
}

TEST(ElementInfo, BubbleGradientsMatchFiniteDifferences) {
    // Along each local direction a the chain rule gives
    // d(phi)/d(xi_a) = grad(phi) . dx/d(xi_a); both sides are differenced
    // from values of elementinfo (the basis values map the point x(xi)).
    const double h = 1e-6;
    for (const familycase& c : families) {
        testelement t = makeelement(c.family, c.nodes, [&](double u, double v, double w) { return distorted(c.family, u, v, w); });
        const int n = c.nodes;
        workspace ws, wp, wm;
        for (const auto& p : interiorpoints(c.family)) {
            elementinfo(t.element, t.nodes, p[0], p[1], p[2], ws.detj, ws.basis, ws.dbasisdx, nullptr, false, true);
            // Local directions beyond the dimension of the family are left out, since its
            // reference element does not extend there.
            for (int a = 0; a < c.dimension; ++a) {
                std::array<double, 3> pp = p, pm = p;
                pp[static_cast<std::size_t>(a)] += h;
                pm[static_cast<std::size_t>(a)] -= h;
                elementinfo(t.element, t.nodes, pp[0], pp[1], pp[2], wp.detj, wp.basis, wp.dbasisdx, nullptr, false, true);
                elementinfo(t.element, t.nodes, pm[0], pm[1], pm[2], wm.detj, wm.basis, wm.dbasisdx, nullptr, false, true);
                // dx is the column of the Jacobian for direction a. Just the n Lagrange functions
                // enter, because the bubbles take no part in mapping the element.
                double dx[3] = {0, 0, 0};
                for (int i = 1; i <= n; ++i) {
                    const double d = (wp.basis(i) - wm.basis(i)) / (2 * h);
                    dx[0] += d * t.nodes.x(i);
                    dx[1] += d * t.nodes.y(i);
                    dx[2] += d * t.nodes.z(i);
                }
                for (int i = n + 1; i <= 2 * n; ++i) {
                    const double fd = (wp.basis(i) - wm.basis(i)) / (2 * h);
                    // The gradient under test is projected on the direction of the step. Doing so
                    // for every local direction covers all components that lie within the element.
                    const double chain =
                        ws.dbasisdx(i, 1) * dx[0] + ws.dbasisdx(i, 2) * dx[1] + ws.dbasisdx(i, 3) * dx[2];
                    EXPECT_NEAR(chain, fd, 1e-8) << c.name << " bubble " << i - n << " direction " << a;
                }
            }
        }
    }
}

TEST(ElementInfo, EnlargedRuleIntegratesBubbleProductsExactly) {
    // On the reference elements (barycentric coordinates L): line
    // int N1^a N2^b = 2 a! b!/(a+b+1)!, triangle a! b! c!/(a+b+c+2)!,
    // tetrahedron a! b! c! d!/(a+b+c+d+3)!.
    auto fact = [](int k) {
        double f = 1;
        for (int i = 2; i <= k; ++i) f *= i;
        return f;
    };
    struct bubblecase {
        int family, nodes;
        double exact;  // int bubble1 * bubble2 * basis1
    };
    // Line: bubble i = N_i (1 - u^2) = 4 N_i N1 N2, so the integrand is
    // 16 N1^4 N2^3. Triangle: bubble i = 27 L_i L1 L2 L3, integrand
    // 729 L1^4 L2^3 L3^2. Tetrahedron: 256^2 L1^4 L2^3 L3^2 L4^2.
    const std::vector<bubblecase> cases = {
        {family_line, 2, 16.0 * 2.0 * fact(4) * fact(3) / fact(8)},
        {family_triangle, 3, 729.0 * fact(4) * fact(3) * fact(2) / fact(11)},
        {family_tetrahedron, 4, 65536.0 * fact(4) * fact(3) * fact(2) * fact(2) / fact(14)}};
    for (const bubblecase& c : cases) {
        testelement t = makeelement(c.family, c.nodes, identity);
        // The product of two bubbles and a basis function has a much higher degree than the
        // products of an ordinary assembly, so the rule is chosen by gausspoints2 instead of the
        // default.
        const gaussintegrationpoints_t& g = gausspoints(t.element, t.element.type->gausspoints2);
        workspace ws;
        double sum = 0.0;
        for (int p = 1; p <= g.n; ++p) {
            elementinfo(t.element, t.nodes, g.u(p), g.v(p), g.w(p), ws.detj, ws.basis, ws.dbasisdx, nullptr, false, true);
            // Rows nodes + 1 and nodes + 2 hold the first two bubbles. Taking different ones makes
            // the exponents of the barycentric coordinates unequal, so a mix-up of the node
            // numbering would change the integral.
            sum += g.s(p) * ws.detj * ws.basis(c.nodes + 1) * ws.basis(c.nodes + 2) * ws.basis(1);
        }
        // The tolerance is relative to the exact value, as the three integrals range from about
        // 0.11 down to 4e-4.
        EXPECT_NEAR(sum, c.exact, 1e-14 * c.exact + 1e-18) << c.family;
    }
}

// At the points of a rule, from the tabulated reference basis: a linear
// field f = 2 - 0.7 x + 1.3 y + 0.4 z has its exact gradient, the basis
// sums to one, and the values are those
// of the evaluation at the same point (without and with bubbles, for the
// default and the enlarged rule, which are tabulated apart).
TEST(ElementInfo, AtTheRulesPointsFromTheTabulatedReferenceBasis) {
    const double b[3] = {-0.7, 1.3, 0.4};
    for (const familycase& c : families) {
        testelement t = makeelement(c.family, c.nodes, [&](double u, double v, double w) { return distorted(c.family, u, v, w); });
        const double expected[3] = {b[0], c.dimension >= 2 ? b[1] : 0.0, c.dimension == 3 ? b[2] : 0.0};
        // Bubbles go together with the enlarged rule and the plain basis with the default one, so
        // each run meets its own table.
        for (const bool bubbles : {false, true}) {
            const gaussintegrationpoints_t& rule =
                bubbles ? gausspoints(t.element, t.element.type->gausspoints2) : gausspoints(t.element);
            workspace at, direct;
            double measure = 0.0, directmeasure = 0.0;
            for (int p = 1; p <= rule.n; ++p) {
                // The point is given by its number in the rule and not by coordinates. The rule
                // passed in must therefore be the one whose weights are used in the same loop.
                ASSERT_TRUE(elementinfoatpoint(t.element, t.nodes, rule, p, at.detj, at.basis, at.dbasisdx, bubbles));
                double unity = 0.0;
                for (int i = 1; i <= c.nodes; ++i) unity += at.basis(i);
                EXPECT_NEAR(unity, 1.0, 1e-14) << c.name;
                for (int k = 1; k <= 3; ++k) {
                    double g = 0.0;
                    for (int i = 1; i <= c.nodes; ++i)
                        g += (2.0 + b[0] * t.nodes.x(i) + b[1] * t.nodes.y(i) + b[2] * t.nodes.z(i)) * at.dbasisdx(i, k);
                    EXPECT_NEAR(g, expected[k - 1], 1e-13) << c.name << " component " << k;
                }
                measure += rule.s(p) * at.detj;
                // The reference result comes from the general evaluation at the coordinates of the
                // same point.
                elementinfo(t.element, t.nodes, rule.u(p), rule.v(p), rule.w(p), direct.detj, direct.basis,
                            direct.dbasisdx, nullptr, false, bubbles);
                directmeasure += rule.s(p) * direct.detj;
                // Equality is exact on purpose: both ways are expected to do the same arithmetic
                // in the same order. Rearranging the sums in just one of them can fail here
                // through the last bit alone.
                EXPECT_EQ(at.detj, direct.detj) << c.name;
                // Without bubbles the rows beyond the nodes are not part of the result, so they
                // are not compared.
                const int rows = bubbles ? 2 * c.nodes : c.nodes;
                for (int i = 1; i <= rows; ++i) {
                    EXPECT_EQ(at.basis(i), direct.basis(i)) << c.name << " " << i;
                    for (int k = 1; k <= 3; ++k) EXPECT_EQ(at.dbasisdx(i, k), direct.dbasisdx(i, k)) << c.name;
                }
            }
            EXPECT_EQ(measure, directmeasure) << c.name;
            // Two equal but empty sums would pass the check above; a positive measure shows that
            // the rule had points and the metric was computed.
            EXPECT_GT(measure, 0.0) << c.name;
        }
    }
}

// All the points of a rule at once give, at each point, elementinfoatpoint's
// values bit for bit: for every family, in each position that takes its own
// inversion (a surface element in each coordinate plane or bent out of
// them, a line along each axis or oblique), without and with bubbles, at the
// default and the enlarged rule, into arrays larger than needed.
TEST(ElementInfo, AllPointsOfARuleAtOnce) {
    struct placement {
        const char* name;
        std::function<xyz(xyz)> move;  // applied to the distorted element
    };
    const std::vector<placement> surfaces = {
        {"plane z", [](xyz p) { return p; }},
        {"plane x", [](xyz p) { return xyz{0.4, p.x, p.y}; }},
        {"plane y", [](xyz p) { return xyz{p.x, -0.3, p.y}; }},
        {"bent", [](xyz p) { return xyz{p.x, p.y, 0.3 * p.x - 0.2 * p.y + 0.5 * p.x * p.y}; }}};
    const std::vector<placement> lines = {
        {"axis x", [](xyz p) { return p; }},
        {"axis y", [](xyz p) { return xyz{0.2, p.x, 0.1}; }},
        {"axis z", [](xyz p) { return xyz{-0.1, 0.3, p.x}; }},
        {"oblique", [](xyz p) { return xyz{p.x, 0.5 * p.x, -0.3 * p.x}; }}};
    const std::vector<placement> volumes = {{"volume", [](xyz p) { return p; }}};
    for (const familycase& c : families) {
        const std::vector<placement>& places =
            c.dimension == 1 ? lines : (c.dimension == 2 ? surfaces : volumes);
        for (const placement& place : places)
            for (const bool bubbles : {false, true})
                for (const bool enlarged : {false, true}) {
                    testelement t = makeelement(c.family, c.nodes, [&](double u, double v, double w) {
                        return place.move(distorted(c.family, u, v, w));
                    });
                    const gaussintegrationpoints_t& rule = enlarged
                                                               ? gausspoints(t.element, t.element.type->gausspoints2)
                                                               : gausspoints(t.element);
                    const int rows = bubbles ? 2 * c.nodes : c.nodes;
                    vec<double> detj(rule.n + 1, -1.0);
                    mat<double> basis(rows + 3, rule.n + 2, -1.0);
                    arr3<double> dbasisdx(rows + 2, 4, rule.n + 1, -1.0);
                    EXPECT_TRUE(elementinfoatpoints(t.element, t.nodes, rule, detj, basis, dbasisdx, bubbles));
                    workspace at;
                    for (int p = 1; p <= rule.n; ++p) {
                        ASSERT_TRUE(elementinfoatpoint(t.element, t.nodes, rule, p, at.detj, at.basis, at.dbasisdx,
                                                       bubbles));
                        EXPECT_GT(detj(p), 0.0);
                        EXPECT_EQ(detj(p), at.detj) << c.name << " " << place.name << " point " << p;
                        for (int i = 1; i <= rows; ++i) {
                            EXPECT_EQ(basis(i, p), at.basis(i)) << c.name << " " << place.name << " " << i;
                            for (int k = 1; k <= 3; ++k)
                                EXPECT_EQ(dbasisdx(i, k, p), at.dbasisdx(i, k))
                                    << c.name << " " << place.name << " " << i << " " << k;
                        }
                    }
                }
    }
}

// A degenerate element at every point: false, zero metric and derivatives,
// one warning; arrays too small for the rule end the run.
TEST(ElementInfo, AllPointsOfADegenerateOrUnroomyElement) {
    // A degenerate element warns unless the last warning was its own (the
    // points of one element give one warning). Both elements are static, so
    // that no element of another test is ever mistaken for them; the first
    // one warned last when the second is evaluated.
    const auto collinear = [](double u, double v, double) { return xyz{u + 2 * v, u + 2 * v, 0}; };
    static testelement before = makeelement(family_triangle, 3, collinear);
    static testelement t = makeelement(family_triangle, 3, collinear);
    {
        std::vector<messagerecord_t> ignored;
        capturemessages(&ignored);
        workspace ws;
        elementinfo(before.element, before.nodes, 0.2, 0.2, 0, ws.detj, ws.basis, ws.dbasisdx);
        capturemessages(nullptr);
    }
    std::vector<messagerecord_t> messages;
    capturemessages(&messages);
    const gaussintegrationpoints_t& rule = gausspoints(t.element);
    vec<double> detj(rule.n, 5.0);
    mat<double> basis(3, rule.n, 5.0);
    arr3<double> dbasisdx(3, 3, rule.n, 5.0);
    EXPECT_FALSE(elementinfoatpoints(t.element, t.nodes, rule, detj, basis, dbasisdx));
    for (int p = 1; p <= rule.n; ++p) {
        EXPECT_EQ(detj(p), 0.0);
        EXPECT_NEAR(basis(1, p) + basis(2, p) + basis(3, p), 1.0, 1e-15);
        for (int i = 1; i <= 3; ++i)
            for (int k = 1; k <= 3; ++k) EXPECT_EQ(dbasisdx(i, k, p), 0.0);
    }
    capturemessages(nullptr);
    int warnings = 0;
    for (const messagerecord_t& m : messages)
        if (m.kind == 'W' && m.caller == "elementinfo") ++warnings;
    EXPECT_EQ(warnings, 1);

    testelement q = makeelement(family_quadrilateral, 4, identity);
    const gaussintegrationpoints_t& enlarged = gausspoints(q.element, q.element.type->gausspoints2);
    vec<double> qdetj(enlarged.n);
    mat<double> qbasis(8, enlarged.n);
    arr3<double> qdbasisdx(8, 3, enlarged.n - 1);
    EXPECT_THROW(elementinfoatpoints(q.element, q.nodes, enlarged, qdetj, qbasis, qdbasisdx, true), fatal_error);
    arr3<double> enough(8, 3, enlarged.n);
    mat<double> fewrows(4, enlarged.n);
    EXPECT_THROW(elementinfoatpoints(q.element, q.nodes, enlarged, qdetj, fewrows, enough, true), fatal_error);
    EXPECT_TRUE(elementinfoatpoints(q.element, q.nodes, enlarged, qdetj, qbasis, enough, true));
}

// A crossed quadrilateral, nodes (0,0), (1,0), (0,1), (1,1): x = (1 - uv)/2,
// y = (1 + v)/2, det J = -v/4, degenerate on its middle line v = 0 only. With
// the 3 x 3 rule the points of that line give zeros and the others
// elementinfoatpoint's values bit for bit, whether a degenerate point comes
// with a regular one or alone (points are taken two at a time where they
// can be).
TEST(ElementInfo, AllPointsOfAnElementDegenerateAtSome) {
    // Static, as the element a degenerate element's warning was last given
    // for is known by its address: no element of another test is ever
    // mistaken for it.
    static testelement q = makeelement(family_quadrilateral, 4, [](double u, double v, double) {
        return xyz{0.5 * (1.0 - u * v), 0.5 * (1.0 + v), 0.0};
    });
    const gaussintegrationpoints_t& rule = gausspoints(q.element, 9);
    ASSERT_EQ(rule.n, 9);
    std::vector<messagerecord_t> ignored;
    capturemessages(&ignored);
    for (const bool bubbles : {false, true}) {
        const int rows = bubbles ? 8 : 4;
        vec<double> detj(rule.n, -1.0);
        mat<double> basis(rows, rule.n, -1.0);
        arr3<double> dbasisdx(rows, 3, rule.n, -1.0);
        EXPECT_FALSE(elementinfoatpoints(q.element, q.nodes, rule, detj, basis, dbasisdx, bubbles));
        workspace at;
        int degenerate = 0;
        for (int p = 1; p <= rule.n; ++p) {
            const bool regular = elementinfoatpoint(q.element, q.nodes, rule, p, at.detj, at.basis, at.dbasisdx,
                                                    bubbles);
            EXPECT_EQ(regular, rule.v(p) != 0.0) << "point " << p;
            if (!regular) ++degenerate;
            EXPECT_EQ(detj(p), regular ? at.detj : 0.0) << "point " << p;
            for (int i = 1; i <= rows; ++i) {
                EXPECT_EQ(basis(i, p), at.basis(i)) << "point " << p << " " << i;
                for (int k = 1; k <= 3; ++k)
                    EXPECT_EQ(dbasisdx(i, k, p), regular ? at.dbasisdx(i, k) : 0.0) << "point " << p << " " << i;
            }
        }
        EXPECT_EQ(degenerate, 3);
    }
    capturemessages(nullptr);
}

TEST(ElementInfo, SecondDerivatives) {
    // Affine triangle: all zero.
    testelement tri = makeelement(family_triangle, 3, [](double u, double v, double w) { return distorted(family_triangle, u, v, w); });
    workspace ws;
    // The array starts at 1.0, so the zeros expected for the triangle must really be written. Its
    // 8 rows are enough for the hexahedron used further down.
    arr3<double> dd(8, 3, 3, 1.0);
    // The request takes both arguments: the array for the result and the flag that asks for second
    // derivatives.
    elementinfo(tri.element, tri.nodes, 0.2, 0.3, 0, ws.detj, ws.basis, ws.dbasisdx, &dd, true);
    for (int i = 1; i <= 3; ++i)
        for (int k = 1; k <= 3; ++k)
            for (int l = 1; l <= 3; ++l) EXPECT_EQ(dd(i, k, l), 0.0);
    // Square [0,2]^2: N1 = (2-x)(2-y)/4, so d2N1/dxdy = 1/4, d2N1/dx2 = 0.
    testelement sq = makeelement(family_quadrilateral, 4, [](double u, double v, double) { return xyz{1 + u, 1 + v, 0}; });
    elementinfo(sq.element, sq.nodes, 0.3, -0.2, 0, ws.detj, ws.basis, ws.dbasisdx, &dd, true);
    EXPECT_NEAR(dd(1, 1, 2), 0.25, 1e-15);
    EXPECT_NEAR(dd(1, 2, 1), 0.25, 1e-15);
    EXPECT_NEAR(dd(1, 1, 1), 0.0, 1e-15);
    // The second function is N2 = x(2-y)/4, whose mixed derivative is -1/4.
    EXPECT_NEAR(dd(2, 1, 2), -0.25, 1e-15);
    // On distorted bulk elements a linear field has zero second derivatives,
    // which needs the curvature of the mapping to cancel the local ones.
    for (int family : {family_quadrilateral, family_hexahedron, family_prism}) {
        // The node counts are 4, 6 and 8 for quadrilateral, prism and hexahedron, the three
        // families whose map distorted makes non-affine.
        const int n = getelementtype(family, family == family_quadrilateral ? 4 : (family == family_prism ? 6 : 8))->numberofnodes;
        testelement t = makeelement(family, n, [&](double u, double v, double w) { return distorted(family, u, v, w); });
        for (const auto& p : interiorpoints(family)) {
            elementinfo(t.element, t.nodes, p[0], p[1], p[2], ws.detj, ws.basis, ws.dbasisdx, &dd, true);
            for (int k = 1; k <= 3; ++k)
                for (int l = 1; l <= 3; ++l) {
                    double s = 0.0;
                    // The sum is the second derivative of 1 + 2x - y + z/2. Leaving out the
                    // curvature term of the map would show here as a remainder, because these
                    // elements have a moved corner.
                    for (int i = 1; i <= n; ++i) s += (1.0 + 2 * t.nodes.x(i) - t.nodes.y(i) + 0.5 * t.nodes.z(i)) * dd(i, k, l);
                    EXPECT_NEAR(s, 0.0, 1e-12) << family;
                }
        }
    }
    // A bilinear field f = x y on the affine square: d2f/dxdy = 1.
    double fxy = 0.0;
    elementinfo(sq.element, sq.nodes, 0.1, 0.4, 0, ws.detj, ws.basis, ws.dbasisdx, &dd, true);
    // The field is 4 at node 3, the corner (2, 2), and zero at the other three. With N3 = xy/4 the
    // sum is 4 * 1/4 = 1.
    for (int i = 1; i <= 4; ++i) fxy += sq.nodes.x(i) * sq.nodes.y(i) * dd(i, 1, 2);
    EXPECT_NEAR(fxy, 1.0, 1e-14);
}

TEST(ElementInfo, DegenerateElementGivesZeroMetricAndWarns) {
    std::vector<messagerecord_t> messages;
    capturemessages(&messages);
    // Collinear triangle.
    testelement t = makeelement(family_triangle, 3, [](double u, double v, double) { return xyz{u + 2 * v, u + 2 * v, 0}; });
    workspace ws;
    // The marker 5.0 shows that the derivatives are set to zero on failure and not left as they
    // were.
    ws.dbasisdx.fill(5.0);
    EXPECT_FALSE(elementinfo(t.element, t.nodes, 0.2, 0.2, 0, ws.detj, ws.basis, ws.dbasisdx));
    EXPECT_EQ(ws.detj, 0.0);
    for (int i = 1; i <= 3; ++i)
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(ws.dbasisdx(i, k), 0.0);
    // The basis values need no inverse of the map and stay valid even when the call returns false.
    EXPECT_NEAR(ws.basis(1) + ws.basis(2) + ws.basis(3), 1.0, 1e-15);
    // Flat hexahedron.
    testelement h = makeelement(family_hexahedron, 8, [](double u, double v, double) { return xyz{u, v, 0}; });
    // All nodes have z = 0, so the map does not depend on w and the volume is zero although each
    // face in the plane is regular.
    EXPECT_FALSE(elementinfo(h.element, h.nodes, 0.1, 0.1, 0.1, ws.detj, ws.basis, ws.dbasisdx));
    EXPECT_EQ(ws.detj, 0.0);
    // Capturing is switched off before the list is read and goes out of scope, so no later message
    // is written to it.
    capturemessages(nullptr);
    int warnings = 0;
    for (const messagerecord_t& m : messages)
        if (m.kind == 'W' && m.caller == "elementinfo") ++warnings;
    // One warning is expected for the triangle and one for the hexahedron; a degenerate element
    // does not end the run.
    EXPECT_EQ(warnings, 2);
}

TEST(ElementInfo, TooSmallWorkArraysEndTheRun) {
    testelement t = makeelement(family_quadrilateral, 4, identity);
    // Four rows are exactly enough for the Lagrange functions, as the first call shows. With
    // bubbles the same element needs eight, and the call has to stop before it writes past the
    // end.
    vec<double> basis(4);
    mat<double> dbasisdx(4, 3);
    double detj = 0.0;
    EXPECT_TRUE(elementinfo(t.element, t.nodes, 0, 0, 0, detj, basis, dbasisdx));
    try {
        elementinfo(t.element, t.nodes, 0, 0, 0, detj, basis, dbasisdx, nullptr, false, true);
        FAIL() << "no fatal";
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.caller, "elementinfo");
    }
}

TEST(ElementDiameter, LargestDistanceBetweenNodes) {
    testelement square = makeelement(family_quadrilateral, 4, identity);  // [-1,1]^2
    // The result is the diagonal, not the side of length 2, so pairs of nodes without a common
    // edge have to be compared as well.
    EXPECT_NEAR(elementdiameter(square.element, square.nodes), std::sqrt(8.0), 1e-15);
    testelement tri = makeelement(family_triangle, 3, [](double u, double v, double) { return xyz{3 * u, 4 * v, 0}; });
    // The legs are 3 and 4, so the longest side is 5.
    EXPECT_NEAR(elementdiameter(tri.element, tri.nodes), 5.0, 1e-15);
    testelement line = makeelement(family_line, 2, [](double u, double, double) { return xyz{2.5 + 1.5 * u, 4 + 2 * u, 0}; });
    EXPECT_NEAR(elementdiameter(line.element, line.nodes), 5.0, 1e-15);
    testelement hex = makeelement(family_hexahedron, 8, [](double u, double v, double w) { return xyz{u, 2 * v, 0.5 * w}; });
    // The block measures 2 by 4 by 1, and its space diagonal is the root of 4 + 16 + 1 = 21.
    EXPECT_NEAR(elementdiameter(hex.element, hex.nodes), std::sqrt(4.0 + 16.0 + 1.0), 1e-14);
}
