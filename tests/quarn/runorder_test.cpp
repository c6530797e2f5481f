// The order and timing of the solvers: file order within a pass, coupled
// passes until the variables settle, and the "Exec Solver" moments.
#include <string>

#include <gtest/gtest.h>

#include "modelfixture.h"

namespace {

// A = B + 1 and then B = A / 2, repeated: the passes converge to the fixed
// point A = 2, B = 1; a single pass from zero gives A = 1, B = 0.5.
std::string coupledmodel(int passes) {
    return "[simulation]\n\"Steady State Max Iterations\" = " + std::to_string(passes) +
           "\n\"Steady State Convergence Tolerance\" = 1.0e-13\n"
           "[mesh]\nkind = \"flowline\"\nx = [0.0, 1.0]\ndivisions = 1\n"
           "[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = [\"a\", \"b\", \"count\", \"once\"]\n"
           "[[solver]]\nname = \"a\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"A\"\n"
           "\"A\" = { expression = \"B + 1\" }\n"
           "[[solver]]\nname = \"b\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"B\"\n"
           "\"B\" = { expression = \"A/2\" }\n"
           // Counts its own activations: runs once per step, after the passes.
           "[[solver]]\nname = \"count\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Count\"\n"
           "\"Exec Solver\" = \"After Timestep\"\n\"Count\" = { expression = \"Count + 1\" }\n"
           "[[solver]]\nname = \"once\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Start\"\n"
           "\"Exec Solver\" = \"Before Simulation\"\n\"Start\" = { expression = \"A + 10\" }\n"
           "[output]\nvtu = false\n";
}

TEST(RunOrder, SinglePassInFileOrder) {
    auto r = quarntest::runmodeltext("onepass", coupledmodel(1));
    quarn::model_t& m = *r.run->model;
    EXPECT_EQ(quarntest::valueat(m, "A", 1), 1.0);
    EXPECT_EQ(quarntest::valueat(m, "B", 1), 0.5);
    EXPECT_EQ(quarntest::valueat(m, "Count", 1), 1.0);
    EXPECT_EQ(quarntest::valueat(m, "Start", 1), 10.0);  // before A was first set
}

TEST(RunOrder, CoupledPassesReachTheFixedPoint) {
    auto r = quarntest::runmodeltext("coupled", coupledmodel(100));
    quarn::model_t& m = *r.run->model;
    EXPECT_NEAR(quarntest::valueat(m, "A", 1), 2.0, 1e-12);
    EXPECT_NEAR(quarntest::valueat(m, "B", 1), 1.0, 1e-12);
    EXPECT_EQ(quarntest::valueat(m, "Count", 1), 1.0);
}

}  // namespace
