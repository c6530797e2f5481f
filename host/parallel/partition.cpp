/*
 * Assigns the bulk elements to partitions and cuts out the piece of the mesh that one partition
 * works on. The array partitionbulkelements returns, one partition number per bulk element, is
 * what extractpartition takes as `part`. The extraction first lists, for every partition at once,
 * who holds which node and element, then selects what `me` keeps, renumbers it and derives the
 * exchange lists. Processes must pass the same mesh and partition count, because the lists of two
 * neighbours pair up only when both derive them from identical data.
 */
#include "partition.h"

#include <metis.h>

#include <algorithm>
#include <string>

#include "messages.h"

namespace quarn {

namespace {

using partlist = std::vector<std::vector<int>>;

// Nodes an element must share with another to be its neighbour in the dual
// graph: a face of the lowest-dimensional bulk element.
idx_t commonnodes(const mesh_t& whole) {
    // The smallest dimension wins, so a mesh mixing tetrahedra and triangles asks for 2 common
    // nodes, not 3. The lower bound of 1 keeps a point element from asking for none.
    int dimension = 3;
    for (int t = 1; t <= whole.numberofbulkelements; ++t) {
        const element_t& e = whole.elements[static_cast<std::size_t>(t - 1)];
        if (e.type) dimension = std::min(dimension, std::max(e.type->dimension, 1));
    }
    return dimension;
}

// Inserts in sorted position and drops duplicates. That order is relied on below: contains and
// set_intersection need sorted input, and front() is taken as the lowest partition.
void addunique(std::vector<int>& list, int value) {
    auto at = std::lower_bound(list.begin(), list.end(), value);
    if (at == list.end() || *at != value) list.insert(at, value);
}

void merge(std::vector<int>& into, const std::vector<int>& from) {
    for (int v : from) addunique(into, v);
}

// The list must be sorted ascending, as addunique leaves it.
bool contains(const std::vector<int>& list, int value) { return std::binary_search(list.begin(), list.end(), value); }

// Index (0-based) of an element of the whole mesh from its address.
std::size_t indexof(const mesh_t& whole, const element_t* e) {
    // Valid only for a pointer into whole.elements itself; an element of a local piece would give
    // a meaningless index.
    return static_cast<std::size_t>(e - whole.elements.data());
}

}  // namespace

std::vector<int> partitionbulkelements(const mesh_t& whole, int pes) {
    const int ne = whole.numberofbulkelements;
    // A single partition takes everything without calling METIS.
    if (pes < 2) return std::vector<int>(static_cast<std::size_t>(ne), 0);
    if (ne < pes) {
        writemessage({"The mesh has ", fmti(ne, 10), " bulk elements, fewer than the ", fmti(pes, 6),
                      " partitions of the run: start fewer processes"});
        fatal("quarn", message);
    }
    // Element t's nodes lie in eind from eptr[t-1] up to, but not including, eptr[t]. Node numbers
    // drop by one to suit numflag 0: triangles 1-2-3 and 2-3-4 give eind 0 1 2 1 2 3 and eptr 0 3
    // 6.
    std::vector<idx_t> eptr(static_cast<std::size_t>(ne) + 1, 0), eind;
    for (int t = 1; t <= ne; ++t) {
        const element_t& e = whole.elements[static_cast<std::size_t>(t - 1)];
        for (int i = 1; i <= e.nodeindexes.size(); ++i) eind.push_back(e.nodeindexes(i) - 1);
        eptr[static_cast<std::size_t>(t)] = static_cast<idx_t>(eind.size());
    }
    idx_t nelements = ne, nnodes = whole.numberofnodes, ncommon = commonnodes(whole), numflag = 0;
    idx_t* xadj = nullptr;
    idx_t* adjncy = nullptr;
    // METIS allocates xadj and adjncy itself, so they are released with METIS_Free once the graph
    // has been partitioned.
    if (METIS_MeshToDual(&nelements, &nnodes, eptr.data(), eind.data(), &ncommon, &numflag, &xadj, &adjncy) !=
        METIS_OK)
        fatal("quarn", "METIS cannot build the dual graph of the bulk elements");
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_SEED] = 1;  // the same partitions in every process and run
    options[METIS_OPTION_NUMBERING] = 0;
    idx_t ncon = 1, nparts = pes, cut = 0;
    std::vector<idx_t> part(static_cast<std::size_t>(ne), 0);
    const int status = METIS_PartGraphKway(&nelements, &ncon, xadj, adjncy, nullptr, nullptr, nullptr, &nparts,
                                           nullptr, nullptr, options, &cut, part.data());
    METIS_Free(xadj);
    METIS_Free(adjncy);
    if (status != METIS_OK) fatal("quarn", "METIS cannot partition the bulk elements");
    std::vector<int> out(part.begin(), part.end());
    std::vector<int> count(static_cast<std::size_t>(pes), 0);
    for (int p : out) ++count[static_cast<std::size_t>(p)];
    // Having at least as many elements as partitions does not guarantee that METIS fills each of
    // them, so the result is counted.
    for (int p = 0; p < pes; ++p)
        if (count[static_cast<std::size_t>(p)] == 0) {
            writemessage({"Partition ", fmti(p, 6), " of ", fmti(pes, 6),
                          " gets no element of the mesh: start fewer processes"});
            fatal("quarn", message);
        }
    return out;
}

