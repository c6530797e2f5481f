// Static condensation of bubble unknowns: the condensed system has the same
// nodal solution as the full one; a singular bubble block ends the run.
#include <gtest/gtest.h>

#include <cmath>

#include <Eigen/Dense>

#include "elementdescription.h"
#include "integration.h"
#include "messages.h"
#include "solverutils.h"

using namespace quarn;

namespace {

// A deterministic, non-symmetric, well-conditioned 2n x 2n system stored in
// the leading block of an nm x nm array whose other entries are garbage.
void makesystem(int n, int nm, mat<double>& stiff, vec<double>& force, vec<double>& force2) {
    stiff.allocate(nm, nm, 1e30);
    force.allocate(nm, 1e30);
    force2.allocate(nm, 1e30);
    for (int i = 1; i <= 2 * n; ++i) {
        for (int j = 1; j <= 2 * n; ++j) stiff(i, j) = std::sin(1.3 * i + 0.7 * j * j) + (i == j ? 3.0 * n : 0.0);
        force(i) = std::cos(0.9 * i);
        force2(i) = 1.0 + 0.1 * i * i;
    }
}

Eigen::VectorXd fullsolution(int n, const mat<double>& stiff, const vec<double>& f) {
    Eigen::MatrixXd A(2 * n, 2 * n);
    Eigen::VectorXd b(2 * n);
    for (int i = 1; i <= 2 * n; ++i) {
        for (int j = 1; j <= 2 * n; ++j) A(i - 1, j - 1) = stiff(i, j);
        b(i - 1) = f(i);
    }
    return A.fullPivLu().solve(b).head(n);
}

Eigen::VectorXd condensedsolution(int n, const mat<double>& stiff, const vec<double>& f) {
    Eigen::MatrixXd A(n, n);
    Eigen::VectorXd b(n);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) A(i - 1, j - 1) = stiff(i, j);
        b(i - 1) = f(i);
    }
    return A.fullPivLu().solve(b);
}

}  // namespace

TEST(Condensation, SameNodalSolutionAsTheFullSystem) {
    for (int n : {1, 3, 4, 6, 8}) {
        for (int nm : {2 * n, 2 * n + 3}) {
            mat<double> stiff;
            vec<double> force, force2;
            makesystem(n, nm, stiff, force, force2);
            const Eigen::VectorXd x1 = fullsolution(n, stiff, force);
            const Eigen::VectorXd x2 = fullsolution(n, stiff, force2);
            condensate(n, stiff, force, force2);
            const Eigen::VectorXd y1 = condensedsolution(n, stiff, force);
            const Eigen::VectorXd y2 = condensedsolution(n, stiff, force2);
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(y1(i), x1(i), 1e-12) << n;
                EXPECT_NEAR(y2(i), x2(i), 1e-12) << n;
            }
        }
    }
}

TEST(Condensation, SchurComplementOfATwoByTwoSystem) {
    // [4 2; 1 3] with f = (5, 6): K = 4 - 2*1/3 = 10/3, f = 5 - 2*6/3 = 1.
    mat<double> stiff(2, 2);
    stiff(1, 1) = 4;
    stiff(1, 2) = 2;
    stiff(2, 1) = 1;
    stiff(2, 2) = 3;
    vec<double> force(2), force2;
    force(1) = 5;
    force(2) = 6;
    condensate(1, stiff, force, force2);
    EXPECT_NEAR(stiff(1, 1), 10.0 / 3.0, 1e-15);
    EXPECT_NEAR(force(1), 1.0, 1e-15);
    EXPECT_EQ(force2.size(), 0);
}

TEST(Condensation, SameVectorAsBothLoadsIsCondensedOnce) {
    mat<double> a, b;
    vec<double> fa, fa2, fb, fb2;
    makesystem(3, 6, a, fa, fa2);
    makesystem(3, 6, b, fb, fb2);
    condensate(3, a, fa, fa);
    vec<double> none;
    condensate(3, b, fb, none);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(fa(i), fb(i), 1e-14);
}

