#include "columns.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace quarn {

meshcolumns_t findmeshcolumns(const mesh_t& mesh, int dim) {
    const int m = mesh.numberofnodes;
    const bool threed = dim == 3;
    const vec<double>& vertical = threed ? mesh.nodes.z : mesh.nodes.y;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int k = 1; k <= m; ++k) {
        lo = std::min({lo, mesh.nodes.x(k), threed ? mesh.nodes.y(k) : lo});
        hi = std::max({hi, mesh.nodes.x(k), threed ? mesh.nodes.y(k) : hi});
    }
    // Nodes of one column share their horizontal position to round-off.
    const double tolerance = 1.0e-8 * (m > 0 ? std::max(hi - lo, 1.0) : 1.0);
    std::map<std::pair<long long, long long>, int> bykey;
    std::vector<std::vector<int>> members;
    meshcolumns_t c;
    c.column.allocate(m, 0);
    for (int k = 1; k <= m; ++k) {
        const auto key = std::make_pair(std::llround(mesh.nodes.x(k) / tolerance),
                                        threed ? std::llround(mesh.nodes.y(k) / tolerance) : 0LL);
        auto it = bykey.find(key);
        if (it == bykey.end()) {
            it = bykey.emplace(key, static_cast<int>(members.size()) + 1).first;
            members.emplace_back();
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
        std::stable_sort(list.begin(), list.end(), [&](int a, int b) { return vertical(a) < vertical(b); });
        c.first(col) = next;
        for (int k : list) c.nodes(next++) = k;
    }
    c.first(c.numberofcolumns + 1) = next;
    return c;
}

}  // namespace quarn