mesh_t extractpartition(const mesh_t& whole, const std::vector<int>& part, int pes, int me) {
    const int nn = whole.numberofnodes;
    const int nb = whole.numberofbulkelements;
    const std::size_t ntotal = whole.elements.size();

    // Partitions whose own elements hold each node.
    partlist ownparts(static_cast<std::size_t>(nn) + 1);
    // The lists build on one another, so each loop must finish before the next starts. Take a line
    // mesh of elements 1 to 4 on nodes 1 to 5, with parts 0 0 1 1: node 3 gets ownparts {0,1},
    // nodes 1 and 2 get {0}, nodes 4 and 5 get {1}.
    for (int t = 1; t <= nb; ++t) {
        const element_t& e = whole.elements[static_cast<std::size_t>(t - 1)];
        for (int i = 1; i <= e.nodeindexes.size(); ++i)
            addunique(ownparts[static_cast<std::size_t>(e.nodeindexes(i))], part[static_cast<std::size_t>(t - 1)]);
    }
    // Partitions that keep each element: its own one and those whose own
    // elements share one of its nodes (the halo layer); a boundary element
    // goes with its parents.
    partlist keptby(ntotal);
    // In the same line mesh elements 2 and 3 touch node 3 and are kept by {0,1}, while element 1
    // stays with {0} and element 4 with {1}.
    for (int t = 1; t <= nb; ++t) {
        const element_t& e = whole.elements[static_cast<std::size_t>(t - 1)];
        std::vector<int>& k = keptby[static_cast<std::size_t>(t - 1)];
        for (int i = 1; i <= e.nodeindexes.size(); ++i) merge(k, ownparts[static_cast<std::size_t>(e.nodeindexes(i))]);
    }
    // Partitions that hold a node at all, halo included. Node 2 of the line mesh has ownparts {0}
    // but localparts {0,1}, because partition 1 keeps element 2 as halo.
    partlist localparts(static_cast<std::size_t>(nn) + 1);
    for (int t = 1; t <= nb; ++t) {
        const element_t& e = whole.elements[static_cast<std::size_t>(t - 1)];
        for (int i = 1; i <= e.nodeindexes.size(); ++i)
            merge(localparts[static_cast<std::size_t>(e.nodeindexes(i))], keptby[static_cast<std::size_t>(t - 1)]);
    }
    std::vector<int> boundaryowner(ntotal, 0);
    // Parents must be bulk elements of the whole mesh, since `part` has entries for those only.
    // Their keptby lists are already complete here. A boundary element between two bulk elements
    // is kept wherever either parent is.
    for (std::size_t t = static_cast<std::size_t>(nb); t < ntotal; ++t) {
        const element_t& e = whole.elements[t];
        std::vector<int>& k = keptby[t];
        const element_t* left = e.boundaryinfo ? e.boundaryinfo->left : nullptr;
        const element_t* right = e.boundaryinfo ? e.boundaryinfo->right : nullptr;
        if (left) merge(k, keptby[indexof(whole, left)]);
        if (right) merge(k, keptby[indexof(whole, right)]);
        if (left || right) {
            // The left parent decides when both exist, so a face between two partitions still has
            // a single owner, the same in every process.
            boundaryowner[t] = part[indexof(whole, left ? left : right)];
        } else if (e.nodeindexes.size() > 0) {
            // Without a parent: kept where all its nodes are, owned by the
            // lowest of those partitions.
            k = localparts[static_cast<std::size_t>(e.nodeindexes(1))];
            // k refers to keptby[t], so each pass narrows the stored list to the partitions that
            // also hold node i.
            for (int i = 2; i <= e.nodeindexes.size(); ++i) {
                std::vector<int> both;
                const std::vector<int>& other = localparts[static_cast<std::size_t>(e.nodeindexes(i))];
                std::set_intersection(k.begin(), k.end(), other.begin(), other.end(), std::back_inserter(both));
                k.swap(both);
            }
            if (k.empty()) {
                writemessage({"Boundary element ", fmti(e.elementindex, 10),
                              " has no parent and its nodes lie in no common partition"});
                fatal("quarn", message);
            }
            boundaryowner[t] = k.front();
        }
    }
    auto nodeowner = [&](int g) {
        const std::vector<int>& own = ownparts[static_cast<std::size_t>(g)];
        if (!own.empty()) return own.front();
        const std::vector<int>& local = localparts[static_cast<std::size_t>(g)];
        return local.empty() ? 0 : local.front();
    };

    // Local nodes in the order of the whole mesh.
    std::vector<int> localof(static_cast<std::size_t>(nn) + 1, 0);
    std::vector<int> globalnodes;
    {
        // Flags are set first and numbers given afterwards in increasing global order. Partition 1
        // of the line mesh keeps nodes 2 to 5 and numbers them 1 to 4; localof stays 0 for node 1,
        // which it does not hold.
        std::vector<char> keep(static_cast<std::size_t>(nn) + 1, 0);
        for (std::size_t t = 0; t < ntotal; ++t) {
            if (!contains(keptby[t], me)) continue;
            const element_t& e = whole.elements[t];
            for (int i = 1; i <= e.nodeindexes.size(); ++i) keep[static_cast<std::size_t>(e.nodeindexes(i))] = 1;
        }
        for (int g = 1; g <= nn; ++g)
            if (keep[static_cast<std::size_t>(g)]) {
                globalnodes.push_back(g);
                localof[static_cast<std::size_t>(g)] = static_cast<int>(globalnodes.size());
            }
    }

    mesh_t local;
    const int n = static_cast<int>(globalnodes.size());
    local.nodes.allocate(n);
    local.numberofnodes = n;
    local.name = whole.name;
    meshpartition_t& facts = local.partition;
    facts.partitions = pes;
    facts.globalnodes = nn;
    facts.globalbulkelements = nb;
    facts.globalnode.allocate(n);
    facts.owner.allocate(n);
    facts.sharerstart.allocate(n + 1);
    for (int k = 1; k <= n; ++k) {
        const int g = globalnodes[static_cast<std::size_t>(k - 1)];
        local.nodes.x(k) = whole.nodes.x(g);
        local.nodes.y(k) = whole.nodes.y(g);
        local.nodes.z(k) = whole.nodes.z(g);
        facts.globalnode(k) = g;
        facts.owner(k) = nodeowner(g);
        // Sharers of local node k run from sharerstart(k) to sharerstart(k+1)-1, 1-based; equal
        // starts mean none. Only partitions whose own elements hold the node count, not those
        // seeing it through the halo. Partition 0 of the line mesh gets starts 1 1 1 2 2 and the
        // single sharer 1, for node 3.
        facts.sharerstart(k) = facts.sharers.size() + 1;
        for (int q : ownparts[static_cast<std::size_t>(g)])
            if (q != me) facts.sharers.d.push_back(q);
    }
    facts.sharerstart(n + 1) = facts.sharers.size() + 1;

    // Elements: the kept bulk elements, then the kept boundary elements, each
    // in the order of the whole mesh; parents point into the local copy.
    std::vector<std::size_t> kept;
    std::vector<long long> localelement(ntotal, -1);
    for (std::size_t t = 0; t < ntotal; ++t) {
        if (!contains(keptby[t], me)) continue;
        localelement[t] = static_cast<long long>(kept.size());
        kept.push_back(t);
    }
    // Sized once, before any parent pointer is taken: the pointers set below aim into this array,
    // and a later resize could leave them dangling.
    local.elements.resize(kept.size());
    facts.globalelement.allocate(static_cast<int>(kept.size()));
    int maxnodes = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::size_t t = kept[i];
        const element_t& from = whole.elements[t];
        element_t& to = local.elements[i];
        to.type = from.type;
        to.bodyid = from.bodyid;
        to.elementindex = from.elementindex;
        to.nodeindexes.allocate(from.nodeindexes.size());
        for (int j = 1; j <= from.nodeindexes.size(); ++j)
            to.nodeindexes(j) = localof[static_cast<std::size_t>(from.nodeindexes(j))];
        maxnodes = std::max(maxnodes, from.nodeindexes.size());
        facts.globalelement(static_cast<int>(i) + 1) = static_cast<int>(t) + 1;
        if (t < static_cast<std::size_t>(nb)) {
            // Halo elements keep the partition they belong to, so partindex differing from `me`
            // tells them from own elements.
            to.partindex = part[t];
            ++local.numberofbulkelements;
        } else {
            to.partindex = boundaryowner[t];
            ++local.numberofboundaryelements;
            if (from.boundaryinfo) {
                // The copy brings over the remaining boundary data, but its parent pointers still
                // aim into the whole mesh until they are replaced below. A parent this partition
                // does not keep becomes null.
                to.boundaryinfo = std::make_unique<boundaryinfo_t>(*from.boundaryinfo);
                auto localparent = [&](const element_t* p) -> element_t* {
                    if (!p) return nullptr;
                    const long long at = localelement[indexof(whole, p)];
                    return at < 0 ? nullptr : &local.elements[static_cast<std::size_t>(at)];
                };
                to.boundaryinfo->left = localparent(from.boundaryinfo->left);
                to.boundaryinfo->right = localparent(from.boundaryinfo->right);
            }
        }
    }
    local.maxelementnodes = std::max(maxnodes, whole.maxelementnodes);

    // Exchange lists, in increasing node order.
    auto slot = [](std::vector<int>& neighbours, std::vector<std::vector<int>>& lists, int q) -> std::vector<int>& {
        auto at = std::lower_bound(neighbours.begin(), neighbours.end(), q);
        // The position is taken before the insertions, which invalidate `at`. Inserting at the
        // same index in both vectors keeps lists[i] belonging to neighbours[i]. The returned
        // reference holds only until the next insertion, so callers use it at once.
        const std::size_t i = static_cast<std::size_t>(at - neighbours.begin());
        if (at == neighbours.end() || *at != q) {
            neighbours.insert(at, q);
            lists.insert(lists.begin() + static_cast<std::ptrdiff_t>(i), std::vector<int>());
        }
        return lists[i];
    };
    // Local numbers rise with global ones, so two partitions list their common nodes in the same
    // sequence and entries can be matched by position alone.
    for (int k = 1; k <= n; ++k) {
        const int g = globalnodes[static_cast<std::size_t>(k - 1)];
        const std::vector<int>& own = ownparts[static_cast<std::size_t>(g)];
        if (contains(own, me))
            for (int q : own)
                if (q != me) slot(facts.sumneighbours, facts.sumnodes, q).push_back(k);
        const int owner = facts.owner(k);
        // An owner sends to each other partition holding the node, and a non-owner receives from
        // the owner only. In the line mesh partition 0 sends nodes 2 and 3 to partition 1, which
        // receives them as its local nodes 1 and 2; node 4 travels the other way.
        if (owner == me) {
            for (int q : localparts[static_cast<std::size_t>(g)])
                if (q != me) slot(facts.sendneighbours, facts.sendnodes, q).push_back(k);
        } else {
            slot(facts.recvneighbours, facts.recvnodes, owner).push_back(k);
        }
    }
    return local;
}

}  // namespace quarn
