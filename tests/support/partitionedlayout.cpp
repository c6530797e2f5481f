// Run under mpirun by the partitioned layout tests: every process builds the
// same mesh (a rectangle of quadrilaterals or a box of hexahedra), keeps its
// partition's piece, gives a three-component variable the nodes of its own
// elements and lays its unknowns out for PETSc, with the nodes at x = 1
// repeating those at x = 0. The layout is checked against one worked out
// here from the whole mesh alone: owner of a node = lowest partition whose
// elements hold it, global block = rank of the node among the owned
// non-image nodes, partition after partition. Prints the count of periodic
// pairs whose two nodes lie in different partitions; exit status 1 and a
// line per fault otherwise.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "communication.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"
#include "partition.h"
#include "petscsystem.h"
#include "spariterglobals.h"

using namespace quarn;

namespace {

int faults = 0;

void fault(const std::string& text) {
    std::fprintf(stderr, "partition %d: %s\n", parenv.mype, text.c_str());
    ++faults;
}

}  // namespace

int main(int argc, char** argv) {
    startprocesses(argc, argv);
    petscinitialize();
    const bool box = argc > 1 && std::strcmp(argv[1], "box") == 0;
    const int dofs = 3;
    try {
        auto makemesh = [&] {
            return box ? makeboxmesh(6, 3, 2, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0) : makerectanglemesh(12, 6, 0.0, 1.0, 0.0, 1.0);
        };
        const mesh_t whole = makemesh();
        const int pes = parenv.pes, me = parenv.mype;
        const std::vector<int> part = partitionbulkelements(whole, pes);
        mesh_t mesh = pes > 1 ? extractpartition(whole, part, pes, me) : makemesh();
        auto global = [&](int k) { return pes > 1 ? mesh.partition.globalnode(k) : k; };

        // Periodic image of each whole-mesh node: x = 1 repeats x = 0.
        const int nn = whole.numberofnodes;
        std::vector<int> imageof(static_cast<std::size_t>(nn) + 1);
        for (int g = 1; g <= nn; ++g) {
            imageof[static_cast<std::size_t>(g)] = g;
            if (std::abs(whole.nodes.x(g) - 1.0) > 1e-12) continue;
            for (int h = 1; h <= nn; ++h)
                if (std::abs(whole.nodes.x(h)) < 1e-12 && std::abs(whole.nodes.y(h) - whole.nodes.y(g)) < 1e-12 &&
                    std::abs(whole.nodes.z(h) - whole.nodes.z(g)) < 1e-12)
                    imageof[static_cast<std::size_t>(g)] = h;
        }

        // Positions: the nodes of this partition's own elements.
        vec<int> perm(mesh.numberofnodes, 0);
        for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
            const element_t& e = mesh.element(t);
            if (pes > 1 && e.partindex != me) continue;
            for (int i = 1; i <= e.nodeindexes.size(); ++i) perm(e.nodeindexes(i)) = 1;
        }
        int positions = 0;
        for (int k = 1; k <= mesh.numberofnodes; ++k)
            if (perm(k)) perm(k) = ++positions;
        variable_t* v = addvariable(mesh, "Flow", dofs, &perm, 0);
        std::vector<int> imagenode(static_cast<std::size_t>(positions));
        for (int k = 1; k <= mesh.numberofnodes; ++k)
            if (perm(k)) imagenode[static_cast<std::size_t>(perm(k) - 1)] = imageof[static_cast<std::size_t>(global(k))];
        const petsclayout_t layout = petsc_variablelayout(mesh, *v, imagenode);

        // The layout worked out from the whole mesh.
        std::vector<int> owner(static_cast<std::size_t>(nn) + 1, pes);
        for (int t = 1; t <= whole.numberofbulkelements; ++t) {
            const element_t& e = whole.elements[static_cast<std::size_t>(t - 1)];
            for (int i = 1; i <= e.nodeindexes.size(); ++i) {
                int& o = owner[static_cast<std::size_t>(e.nodeindexes(i))];
                o = std::min(o, pes > 1 ? part[static_cast<std::size_t>(t - 1)] : 0);
            }
        }
        std::vector<long> block(static_cast<std::size_t>(nn) + 1, -1);
        long next = 0;
        for (int p = 0; p < pes; ++p)
            for (int g = 1; g <= nn; ++g)
                if (owner[static_cast<std::size_t>(g)] == p && imageof[static_cast<std::size_t>(g)] == g)
                    block[static_cast<std::size_t>(g)] = next++;

        if (static_cast<int>(layout.localtoglobal.size()) != positions * dofs) fault("layout size");
        if (layout.blocksize != dofs) fault("block size");
        std::vector<int> ownedindices;
        int across = 0;
        for (int k = 1; k <= mesh.numberofnodes; ++k) {
            const int p = perm(k);
            if (!p) continue;
            const int g = global(k), q = imageof[static_cast<std::size_t>(g)];
            bool imagehere = false;
            for (int j = 1; j <= mesh.numberofnodes && !imagehere; ++j) imagehere = perm(j) && global(j) == q;
            if (!imagehere) ++across;
            const bool own = q == g && owner[static_cast<std::size_t>(g)] == me;
            for (int c = 0; c < dofs; ++c) {
                const std::size_t local = static_cast<std::size_t>((p - 1) * dofs + c);
                const long expected = block[static_cast<std::size_t>(q)] * dofs + c;
                if (layout.localtoglobal[local] != expected)
                    fault("node " + std::to_string(g) + " component " + std::to_string(c) + ": global index " +
                          std::to_string(layout.localtoglobal[local]) + ", its owner's " + std::to_string(expected));
                if ((layout.owned[local] != 0) != own) fault("node " + std::to_string(g) + ": owned flag");
                if (layout.owned[local]) ownedindices.push_back(static_cast<int>(layout.localtoglobal[local]));
            }
        }
        // Every global index owned by exactly one partition, a contiguous
        // block per partition in partition order.
        const std::vector<std::vector<int>> all = gatherfrompartitions(ownedindices);
        std::vector<int> count(static_cast<std::size_t>(next * dofs), 0);
        int expectedfirst = 0;
        for (int p = 0; p < pes; ++p) {
            const std::vector<int>& o = all[static_cast<std::size_t>(p)];
            for (std::size_t i = 0; i < o.size(); ++i) {
                if (o[i] != expectedfirst + static_cast<int>(i)) {
                    fault("partition " + std::to_string(p) + " owns a block with a gap");
                    break;
                }
            }
            expectedfirst += static_cast<int>(o.size());
            for (int i : o) {
                if (i < 0 || i >= next * dofs) fault("owned index out of range");
                else ++count[static_cast<std::size_t>(i)];
            }
        }
        for (std::size_t i = 0; i < count.size(); ++i)
            if (count[i] != 1) fault("global index " + std::to_string(i) + " owned " + std::to_string(count[i]) + " times");
        const long long crossing = sumoverpartitions(static_cast<long long>(across));
        const long long bad = sumoverpartitions(static_cast<long long>(faults));
        if (me == 0) std::printf("unknowns %ld, periodic copies without their image in the partition: %lld\n",
                                 next * dofs, crossing);
        return bad == 0 ? 0 : 1;
    } catch (const fatal_error& e) {
        std::fprintf(stderr, "partition %d: %s\n", parenv.mype, e.text.c_str());
        abortprocesses(1, e.text);
        return 1;
    }
}
