// The PETSc layout of a variable's unknowns, with periodic images sharing
// the unknowns of the position they repeat.
//
// One process: the positions that are their own image are numbered in
// position order. Partitioned: the position of a node is owned by the lowest
// partition holding a position at that node (and not at all when the node is
// a periodic image); each partition numbers its owned positions in position
// order (increasing node number of the whole mesh) from its block, and every
// other position, a copy at a node another partition owns or a periodic
// image on any partition, takes the global index that the owner of its
// image node gave. The partitions learn each other's positions from one
// gather of node numbers, so that no partition needs the whole mesh.
#include <algorithm>
#include <string>

#include "communication.h"
#include "messages.h"
#include "petscsystem.h"
#include "spariterglobals.h"

namespace quarn {

namespace {

void checkimages(int positions, const std::vector<int>& image, const char* what) {
    if (!image.empty() && static_cast<int>(image.size()) != positions)
        fatal("petsc_variablelayout", std::string("The periodic images do not cover the variable's ") + what);
}

// Serial layout over position images (image(p - 1): the position whose
// unknowns p shares).
petsclayout_t serialayout(const variable_t& variable, const std::vector<int>& image) {
    const int dofs = variable.dofs;
    const int positions = dofs > 0 ? variable.values.size() / dofs : 0;
    checkimages(positions, image, "positions");
    auto imageof = [&](int p) { return image.empty() ? p : image[static_cast<std::size_t>(p - 1)]; };

    // Node numbers of the owned positions, in position order, from this
    // process's first owned block.
    std::vector<long> node(static_cast<std::size_t>(positions) + 1, -1);
    int owned = 0;
    for (int p = 1; p <= positions; ++p)
        if (imageof(p) == p) ++owned;
    long next = petscfirstowned(owned * dofs) / dofs;
    for (int p = 1; p <= positions; ++p)
        if (imageof(p) == p) node[static_cast<std::size_t>(p)] = next++;

    petsclayout_t layout;
    layout.blocksize = dofs;
    layout.localtoglobal.resize(static_cast<std::size_t>(positions) * static_cast<std::size_t>(dofs));
    layout.owned.resize(layout.localtoglobal.size());
    for (int p = 1; p <= positions; ++p) {
        const int q = imageof(p);
        if (q < 1 || q > positions || imageof(q) != q) {
            writemessage({"Position ", fmti(p, 10), " repeats position ", fmti(q, 10), " which is not its own image"});
            fatal("petsc_variablelayout", message);
        }
        for (int c = 0; c < dofs; ++c) {
            const std::size_t local = static_cast<std::size_t>(p - 1) * static_cast<std::size_t>(dofs) +
                                      static_cast<std::size_t>(c);
            layout.localtoglobal[local] = node[static_cast<std::size_t>(q)] * dofs + c;
            layout.owned[local] = q == p ? 1 : 0;
        }
    }
    return layout;
}

// Partitioned layout over image nodes (numbers of the whole mesh).
petsclayout_t partitionedlayout(const mesh_t& mesh, const variable_t& variable, const std::vector<int>& imagenode) {
    const meshpartition_t& part = mesh.partition;
    const int dofs = variable.dofs;
    const int positions = dofs > 0 ? variable.values.size() / dofs : 0;
    checkimages(positions, imagenode, "positions");
    const int pes = parenv.pes, me = parenv.mype;

    // The whole-mesh node of every position.
    std::vector<int> nodeof(static_cast<std::size_t>(positions) + 1, 0);
    for (int k = 1; k <= std::min(variable.perm.size(), mesh.numberofnodes); ++k) {
        const int p = variable.perm(k);
        if (p >= 1 && p <= positions) nodeof[static_cast<std::size_t>(p)] = part.globalnode(k);
    }
    auto imageof = [&](int p) {
        return imagenode.empty() ? nodeof[static_cast<std::size_t>(p)] : imagenode[static_cast<std::size_t>(p - 1)];
    };
    // This partition's nodes in position order (increasing), a periodic
    // image's node negated.
    std::vector<int> mine;
    mine.reserve(static_cast<std::size_t>(positions));
    for (int p = 1; p <= positions; ++p) {
        const int g = nodeof[static_cast<std::size_t>(p)];
        if (g < 1 || g > part.globalnodes) {
            writemessage({"Position ", fmti(p, 10), " of variable >", variable.name.str(), "< has no mesh node"});
            fatal("petsc_variablelayout", message);
        }
        const int q = imageof(p);
        if (q < 1 || q > part.globalnodes) {
            writemessage({"Position ", fmti(p, 10), " repeats node ", fmti(q, 10), " outside the mesh"});
            fatal("petsc_variablelayout", message);
        }
        mine.push_back(q == g ? g : -g);
    }
    const std::vector<std::vector<int>> all = gatherfrompartitions(mine);

    // Owner of each node: the lowest partition with a position there.
    const std::size_t nn = static_cast<std::size_t>(part.globalnodes) + 1;
    std::vector<int> owner(nn, pes);
    std::vector<char> isimage(nn, 0);
    for (int p = pes - 1; p >= 0; --p)
        for (int g : all[static_cast<std::size_t>(p)]) {
            owner[static_cast<std::size_t>(std::abs(g))] = p;
            if (g < 0) isimage[static_cast<std::size_t>(-g)] = 1;
        }
    // Block index of every owned node, partition after partition.
    std::vector<long> index(nn, -1);
    long next = 0, first = 0;
    int owned = 0;
    for (int p = 0; p < pes; ++p) {
        if (p == me) first = next;
        for (int g : all[static_cast<std::size_t>(p)])
            if (g > 0 && owner[static_cast<std::size_t>(g)] == p) {
                index[static_cast<std::size_t>(g)] = next++;
                if (p == me) ++owned;
            }
    }
    if (first != petscfirstowned(owned * dofs) / dofs)
        fatal("petsc_variablelayout", "The partitions disagree on the blocks of the unknowns they own");

    petsclayout_t layout;
    layout.blocksize = dofs;
    layout.localtoglobal.resize(static_cast<std::size_t>(positions) * static_cast<std::size_t>(dofs));
    layout.owned.resize(layout.localtoglobal.size());
    for (int p = 1; p <= positions; ++p) {
        const int g = nodeof[static_cast<std::size_t>(p)];
        const int q = imageof(p);
        if (isimage[static_cast<std::size_t>(q)] || index[static_cast<std::size_t>(q)] < 0) {
            writemessage({"Node ", fmti(g, 10), " repeats node ", fmti(q, 10),
                          " which has no unknowns of its own in any partition"});
            fatal("petsc_variablelayout", message);
        }
        const bool own = q == g && owner[static_cast<std::size_t>(g)] == me;
        for (int c = 0; c < dofs; ++c) {
            const std::size_t local = static_cast<std::size_t>(p - 1) * static_cast<std::size_t>(dofs) +
                                      static_cast<std::size_t>(c);
            layout.localtoglobal[local] = index[static_cast<std::size_t>(q)] * dofs + c;
            layout.owned[local] = own ? 1 : 0;
        }
    }
    return layout;
}

}  // namespace

petsclayout_t petsc_variablelayout(const variable_t& variable, const std::vector<int>& image) {
    if (partitionedrun()) fatal("petsc_variablelayout", "A partitioned run needs the layout over the mesh's partition");
    return serialayout(variable, image);
}

petsclayout_t petsc_variablelayout(const mesh_t& mesh, const variable_t& variable, const std::vector<int>& imagenode) {
    if (mesh.partition.partitions > 1 && partitionedrun()) return partitionedlayout(mesh, variable, imagenode);
    // One partition: whole-mesh nodes are the mesh's own; images as positions.
    if (imagenode.empty()) return serialayout(variable, imagenode);
    const int positions = variable.dofs > 0 ? variable.values.size() / variable.dofs : 0;
    checkimages(positions, imagenode, "positions");
    std::vector<int> image(imagenode.size());
    for (std::size_t i = 0; i < imagenode.size(); ++i) {
        const int q = imagenode[i];
        image[i] = q >= 1 && q <= variable.perm.size() ? variable.perm(q) : 0;
    }
    return serialayout(variable, image);
}

}  // namespace quarn
