/*
 * Joins the constant scan of nonfinitevalue with the read flag that keyword lookups set, so the
 * note names only inputs that something has fetched so far. Ask for it after the failure, when
 * those flags are set.
 */
#include "nonfinitekeywords.h"

#include <cmath>
#include <vector>

namespace quarn::command {

namespace {

// The first non-finite number of a constant value, or false.
bool nonfinitevalue(const keyword_t& k, double& value) {
    std::vector<double> numbers;
    switch (k.kind) {
        case keywordkind::real: numbers = {k.real}; break;
        case keywordkind::realarray: numbers = k.array; break;
        case keywordkind::table:
            numbers = k.tablex;
            numbers.insert(numbers.end(), k.tabley.begin(), k.tabley.end());
            break;
        // Expressions, procedures and gridded fields get their values at evaluation, and the other
        // kinds cannot hold nan or inf.
        default: return false;
    }
    for (double v : numbers)
        if (!std::isfinite(v)) {
            value = v;
            return true;
        }
    return false;
}

}  // namespace

std::string nonfinitenote(const run_t& run) {
    std::string list;
    int count = 0;
    for (const sectionlist_t& s : run.sections) {
        for (const keyword_t& k : s.list->entries) {
            double v = 0.0;
            if (!k.read || !nonfinitevalue(k, v)) continue;
            // Counting goes on past the eighth hit: with 11 hits, eight are named and " and 3
            // more" follows.
            if (++count > 8) continue;
            list += (list.empty() ? "" : ", ") + ("\"" + k.name + "\" = " + (std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf") +
                                                  " (" + k.origin + ")");
        }
    }
    if (list.empty()) return "";
    if (count > 8) list += " and " + std::to_string(count - 8) + " more";
    return "; the description gives non-finite values to keywords that were read: " + list;
}

}  // namespace quarn::command
