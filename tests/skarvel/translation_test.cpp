// A surface carried at constant horizontal speed u while it rises at the
// vertical velocity w plus the accumulation a:
//   dh/dt + u . grad h = w + a,  h(x, t) = h0(x - u t) + (w + a) t,
// run as transient simulations with the exact values on the inflow boundary.
#include <gtest/gtest.h>

#include <ostream>
#include <cmath>
#include <sstream>
#include <string>

#include "surfacemodel.h"

namespace {

using namespace skarveltest;

constexpr double u1 = 0.8, u2 = 0.4, w = 0.1, a = 0.2;
constexpr double wavenumber = 3.141592653589793;

struct translationcase {
    const char* name;
    meshkind kind;
    const char* stabilization;
    bool computed;  // velocity from a flow variable instead of material keywords
};
std::ostream& operator<<(std::ostream& out, const translationcase& c) { return out << c.name; }

std::string str(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

// Model with the convection velocity (u1[, u2], w) and the vertical
// accumulation flux a, so that the source does not depend on the slope.
void configure(surfacemodel& m, const translationcase& c) {
    const int dim = dimensionof(c.kind);
    listaddstring(*m.params, "Stabilization Method", c.stabilization);
    listaddinteger(*m.params, "Nonlinear System Max Iterations", 1);
    if (c.computed) {
        listaddstring(*m.equation, "Convection", "computed");
        listaddstring(*m.equation, "Flow Solution Name", "Flow Solution");
        if (dim == 2)
            addflow(m.model, "Flow Solution", 3, {u1, w, 7.0});
        else
            addflow(m.model, "Flow Solution", 4, {u1, u2, w, 7.0});
    } else {
        listaddreal(*m.material, "Convection Velocity 1", u1);
        if (dim == 2) {
            listaddreal(*m.material, "Convection Velocity 2", w);
        } else {
            listaddreal(*m.material, "Convection Velocity 2", u2);
            listaddreal(*m.material, "Convection Velocity 3", w);
        }
    }
    listaddreal(*m.bodyforce, std::string("FreeSurf Accumulation Flux ") + (dim == 2 ? "2" : "3"), a);
}

// Runs to time 0.5 in nx steps on an nx (x nx) mesh; returns the largest
// nodal error against the exact translated surface.
double translationerror(const translationcase& c, int nx, double amplitude, bool linear) {
    surfacesetup setup;
    setup.kind = c.kind;
    setup.nx = setup.ny = nx;
    surfacemodel m(setup);
    configure(m, c);
    const bool threed = dimensionof(c.kind) == 3;
    const double v2 = threed ? u2 : 0.0;
    // h0 linear (reproduced exactly by every variant) or a smooth wave.
    auto h0 = [&](double x, double y) {
        if (linear) return 1.0 + 0.3 * x + (threed ? 0.2 * y : 0.0);
        return 1.0 + amplitude * std::sin(wavenumber * x) * (threed ? std::cos(wavenumber * y) : 1.0);
    };
    const std::string xs = "(x - " + str(u1) + "*t)", ys = "(y - " + str(v2) + "*t)";
    const std::string rise = " + " + str(w + a) + "*t";
    if (linear)
        m.setinflow("1 + 0.3*" + xs + (threed ? " + 0.2*" + ys : std::string()) + rise);
    else
        m.setinflow("1 + " + str(amplitude) + "*sin(" + str(wavenumber) + "*" + xs + ")" +
                    (threed ? "*cos(" + str(wavenumber) + "*" + ys + ")" : std::string()) + rise);
    m.init();
    m.setsurface(h0);
    const int steps = linear ? 4 : nx;
    const double dt = linear ? 0.1 : 0.5 / nx;
    for (int s = 0; s < steps; ++s) m.step(dt);
    const double t = steps * dt;
    return m.maxerror([&](double x, double y) { return h0(x - u1 * t, y - v2 * t) + (w + a) * t; });
}

class Translation : public ::testing::TestWithParam<translationcase> {};

// A plane moving and rising lies in the discrete space at every time level
// and backward Euler is exact for it: every variant reproduces it.
TEST_P(Translation, ReproducesAMovingPlaneExactly) {
    EXPECT_LT(translationerror(GetParam(), 6, 0.0, true), 1e-10);
}

// A wave carried across the domain: with the time step refined with the mesh,
// backward Euler's first order leads, so halving both halves the error.
TEST_P(Translation, ConvergesAtFirstOrderUnderRefinement) {
    const translationcase& c = GetParam();
    const bool threed = dimensionof(c.kind) == 3;
    const int n0 = threed ? 8 : 20;
    const double e1 = translationerror(c, n0, 0.2, false);
    const double e2 = translationerror(c, 2 * n0, 0.2, false);
    const double e3 = translationerror(c, 4 * n0, 0.2, false);
    const double order12 = std::log2(e1 / e2), order23 = std::log2(e2 / e3);
    RecordProperty("errors", str(e1) + " " + str(e2) + " " + str(e3));
    EXPECT_LT(e3, e2);
    EXPECT_LT(e2, e1);
    EXPECT_GT(order23, 0.85) << e1 << " " << e2 << " " << e3;
    EXPECT_LT(order23, 1.3) << e1 << " " << e2 << " " << e3;
    EXPECT_GT(order12, 0.7) << e1 << " " << e2 << " " << e3;
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, Translation,
    ::testing::Values(translationcase{"LineUpwind", meshkind::line, "stabilized", false},
                      translationcase{"LineBubbles", meshkind::line, "bubbles", false},
                      translationcase{"QuadsUpwind", meshkind::planquads, "stabilized", false},
                      translationcase{"QuadsBubbles", meshkind::planquads, "bubbles", false},
                      translationcase{"TrianglesUpwind", meshkind::plantriangles, "stabilized", false},
                      translationcase{"TrianglesBubbles", meshkind::plantriangles, "bubbles", false},
                      translationcase{"BulkTop2DComputedUpwind", meshkind::bulk2d, "stabilized", true},
                      translationcase{"BulkTop2DComputedBubbles", meshkind::bulk2d, "bubbles", true},
                      translationcase{"BulkTop3DComputedUpwind", meshkind::bulk3d, "stabilized", true},
                      translationcase{"BulkTop3DComputedBubbles", meshkind::bulk3d, "bubbles", true}),
    [](const ::testing::TestParamInfo<translationcase>& info) { return std::string(info.param.name); });

}  // namespace
