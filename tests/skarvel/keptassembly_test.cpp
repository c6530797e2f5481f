// The element systems of a transient call are assembled once and kept for
// the later iterations when none of the element inputs reads a variable the
// call writes; otherwise they are assembled at every iteration. Either way
// the surface, its residual and the messages are the same bit for bit. The
// accumulation is given by a procedure that counts its node evaluations, so
// the number of assemblies can be seen from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "defutils.h"
#include "lists.h"
#include "surfacemodel.h"

namespace {

using namespace skarveltest;

int evaluations = 0;

// An ablation of 0.5 normal to the surface, whatever the argument.
double countedablation(model_t&, int&, double&) {
    ++evaluations;
    return -0.5;
}

struct keptcase {
    const char* name;
    const char* argument;        // of the accumulation procedure
    const char* bound;           // "Min FreeSurf": a constant or an expression
    bool transient;
    const char* stabilization;
    bool kept;                   // assembled once per call
};
std::ostream& operator<<(std::ostream& out, const keptcase& c) { return out << c.name; }

struct result {
    std::vector<double> surface, residual;
    std::vector<std::string> messages;
    int evaluations = 0;
    int iterations = 0;
};

// The ice-free half of a plan-view square sinks onto the bed at 0.5 (as in
// the free-surface benchmark), held by the active set over a few iterations.
result run(const keptcase& c) {
    surfacesetup setup;
    setup.kind = meshkind::planquads;
    setup.nx = 8;
    setup.ny = 6;
    setup.transient = c.transient;
    surfacemodel m(setup);
    listaddreal(*m.material, "Convection Velocity 1", 1.0);
    listaddreal(*m.material, "Convection Velocity 2", 0.5);
    if (std::strchr(c.bound, '*') != nullptr)
        listaddexpression(*m.material, "Min FreeSurf", c.bound);
    else
        listaddreal(*m.material, "Min FreeSurf", std::stod(c.bound));
    listaddprocedure(*m.bodyforce, "FreeSurfAccumulation", countedablation, c.argument);
    listaddstring(*m.params, "Stabilization Method", c.stabilization);
    listaddlogical(*m.params, "Apply Dirichlet", true);
    listaddinteger(*m.params, "Nonlinear System Max Iterations", 10);
    listaddreal(*m.params, "Nonlinear System Convergence Tolerance", 1e-9);
    listaddstring(*m.params, "Linear System Solver", "Iterative");
    listaddstring(*m.params, "Linear System Preconditioning", "ILU0");
    m.init();
    m.setsurface([](double x, double) { return x < 0.5 ? 0.5 : 0.5 + (x - 0.5); });
    evaluations = 0;
    if (c.transient)
        m.step(0.05);
    else
        m.steadycall();
    result r;
    r.surface = m.surface().values.d;
    r.residual = m.residual().values.d;
    for (const messagerecord_t& msg : m.messages) {
        const std::string t(trim(msg.text));
        // The processor times differ from run to run (the solve's line starts
        // with a blank).
        const std::string head = t.substr(std::min(t.find_first_not_of(' '), t.size()));
        if (head.rfind("Assembly:", 0) == 0 || head.rfind("Solve:", 0) == 0) continue;
        r.messages.push_back(t);
        if (t.rfind("Non-linear Iteration", 0) == 0) ++r.iterations;
    }
    r.evaluations = evaluations;
    return r;
}

class KeptAssembly : public ::testing::TestWithParam<keptcase> {};

TEST_P(KeptAssembly, SameSurfaceResidualAndMessagesBitForBit) {
    const keptcase& c = GetParam();
    const result r = run(c);
    ASSERT_GE(r.iterations, 3) << "the case must need several iterations";
    const int perassembly = 8 * 6 * 4;  // elements x nodes
    EXPECT_EQ(r.evaluations, c.kept ? perassembly : perassembly * r.iterations);

    // The same model with an accumulation that reads the surface (and so is
    // assembled at every iteration) gives the same bits.
    keptcase reference = c;
    reference.argument = "FreeSurf";
    const result e = run(reference);
    EXPECT_EQ(e.evaluations, perassembly * e.iterations);
    ASSERT_EQ(r.surface.size(), e.surface.size());
    EXPECT_EQ(std::memcmp(r.surface.data(), e.surface.data(), r.surface.size() * sizeof(double)), 0);
    ASSERT_EQ(r.residual.size(), e.residual.size());
    EXPECT_EQ(std::memcmp(r.residual.data(), e.residual.data(), r.residual.size() * sizeof(double)), 0);
    EXPECT_EQ(r.messages, e.messages);
    // The held half sits on the bed.
    int atbed = 0;
    for (double h : r.surface) atbed += h == 0.5;
    EXPECT_GT(atbed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptAssembly,
    ::testing::Values(keptcase{"UpwindingFixedInputs", "Coordinate 1", "0.5", true, "stabilized", true},
                      keptcase{"BubblesFixedInputs", "Coordinate 1", "0.5", true, "bubbles", true},
                      keptcase{"ArgumentIsTheResidual", "FreeSurf Residual", "0.5", true, "stabilized", false},
                      keptcase{"BoundReadsTheSurface", "Coordinate 1", "0.5 + 0*FreeSurf", true, "stabilized", false},
                      keptcase{"SteadyCall", "Coordinate 1", "0.5", false, "stabilized", false}),
    [](const ::testing::TestParamInfo<keptcase>& info) { return std::string(info.param.name); });

}  // namespace
