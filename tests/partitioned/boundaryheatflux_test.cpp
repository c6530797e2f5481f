// The net boundary heat flux of a partitioned run against the one-process
// run: the valley glacier's temperate bed (a Gmsh mesh, conduction limited at
// the pressure melting point), whose bed nodes on partition boundaries average
// the conducted flux -kappa grad T over the elements of several partitions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "partitionedrun.h"

namespace {

using namespace partitioned;

class PartitionedNetHeatFlux : public ::testing::TestWithParam<int> {};

// The bed table (flux, melting velocity, temperature) to round-off at every
// bed node, no node of a partition's own elements reported as outside every
// element, and no keyword reported as unread.
TEST_P(PartitionedNetHeatFlux, BedNodesOnPartitionBoundariesMatchTheSerialRun) {
    const int ranks = GetParam();
    const fs::path folder = scratch("netheatflux" + std::to_string(ranks));
    const fs::path example = fs::path(QUARN_SOURCE_DIR) / "examples" / "gmsh-glacier";
    for (const char* file : {"valley.toml", "valley.msh"}) fs::copy_file(example / file, folder / file);
    const result_t serial = quarn(folder, 0, "run valley.toml --output serial");
    ASSERT_EQ(serial.status, 0) << serial.err;
    const result_t parts = quarn(folder, ranks, "run valley.toml --output partitioned");
    ASSERT_EQ(parts.status, 0) << parts.err;
    expectsametable(folder / "serial" / "bed_0001.csv", folder / "partitioned" / "bed_0001.csv", 1e-9,
                    {"Temperature Residual"});
    const std::string log = parts.err + readfile(folder / "partitioned" / "quarn.log");
    EXPECT_EQ(count(log, "appears not to be part of any element"), 0);
    // The temperature's linear-solver keywords are read by the distributed
    // solve as by the serial one: no keyword reported as unread.
    const std::string seriallog = serial.err + readfile(folder / "serial" / "quarn.log");
    EXPECT_EQ(count(seriallog, "is read by nothing"), 0) << seriallog;
    EXPECT_EQ(count(log, "is read by nothing"), 0) << log;
}

INSTANTIATE_TEST_SUITE_P(Ranks, PartitionedNetHeatFlux, ::testing::Values(2, 3, 4),
                         [](const auto& info) { return std::to_string(info.param) + "Ranks"; });

}  // namespace
