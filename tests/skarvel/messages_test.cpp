// The solver's report lines, warnings and fatal messages, with their levels
// and field widths.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "messages.h"
#include "surfacemodel.h"

namespace {

using namespace skarveltest;

// One expected report line. The level is compared exactly, while the text is compared whole or,
// with prefix set, only up to its own length, for lines that end in norms or run times.
struct line {
    int level;
    std::string text;
    bool prefix = false;  // only the start of the text is fixed
};

// Two iterations on a flat line of 11 nodes sinking by 1 onto a lower bound
// 0.5 below: iteration 1 solves to -1 (norm 1) and activates every node,
// iteration 2 holds them at -0.5 (norm 0.5, relative change 2/3).
TEST(Messages, ReportsEveryStepWithLevelAndWidth) {
    surfacemodel m(surfacesetup{});
    listaddstring(*m.equation, "Convection", "none");
    listaddstring(*m.params, "Stabilization Method", "stabilized");
    listaddlogical(*m.params, "Apply Dirichlet", true);
    // The second iteration is the last one allowed, and its relative change 2/3 is still far above
    // the tolerance 1e-6, so the call ends without a convergence line.
    listaddinteger(*m.params, "Nonlinear System Max Iterations", 2);
    listaddreal(*m.params, "Nonlinear System Convergence Tolerance", 1e-6);
    // The limit must stay above the largest displacement of the run, here 1, so that the step is
    // not cut back and both iterations report a relaxation factor of 1.00.
    listaddreal(*m.params, "Maximum Displacement", 10.0);
    listaddreal(*m.material, "Min FreeSurf", -0.5);
    listaddreal(*m.bodyforce, "FreeSurfAccumulation", -1.0);
    m.init();
    m.step(1.0);

    // Builds the block of lines one iteration reports, in their order. The maximum and minimum
    // share one text because the surface stays flat, and both blocks count 11 constrained nodes:
    // iteration 1 counts those it has just activated, iteration 2 those it still holds.
    auto iteration = [](int i, const std::string& maxdisp, const std::string& extreme) {
        return std::vector<line>{
            {4, "Non-linear Iteration " + fmti(i, 4) + " out of max. " + fmti(2, 4)},
            {4, "start assembly"},
            {4, "Assembly done"},
            {4, "Result Norm   : ", true},
            {4, "Relative Change : ", true},
            {4, "Maximum displacement " + maxdisp},
            {4, "pp Relaxation factor    1.00"},
            {4, "Assembly: (s)", true},
            {4, " Solve:    (s)", true},
            {4, "Max/min values surface:" + extreme + "/" + extreme},
            {1, "Number of surface nodes:         11"},
            {1, "Number of constrained points (lower limit):        11"},
            {1, "Number of constrained points (upper limit):         0"},
        };
    };
    // These lines come once per call, ahead of the first iteration. The allocation note belongs
    // here because this is the model's first step.
    std::vector<line> expected{
        {4, "Velocity implicity (1=fully implicit)=    1.00"},
        {1, "Using Dirichlet method for limitation"},
        {4, "Using residual squared-stabilized formulation."},
        {4, "DIM=2"},
        {4, "Memory allocations done"},
    };
    // The expected numbers have a mantissa below one: 0.10E+01 is 1 and -0.500000E+00 is -0.5.
    for (const line& l : iteration(1, "0.10E+01", "-0.100000E+01")) expected.push_back(l);
    for (const line& l : iteration(2, "0.50E+00", "-0.500000E+00")) expected.push_back(l);

    // Only records under the solver's own caller name are kept, so a message reported under
    // another name cannot shift the comparison by position below.
    std::vector<messagerecord_t> own;
    for (const messagerecord_t& r : m.messages)
        if (trim(r.caller) == "Skarvel (FreeSurf)") own.push_back(r);
    // Stops the test on a missing or additional line. The loop indexes both lists with the same i
    // and would otherwise read past the shorter one.
    ASSERT_EQ(own.size(), expected.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        // Trailing blanks are dropped, but leading ones count: the expected solve time line starts
        // with a blank.
        const std::string text(trim(own[i].text));
        EXPECT_EQ(own[i].kind, 'I') << i;
        EXPECT_EQ(own[i].level, expected[i].level) << text;
        if (expected[i].prefix)
            EXPECT_EQ(text.substr(0, expected[i].text.size()), expected[i].text);
        else
            EXPECT_EQ(text, expected[i].text);
    }

    // Norms in full precision: what is shown reads back as the norm kept.
    const std::vector<double> norms = m.numbers("Result Norm   : ");
    ASSERT_EQ(norms.size(), 2u);
    EXPECT_NEAR(norms[0], 1.0, 1e-12);
    EXPECT_NEAR(norms[1], 0.5, 1e-12);
    EXPECT_EQ(norms[1], m.surface().norm);
    const std::vector<double> changes = m.numbers("Relative Change : ");
    // The change is twice the difference of the two norms over their sum. Iteration 1 compares 1
    // with the starting norm 0, 2 * 1 / 1 = 2; iteration 2 compares 0.5 with 1, 2 * 0.5 / 1.5 =
    // 2/3.
    EXPECT_NEAR(changes[0], 2.0, 1e-12);
    EXPECT_NEAR(changes[1], 2.0 / 3.0, 1e-12);
    // Times: this iteration's and the call's running sum, F8.2 each.
    const std::regex times("^(Assembly: \\(s\\)| Solve:    \\(s\\))( {0,4}\\d+\\.\\d\\d)( {0,4}\\d+\\.\\d\\d)$");
    for (const char* p : {"Assembly: (s)", " Solve:    (s)"}) {
        const std::vector<std::string> t = m.texts(p);
        ASSERT_EQ(t.size(), 2u);
        std::smatch first, second;
        ASSERT_TRUE(std::regex_match(t[0], first, times)) << t[0];
        ASSERT_TRUE(std::regex_match(t[1], second, times)) << t[1];
        // The pattern alone accepts fields of other widths, such as four characters for 0.01, so
        // the width of 8 is checked separately.
        EXPECT_EQ(first[2].length(), 8);
        // After one iteration the running sum is that iteration's own time, so both fields must
        // read the same.
        EXPECT_EQ(first[2], first[3]);
        // All three numbers are rounded to 0.01 before they are added here, so the printed sum can
        // be one unit off: 0.004 + 0.004 prints as 0.00 and 0.00 with the sum 0.01. The extra
        // 0.001 absorbs the binary error of the decimals.
        EXPECT_NEAR(std::stod(second[3]), std::stod(first[2]) + std::stod(second[2]), 0.011);
    }
    // No convergence within the two iterations: nothing marks it.
    EXPECT_TRUE(m.texts("Converged after").empty());
}

// No iteration limit is set, so each call makes one iteration, shown as "out of max.    1".
// Convergence can then only come from comparing with the norm the previous call left behind.
TEST(Messages, ConvergedLineAndDefaultIterationCount) {
    surfacemodel m(surfacesetup{});
    listaddstring(*m.equation, "Convection", "none");
    listaddreal(*m.params, "Velocity Implicity", 0.25);
    m.init();
    // This sets the nodal values but not the stored norm, which is still 0 when the first step
    // compares with it.
    m.setsurface([](double, double) { return 2.0; });
    // No accumulation: the first step's norm is 2 against 0 before, the
    // second step's is 2 again, a relative change of 0.
    m.step(1.0);
    EXPECT_TRUE(m.texts("Converged after").empty());
    m.step(1.0);
    const std::string first = "Non-linear Iteration    1 out of max.    1";
    EXPECT_EQ(m.texts("Non-linear Iteration"), (std::vector<std::string>{first, first}));
    const std::string implicity = "Velocity implicity (1=fully implicit)=    0.25";
    EXPECT_EQ(m.texts("Velocity implicity"), (std::vector<std::string>{implicity, implicity}));
    EXPECT_EQ(m.texts("Converged after"), std::vector<std::string>{"Converged after         1 iterations"});
    EXPECT_EQ(m.texts("DIM="), (std::vector<std::string>{"DIM=2", "DIM=2"}));
    // Neither a stabilization method nor the Dirichlet limitation is requested, and the lines
    // announcing them both start with this word.
    EXPECT_TRUE(m.texts("Using").empty());
}

// A surface at rest at 0: both norms are 0, the relative change counts as 0
// and the first iteration converges.
TEST(Messages, ZeroNormsConvergeAtOnce) {
    surfacemodel m(surfacesetup{});
    listaddstring(*m.equation, "Convection", "none");
    // Leaves room for more iterations, so that ending after one shows the convergence test at work
    // and not the limit.
    listaddinteger(*m.params, "Nonlinear System Max Iterations", 5);
    m.init();
    m.step(1.0);
    // Dividing by the sum of the norms would give 0/0 here, and a NaN would never pass a
    // comparison with the tolerance.
    EXPECT_EQ(m.numbers("Relative Change : "), std::vector<double>{0.0});
    EXPECT_EQ(m.texts("Converged after"), std::vector<std::string>{"Converged after         1 iterations"});
}

// The flow variable has the default name but the equation does not name it, so the solver falls
// back on that name and warns. The second flow component, 0.5, lifts the surface by 0.5 over dt =
// 1, which shows that the fallback variable is really used.
TEST(Messages, FlowSolutionNameDefaultIsWarned) {
    surfacemodel m(surfacesetup{});
    listaddstring(*m.equation, "Convection", "computed");
    addflow(m.model, "Flow Solution", 3, {0.0, 0.5, 0.0});
    m.init();
    m.step(1.0);
    for (int k : m.surfacenodes()) EXPECT_NEAR(m.h(k), 0.5, 1e-12);
    std::vector<std::string> warnings;
    for (const messagerecord_t& r : m.messages)
        if (r.kind == 'W') {
            EXPECT_EQ(trim(r.caller), "Skarvel (FreeSurf)");
            warnings.push_back(std::string(trim(r.text)));
        }
    // The pair for every element of the one iteration.
    ASSERT_EQ(warnings.size(), 2u * static_cast<std::size_t>(m.solver->numberofactiveelements));
    // Steps by two because the warnings come in pairs: the missing keyword at the even index, the
    // default taken at the odd one.
    for (std::size_t i = 0; i < warnings.size(); i += 2) {
        EXPECT_EQ(warnings[i], "Keyword >Flow Solution Name< not found in section >Equation<");
        EXPECT_EQ(warnings[i + 1], "Taking default value >Flow Solution<");
    }
}

// Virtual memory in use by this process, in kB (VmSize), -1 if unknown.
long virtualkilobytes() {
    // Linux lists the size here as "VmSize:", blanks, the number and "kB". Skipping the 7
    // characters of the label is enough, since strtol passes over the blanks and stops at the
    // unit. If the file cannot be opened the loop does not run and -1 is returned.
    std::ifstream status("/proc/self/status");
    std::string l;
    while (std::getline(status, l))
        if (l.rfind("VmSize:", 0) == 0) return std::strtol(l.c_str() + 7, nullptr, 10);
    return -1;
}

// Element arrays for elements of 16384 nodes (8 GiB of stiffness matrix)
// cannot be had within half a GiB of address space: the first call ends the
// run with the allocation fatal, before any allocation note.
TEST(Messages, StorageThatCannotBeHadEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    surfacemodel m(surfacesetup{});
    m.init();
    // Set after the initialisation, so that the large arrays are first asked for inside the step,
    // where the fatal is expected.
    m.model.maxelementnodes = 1 << 14;
    // Measured with the model already built, so the half GiB is counted on top of what the process
    // holds at this point.
    const long kb = virtualkilobytes();
    // An unknown size, -1, must not reach the limit computed below, which could then fall under
    // what is already in use.
    ASSERT_GT(kb, 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, which lets an unprivileged process
    // raise the soft one again afterwards. The sum is in kB and is turned into bytes: 100000 kB in
    // use gives (100000 + 524288) * 1024 = 639270912.
    limited.rlim_cur = static_cast<rlim_t>(kb + 512 * 1024) * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    // The texts are carried out of the handler so that the checks run after the limit is lifted,
    // as a failing check needs memory for its own message. If no fatal is thrown both stay empty
    // and the checks fail.
    std::string caller, text;
    try {
        m.step(1.0);
    } catch (const fatal_error& e) {
        caller = trim(e.caller);
        text = trim(e.text);
    }
    // The limit holds for the whole process and would otherwise remain in force for the tests that
    // follow.
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(caller, "Skarvel (FreeSurf)");
    EXPECT_EQ(text, "Memory allocation error, Aborting.");
    EXPECT_TRUE(m.texts("Memory allocations done").empty());
}

// One way to make a step fail, with the caller and the full text the fatal must carry. Either hook
// may be null. The first suits keywords that the initialisation reads, such as "Variable"; the
// second suits what must exist by then, such as the system matrix or the surface values.
struct fatalcase {
    const char* name;
    surfacesetup setup;
    std::function<void(surfacemodel&)> before;  // before the solver's initialisation
    std::function<void(surfacemodel&)> after;   // after it
    std::string caller, text;
};
// Lets the test framework print the case by its name in place of a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const fatalcase& c) { return out << c.name; }

class Fatal : public ::testing::TestWithParam<fatalcase> {};

// Initialisation runs outside the try block, so a case passes only if it gets through that and
// fails in the step itself.
TEST_P(Fatal, EndsTheRunWithItsText) {
    const fatalcase& c = GetParam();
    surfacemodel m(c.setup);
    // Calling an empty std::function throws, hence the test before each hook.
    if (c.before) c.before(m);
    m.init();
    if (c.after) c.after(m);
    try {
        m.step(1.0);
        FAIL() << "no fatal";
    } catch (const fatal_error& e) {
        EXPECT_EQ(trim(e.caller), c.caller);
        EXPECT_EQ(trim(e.text), c.text);
    }
}

surfacesetup named(const char* variable, bool residual = true) {
    surfacesetup s;
    s.variable = variable;
    s.exportresidual = residual;
    return s;
}
// A plan mesh of 2 by 2 elements for the cases with a surface over two horizontal directions,
// which the solver reports as DIM=3.
surfacesetup ofkind(meshkind kind) {
    surfacesetup s;
    s.kind = kind;
    s.nx = s.ny = 2;
    return s;
}
void computed(surfacemodel& m) { listaddstring(*m.equation, "Convection", "computed"); }

// The caller name carries the surface variable in brackets. Cases that rename the variable spell
// out "Skarvel (Surf)", and the one without a variable expects plain "Skarvel".
const std::string caller = "Skarvel (FreeSurf)";

// Each case departs from a working setup just enough to reach one fatal. The case names become
// part of the test names, so they must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Messages, Fatal,
    ::testing::Values(
        fatalcase{"NoLinearTolerance", surfacesetup{},
                  [](surfacemodel& m) { listremove(*m.params, "Linear System Convergence Tolerance"); }, nullptr,
                  caller, "No >Linear System Convergence Tolerance< found"},
        fatalcase{"NoValues", surfacesetup{}, nullptr, [](surfacemodel& m) { m.surface().values.deallocate(); },
                  caller, "Variable values not associated"},
        fatalcase{"NoResidualVariable", named("Surf", false), nullptr, nullptr, "Skarvel (Surf)",
                  ">Surf Residual< not associated"},
        fatalcase{"NoConvection", surfacesetup{},
                  [](surfacemodel& m) { listremove(*m.equation, "Convection"); }, nullptr, caller,
                  "No string for keyword >Convection< found in Equation"},
        fatalcase{"NoFlowVariable", surfacesetup{}, computed, nullptr, caller,
                  "Convection flag set to >computed<, but no variable >" + pad("Flow Solution") + "< found"},
        fatalcase{"NamedFlowVariableMissing", named("Surf"),
                  [](surfacemodel& m) {
                      computed(m);
                      listaddstring(*m.equation, "Flow Solution Name", "Velo");
                      // A variable with the default name is present, yet the run must still stop:
                      // once a name is given, the solver does not fall back on the default. The
                      // expected text pads the name because the message prints it with its
                      // trailing blanks.
                      addflow(m.model, "Flow Solution", 3, {0.0, 0.0, 0.0});
                  },
                  nullptr, "Skarvel (Surf)",
                  "Convection flag set to >computed<, but no variable >" + pad("Velo") + "< found"},
        fatalcase{"FourComponentFlowIn2D", surfacesetup{},
                  [](surfacemodel& m) {
                      computed(m);
                      addflow(m.model, "Flow Solution", 4, {0.0, 0.0, 0.0, 0.0});
                  },
                  nullptr, caller, "DIM=  2 NSDOFs=  4 does not combine. Aborting"},
        fatalcase{"ThreeComponentFlowIn3D", ofkind(meshkind::planquads),
                  [](surfacemodel& m) {
                      computed(m);
                      // Three components are accepted with DIM=2, as in the warning test above,
                      // but not on this mesh, where DIM is 3.
                      addflow(m.model, "Flow Solution", 3, {0.0, 0.0, 0.0});
                  },
                  nullptr, caller, "DIM=  3 NSDOFs=  3 does not combine. Aborting"},
        // A surface node outside the flow variable would take another
        // node's velocity: the run stops naming it.
        fatalcase{"NodeOutsideFlow", surfacesetup{},
                  [](surfacemodel& m) {
                      computed(m);
                      vec<int> perm(m.model.mesh->numberofnodes, 0);
                      int p = 0;
                      // Zero marks a node without a value and the others are numbered without a
                      // gap: nodes 1, 2, 4 get 1, 2, 3. Node 3 is shared by elements 2 and 3, and
                      // the message names the first of them.
                      for (int k = 1; k <= perm.size(); ++k)
                          if (k != 3) perm(k) = ++p;
                      addvariable(*m.model.mesh, "Flow Solution", 3, &perm);
                  },
                  nullptr, caller, "Flow variable >Flow Solution< has no value at node 3 of element 2"},
        fatalcase{"DimensionOne", surfacesetup{}, nullptr, [](surfacemodel& m) { m.model.dimension = 1; }, caller,
                  "It is not possible to compute free-surface problems in DIM=1 dimensions. Aborting"},
        // A section without a variable, or without a system, has nothing to
        // advance; a surface has one value per node.
        fatalcase{"NoVariable", named("FreeSurf", false),
                  [](surfacemodel& m) { listremove(*m.params, "Variable"); }, nullptr, "Skarvel",
                  "No variable associated: the free-surface solver section needs a >Variable<, the surface "
                  "elevation it advances"},
        fatalcase{"NoSystemMatrix", surfacesetup{}, nullptr, [](surfacemodel& m) { m.solver->matrix = nullptr; },
                  caller, "No system matrix associated with the free-surface solver of >FreeSurf<"},
        fatalcase{"TwoComponentsPerNode", named("FreeSurf", false),
                  [](surfacemodel& m) { listaddinteger(*m.params, "Variable DOFs", 2); }, nullptr, caller,
                  "Variable >FreeSurf< has 2 components per node; the free surface has exactly one (give "
                  "\"Variable DOFs\" = 1 or leave it out)"},
        // Steady advection by a constant velocity: the bubble block of a
        // triangle is skew-symmetric and singular.
        fatalcase{"SingularBubbleBlock",
                  [] {
                      // In a steady run no mass term fills the diagonal of the bubble block. A
                      // triangle gives a block of odd order 3, and a skew-symmetric matrix of odd
                      // order has determinant 0.
                      surfacesetup s = ofkind(meshkind::plantriangles);
                      s.transient = false;
                      return s;
                  }(),
                  [](surfacemodel& m) {
                      listaddstring(*m.params, "Stabilization Method", "bubbles");
                      listaddreal(*m.material, "Convection Velocity 1", 1.0);
                      listaddreal(*m.material, "Convection Velocity 2", 0.5);
                      listaddreal(*m.bodyforce, "FreeSurfAccumulation", 1.0);
                  },
                  nullptr, caller,
                  "Singular bubble block on element 1: residual-free bubbles do not determine the surface on this "
                  "element (a steady run with a constant velocity, on triangles or on some quadrilaterals). Use "
                  "\"Stabilization Method\" = \"stabilized\" for steady runs on such meshes"},
        // A surface 2000 km up is no surface: the run ends instead of
        // writing it.
        fatalcase{"SurfaceBeyondEveryElevation", surfacesetup{},
                  [](surfacemodel& m) {
                      // Without convection the surface moves by the accumulation times dt, from 0
                      // to 2.0e6 at every node, twice the accepted 1.0e6. The message names node
                      // 1.
                      listaddstring(*m.equation, "Convection", "none");
                      listaddreal(*m.bodyforce, "FreeSurfAccumulation", 2.0e6);
                  },
                  nullptr, caller,
                  "Surface value " + fmte(2.0e6, 13, 6) +
                      " at node 1 is outside every physically possible elevation (|h| > 1.0E+06 m or not a "
                      "number): the solution has blown up and is not written. Give the surface a Dirichlet value "
                      "where ice flows in, or take a smaller time step"}),
    [](const ::testing::TestParamInfo<fatalcase>& info) { return std::string(info.param.name); });

}  // namespace
