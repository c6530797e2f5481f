// Velocity and accumulation as the element inputs read them. Each case starts
// from a plane h_prev = sx x + sy y and has no horizontal velocity except
// where the plane is flat, so after one step dt = 1 the surface is
//   h = h_prev + (v_D + source),
// the source being a G for a normal rate a (G = sqrt(1 + sx^2 + sy^2)) or
// F_D + sx F_1 + sy F_2 for a flux vector F.
#include <gtest/gtest.h>

#include <ostream>
#include <cmath>
#include <functional>
#include <string>

#include "surfacemodel.h"

namespace {

using namespace skarveltest;

// One row of the table below: configure writes keywords or a flow variable into a freshly built
// model, and rise is the height the whole plane must gain in one step of length 1. Since
// coordinatesystem comes last and defaults to 1, a row names it only when it needs another system.
struct inputcase {
    const char* name;
    meshkind kind;
    double sx, sy;  // slope of the starting plane
    std::function<void(surfacemodel&)> configure;
    double rise;    // v_D + source
    int coordinatesystem = 1;
};
// GoogleTest prints parameters through this operator, so a failing case shows its name instead of
// a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const inputcase& c) { return out << c.name; }

class ElementInputs : public ::testing::TestWithParam<inputcase> {};

// Every case runs under both stabilization methods and must give the same rise. A plane lies
// exactly in the space of linear elements, so stabilization has nothing to alter and the tolerance
// can stay near rounding error.
TEST_P(ElementInputs, MoveThePlaneByVerticalVelocityAndSource) {
    const inputcase& c = GetParam();
    for (const char* method : {"stabilized", "bubbles"}) {
        surfacesetup setup;
        setup.kind = c.kind;
        setup.nx = setup.ny = 4;
        setup.coordinatesystem = c.coordinatesystem;
        // Built anew for each method, so no keyword or surface carries over from the previous
        // pass.
        surfacemodel m(setup);
        listaddstring(*m.params, "Stabilization Method", method);
        c.configure(m);
        m.init();
        // Set after init so that the step starts from the case's own plane.
        m.setsurface([&](double x, double y) { return c.sx * x + c.sy * y; });
        m.step(1.0);
        EXPECT_LT(m.maxerror([&](double x, double y) { return c.sx * x + c.sy * y + c.rise; }), 1e-10) << method;
    }
}

// Components count from 1 and the last one is vertical: 2 on a line mesh, 3 in plan view.
void velocity(surfacemodel& m, int component, double value) {
    listaddreal(*m.material, "Convection Velocity " + std::to_string(component), value);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ElementInputs,
    ::testing::Values(
        inputcase{"OnlyHorizontalVelocityGiven", meshkind::line, 0.0, 0.0,
                  [](surfacemodel& m) {
                      // No component 2 is given, so it has to count as zero. On the flat plane the
                      // horizontal velocity moves nothing, which leaves the accumulation of 0.3.
                      velocity(m, 1, 1.0);
                      listaddreal(*m.bodyforce, "FreeSurfAccumulation", 0.3);
                  },
                  0.3},
        inputcase{"VerticalVelocity2D", meshkind::line, 0.0, 0.0, [](surfacemodel& m) { velocity(m, 2, 0.5); },
                  0.5},
        inputcase{"OtherConvectionIgnoresVelocity", meshkind::line, 0.2, 0.0,
                  [](surfacemodel& m) {
                      // Were the velocities still read, the plane would rise by 0.5 - 0.2 * 1.0 =
                      // 0.3 instead of staying put.
                      listaddstring(*m.equation, "Convection", "none");
                      velocity(m, 1, 1.0);
                      velocity(m, 2, 0.5);
                  },
                  0.0},
        inputcase{"NormalRateOnSlopeOne", meshkind::line, 1.0, 0.0,
                  [](surfacemodel& m) { listaddreal(*m.bodyforce, "FreeSurfAccumulation", 0.5); },
                  0.5 * std::sqrt(2.0)},
        inputcase{"VerticalFlux2D", meshkind::line, 0.7, 0.0,
                  [](surfacemodel& m) { listaddreal(*m.bodyforce, "FreeSurf Accumulation Flux 2", 0.7); }, 0.7},
        inputcase{"HorizontalFluxOnSlope2D", meshkind::line, 0.2, 0.0,
                  [](surfacemodel& m) { listaddreal(*m.bodyforce, "FreeSurf Accumulation Flux 1", 1.0); }, 0.2},
        inputcase{"BodyForceWithoutAccumulation", meshkind::line, 0.4, 0.0,
                  [](surfacemodel& m) { listaddreal(*m.bodyforce, "Something Else", 3.0); }, 0.0},
        inputcase{"NormalRateOnPlane3D", meshkind::planquads, 0.3, 0.4,
                  [](surfacemodel& m) {
                      // The vertical velocity enters unscaled while the normal rate is stretched
                      // by G = sqrt(1 + 0.09 + 0.16), about 1.118, so the rise is 0.1 + 0.559 =
                      // 0.659.
                      velocity(m, 3, 0.1);
                      listaddreal(*m.bodyforce, "FreeSurfAccumulation", 0.5);
                  },
                  0.1 + 0.5 * std::sqrt(1.25)},
        inputcase{"FluxVectorOnPlane3D", meshkind::plantriangles, 0.3, 0.4,
                  [](surfacemodel& m) {
                      // Three different values show which slope multiplies which component: 0.3 *
                      // 1 + 0.4 * 2 + 0.1 = 1.2, whereas swapped slopes would give 1.1.
                      listaddreal(*m.bodyforce, "FreeSurf Accumulation Flux 1", 1.0);
                      listaddreal(*m.bodyforce, "FreeSurf Accumulation Flux 2", 2.0);
                      listaddreal(*m.bodyforce, "FreeSurf Accumulation Flux 3", 0.1);
                  },
                  0.1 + 0.3 * 1.0 + 0.4 * 2.0},
        inputcase{"ComputedTwoComponentsAndPressure", meshkind::line, 0.3, 0.0,
                  [](surfacemodel& m) {
                      listaddstring(*m.equation, "Convection", "computed");
                      listaddstring(*m.equation, "Flow Solution Name", "Flow Solution");
                      // Values per node are the two velocity components, then the pressure. The
                      // 5.0 must not reach the surface, and 0.4 is the vertical velocity.
                      addflow(m.model, "Flow Solution", 3, {0.0, 0.4, 5.0});
                  },
                  0.4},
        inputcase{"ComputedThreeComponentsAxisymmetric", meshkind::line, 0.3, 0.0,
                  [](surfacemodel& m) {
                      listaddstring(*m.equation, "Convection", "computed");
                      // With four values per node the vertical velocity is still the second one,
                      // so neither 0.9 nor the pressure 5.0 may appear in the rise. No "Flow
                      // Solution Name" is set here, so the variable has to be found under the name
                      // "Flow Solution".
                      addflow(m.model, "Flow Solution", 4, {0.0, 0.4, 0.9, 5.0});
                  },
                  0.4, 3},
        inputcase{"Computed3D", meshkind::planquads, 0.3, 0.4,
                  [](surfacemodel& m) {
                      listaddstring(*m.equation, "Convection", "computed");
                      // A name other than "Flow Solution" proves that the keyword selects the
                      // variable; the vertical velocity is now the third value.
                      listaddstring(*m.equation, "Flow Solution Name", "Velocity");
                      addflow(m.model, "Velocity", 4, {0.0, 0.0, 0.4, 5.0});
                  },
                  0.4},
        // Velocity implicity weights the previous flow level (1) against the
        // current one (3) when it is more than 0.001 in single precision
        // away from 1.
        inputcase{"ImplicityHalf", meshkind::line, 0.0, 0.0,
                  [](surfacemodel& m) {
                      listaddstring(*m.equation, "Convection", "computed");
                      listaddreal(*m.params, "Velocity Implicity", 0.5);
                      // The first list is the current level and the second the previous one: 0.5 *
                      // 1 + 0.5 * 3 = 2.
                      addflow(m.model, "Flow Solution", 3, {0.0, 3.0, 0.0}, {0.0, 1.0, 0.0});
                  },
                  2.0},
        inputcase{"ImplicityWithinThreshold", meshkind::line, 0.0, 0.0,
                  [](surfacemodel& m) {
                      listaddstring(*m.equation, "Convection", "computed");
                      // In single precision 1 - 0.999 comes out just below 0.001, in double
                      // precision just above it. The current flow is therefore used alone and
                      // gives 3.0; weighting would give 2.998, far outside the tolerance.
                      listaddreal(*m.params, "Velocity Implicity", 0.999);
                      addflow(m.model, "Flow Solution", 3, {0.0, 3.0, 0.0}, {0.0, 1.0, 0.0});
                  },
                  3.0},
        inputcase{"ImplicityBeyondThreshold", meshkind::line, 0.0, 0.0,
                  [](surfacemodel& m) {
                      listaddstring(*m.equation, "Convection", "computed");
                      // At 0.0011 from 1 the weighting applies, and the rise drops from 3.0 to
                      // 2.9978.
                      listaddreal(*m.params, "Velocity Implicity", 0.9989);
                      addflow(m.model, "Flow Solution", 3, {0.0, 3.0, 0.0}, {0.0, 1.0, 0.0});
                  },
                  0.0011 * 1.0 + 0.9989 * 3.0},
        // A flow variable keeping no earlier level: the current flow is used.
        inputcase{"ImplicityWithoutEarlierFlow", meshkind::line, 0.0, 0.0,
                  [](surfacemodel& m) {
                      listaddstring(*m.equation, "Convection", "computed");
                      listaddreal(*m.params, "Velocity Implicity", 0.5);
                      // A missing earlier level taken as zero would give 1.5 here instead of 3.0.
                      addflow(m.model, "Flow Solution", 3, {0.0, 3.0, 0.0});
                  },
                  3.0}),
    [](const ::testing::TestParamInfo<inputcase>& info) { return std::string(info.param.name); });

}  // namespace
