// The faults of a periodic pair of boundaries (a boundary that names
// itself, two boundaries of different node counts, a node without an image,
// images that repeat each other) end the Stokes run with the same message in
// one process and in a partitioned run, where the pairs are matched over
// the boundary nodes gathered from every partition: exit status 1, no hang.
#include "partitionedrun.h"

namespace {

using namespace partitioned;

struct pairfault_t {
    const char* name;
    std::vector<std::pair<std::string, std::string>> replace;
    std::string serial;       // the message of a run in one process
    std::string partitioned;  // and of a partitioned one
};
std::ostream& operator<<(std::ostream& out, const pairfault_t& c) { return out << c.name; }

// ISMIP-HOM B on 10 x 4 quadrilaterals: boundaries 1 bed (11 nodes), 2 right
// (5 nodes: 11, 22, 33, 44, 55), 3 surface, 4 left (1, 12, 23, 34, 45); the
// right one repeats the left one.
const std::pair<std::string, std::string> smallmesh = {"divisions = \\[50, 10\\]", "divisions = [10, 4]"};

std::vector<pairfault_t> faults() {
    const std::string loop = ">Periodic BC<: the images of node ";
    return {
        {"NamesItself", {smallmesh, {"\"Periodic BC\" = 4", "\"Periodic BC\" = 2"}},
         ">Periodic BC< of boundary      2 names the boundary itself",
         ">Periodic BC< of boundary      2 names the boundary itself"},
        {"OtherNodeCount", {smallmesh, {"\"Periodic BC\" = 4", "\"Periodic BC\" = 1"}},
         ">Periodic BC<: boundary      2 has          5 nodes, boundary      1 has         11",
         ">Periodic BC<: boundary      2 has          5 nodes, boundary      1 has         11"},
        // 100 m more ice at the right end: its nodes lie 50 m below to 50 m
        // above those of the left end shifted by the mean offset; the
        // lowest (node 11) is the first without an image.
        {"NoImage",
         {smallmesh, {"surface = \"-x\\*tan\\(0.5\\*_pi/180\\)\"", "surface = \"-x*tan(0.5*_pi/180) + 100*x/5000\""}},
         ">Periodic BC<: node         11 of boundary      2 has no image on boundary      4",
         ">Periodic BC<: node         11 of boundary      2 has no image on boundary      4"},
        // The left end repeats the right one as well: node 1 and node 11
        // are each other's images. One process names the node's flow
        // position (the node's number, the flow covering the whole mesh).
        {"ImagesRepeatEachOther",
         {smallmesh,
          {"\"Periodic BC\" = 4 +# the boundary \"left\"",
           "\"Periodic BC\" = 4\n\n[[boundary_condition]]\nboundaries = [\"left\"]\n\"Periodic BC\" = 2"}},
         loop + "position          1 form a loop", loop + "         1 form a loop"},
    };
}

class PeriodicPairFaults : public ::testing::TestWithParam<pairfault_t> {};

TEST_P(PeriodicPairFaults, EndTheRunWithTheSameMessageInOneAndSeveralProcesses) {
    const pairfault_t& c = GetParam();
    const fs::path folder = scratch(std::string("periodic") + c.name);
    writemodel(folder, "ismiphom-b/b005.toml", c.replace);
    const result_t serial = quarn(folder, 0, "run model.toml --output serial");
    EXPECT_EQ(serial.status, 1);
    EXPECT_NE(serial.err.find(c.serial), std::string::npos) << serial.err;
    for (int ranks : {2, 3}) {
        const result_t partitioned = quarn(folder, ranks, "run model.toml --output partitioned");
        EXPECT_EQ(partitioned.status, 1) << ranks;
        EXPECT_NE(partitioned.err.find(c.partitioned), std::string::npos) << ranks << " processes: " << partitioned.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, PeriodicPairFaults, ::testing::ValuesIn(faults()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
