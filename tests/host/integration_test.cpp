// Integration rules: exactness on monomials against closed-form integrals
// over the reference elements, weight sums, rule selection by point count.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "elementdescription.h"
#include "integration.h"

using namespace quarn;

namespace {

// Returns a double because the triangle test reaches 22! (degree 20 plus 2), while 13! already
// exceeds a 32-bit int; a double still holds 22! exactly. For k of 0 or 1 the loop does not run
// and the result is 1.
double factorial(int k) {
    double f = 1.0;
    for (int i = 2; i <= k; ++i) f *= i;
    return f;
}

// Integral of u^i over [-1, 1].
double lineintegral(int i) { return i % 2 == 1 ? 0.0 : 2.0 / (i + 1); }
// Integral of u^i v^j over the triangle (0,0), (1,0), (0,1).
double triangleintegral(int i, int j) { return factorial(i) * factorial(j) / factorial(i + j + 2); }
// Integral of u^i v^j w^k over the unit tetrahedron.
double tetrahedronintegral(int i, int j, int k) {
    // With zero exponents this is 1/3! = 1/6, the volume of the element; for u^2 it is 2!/5! =
    // 2/120 = 1/60.
    return factorial(i) * factorial(j) * factorial(k) / factorial(i + j + k + 3);
}

// Sets nothing but the type, which the rule lookups below work from; the other members keep their
// defaults.
element_t elementof(int family, int nodes) {
    element_t e;
    e.type = getelementtype(family, nodes);
    return e;
}

// Sums weight times monomial over the 1-based points of the rule. std::pow(x, 0) is 1 even for x =
// 0, so a direction with exponent 0 drops out and one helper serves lines, surfaces and volumes
// alike.
double quadrature(const gaussintegrationpoints_t& g, int i, int j, int k) {
    double s = 0.0;
    for (int t = 1; t <= g.n; ++t) s += g.s(t) * std::pow(g.u(t), i) * std::pow(g.v(t), j) * std::pow(g.w(t), k);
    return s;
}

// The relative part carries the comparison for ordinary values. The absolute 1e-15 is needed where
// the exact integral is 0, as for odd powers on a line: there the relative part vanishes and
// rounding alone would fail the check.
bool close(double value, double exact) { return std::fabs(value - exact) <= 1e-13 * std::fabs(exact) + 1e-15; }

// A rule as the family documents it: point count and the degrees it
// integrates exactly (total degree for simplices; per direction for tensor
// rules; triangle degree and w degree for prisms).
struct ruledegree {
    int count;
    int degree;
    // Read only by the prism test, as the degree in w; the triangle and tetrahedron tables put 0
    // here.
    int degree2;
};

}  // namespace

