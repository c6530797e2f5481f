/*
 * Gives the unknowns of all partitions one global row numbering, which each partition computes for
 * itself from the same gathered lists. distributerows assigns every node to the lowest partition
 * holding it, then records the local-to-global map and the rows held with each neighbour.
 * sumsharedrows hands those lists to sumlisted, and the marking functions set per-row flags in the
 * same structure, doing nothing for a matrix without a distribution.
 */
#include "rowdistribution.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "communication.h"
#include "messages.h"
#include "spariterglobals.h"

namespace quarn {

std::shared_ptr<rowdistribution_t> distributerows(const mesh_t& mesh, const vec<int>& perm, int dofs, int rows) {
    const meshpartition_t& part = mesh.partition;
    if (part.partitions <= 1 || !partitionedrun()) return nullptr;
    auto d = std::make_shared<rowdistribution_t>();
    d->dofs = dofs;
    d->rows = rows;
    const int me = parenv.mype;
    const int pes = parenv.pes;

    // This partition's positions by global node number.
    std::vector<std::pair<int, int>> mine;  // (global node, position)
    for (int k = 1; k <= std::min(perm.size(), mesh.numberofnodes); ++k)
        if (perm(k) > 0) mine.emplace_back(part.globalnode(k), perm(k));
    // Ascending global nodes are required twice below: by the numbering, which follows list order,
    // and by the merge that finds common nodes.
    std::sort(mine.begin(), mine.end());
    std::vector<int> nodes;
    nodes.reserve(mine.size());
    for (const auto& [g, p] : mine) nodes.push_back(g);
    // Collective, so the early return above must be taken by all partitions or by none.
    const std::vector<std::vector<int>> all = gatherfrompartitions(nodes);

    // For every global node: the partitions holding a position there.
    const std::size_t nn = static_cast<std::size_t>(part.globalnodes) + 1;
    std::vector<int> holders(nn, 0), lowest(nn, std::numeric_limits<int>::max());
    for (int p = 0; p < pes; ++p)
        for (int g : all[static_cast<std::size_t>(p)]) {
            ++holders[static_cast<std::size_t>(g)];
            lowest[static_cast<std::size_t>(g)] = std::min(lowest[static_cast<std::size_t>(g)], p);
        }
    // Global numbering: partition by partition, in global node order.
    std::vector<long long> ownedcount(static_cast<std::size_t>(pes), 0);
    for (int p = 0; p < pes; ++p)
        for (int g : all[static_cast<std::size_t>(p)])
            if (lowest[static_cast<std::size_t>(g)] == p) ++ownedcount[static_cast<std::size_t>(p)];
    // first[p] counts the nodes owned before partition p. With nodes 1, 2, 3 on partition 0 and 3,
    // 4 on partition 1, node 3 belongs to partition 0, the owned counts are 3 and 1, and first
    // becomes 0, 3, 4.
    std::vector<long long> first(static_cast<std::size_t>(pes) + 1, 0);
    for (int p = 0; p < pes; ++p)
        first[static_cast<std::size_t>(p) + 1] = first[static_cast<std::size_t>(p)] + ownedcount[static_cast<std::size_t>(p)];
    // Index of each owned node among its owner's, found through the
    // owner's sorted list.
    std::vector<long long> index(nn, -1);
    for (int p = 0; p < pes; ++p) {
        long long next = first[static_cast<std::size_t>(p)];
        for (int g : all[static_cast<std::size_t>(p)])
            if (lowest[static_cast<std::size_t>(g)] == p) index[static_cast<std::size_t>(g)] = next++;
    }
    d->globalrows = first.back() * dofs;
    d->firstrow = first[static_cast<std::size_t>(me)] * dofs;
    d->ownedrows = static_cast<int>(ownedcount[static_cast<std::size_t>(me)] * dofs);
    // A local row that no position reaches keeps -1 and stays unowned.
    d->globalrow.assign(static_cast<std::size_t>(rows), -1);
    d->owned.assign(static_cast<std::size_t>(rows), 0);
    d->replaced.assign(static_cast<std::size_t>(rows), 0);
    d->zeroed.assign(static_cast<std::size_t>(rows), 0);
    for (const auto& [g, p] : mine)
        for (int c = 0; c < dofs; ++c) {
            const std::size_t row = static_cast<std::size_t>((p - 1) * dofs + c);
            if (row >= static_cast<std::size_t>(rows)) continue;
            // In the example above with dofs = 2, node 3 has index 2, so both partitions map its
            // rows to 4 and 5, but only partition 0 owns them.
            d->globalrow[row] = index[static_cast<std::size_t>(g)] * dofs + c;
            d->owned[row] = lowest[static_cast<std::size_t>(g)] == me;
        }

    // Rows held with each neighbour: positions at nodes another partition
    // also holds a position at.
    for (int p = 0; p < pes; ++p) {
        if (p == me) continue;
        const std::vector<int>& theirs = all[static_cast<std::size_t>(p)];
        std::vector<int> common;
        std::size_t j = 0;
        // Both lists ascend, so j only moves forward. The neighbour walks the same common nodes in
        // the same order, which makes the j-th entries of the two lists the same unknown. Position
        // 4 with dofs = 2 adds rows 7 and 8.
        for (const auto& [g, pos] : mine) {
            if (holders[static_cast<std::size_t>(g)] < 2) continue;
            while (j < theirs.size() && theirs[j] < g) ++j;
            if (j < theirs.size() && theirs[j] == g)
                for (int c = 0; c < dofs; ++c) common.push_back((pos - 1) * dofs + c + 1);
        }
        if (common.empty()) continue;
        // Increasing p keeps the neighbours in the order sumlisted needs.
        d->neighbours.push_back(p);
        d->sharedrows.push_back(std::move(common));
    }
    return d;
}

void sumsharedrows(const rowdistribution_t& d, vec<double>& v) {
    if (v.size() < d.rows) fatal("parallelsumvector", "The vector is shorter than the system's rows");
    // One component per entry, because the lists already name each row separately.
    sumlisted(d.neighbours, d.sharedrows, v.data(), static_cast<std::size_t>(d.rows), 1);
}

void markreplacedrow(matrix_t& matrix, int row) {
    if (!matrix.distribution) return;
    std::vector<char>& r = matrix.distribution->replaced;
    // Rows outside 1..size are ignored.
    if (row >= 1 && static_cast<std::size_t>(row) <= r.size()) r[static_cast<std::size_t>(row - 1)] = 1;
}

void markzeroedrow(matrix_t& matrix, int row) {
    if (!matrix.distribution) return;
    std::vector<char>& r = matrix.distribution->zeroed;
    if (row >= 1 && static_cast<std::size_t>(row) <= r.size()) r[static_cast<std::size_t>(row - 1)] = 1;
}

void clearreplacedrows(matrix_t& matrix) {
    if (!matrix.distribution) return;
    std::fill(matrix.distribution->replaced.begin(), matrix.distribution->replaced.end(), 0);
    std::fill(matrix.distribution->zeroed.begin(), matrix.distribution->zeroed.end(), 0);
}

}  // namespace quarn
