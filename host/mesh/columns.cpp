/*
 * Nodes are grouped into vertical columns by rounding their horizontal position to a pair of
 * integers, and column values are merged across partitions by that key. findmeshcolumns has to run
 * first, since the other two functions work on its result. They send flat records of three doubles
 * through gatherbycolumn and match them by key, because each partition numbers its columns on its
 * own. Without partitions both return the local values before any exchange.
 */
#include "columns.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "communication.h"

namespace quarn {

namespace {

using key_t = std::pair<long long, long long>;

// Every partition's (key x, key y, value) records, in partition order; the
// keys are integers well within a double's exact range (a horizontal
// position over 1e-8 of the mesh's extent).
std::vector<std::vector<double>> gatherbycolumn(const meshcolumns_t& c, const vec<char>& has, const vec<double>& value) {
    std::vector<double> mine;
    for (int col = 1; col <= c.numberofcolumns; ++col) {
        if (!has(col)) continue;
        const key_t& k = c.key[static_cast<std::size_t>(col - 1)];
        mine.insert(mine.end(), {static_cast<double>(k.first), static_cast<double>(k.second), value(col)});
    }
    // Reached even when no column has a value and the list is empty, since every partition has to
    // take part in the gathering.
    return gatherfrompartitions(mine);
}

key_t keyat(const std::vector<double>& records, std::size_t r) {
    return {std::llround(records[r]), std::llround(records[r + 1])};
}

}  // namespace

meshcolumns_t findmeshcolumns(const mesh_t& mesh, int dim) {
    const int m = mesh.numberofnodes;
    const bool threed = dim == 3;
    const vec<double>& vertical = threed ? mesh.nodes.z : mesh.nodes.y;
    // A partition without nodes keeps these infinities, which leave the minimum and maximum over
    // the partitions unchanged.
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int k = 1; k <= m; ++k) {
        // In a vertical section y is the elevation, so lo stands in for it and only x counts
        // towards the extent.
        lo = std::min({lo, mesh.nodes.x(k), threed ? mesh.nodes.y(k) : lo});
        hi = std::max({hi, mesh.nodes.x(k), threed ? mesh.nodes.y(k) : hi});
    }
    // The whole mesh's extent, so that every partition rounds alike.
    if (mesh.partition.partitions > 1) {
        lo = minoverpartitions(lo);
        hi = maxoverpartitions(hi);
    }
    // Nodes of one column share their horizontal position to round-off.
    const double tolerance = 1.0e-8 * (m > 0 ? std::max(hi - lo, 1.0) : 1.0);
    // With an extent of 1000 the tolerance is 1e-5, so x = 500 gets the key 50000000.
    std::map<std::pair<long long, long long>, int> bykey;
    std::vector<std::vector<int>> members;
    meshcolumns_t c;
    c.column.allocate(m, 0);
    for (int k = 1; k <= m; ++k) {
        const auto key = std::make_pair(std::llround(mesh.nodes.x(k) / tolerance),
                                        threed ? std::llround(mesh.nodes.y(k) / tolerance) : 0LL);
        auto it = bykey.find(key);
        if (it == bykey.end()) {
            // Columns are numbered from 1 in the order the node loop meets them; members and c.key
            // grow together, so index column - 1 fits both.
            it = bykey.emplace(key, static_cast<int>(members.size()) + 1).first;
            members.emplace_back();
            c.key.push_back(key);
        }
        c.column(k) = it->second;
        members[static_cast<std::size_t>(it->second - 1)].push_back(k);
    }
    c.numberofcolumns = static_cast<int>(members.size());
    c.first.allocate(c.numberofcolumns + 1);
    c.nodes.allocate(m);
    int next = 1;
    for (int col = 1; col <= c.numberofcolumns; ++col) {
        std::vector<int>& list = members[static_cast<std::size_t>(col - 1)];
        // Nodes of equal elevation stay in order of node number.
        std::stable_sort(list.begin(), list.end(), [&](int a, int b) { return vertical(a) < vertical(b); });
        c.first(col) = next;
        for (int k : list) c.nodes(next++) = k;
    }
    // The extra entry closes the last column: columns of 3 and 2 nodes give first = 1, 4, 6.
    c.first(c.numberofcolumns + 1) = next;
    return c;
}

void wholecolumnends(const meshcolumns_t& c, const vec<double>& vertical, vec<double>& bottom, vec<double>& top) {
    bottom.allocate(c.numberofcolumns, 0.0);
    top.allocate(c.numberofcolumns, 0.0);
    for (int col = 1; col <= c.numberofcolumns; ++col) {
        // The ends are read from the column's order without a search, so `vertical` must increase
        // along that order.
        bottom(col) = vertical(c.nodes(c.first(col)));
        top(col) = vertical(c.nodes(c.first(col + 1) - 1));
    }
    if (!partitionedrun()) return;
    // Flagging every column makes lows and highs hold the same columns in the same order, so one
    // offset r serves both.
    const vec<char> all(c.numberofcolumns, 1);
    std::map<key_t, std::pair<double, double>> ends;
    const std::vector<std::vector<double>> lows = gatherbycolumn(c, all, bottom), highs = gatherbycolumn(c, all, top);
    for (std::size_t p = 0; p < lows.size(); ++p)
        for (std::size_t r = 0; r + 3 <= lows[p].size(); r += 3) {
            // The first part of a column makes the entry and later parts widen it: parts from 0 to
            // 40 and 40 to 100 end as 0 and 100.
            auto [it, made] = ends.emplace(keyat(lows[p], r), std::make_pair(lows[p][r + 2], highs[p][r + 2]));
            if (made) continue;
            it->second.first = std::min(it->second.first, lows[p][r + 2]);
            it->second.second = std::max(it->second.second, highs[p][r + 2]);
        }
    for (int col = 1; col <= c.numberofcolumns; ++col) {
        const auto& [low, high] = ends.at(c.key[static_cast<std::size_t>(col - 1)]);
        bottom(col) = low;
        top(col) = high;
    }
}

void valuefromcolumnholder(const meshcolumns_t& c, const vec<char>& has, vec<double>& value, vec<char>& found) {
    found.allocate(c.numberofcolumns, 0);
    if (!partitionedrun()) {
        for (int col = 1; col <= c.numberofcolumns; ++col) found(col) = has(col);
        return;
    }
    std::map<key_t, double> first;
    // emplace keeps the first record of a key, and the records come in partition order, so the
    // lowest partition's value wins even over one held here.
    for (const std::vector<double>& records : gatherbycolumn(c, has, value))
        for (std::size_t r = 0; r + 3 <= records.size(); r += 3) first.emplace(keyat(records, r), records[r + 2]);
    for (int col = 1; col <= c.numberofcolumns; ++col) {
        auto it = first.find(c.key[static_cast<std::size_t>(col - 1)]);
        // No partition has a value for this column: found stays 0 and value is left as it was.
        if (it == first.end()) continue;
        found(col) = 1;
        value(col) = it->second;
    }
}

}  // namespace quarn
