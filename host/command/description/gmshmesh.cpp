/*
 * Turns a [mesh] table of kind "gmsh" into a mesh with its dimension and boundary names. The
 * entries are checked first, then the mesh file is read together with its physical groups, and
 * these groups serve to choose the dimension, renumber the bodies and name the boundaries. Errors
 * found here in the table go out through one helper with the file and line of the entry at fault.
 */
#include "gmshmesh.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "descriptionerror.h"
#include "gmshreader.h"
#include "meshgen.h"

namespace quarn::command {

namespace {

std::string lower(std::string s) {
    // The character passes as unsigned char because tolower is undefined for negative values,
    // which a plain char may hold in names beyond ASCII.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

[[noreturn]] void fail(const std::string& file, const toml::node& node, const std::string& text) {
    descriptionerror(where(file, node), "[mesh]: " + text);
}

// Body section i takes the elements of the i-th listed physical group.
void renumberbodies(const std::string& file, const toml::node& list, mesh_t& mesh, const gmshgroups_t& groups) {
    const toml::array* a = list.as_array();
    if (!a || a->empty()) fail(file, list, "`bodies` must list physical groups by name or number");
    // For bodies = ["glacier", "rock"] with the physical tags 7 and 3 this becomes 7 -> 1 and 3 ->
    // 2.
    std::map<int, int> newnumber;  // physical tag -> body section
    int section = 0;
    for (const toml::node& v : *a) {
        ++section;
        int tag = 0;
        if (v.is_integer()) {
            tag = static_cast<int>(v.as_integer()->get());
        } else if (v.is_string()) {
            std::string known;
            for (const auto& [name, t] : groups.bodies) {
                if (lower(name) == lower(v.as_string()->get())) tag = t;
                known += (known.empty() ? "" : ", ") + ("\"" + name + "\" (" + std::to_string(t) + ")");
            }
            // Here 0 means that no group matched; the message lists the groups the mesh does have.
            if (tag == 0)
                fail(file, v, "the mesh has no body group \"" + v.as_string()->get() + "\" (it has " + known + ")");
        } else {
            fail(file, v, "a body group is named by its name or number, not by " + describe(v));
        }
        // emplace refuses a tag already present, so a group named once by name and once by number
        // is caught as well.
        if (!newnumber.emplace(tag, section).second)
            fail(file, v, "body group " + std::to_string(tag) + " is listed twice");
    }
    // Each element is renumbered once, by its old tag, so old and new numbers may overlap without
    // being confused. An element outside the listed groups is an error, since its old tag could
    // otherwise pass for a section number.
    for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
        element_t& e = mesh.element(t);
        const auto it = newnumber.find(e.bodyid);
        if (it == newnumber.end())
            fail(file, list, "bulk elements of physical group " + std::to_string(e.bodyid) + " are in no listed body");
        e.bodyid = it->second;
    }
    // Parents between bodies are ordered by body number: link them anew.
    finishmesh(mesh);
}

}  // namespace

meshdescription_t readgmshdescription(const std::string& file, const toml::table& table) {
    for (auto&& [key, node] : table) {
        const std::string k(key.str());
        if (k != "kind" && k != "file" && k != "bodies" && k != "dimension")
            fail(file, node,
                 "unknown entry `" + k + "` for a mesh of kind \"gmsh\" (known: bodies, dimension, file, kind)");
    }
    const toml::node* f = table.get("file");
    if (!f) fail(file, table, "`file` (the .msh file, relative to the model description) is needed");
    if (!f->is_string()) fail(file, *f, "`file` must be a string, not " + describe(*f));
    std::filesystem::path path(f->as_string()->get());
    // Relative to the description's own folder, so the result does not depend on where the command
    // is started.
    if (path.is_relative()) path = std::filesystem::path(file).parent_path() / path;

    meshdescription_t out;
    gmshgroups_t groups;
    out.mesh = readgmshmesh(path.lexically_normal().string(), &groups);
    // Only a volume mesh gets 3 by default. `dimension` below may raise a surface mesh to 3 but
    // may not lower a volume mesh to 2.
    out.dimension = groups.dimension == 3 ? 3 : 2;
    if (const toml::node* d = table.get("dimension")) {
        if (!d->is_integer() || (d->as_integer()->get() != 2 && d->as_integer()->get() != 3))
            fail(file, *d, "`dimension` must be 2 or 3");
        out.dimension = static_cast<int>(d->as_integer()->get());
        if (out.dimension < groups.dimension) fail(file, *d, "a volume mesh needs `dimension` 3");
    }
    if (const toml::node* b = table.get("bodies")) renumberbodies(file, *b, out.mesh, groups);

    for (const auto& [name, tag] : groups.boundaries) out.boundarynames[lower(name)] = tag;
    // The highest tag, not a count: boundaries tagged 2 and 5 give 5. Elements are searched too,
    // because a tag may be in use without having a name.
    out.numberofboundaries = 0;
    for (const auto& [name, tag] : groups.boundaries) out.numberofboundaries = std::max(out.numberofboundaries, tag);
    for (int t = 1; t <= out.mesh.numberofboundaryelements; ++t)
        out.numberofboundaries = std::max(out.numberofboundaries, out.mesh.boundaryelement(t).boundaryinfo->constraint);
    return out;
}

}  // namespace quarn::command
