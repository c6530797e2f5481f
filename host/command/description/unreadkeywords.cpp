#include "unreadkeywords.h"

#include <algorithm>
#include <set>

#include "communication.h"
#include "keywordkinds.h"
#include "text.h"

namespace quarn::command {

namespace {

// Edit distance (insertions, deletions, substitutions), letter case ignored.
std::size_t editdistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The candidate nearest to `name`, when it is near enough to be a slip of
// the keyboard: at most a third of the name's letters differ, and three at most.
std::string nearest(const std::string& name, const std::set<std::string>& candidates) {
    const std::string want = lowercase(name);
    std::string best;
    std::size_t bestdistance = std::min<std::size_t>(3, want.size() / 3) + 1;
    for (const std::string& c : candidates) {
        const std::string l = lowercase(c);
        if (l == want) continue;
        const std::size_t d = editdistance(want, l);
        if (d < bestdistance) {
            bestdistance = d;
            best = c;
        }
    }
    return best;
}

// Known keywords of each section kind and those the run read.
std::set<std::string> vocabulary(const run_t& run, sectionkind kind) {
    std::set<std::string> out;
    for (std::string_view k : knownkeywordnames(kind)) out.insert(std::string(k));
    for (const sectionlist_t& s : run.sections)
        if (s.kind == kind)
            for (const keyword_t& k : s.list->entries)
                if (k.read) out.insert(k.name);
    return out;
}

template <class Counts>
std::vector<unreadkeyword_t> collect(const run_t& run, Counts counts) {
    std::vector<unreadkeyword_t> out;
    for (const sectionlist_t& s : run.sections) {
        // Every keyword of [simulation] is the command's own; it refuses unknown ones.
        if (s.kind == sectionkind::simulation || s.list == nullptr) continue;
        for (const keyword_t& k : s.list->entries) {
            if (k.origin.empty() || counts(s, k)) continue;
            // A section reference ("Material" of a body) was checked against
            // the sections when it was read; a body of boundary elements
            // may name a material no solver consults there.
            const valuekind kind = expectedkind(s.kind, k.name);
            if (kind == valuekind::reference || kind == valuekind::references) continue;
            out.push_back({k.origin, s.label, k.name, nearest(k.name, vocabulary(run, s.kind))});
        }
    }
    return out;
}

}  // namespace

std::vector<unreadkeyword_t> unreadkeywords(const run_t& run) {
    return collect(run, [](const sectionlist_t&, const keyword_t& k) { return k.read; });
}

void markreadonanypartition(run_t& run) {
    if (!partitionedrun()) return;
    // The description's keywords (those with an origin) come in the same
    // order in every partition: each reads the same description; keywords
    // that solvers add during the run have none.
    std::vector<keyword_t*> described;
    for (sectionlist_t& s : run.sections)
        if (s.list != nullptr)
            for (keyword_t& k : s.list->entries)
                if (!k.origin.empty()) described.push_back(&k);
    std::vector<double> read(described.size(), 0.0);
    for (std::size_t i = 0; i < described.size(); ++i) read[i] = described[i]->read ? 1.0 : 0.0;
    sumoverpartitions(read);
    for (std::size_t i = 0; i < described.size(); ++i) described[i]->read = read[i] > 0.0;
}

std::vector<unreadkeyword_t> unknownkeywords(const run_t& run) {
    std::set<std::string> fields, named;
    if (run.model && run.model->mesh)
        for (const auto& v : run.model->mesh->variables.list) fields.insert(lowercase(v->name.str()));
    for (const sectionlist_t& s : run.sections)
        for (const keyword_t& k : s.list->entries)
            if (k.kind == keywordkind::string) named.insert(lowercase(trim(k.string.str())));
    return collect(run, [&](const sectionlist_t& s, const keyword_t& k) {
        if (k.read || expectedkind(s.kind, k.name) != valuekind::any) return true;
        const std::string name = lowercase(trim(k.name));
        if (named.count(name)) return true;
        for (const std::string& f : fields)
            if (name.compare(0, f.size(), f) == 0) return true;
        return false;
    });
}

std::string unreadtext(const unreadkeyword_t& k) {
    std::string s = k.origin + ": " + k.section + ": keyword \"" + k.name + "\" is read by nothing";
    if (!k.suggestion.empty()) s += " (did you mean \"" + k.suggestion + "\"?)";
    return s;
}

}  // namespace quarn::command
