// The partitions of a mesh as every process of a partitioned run makes them:
// each bulk element in one partition, the halo layer around each, the
// owners of the nodes and the exchange lists agreeing between partitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "messages.h"
#include "meshgen.h"
#include "partition.h"

using namespace quarn;

namespace {

struct meshcase {
    const char* name;
    int kind;  // 0 line, 1 quadrilaterals, 2 triangles, 3 hexahedra
    int pes;
};
std::ostream& operator<<(std::ostream& out, const meshcase& c) { return out << c.name; }

mesh_t makemesh(int kind) {
    switch (kind) {
        case 0: return makelinemesh(60, 0.0, 12000.0);
        case 1: return makerectanglemesh(12, 12, 0.0, 1.0, 0.0, 1.0);
        case 2: return makerectanglemesh(10, 6, 0.0, 1.0, 0.0, 1.0, true);
        default: return makeboxmesh(4, 4, 3, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0);
    }
}

class Partitions : public ::testing::TestWithParam<meshcase> {};

TEST_P(Partitions, CoverTheMeshOnceWithAHaloLayerAndAgreeOnOwners) {
    const meshcase& c = GetParam();
    const mesh_t whole = makemesh(c.kind);
    const std::vector<int> part = partitionbulkelements(whole, c.pes);
    ASSERT_EQ(part.size(), static_cast<std::size_t>(whole.numberofbulkelements));
    // The same partitions on every call (every process computes them).
    EXPECT_EQ(partitionbulkelements(whole, c.pes), part);

    std::vector<mesh_t> pieces;
    for (int p = 0; p < c.pes; ++p) pieces.push_back(extractpartition(whole, part, c.pes, p));

    // Partitions of the own elements at each node of the whole mesh.
    std::vector<std::set<int>> at(static_cast<std::size_t>(whole.numberofnodes) + 1);
    for (int t = 1; t <= whole.numberofbulkelements; ++t)
        for (int i = 1; i <= whole.elements[t - 1].nodeindexes.size(); ++i)
            at[static_cast<std::size_t>(whole.elements[t - 1].nodeindexes(i))].insert(part[t - 1]);

    int owned = 0;
    std::map<int, int> ownernode;  // global node -> owner seen
    for (int p = 0; p < c.pes; ++p) {
        const mesh_t& m = pieces[static_cast<std::size_t>(p)];
        const meshpartition_t& f = m.partition;
        EXPECT_EQ(f.partitions, c.pes);
        EXPECT_EQ(f.globalnodes, whole.numberofnodes);
        std::set<int> local;
        for (int k = 1; k <= m.numberofnodes; ++k) {
            const int g = f.globalnode(k);
            local.insert(g);
            // Nodes in the order of the whole mesh, coordinates carried.
            if (k > 1) {
                EXPECT_LT(f.globalnode(k - 1), g);
            }
            EXPECT_EQ(m.nodes.x(k), whole.nodes.x(g));
            EXPECT_EQ(m.nodes.z(k), whole.nodes.z(g));
            // The owner is the lowest partition whose own elements hold it,
            // the same in every partition.
            EXPECT_EQ(f.owner(k), *at[static_cast<std::size_t>(g)].begin()) << g;
            auto [it, fresh] = ownernode.emplace(g, f.owner(k));
            if (!fresh) {
                EXPECT_EQ(it->second, f.owner(k));
            }
            // Sharers: the other partitions with own elements there.
            std::set<int> sharers;
            for (int j = f.sharerstart(k); j < f.sharerstart(k + 1); ++j) sharers.insert(f.sharers(j));
            std::set<int> expected = at[static_cast<std::size_t>(g)];
            expected.erase(p);
            EXPECT_EQ(sharers, expected) << g;
        }
        for (int t = 1; t <= m.numberofbulkelements; ++t) {
            const element_t& e = m.elements[static_cast<std::size_t>(t - 1)];
            const int g = f.globalelement(t);
            EXPECT_EQ(e.partindex, part[static_cast<std::size_t>(g - 1)]);
            if (e.partindex == p) ++owned;
            for (int i = 1; i <= e.nodeindexes.size(); ++i)
                EXPECT_EQ(f.globalnode(e.nodeindexes(i)), whole.elements[g - 1].nodeindexes(i));
        }
        // The halo: every element of the whole mesh that shares a node with
        // an own element is kept.
        std::set<int> kept;
        for (int t = 1; t <= m.numberofbulkelements; ++t) kept.insert(f.globalelement(t));
        for (int t = 1; t <= whole.numberofbulkelements; ++t) {
            bool touches = false;
            for (int i = 1; i <= whole.elements[t - 1].nodeindexes.size(); ++i)
                touches = touches || at[static_cast<std::size_t>(whole.elements[t - 1].nodeindexes(i))].count(p) > 0;
            EXPECT_EQ(kept.count(t) > 0, touches) << t;
        }
        // Boundary elements keep a local parent and are owned by its partition.
        for (int t = 1; t <= m.numberofboundaryelements; ++t) {
            const element_t& b = m.elements[static_cast<std::size_t>(m.numberofbulkelements + t - 1)];
            ASSERT_TRUE(b.boundaryinfo);
            const element_t* parent = b.boundaryinfo->left ? b.boundaryinfo->left : b.boundaryinfo->right;
            ASSERT_NE(parent, nullptr);
            const element_t* first = m.elements.data();
            EXPECT_TRUE(parent >= first && parent < first + m.elements.size());
        }
        // Exchange lists name local nodes in increasing order.
        for (const auto& list : f.sumnodes)
            for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
    }
    EXPECT_EQ(owned, whole.numberofbulkelements);

    // What partition p sends to q is what q receives from p, node for node.
    for (int p = 0; p < c.pes; ++p) {
        const meshpartition_t& fp = pieces[static_cast<std::size_t>(p)].partition;
        for (std::size_t i = 0; i < fp.sendneighbours.size(); ++i) {
            const int q = fp.sendneighbours[i];
            const meshpartition_t& fq = pieces[static_cast<std::size_t>(q)].partition;
            auto at = std::find(fq.recvneighbours.begin(), fq.recvneighbours.end(), p);
            ASSERT_NE(at, fq.recvneighbours.end());
            const auto& recv = fq.recvnodes[static_cast<std::size_t>(at - fq.recvneighbours.begin())];
            ASSERT_EQ(recv.size(), fp.sendnodes[i].size());
            for (std::size_t j = 0; j < recv.size(); ++j)
                EXPECT_EQ(fq.globalnode(recv[j]), fp.globalnode(fp.sendnodes[i][j]));
        }
        for (std::size_t i = 0; i < fp.sumneighbours.size(); ++i) {
            const int q = fp.sumneighbours[i];
            const meshpartition_t& fq = pieces[static_cast<std::size_t>(q)].partition;
            auto at = std::find(fq.sumneighbours.begin(), fq.sumneighbours.end(), p);
            ASSERT_NE(at, fq.sumneighbours.end());
            const auto& theirs = fq.sumnodes[static_cast<std::size_t>(at - fq.sumneighbours.begin())];
            ASSERT_EQ(theirs.size(), fp.sumnodes[i].size());
            for (std::size_t j = 0; j < theirs.size(); ++j)
                EXPECT_EQ(fq.globalnode(theirs[j]), fp.globalnode(fp.sumnodes[i][j]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, Partitions,
                         ::testing::Values(meshcase{"Line2", 0, 2}, meshcase{"Line4", 0, 4},
                                           meshcase{"Quadrilaterals3", 1, 3}, meshcase{"Quadrilaterals4", 1, 4},
                                           meshcase{"Triangles3", 2, 3}, meshcase{"Hexahedra4", 3, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// The ice cap's plan-view mesh on four partitions has nodes that three or
// more partitions share: the partitioned ice-cap runs cross them.
TEST(Partitions, IceCapMeshHasANodeOfThreePartitions) {
    const mesh_t whole = makerectanglemesh(24, 24, -15000.0, 15000.0, -15000.0, 15000.0);
    const std::vector<int> part = partitionbulkelements(whole, 4);
    std::vector<std::set<int>> at(static_cast<std::size_t>(whole.numberofnodes) + 1);
    for (int t = 1; t <= whole.numberofbulkelements; ++t)
        for (int i = 1; i <= 4; ++i) at[static_cast<std::size_t>(whole.elements[t - 1].nodeindexes(i))].insert(part[t - 1]);
    std::size_t most = 0;
    for (const auto& s : at) most = std::max(most, s.size());
    EXPECT_GE(most, 3u);
}

TEST(Partitions, MoreProcessesThanElementsEndTheRun) {
    const mesh_t whole = makelinemesh(3, 0.0, 1.0);
    try {
        partitionbulkelements(whole, 4);
        FAIL() << "no fatal";
    } catch (const fatal_error& e) {
        EXPECT_NE(e.text.find("fewer than the"), std::string::npos) << e.text;
    }
}

}  // namespace
