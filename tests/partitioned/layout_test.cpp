// The PETSc layout of a variable on a partitioned mesh, under mpirun with
// two and three processes: every global index owned by one partition, the
// copies of a node in other partitions with the owner's indices, and
// periodic images whose node lies in another partition with the indices
// that partition gave (the check program works the layout out from the
// whole mesh and compares).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>

namespace {

struct run_t {
    int status = -1;
    std::string out;
};

run_t runlayout(int ranks, const std::string& mesh) {
    std::string command = "OMPI_MCA_mpi_yield_when_idle=1 timeout 120 ";
    if (ranks > 0) {
        command += "env ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" mpirun --oversubscribe --bind-to none ";
        if (::geteuid() == 0) command += "--allow-run-as-root ";
        command += "-n " + std::to_string(ranks) + " ";
    }
    command += std::string(QUARN_LAYOUT_PROGRAM) + " " + mesh + " 2>&1";
    run_t r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) r.out += buffer;
    const int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

long long crossing(const std::string& out) {
    std::smatch m;
    const std::regex pattern("without their image in the partition: ([0-9]+)");
    return std::regex_search(out, m, pattern) ? std::stoll(m[1]) : -1;
}

struct layoutcase {
    const char* name;
    int ranks;
    const char* mesh;
};
std::ostream& operator<<(std::ostream& out, const layoutcase& c) { return out << c.name; }

class PartitionedLayout : public ::testing::TestWithParam<layoutcase> {};

TEST_P(PartitionedLayout, OwnsEachUnknownOnceAndCopiesTheOwnersIndices) {
    const layoutcase& c = GetParam();
    const run_t r = runlayout(c.ranks, c.mesh);
    ASSERT_EQ(r.status, 0) << r.out;
    // x = 1 repeats x = 0 with the two ends in different partitions: some
    // periodic copies have their image in another partition.
    EXPECT_GT(crossing(r.out), 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Meshes, PartitionedLayout,
                         ::testing::Values(layoutcase{"Quadrilaterals2", 2, "rectangle"},
                                           layoutcase{"Quadrilaterals3", 3, "rectangle"},
                                           layoutcase{"Hexahedra2", 2, "box"}, layoutcase{"Hexahedra3", 3, "box"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One process: the layout is the serial one, every periodic image beside
// its node.
TEST(PartitionedLayout, OneProcessKeepsTheSerialNumbering) {
    const run_t r = runlayout(0, "rectangle");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(crossing(r.out), 0) << r.out;
}

}  // namespace
