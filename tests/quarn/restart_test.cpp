// Stopping a transient run and continuing it from its restart file: the
// continued run ends where the uninterrupted one does, and a restart file of
// another model or mesh is refused.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "quarnrun.h"

namespace {

using quarntest::csvtable_t;
using quarntest::readcsv;
using quarntest::replacedonce;
using quarntest::readfile;
using quarntest::runquarn;

// The flowline glacier over 50 years, results every 10.
std::string flowline() {
    std::string model = readfile(std::string(QUARN_SOURCE_DIR) + "/examples/flowline/glacier.toml");
    model = replacedonce(model, "\"Timestep Intervals\" = [7000]", "\"Timestep Intervals\" = [500]");
    return replacedonce(model, "\"Output Intervals\" = [250]", "\"Output Intervals\" = [100]");
}

bool endswith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(Restart, StoppedRunContinuesToTheResultOfTheUninterruptedOne) {
    const std::string folder = quarntest::freshfolder("restart-flowline");
    quarntest::writefile(folder + "/glacier.toml", flowline());
    const std::string model = folder + "/glacier.toml";
    ASSERT_EQ(runquarn({"run", model, "--output", folder + "/whole"}).status, 0);

    // Stopped at step 250: the last restart file is that of step 200.
    const auto stopped = runquarn({"run", model, "--output", folder + "/parts", "--stop-after", "250"});
    ASSERT_EQ(stopped.status, 0) << stopped.err;
    // The binary form's step: an int64 after the first line (23 bytes) and
    // the two fingerprints (8 + 16 bytes each).
    const std::string restart = readfile(folder + "/parts/restart.dat");
    ASSERT_GT(restart.size(), 79u);
    long long step = 0;
    for (int j = 7; j >= 0; --j) step = step * 256 + static_cast<unsigned char>(restart[71 + static_cast<std::size_t>(j)]);
    EXPECT_EQ(step, 200);
    EXPECT_TRUE(readfile(folder + "/parts/surface_0500.csv").empty());
    EXPECT_FALSE(readfile(folder + "/parts/surface_0200.csv").empty());

    const auto continued = runquarn({"run", model, "--restart", folder + "/parts"});
    ASSERT_EQ(continued.status, 0) << continued.err;
    // The continued run starts with ice at the head of the valley moving
    // down it, so its first free-surface call sees ice entering across
    // x = 0 without a surface value there (the uninterrupted run started
    // from an empty valley, at rest). That warning is all it says.
    const std::string inflow =
        "quarn: warning: Skarvel (FreeSurf): Ice flows in across the edge of the surface at node 1 (x = "
        "0.0000E+00), one of 1 inflow nodes to which no boundary condition gives a value of >FreeSurf<: the "
        "surface on an inflow edge is not determined without one\n";
    EXPECT_EQ(continued.err, inflow);

    const csvtable_t whole = readcsv(folder + "/whole/surface_0500.csv");
    const csvtable_t parts = readcsv(folder + "/parts/surface_0500.csv");
    ASSERT_EQ(whole.rows.size(), 61u);
    ASSERT_EQ(parts.rows.size(), whole.rows.size());
    for (std::size_t i = 0; i < whole.rows.size(); ++i) {
        EXPECT_NEAR(parts.at(i, "time"), 50.0, 1e-9);
        EXPECT_EQ(parts.at(i, "time"), whole.at(i, "time"));
        // Within the solver's tolerances (1e-9 relative) of the surface.
        EXPECT_NEAR(parts.at(i, "FreeSurf"), whole.at(i, "FreeSurf"), 1e-6) << "x = " << whole.at(i, "x");
        EXPECT_NEAR(parts.at(i, "Flow Solution 1"), whole.at(i, "Flow Solution 1"),
                    1e-6 * (1.0 + std::fabs(whole.at(i, "Flow Solution 1"))));
    }
    // The series and the budget go on as if the run had never stopped.
    EXPECT_EQ(readfile(folder + "/parts/glacier.pvd"), readfile(folder + "/whole/glacier.pvd"));
    const csvtable_t budget = readcsv(folder + "/parts/freesurf_budget.csv");
    ASSERT_EQ(budget.rows.size(), 500u);
    for (std::size_t i = 0; i < budget.rows.size(); ++i) EXPECT_EQ(budget.at(i, "step"), static_cast<double>(i + 1));
}

TEST(Restart, RefusesTheRestartFileOfAnotherModel) {
    const std::string folder = quarntest::freshfolder("restart-othermodel");
    quarntest::writefile(folder + "/glacier.toml", flowline());
    ASSERT_EQ(runquarn({"run", folder + "/glacier.toml", "--output", folder + "/out", "--stop-after", "100"}).status,
              0);
    quarntest::writefile(folder + "/glacier.toml", replacedonce(flowline(), "min(0.006*", "min(0.007*"));
    const std::string before = readfile(folder + "/out/surface_0100.csv");
    const auto r = runquarn({"run", folder + "/glacier.toml", "--restart", folder + "/out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(endswith(r.err, folder + "/out/restart.dat: the restart file was written by another model "
                                         "description, not " + folder + "/glacier.toml; continue a run only with "
                                         "the description it was started with\n"))
        << r.err;
    EXPECT_EQ(readfile(folder + "/out/surface_0100.csv"), before);
}

// A transient surface on a two-element Gmsh line mesh; the restart file of
// one mesh is refused for the same description over a changed mesh.
TEST(Restart, RefusesTheRestartFileOfAnotherMesh) {
    const std::string folder = quarntest::freshfolder("restart-othermesh");
    const std::string mesh = R"($MeshFormat
2.2 0 8
$EndMeshFormat
$Nodes
3
1 0 0 0
2 500 0 0
3 1000 0 0
$EndNodes
$Elements
4
1 15 2 1 1 1
2 15 2 2 2 3
3 1 2 1 1 1 2
4 1 2 1 1 2 3
$EndElements
)";
    quarntest::writefile(folder + "/line.msh", mesh);
    quarntest::writefile(folder + "/model.toml", R"([simulation]
"Coordinate System" = "Cartesian 2D"
"Simulation Type" = "Transient"
"Timestep Sizes" = [1.0]
"Timestep Intervals" = [4]
"Output Intervals" = [1]
[mesh]
kind = "gmsh"
file = "line.msh"
[[body]]
"Equation" = 1
"Material" = 1
"Body Force" = 1
[[equation]]
"Active Solvers" = [1]
"Convection" = "none"
[[material]]
"Min FreeSurf" = 0.0
[[body_force]]
"FreeSurfAccumulation" = 1.0
[[solver]]
procedure = ["Skarvel", "Skarvel"]
"Variable" = "FreeSurf"
"Exported Variable 1" = "FreeSurf Residual"
"Linear System Solver" = "Direct"
"Linear System Convergence Tolerance" = 1.0e-12
"Nonlinear System Max Iterations" = 20
"Nonlinear System Convergence Tolerance" = 1.0e-10
"Apply Dirichlet" = true
)");
    ASSERT_EQ(runquarn({"run", folder + "/model.toml", "--output", folder + "/out", "--stop-after", "2"}).status, 0);
    // Continuing over the same mesh is accepted and ends at h = 4 a * 1 m/a.
    const auto same = runquarn({"run", folder + "/model.toml", "--restart", folder + "/out"});
    ASSERT_EQ(same.status, 0) << same.err;
    const csvtable_t budget = readcsv(folder + "/out/freesurf_budget.csv");
    ASSERT_EQ(budget.rows.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(budget.at(i, "volume change"), 1000.0, 1e-6);

    quarntest::writefile(folder + "/line.msh", replacedonce(mesh, "2 500 0 0", "2 400 0 0"));
    const auto r = runquarn({"run", folder + "/model.toml", "--restart", folder + "/out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(endswith(r.err, folder + "/out/restart.dat: the restart file was written for another mesh than "
                                         "the one of " + folder + "/model.toml\n"))
        << r.err;
}

TEST(Restart, MissingOrDamagedRestartFilesEndTheRun) {
    const std::string folder = quarntest::freshfolder("restart-missing");
    quarntest::writefile(folder + "/glacier.toml", flowline());
    const auto missing = runquarn({"run", folder + "/glacier.toml", "--restart", folder + "/nothing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(endswith(missing.err, folder + "/nothing: no restart file (a transient run writes one at each output "
                                               "step)\n"))
        << missing.err;

    ASSERT_EQ(runquarn({"run", folder + "/glacier.toml", "--output", folder + "/out", "--stop-after", "100"}).status,
              0);
    const std::string text = readfile(folder + "/out/restart.dat");
    quarntest::writefile(folder + "/out/restart.dat", text.substr(0, text.size() / 2));
    const auto damaged = runquarn({"run", folder + "/glacier.toml", "--restart", folder + "/out"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find(folder + "/out/restart.dat:"), std::string::npos) << damaged.err;
    EXPECT_NE(damaged.err.find("the restart file is damaged"), std::string::npos) << damaged.err;
}