TEST(Condensation, PivotingHandlesAZeroLeadingBubbleEntry) {
    // Bubble block [0 1; 1 0] is regular but needs a row exchange.
    const int n = 2;
    mat<double> stiff(4, 4, 0.0);
    vec<double> force(4), force2;
    for (int i = 1; i <= 2; ++i) stiff(i, i) = 5.0;
    stiff(3, 4) = stiff(4, 3) = 1.0;
    stiff(1, 3) = stiff(3, 1) = 1.0;
    stiff(2, 4) = stiff(4, 2) = 2.0;
    for (int i = 1; i <= 4; ++i) force(i) = i;
    const Eigen::VectorXd x = fullsolution(n, stiff, force);
    condensate(n, stiff, force, force2);
    const Eigen::VectorXd y = condensedsolution(n, stiff, force);
    EXPECT_NEAR(y(0), x(0), 1e-14);
    EXPECT_NEAR(y(1), x(1), 1e-14);
}

TEST(Condensation, SteadyPureAdvectionOnATriangleIsSingular) {
    // Element matrix of v . grad h with bubbles: the bubble block
    // int b_p v . grad b_q is skew-symmetric (the bubbles vanish on the
    // boundary and v is constant), 3 x 3 and therefore singular.
    element_t e;
    e.type = getelementtype(family_triangle, 3);
    nodes_t nodes;
    nodes.allocate(3);
    nodes.x(2) = 2.0;
    nodes.y(3) = 1.5;
    nodes.x(3) = 0.4;
    const double v[2] = {1.0, 0.3};
    mat<double> stiff(6, 6, 0.0);
    vec<double> force(6, 1.0), force2;
    vec<double> basis(6);
    mat<double> dbasisdx(6, 3);
    const gaussintegrationpoints_t& g = gausspoints(e, e.type->gausspoints2);
    for (int t = 1; t <= g.n; ++t) {
        double detj = 0.0;
        elementinfo(e, nodes, g.u(t), g.v(t), g.w(t), detj, basis, dbasisdx, nullptr, false, true);
        for (int p = 1; p <= 6; ++p)
            for (int q = 1; q <= 6; ++q)
                stiff(p, q) += g.s(t) * detj * basis(p) * (v[0] * dbasisdx(q, 1) + v[1] * dbasisdx(q, 2));
    }
    for (int p = 4; p <= 6; ++p)
        for (int q = 4; q <= 6; ++q) EXPECT_NEAR(stiff(p, q), -stiff(q, p), 1e-14);
    try {
        condensate(3, stiff, force, force2);
        FAIL() << "no fatal";
    } catch (const fatal_error& err) {
        EXPECT_EQ(err.caller, "condensate");
        EXPECT_NE(err.text.find("Singular"), std::string::npos);
    }
    // With a mass term (a time step) the same block is regular and the
    // condensed loads stay finite.
    mat<double> transient = stiff;
    for (int t = 1; t <= g.n; ++t) {
        double detj = 0.0;
        elementinfo(e, nodes, g.u(t), g.v(t), g.w(t), detj, basis, dbasisdx, nullptr, false, true);
        for (int p = 1; p <= 6; ++p)
            for (int q = 1; q <= 6; ++q) transient(p, q) += g.s(t) * detj * basis(p) * basis(q) / 0.1;
    }
    const Eigen::VectorXd x = fullsolution(3, transient, force);
    condensate(3, transient, force, force2);
    const Eigen::VectorXd y = condensedsolution(3, transient, force);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(y(i), x(i), 1e-10 * std::fabs(x(i)) + 1e-12);
}

TEST(Condensation, ZeroBubbleBlockEndsTheRun) {
    mat<double> stiff(4, 4, 0.0);
    stiff(1, 1) = stiff(2, 2) = 1.0;
    vec<double> force(4, 1.0), force2;
    EXPECT_THROW(condensate(2, stiff, force, force2), fatal_error);
}