// Checks both sides of the degree: n points must integrate powers up to 2n - 1 and miss power 2n.
// With n points that degree is reached by the Gauss-Legendre rule alone.
TEST(Integration, LineRulesAreGaussLegendre) {
    element_t e = elementof(family_line, 2);
    for (int n = 1; n <= 16; ++n) {
        const gaussintegrationpoints_t& g = gausspoints(e, n);
        ASSERT_EQ(g.n, n);
        for (int i = 0; i <= 2 * n - 1; ++i) EXPECT_TRUE(close(quadrature(g, i, 0, 0), lineintegral(i))) << n << " " << i;
        // For n = 1 the single point 0 with weight 2 gives 0 for u^2, where the integral is 2/3.
        EXPECT_FALSE(close(quadrature(g, 2 * n, 0, 0), lineintegral(2 * n))) << n;
    }
    // Two-point rule: +-1/sqrt(3), weights 1.
    const gaussintegrationpoints_t& g2 = gausspoints(e, 2);
    // The absolute value leaves the order of the two points open.
    EXPECT_NEAR(std::fabs(g2.u(1)), 1.0 / std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(g2.s(1), 1.0, 1e-15);
}

TEST(Integration, TensorRulesOnQuadrilateralsAndHexahedra) {
    element_t q = elementof(family_quadrilateral, 4);
    for (int n = 1; n <= 12; ++n) {
        const gaussintegrationpoints_t& g = gausspoints(q, n * n);
        ASSERT_EQ(g.n, n * n);
        // Each exponent runs to 2n - 1 on its own, so the total degree goes up to 4n - 2. For n =
        // 2 the four points must still integrate u^3 v^3 and u^2 v^2, the latter to (2/3)^2 = 4/9.
        for (int i = 0; i <= 2 * n - 1; ++i)
            for (int j = 0; j <= 2 * n - 1; ++j)
                EXPECT_TRUE(close(quadrature(g, i, j, 0), lineintegral(i) * lineintegral(j))) << n;
    }
    element_t h = elementof(family_hexahedron, 8);
    for (int n = 1; n <= 8; ++n) {
        const gaussintegrationpoints_t& g = gausspoints(h, n * n * n);
        ASSERT_EQ(g.n, n * n * n);
        for (int i = 0; i <= 2 * n - 1; ++i)
            for (int j = 0; j <= 2 * n - 1; ++j)
                for (int k = 0; k <= 2 * n - 1; k += 1)
                    EXPECT_TRUE(close(quadrature(g, i, j, k), lineintegral(i) * lineintegral(j) * lineintegral(k)))
                        << n;
    }
}

TEST(Integration, TriangleRulesReachTheirDegree) {
    element_t e = elementof(family_triangle, 3);
    // From 16 points on the counts are squares n * n with degree 2n - 1: 16 gives 7 and 100 gives
    // 19. Degree 7 appears twice, with 13 and with 16 points.
    const std::vector<ruledegree> rules = {{1, 1, 0},   {3, 2, 0},   {4, 3, 0},   {6, 4, 0},   {7, 5, 0},
                                           {12, 6, 0},  {13, 7, 0},  {16, 7, 0},  {25, 9, 0},  {36, 11, 0},
                                           {49, 13, 0}, {64, 15, 0}, {81, 17, 0}, {100, 19, 0}};
    for (const ruledegree& r : rules) {
        const gaussintegrationpoints_t& g = gausspoints(e, r.count);
        ASSERT_EQ(g.n, r.count);
        for (int i = 0; i <= r.degree; ++i)
            for (int j = 0; i + j <= r.degree; ++j)
                EXPECT_TRUE(close(quadrature(g, i, j, 0), triangleintegral(i, j))) << r.count << ": " << i << "," << j;
        // The degree is the rule's highest: some monomial one higher is missed.
        bool missed = false;
        // Walks the monomials whose total degree is exactly one higher, u^i v^(degree + 1 - i).
        // One miss is enough, since others may still come out exact, for instance through symmetry
        // of the points.
        for (int i = 0; i <= r.degree + 1; ++i)
            missed = missed || !close(quadrature(g, i, r.degree + 1 - i, 0), triangleintegral(i, r.degree + 1 - i));
        EXPECT_TRUE(missed) << r.count;
        // Points must lie strictly inside the triangle: none on an edge or a corner.
        for (int t = 1; t <= g.n; ++t) {
            EXPECT_GT(g.u(t), 0.0);
            EXPECT_GT(g.v(t), 0.0);
            EXPECT_LT(g.u(t) + g.v(t), 1.0);
        }
    }
}

TEST(Integration, TetrahedronRulesReachTheirDegree) {
    element_t e = elementof(family_tetrahedron, 4);
    // From 8 points on the counts are cubes n * n * n with degree 2n - 1, so 27 gives 5 and 343
    // gives 13. Unlike the triangle test, this one does not require the next degree to be missed.
    const std::vector<ruledegree> rules = {{1, 1, 0},   {4, 2, 0},    {5, 3, 0},    {8, 3, 0},
                                           {27, 5, 0},  {64, 7, 0},   {125, 9, 0},  {216, 11, 0}, {343, 13, 0}};
    for (const ruledegree& r : rules) {
        const gaussintegrationpoints_t& g = gausspoints(e, r.count);
        ASSERT_EQ(g.n, r.count);
        for (int i = 0; i <= r.degree; ++i)
            for (int j = 0; i + j <= r.degree; ++j)
                for (int k = 0; i + j + k <= r.degree; ++k)
                    EXPECT_TRUE(close(quadrature(g, i, j, k), tetrahedronintegral(i, j, k))) << r.count;
        for (int t = 1; t <= g.n; ++t) {
            EXPECT_GT(g.u(t), 0.0);
            EXPECT_GT(g.v(t), 0.0);
            EXPECT_GT(g.w(t), 0.0);
            EXPECT_LT(g.u(t) + g.v(t) + g.w(t), 1.0);
        }
    }
}

TEST(Integration, PrismRulesAreTriangleTimesLine) {
    element_t e = elementof(family_prism, 6);
    // A count is triangle points times line points, and m line points give w degree 2m - 1. Thus
    // 18 = 6 * 3 has triangle degree 4 and w degree 5, and 52 = 13 * 4 has 7 and 7.
    const std::vector<ruledegree> rules = {{1, 1, 1},   {6, 2, 3},   {8, 3, 3},   {18, 4, 5},  {21, 5, 5},
                                           {48, 6, 7},  {52, 7, 7},  {64, 7, 7},  {125, 9, 9}, {216, 11, 11}};
    for (const ruledegree& r : rules) {
        const gaussintegrationpoints_t& g = gausspoints(e, r.count);
        ASSERT_EQ(g.n, r.count);
        for (int i = 0; i <= r.degree; ++i)
            for (int j = 0; i + j <= r.degree; ++j)
                for (int k = 0; k <= r.degree2; ++k)
                    EXPECT_TRUE(close(quadrature(g, i, j, k), triangleintegral(i, j) * lineintegral(k))) << r.count;
    }
}

TEST(Integration, WeightsSumToTheReferenceMeasure) {
    struct familymeasure {
        int family, nodes;
        double measure;
    };
    // The measures follow from the reference shapes: the prism is the triangle's 0.5 times a
    // height of 2, the hexahedron 2 * 2 * 2.
    const std::vector<familymeasure> cases = {{family_point, 1, 1.0},         {family_line, 2, 2.0},
                                              {family_triangle, 3, 0.5},      {family_quadrilateral, 4, 4.0},
                                              {family_tetrahedron, 4, 1.0 / 6}, {family_prism, 6, 1.0},
                                              {family_hexahedron, 8, 8.0}};
    for (const familymeasure& c : cases) {
        element_t e = elementof(c.family, c.nodes);
        std::set<int> seen;
        for (int count = 1; count <= 400; ++count) {
            const gaussintegrationpoints_t& g = gausspoints(e, count);
            // Many counts lead to the same rule, so a size already seen is skipped and each rule
            // size is summed once.
            if (!seen.insert(g.n).second) continue;
            double sum = 0.0;
            for (int t = 1; t <= g.n; ++t) sum += g.s(t);
            EXPECT_NEAR(sum, c.measure, 1e-14) << c.family << " " << g.n;
        }
    }
}

TEST(Integration, DefaultAndEnlargedRulesFollowTheElementType) {
    const std::vector<std::pair<int, int>> types = {{family_line, 2},        {family_triangle, 3}, {family_quadrilateral, 4},
                                                    {family_tetrahedron, 4}, {family_prism, 6},    {family_hexahedron, 8}};
    for (const auto& t : types) {
        element_t e = elementof(t.first, t.second);
        EXPECT_EQ(gausspoints(e).n, e.type->gausspoints);
        // Getting back exactly the count asked for shows that gausspoints2 is the size of an
        // existing rule and is not rounded up to another.
        EXPECT_EQ(gausspoints(e, e.type->gausspoints2).n, e.type->gausspoints2);
        EXPECT_GT(e.type->gausspoints2, e.type->gausspoints);
    }
    // Default rules integrate mass-matrix products exactly: degree 2 on
    // simplices, 2 per direction on tensor elements.
    element_t tri = elementof(family_triangle, 3);
    // The exact values are 1/24 for u v on the triangle and 1/60 for u^2 on the tetrahedron.
    EXPECT_TRUE(close(quadrature(gausspoints(tri), 1, 1, 0), triangleintegral(1, 1)));
    element_t tet = elementof(family_tetrahedron, 4);
    EXPECT_TRUE(close(quadrature(gausspoints(tet), 2, 0, 0), tetrahedronintegral(2, 0, 0)));
}

TEST(Integration, CountBetweenRulesGivesTheNextLargerAndRulesAreShared) {
    element_t tri = elementof(family_triangle, 3);
    // Triangle rules have 4, 6, 7, 12, 13 and 16 points among others, so 5 goes up to 6, 8 to 12
    // and 14 to 16. On the quadrilateral 5 goes up to 3 * 3 = 9.
    EXPECT_EQ(gausspoints(tri, 5).n, 6);
    EXPECT_EQ(gausspoints(tri, 8).n, 12);
    EXPECT_EQ(gausspoints(tri, 14).n, 16);
    element_t tet = elementof(family_tetrahedron, 4);
    EXPECT_EQ(gausspoints(tet, 2).n, 4);
    element_t quad = elementof(family_quadrilateral, 4);
    EXPECT_EQ(gausspoints(quad, 5).n, 9);
    // Beyond the largest rule of the family the largest one is returned.
    element_t line = elementof(family_line, 2);
    EXPECT_EQ(gausspoints(line, 1000).n, 16);
    // The same rule object on every call: nothing is built per call.
    EXPECT_EQ(&gausspoints(tri, 7), &gausspoints(tri, 7));
    // A second element of the same type must get the same address, so the rule belongs to the type
    // and not to the element.
    element_t other = elementof(family_triangle, 3);
    EXPECT_EQ(&gausspoints(tri), &gausspoints(other));
}
