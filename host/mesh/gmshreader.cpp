// Reading Gmsh .msh files (versions 2.2 and 4.1, ASCII) into a host mesh.
//
// The file is read line by line: Gmsh writes every node, coordinate triple,
// element and block header of an ASCII file on a line of its own, so a fault
// can be reported with the line it stands on. Sections are first collected
// as they stand (nodes by tag, elements with their node tags and groups) and
// only then turned into a mesh, because the elements refer to nodes and
// entities that may be defined in any order.
#include "gmshreader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "elementdescription.h"
#include "gmshlibrary.h"
#include "meshgen.h"
#include "messages.h"

namespace quarn {

namespace {

const char* const caller = "readgmshmesh";

struct source_t {
    std::string path;
    std::vector<std::string> lines;
    int current = 0;  // number of the line last read (1-based), 0 before the first
};

// A fault on a line of the file; line 0 for content read through the Gmsh
// library, which has no lines to name.
[[noreturn]] void fail(const source_t& s, int line, const std::string& what) {
    if (line <= 0) fatal(caller, s.path + ": " + what);
    fatal(caller, s.path + ":" + std::to_string(line) + ": " + what);
}

[[noreturn]] void failfile(const source_t& s, const std::string& what) { fatal(caller, s.path + ": " + what); }

// The element types the host has, by Gmsh element type number.
struct gmshtype_t {
    int number;
    int family;
    int nodes;
    int dimension;
};

const gmshtype_t gmshtypes[] = {
    {15, family_point, 1, 0},       {1, family_line, 2, 1},       {2, family_triangle, 3, 2},
    {3, family_quadrilateral, 4, 2}, {4, family_tetrahedron, 4, 3}, {6, family_prism, 6, 3},
    {5, family_hexahedron, 8, 3},
};

const char* const supportedtypes =
    "(read are points, 2-node lines, 3-node triangles, 4-node quadrilaterals, 4-node tetrahedra, 6-node prisms "
    "and 8-node hexahedra)";

const gmshtype_t* findtype(long long number) {
    for (const gmshtype_t& t : gmshtypes) {
        if (t.number == number) return &t;
    }
    return nullptr;
}

struct rawnode_t {
    long long tag;
    double x, y, z;
    int line;
};

struct rawelement_t {
    long long tag = 0;
    const gmshtype_t* type = nullptr;
    std::vector<long long> nodes;
    std::vector<int> physicals;  // physical tags (version 2.2: at most one)
    int entity = 0;              // elementary entity tag
    int entitydim = -1;          // version 4.1: the block's entity, resolved against $Entities
    int line = 0;
};

struct rawmesh_t {
    int major = 0;
    bool physicalsresolved = false;  // the elements carry their physical tags already
    std::vector<rawnode_t> nodes;
    std::vector<rawelement_t> elements;
    bool hasnodes = false, haselements = false;
    int elementsline = 0;
    std::vector<std::pair<int, std::pair<int, std::string>>> names;  // (dim, (tag, name))
    // Version 4.1: physical tags of each entity, by (dimension, entity tag).
    std::map<std::pair<int, int>, std::vector<int>> entityphysicals;
};

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> tokens;
    std::istringstream in(line);
    std::string t;
    while (in >> t) tokens.push_back(t);
    return tokens;
}

// The next line (blank lines skipped); false at the end of the file.
bool nextline(source_t& s, std::string& line) {
    while (s.current < static_cast<int>(s.lines.size())) {
        line = s.lines[static_cast<std::size_t>(s.current++)];
        // Blank as the tokenizer sees it: a line of only \r, \v or \f has no token.
        if (line.find_first_not_of(" \t\r\n\v\f") != std::string::npos) return true;
    }
    return false;
}

// The tokens of the next line inside `section`, which must be data (not a
// section marker); `what` names the expected data for the messages.
std::vector<std::string> dataline(source_t& s, const std::string& section, const std::string& what) {
    std::string line;
    if (!nextline(s, line)) {
        fail(s, s.current + 1, "the file ends inside the $" + section + " section where " + what +
                                   " should stand (truncated file?)");
    }
    std::vector<std::string> tokens = split(line);
    if (tokens.front()[0] == '$') {
        fail(s, s.current, "expected " + what + " of the $" + section + " section, found " + tokens.front());
    }
    return tokens;
}

long long toint(const source_t& s, const std::string& token, const std::string& what) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(token.c_str(), &end, 10);
    if (end == token.c_str() || *end != '\0' || errno == ERANGE) {
        fail(s, s.current, "expected an integer as " + what + ", found '" + token + "'");
    }
    return v;
}

double toreal(const source_t& s, const std::string& token, const std::string& what) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    if (end == token.c_str() || *end != '\0' || !std::isfinite(v)) {
        fail(s, s.current, "expected a finite number as " + what + ", found '" + token + "'");
    }
    return v;
}

long long count(const source_t& s, const std::string& token, const std::string& what) {
    const long long n = toint(s, token, what);
    if (n < 0) fail(s, s.current, "negative " + what + " " + token);
    return n;
}

void needtokens(const source_t& s, const std::vector<std::string>& tokens, std::size_t n, const std::string& what) {
    if (tokens.size() < n) {
        fail(s, s.current,
             what + " needs " + std::to_string(n) + " entries, the line has " + std::to_string(tokens.size()));
    }
}

void endsection(source_t& s, const std::string& section) {
    std::string line;
    if (!nextline(s, line)) {
        fail(s, s.current + 1, "the file ends before $End" + section + " (truncated file?)");
    }
    const std::vector<std::string> tokens = split(line);
    if (tokens.front() != "$End" + section) {
        fail(s, s.current, "expected $End" + section + ", found '" + tokens.front() + "'");
    }
}

void skipsection(source_t& s, const std::string& section) {
    const int start = s.current;
    std::string line;
    while (nextline(s, line)) {
        const std::vector<std::string> tokens = split(line);
        if (tokens.front() == "$End" + section) return;
    }
    fail(s, start, "the $" + section + " section has no $End" + section + " (truncated file?)");
}

std::string ordinal(long long i, long long n) { return std::to_string(i) + " of " + std::to_string(n); }

void readformat(source_t& s, rawmesh_t& raw) {
    const std::vector<std::string> t = dataline(s, "MeshFormat", "the version line");
    needtokens(s, t, 3, "The version line");
    const std::string& version = t[0];
    if (version == "2.2" || version == "2.1" || version == "2.0" || version == "2") {
        raw.major = 2;
    } else if (version == "4.1") {
        raw.major = 4;
    } else {
        fail(s, s.current, "format version " + version + " is not read; save the mesh in format 2.2 or 4.1");
    }
    if (t[1] != "0") {
        fail(s, s.current, "binary .msh files are not read; save the mesh as ASCII (Mesh.Binary = 0)");
    }
    endsection(s, "MeshFormat");
}

void readphysicalnames(source_t& s, rawmesh_t& raw) {
    const std::vector<std::string> h = dataline(s, "PhysicalNames", "the number of names");
    const long long n = count(s, h[0], "number of physical names");
    for (long long i = 1; i <= n; ++i) {
        const std::string what = "physical name " + ordinal(i, n);
        const std::vector<std::string> t = dataline(s, "PhysicalNames", what);
        needtokens(s, t, 3, "A physical name");
        const int dim = static_cast<int>(toint(s, t[0], "dimension of " + what));
        const int tag = static_cast<int>(toint(s, t[1], "tag of " + what));
        // The name is the quoted rest of the line and may hold blanks.
        const std::string& line = s.lines[static_cast<std::size_t>(s.current - 1)];
        const std::size_t open = line.find('"');
        const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) fail(s, s.current, "the name of " + what + " is not in double quotes");
        raw.names.push_back({dim, {tag, line.substr(open + 1, close - open - 1)}});
    }
    endsection(s, "PhysicalNames");
}

// Version 2.2: "tag x y z" per node.
void readnodes2(source_t& s, rawmesh_t& raw) {
    const std::vector<std::string> h = dataline(s, "Nodes", "the number of nodes");
    const long long n = count(s, h[0], "number of nodes");
    for (long long i = 1; i <= n; ++i) {
        const std::string what = "node " + ordinal(i, n);
        const std::vector<std::string> t = dataline(s, "Nodes", what);
        needtokens(s, t, 4, "A node");
        raw.nodes.push_back({toint(s, t[0], "tag of " + what), toreal(s, t[1], "x of " + what),
                             toreal(s, t[2], "y of " + what), toreal(s, t[3], "z of " + what), s.current});
    }
    raw.hasnodes = true;
    endsection(s, "Nodes");
}

// Version 2.2: "tag type ntags tag... node..." per element; the first tag is
// the physical group (0: none), the second the elementary entity.
void readelements2(source_t& s, rawmesh_t& raw) {
    raw.elementsline = s.current;
    const std::vector<std::string> h = dataline(s, "Elements", "the number of elements");
    const long long n = count(s, h[0], "number of elements");
    for (long long i = 1; i <= n; ++i) {
        const std::string what = "element " + ordinal(i, n);
        const std::vector<std::string> t = dataline(s, "Elements", what);
        needtokens(s, t, 3, "An element");
        rawelement_t e;
        e.line = s.current;
        e.tag = toint(s, t[0], "tag of " + what);
        const long long type = toint(s, t[1], "type of element " + t[0]);
        e.type = findtype(type);
        if (e.type == nullptr) {
            fail(s, s.current, "element " + t[0] + " has the unknown or unsupported element type " + t[1] +
                                   " (read are points, 2-node lines, 3-node triangles, 4-node quadrilaterals, "
                                   "4-node tetrahedra, 6-node prisms and 8-node hexahedra)");
        }
        const long long ntags = count(s, t[2], "number of tags of element " + t[0]);
        const std::size_t need = 3 + static_cast<std::size_t>(ntags) + static_cast<std::size_t>(e.type->nodes);
        if (t.size() != need) {
            fail(s, s.current, "element " + t[0] + " with " + t[2] + " tags and " + std::to_string(e.type->nodes) +
                                   " nodes needs " + std::to_string(need) + " entries, the line has " +
                                   std::to_string(t.size()));
        }
        if (ntags >= 1) {
            const long long physical = toint(s, t[3], "physical tag of element " + t[0]);
            if (physical != 0) e.physicals.push_back(static_cast<int>(physical));
        }
        e.entity = ntags >= 2 ? static_cast<int>(toint(s, t[4], "elementary tag of element " + t[0])) : 1;
        for (std::size_t k = 3 + static_cast<std::size_t>(ntags); k < t.size(); ++k) {
            e.nodes.push_back(toint(s, t[k], "node of element " + t[0]));
        }
        raw.elements.push_back(std::move(e));
    }
    raw.haselements = true;
    endsection(s, "Elements");
}

// Version 4.1: the physical tags of every point, curve, surface and volume.
void readentities4(source_t& s, rawmesh_t& raw) {
    const std::vector<std::string> h = dataline(s, "Entities", "the entity counts");
    needtokens(s, h, 4, "The entity counts");
    for (int dim = 0; dim <= 3; ++dim) {
        const long long n = count(s, h[static_cast<std::size_t>(dim)], "number of entities");
        // A point is "tag x y z nphys phys...", the others carry a bounding
        // box "tag minx miny minz maxx maxy maxz nphys phys... nbound ...".
        const std::size_t first = dim == 0 ? 4 : 7;
        for (long long i = 1; i <= n; ++i) {
            const std::string what = "entity " + ordinal(i, n) + " of dimension " + std::to_string(dim);
            const std::vector<std::string> t = dataline(s, "Entities", what);
            needtokens(s, t, first + 1, "An entity");
            const int tag = static_cast<int>(toint(s, t[0], "tag of " + what));
            const long long nphys = count(s, t[first], "number of physical tags of " + what);
            needtokens(s, t, first + 1 + static_cast<std::size_t>(nphys), "An entity");
            std::vector<int>& phys = raw.entityphysicals[{dim, tag}];
            for (long long k = 1; k <= nphys; ++k) {
                const long long p = toint(s, t[first + static_cast<std::size_t>(k)], "physical tag of " + what);
                if (p != 0) phys.push_back(static_cast<int>(p));
            }
        }
    }
    endsection(s, "Entities");
}

// Version 4.1: blocks of "dim entity parametric n", then n tags, then n
// coordinate lines (x y z, followed by parametric coordinates when flagged).
void readnodes4(source_t& s, rawmesh_t& raw) {
    const std::vector<std::string> h = dataline(s, "Nodes", "the node counts");
    needtokens(s, h, 4, "The node counts");
    const long long blocks = count(s, h[0], "number of node blocks");
    const long long total = count(s, h[1], "number of nodes");
    const long long mintag = toint(s, h[2], "smallest node tag");
    const long long maxtag = toint(s, h[3], "largest node tag");
    long long read = 0;
    for (long long b = 1; b <= blocks; ++b) {
        const std::vector<std::string> bh = dataline(s, "Nodes", "the header of node block " + ordinal(b, blocks));
        needtokens(s, bh, 4, "A node block header");
        const long long n = count(s, bh[3], "number of nodes in the block");
        const std::size_t start = raw.nodes.size();
        for (long long i = 1; i <= n; ++i) {
            const std::vector<std::string> t = dataline(s, "Nodes", "node tag " + ordinal(i, n) + " of a block");
            const long long tag = toint(s, t[0], "node tag");
            if (tag < mintag || tag > maxtag) {
                fail(s, s.current, "node tag " + t[0] + " lies outside the range " + std::to_string(mintag) + ".." +
                                       std::to_string(maxtag) + " the $Nodes header declares");
            }
            raw.nodes.push_back({tag, 0.0, 0.0, 0.0, s.current});
        }
        for (long long i = 1; i <= n; ++i) {
            const std::string what = "coordinates " + ordinal(i, n) + " of a block";
            const std::vector<std::string> t = dataline(s, "Nodes", what);
            needtokens(s, t, 3, "A coordinate line");
            rawnode_t& node = raw.nodes[start + static_cast<std::size_t>(i - 1)];
            node.x = toreal(s, t[0], "x of node " + std::to_string(node.tag));
            node.y = toreal(s, t[1], "y of node " + std::to_string(node.tag));
            node.z = toreal(s, t[2], "z of node " + std::to_string(node.tag));
        }
        read += n;
    }
    if (read != total) {
        fail(s, s.current, "the $Nodes header declares " + std::to_string(total) + " nodes, its blocks hold " +
                               std::to_string(read));
    }
    raw.hasnodes = true;
    endsection(s, "Nodes");
}

// Version 4.1: blocks of "dim entity type n", then n lines "tag node...".
void readelements4(source_t& s, rawmesh_t& raw) {
    raw.elementsline = s.current;
    const std::vector<std::string> h = dataline(s, "Elements", "the element counts");
    needtokens(s, h, 4, "The element counts");
    const long long blocks = count(s, h[0], "number of element blocks");
    const long long total = count(s, h[1], "number of elements");
    long long read = 0;
    for (long long b = 1; b <= blocks; ++b) {
        const std::vector<std::string> bh =
            dataline(s, "Elements", "the header of element block " + ordinal(b, blocks));
        needtokens(s, bh, 4, "An element block header");
        const int dim = static_cast<int>(toint(s, bh[0], "entity dimension"));
        const int entity = static_cast<int>(toint(s, bh[1], "entity tag"));
        const gmshtype_t* type = findtype(toint(s, bh[2], "element type"));
        if (type == nullptr) {
            fail(s, s.current, "element block " + ordinal(b, blocks) + " has the unknown or unsupported element type " +
                                   bh[2] +
                                   " (read are points, 2-node lines, 3-node triangles, 4-node quadrilaterals, "
                                   "4-node tetrahedra, 6-node prisms and 8-node hexahedra)");
        }
        const long long n = count(s, bh[3], "number of elements in the block");
        for (long long i = 1; i <= n; ++i) {
            const std::vector<std::string> t =
                dataline(s, "Elements", "element " + ordinal(i, n) + " of block " + ordinal(b, blocks));
            const std::size_t need = 1 + static_cast<std::size_t>(type->nodes);
            if (t.size() != need) {
                fail(s, s.current, "element " + t[0] + " of type " + bh[2] + " needs " + std::to_string(need) +
                                       " entries (tag and " + std::to_string(type->nodes) +
                                       " nodes), the line has " + std::to_string(t.size()));
            }
            rawelement_t e;
            e.line = s.current;
            e.tag = toint(s, t[0], "element tag");
            e.type = type;
            e.entity = entity;
            e.entitydim = dim;
            for (std::size_t k = 1; k < t.size(); ++k) e.nodes.push_back(toint(s, t[k], "node of element " + t[0]));
            raw.elements.push_back(std::move(e));
        }
        read += n;
    }
    if (read != total) {
        fail(s, s.current, "the $Elements header declares " + std::to_string(total) + " elements, its blocks hold " +
                               std::to_string(read));
    }
    raw.haselements = true;
    endsection(s, "Elements");
}

rawmesh_t readsections(source_t& s) {
    rawmesh_t raw;
    std::string line;
    bool first = true;
    while (nextline(s, line)) {
        const std::vector<std::string> t = split(line);
        const std::string& marker = t.front();
        if (marker[0] != '$') fail(s, s.current, "expected a section such as $Nodes, found '" + marker + "'");
        const std::string section = marker.substr(1);
        if (first && section != "MeshFormat") {
            fail(s, s.current, "the file does not begin with $MeshFormat (not a Gmsh mesh file?)");
        }
        first = false;
        if (section == "MeshFormat") {
            readformat(s, raw);
        } else if (section == "PhysicalNames") {
            readphysicalnames(s, raw);
        } else if (section == "Entities" && raw.major == 4) {
            readentities4(s, raw);
        } else if (section == "Nodes") {
            raw.major == 4 ? readnodes4(s, raw) : readnodes2(s, raw);
        } else if (section == "Elements") {
            raw.major == 4 ? readelements4(s, raw) : readelements2(s, raw);
        } else if (section.rfind("End", 0) == 0) {
            fail(s, s.current, marker + " closes no open section");
        } else {
            // Partitions, periodic links, post-processing data: not mesh.
            skipsection(s, section);
        }
    }
    if (first) failfile(s, "the file is empty (not a Gmsh mesh file?)");
    if (!raw.hasnodes) failfile(s, "the file has no $Nodes section");
    if (!raw.haselements) failfile(s, "the file has no $Elements section");
    return raw;
}

// Physical tags of 4.1 elements come from their entities.
void resolveentities(rawmesh_t& raw) {
    if (raw.major != 4 || raw.physicalsresolved) return;
    for (rawelement_t& e : raw.elements) {
        auto it = raw.entityphysicals.find({e.entitydim, e.entity});
        if (it != raw.entityphysicals.end()) e.physicals = it->second;
    }
}

// Node tag -> position in raw.nodes; every element's nodes exist and differ.
std::unordered_map<long long, std::size_t> checknodes(const source_t& s, const rawmesh_t& raw) {
    std::unordered_map<long long, std::size_t> position;
    position.reserve(raw.nodes.size());
    for (std::size_t i = 0; i < raw.nodes.size(); ++i) {
        auto [it, inserted] = position.emplace(raw.nodes[i].tag, i);
        if (!inserted) {
            fail(s, raw.nodes[i].line,
                 "node tag " + std::to_string(raw.nodes[i].tag) + " is defined twice (first on line " +
                     std::to_string(raw.nodes[it->second].line) + ")");
        }
    }
    for (const rawelement_t& e : raw.elements) {
        for (std::size_t i = 0; i < e.nodes.size(); ++i) {
            if (position.find(e.nodes[i]) == position.end()) {
                fail(s, e.line, "element " + std::to_string(e.tag) + " refers to node " + std::to_string(e.nodes[i]) +
                                    ", which the $Nodes section does not define");
            }
            for (std::size_t j = 0; j < i; ++j) {
                if (e.nodes[j] == e.nodes[i]) {
                    fail(s, e.line, "element " + std::to_string(e.tag) + " lists node " + std::to_string(e.nodes[i]) +
                                        " twice");
                }
            }
        }
    }
    return position;
}

struct point_t {
    double x, y, z;
};

point_t sub(point_t a, point_t b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double triple(point_t a, point_t b, point_t c) {
    return a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
}

// Reverses the element's orientation when it is negative: the signed area in
// the x-y plane for plane elements (when `plane`), the triple product of the
// edges at node 1 for volume elements.
void orient(element_t& e, const nodes_t& nodes, bool plane) {
    vec<int>& n = e.nodeindexes;
    auto at = [&](int i) { return point_t{nodes.x(n(i)), nodes.y(n(i)), nodes.z(n(i))}; };
    switch (e.type->family) {
        case family_triangle:
        case family_quadrilateral: {
            if (!plane) return;
            const int m = n.size();
            double area = 0.0;
            for (int i = 1; i <= m; ++i) {
                const point_t p = at(i), q = at(i % m + 1);
                area += p.x * q.y - q.x * p.y;
            }
            if (area < 0.0) std::reverse(n.d.begin() + 1, n.d.end());
            return;
        }
        case family_tetrahedron:
            if (triple(sub(at(2), at(1)), sub(at(3), at(1)), sub(at(4), at(1))) < 0.0) std::swap(n(2), n(3));
            return;
        case family_prism:
            if (triple(sub(at(2), at(1)), sub(at(3), at(1)), sub(at(4), at(1))) < 0.0) {
                std::swap(n(2), n(3));
                std::swap(n(5), n(6));
            }
            return;
        case family_hexahedron:
            if (triple(sub(at(2), at(1)), sub(at(4), at(1)), sub(at(5), at(1))) < 0.0) {
                std::swap(n(2), n(4));
                std::swap(n(6), n(8));
            }
            return;
        default:
            return;
    }
}

mesh_t buildmesh(const source_t& s, rawmesh_t& raw, gmshgroups_t* groups) {
    resolveentities(raw);
    const std::unordered_map<long long, std::size_t> position = checknodes(s, raw);

    int dim = -1;
    for (const rawelement_t& e : raw.elements) dim = std::max(dim, e.type->dimension);
    if (dim < 0) fail(s, raw.elementsline, "the $Elements section holds no elements");
    if (dim == 0) fail(s, raw.elementsline, "the mesh has only point elements");

    // Which of the two kept dimensions number their elements by physical group.
    bool grouped[2] = {false, false};  // [0] bulk, [1] boundary
    for (const rawelement_t& e : raw.elements) {
        if (e.physicals.empty()) continue;
        if (e.type->dimension == dim) grouped[0] = true;
        if (e.type->dimension == dim - 1) grouped[1] = true;
    }

    struct kept_t {
        const rawelement_t* raw;
        int number;  // body or boundary number
    };
    std::vector<kept_t> bulk, boundary;
    std::unordered_map<long long, bool> seenbulk;
    for (const rawelement_t& e : raw.elements) {
        const bool isbulk = e.type->dimension == dim;
        if (!isbulk && e.type->dimension != dim - 1) continue;
        const bool bygroup = grouped[isbulk ? 0 : 1];
        if (bygroup && e.physicals.empty()) continue;
        if (isbulk) {
            // An element can lie in one body only: the first group it is
            // listed in (version 2.2 repeats it once per group).
            if (!seenbulk.emplace(e.tag, true).second) continue;
            bulk.push_back({&e, bygroup ? e.physicals.front() : e.entity});
        } else if (bygroup) {
            for (int p : e.physicals) boundary.push_back({&e, p});
        } else {
            boundary.push_back({&e, e.entity});
        }
    }

    // Nodes in the order of the file, those of kept elements only.
    std::vector<int> number(raw.nodes.size(), 0);
    for (const std::vector<kept_t>* list : {&bulk, &boundary}) {
        for (const kept_t& k : *list) {
            for (long long tag : k.raw->nodes) number[position.at(tag)] = 1;
        }
    }
    int nodecount = 0;
    for (int& n : number) {
        if (n != 0) n = ++nodecount;
    }

    mesh_t mesh;
    mesh.name = s.path;
    mesh.nodes.allocate(nodecount);
    mesh.numberofnodes = nodecount;
    bool plane = true;
    for (std::size_t i = 0; i < raw.nodes.size(); ++i) {
        if (number[i] == 0) continue;
        mesh.nodes.x(number[i]) = raw.nodes[i].x;
        mesh.nodes.y(number[i]) = raw.nodes[i].y;
        mesh.nodes.z(number[i]) = raw.nodes[i].z;
        if (raw.nodes[i].z != 0.0) plane = false;
    }

    auto make = [&](const kept_t& k) {
        element_t e;
        e.type = getelementtype(k.raw->type->family, k.raw->type->nodes);
        if (e.type == nullptr) failfile(s, "the host lacks an element type the reader maps to");
        e.nodeindexes.allocate(k.raw->type->nodes);
        for (int i = 1; i <= k.raw->type->nodes; ++i) {
            e.nodeindexes(i) = number[position.at(k.raw->nodes[static_cast<std::size_t>(i - 1)])];
        }
        return e;
    };
    mesh.elements.reserve(bulk.size() + boundary.size());
    for (const kept_t& k : bulk) {
        element_t e = make(k);
        e.bodyid = k.number;
        orient(e, mesh.nodes, plane && dim == 2);
        mesh.elements.push_back(std::move(e));
    }
    for (const kept_t& k : boundary) {
        element_t e = make(k);
        e.boundaryinfo = std::make_unique<boundaryinfo_t>();
        e.boundaryinfo->constraint = k.number;
        mesh.elements.push_back(std::move(e));
    }
    mesh.numberofbulkelements = static_cast<int>(bulk.size());
    mesh.numberofboundaryelements = static_cast<int>(boundary.size());
    finishmesh(mesh);

    int orphans = 0;
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
        if (mesh.boundaryelement(t).boundaryinfo->left == nullptr) ++orphans;
    }
    if (orphans > 0) {
        writemessage({s.path, ": ", fmti(orphans, 10), " boundary elements are no face of any bulk element"});
        warn(caller, message);
    }

    if (groups != nullptr) {
        groups->dimension = dim;
        groups->bodies.clear();
        groups->boundaries.clear();
        for (const auto& [d, named] : raw.names) {
            if (d == dim) groups->bodies[named.second] = named.first;
            if (d == dim - 1) groups->boundaries[named.second] = named.first;
        }
    }
    writemessage({s.path, ": ", fmti(mesh.numberofnodes, 10), " nodes, ", fmti(mesh.numberofbulkelements, 10),
                  " bulk and ", fmti(mesh.numberofboundaryelements, 10), " boundary elements"});
    info(caller, message, 4);
    return mesh;
}

}  // namespace

namespace {

// Where the line reader hands the file to the Gmsh library: a binary file
// (file type 1 on the line after $MeshFormat) and a partitioned one (a
// $PartitionedEntities section; partitioned version 2.2 files mark their
// elements only and are read here). 0 when the file is for the line reader,
// else the line number of the mark.
int librarymark(const source_t& s, bool& binary) {
    binary = false;
    bool format = false;
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
        const std::vector<std::string> t = split(s.lines[i]);
        if (t.empty()) continue;
        if (format) {
            format = false;
            if (t.size() >= 2 && t[1] == "1") {
                binary = true;
                return static_cast<int>(i + 1);
            }
        }
        if (t.front() == "$MeshFormat") format = true;
        if (t.front() == "$PartitionedEntities") return static_cast<int>(i + 1);
        // The mesh data begin: no mark comes after them.
        if (t.front() == "$Nodes") return 0;
    }
    return 0;
}

// The library's reading as the line reader's raw content. Nodes are taken in
// the order of their tags and elements in the order of theirs, which is the
// file order of the same mesh saved unpartitioned; partitioned entities
// stand for the model entity they are a piece of, and the seams Gmsh adds
// between partitions (entities whose parent has a higher dimension) are no
// boundary of the model and are left out.
rawmesh_t fromlibrary(const source_t& s) {
    gmshcontent_t content = readwithgmshlibrary(s.path);
    // Gmsh takes a file cut short after its header for an empty mesh.
    if (content.elements.empty())
        failfile(s, "the Gmsh library reads no elements from the file (an empty, truncated or damaged file?)");
    rawmesh_t raw;
    raw.major = 4;
    raw.physicalsresolved = true;
    raw.hasnodes = raw.haselements = true;
    std::stable_sort(content.nodes.begin(), content.nodes.end(),
                     [](const gmshcontent_t::node_t& a, const gmshcontent_t::node_t& b) { return a.tag < b.tag; });
    for (const gmshcontent_t::node_t& n : content.nodes) {
        // A node of several partitions may be listed once by each.
        if (!raw.nodes.empty() && raw.nodes.back().tag == n.tag && raw.nodes.back().x == n.x &&
            raw.nodes.back().y == n.y && raw.nodes.back().z == n.z)
            continue;
        raw.nodes.push_back({n.tag, n.x, n.y, n.z, 0});
    }
    std::stable_sort(content.elements.begin(), content.elements.end(),
                     [](const gmshcontent_t::element_t& a, const gmshcontent_t::element_t& b) { return a.tag < b.tag; });
    for (gmshcontent_t::element_t& e : content.elements) {
        if (e.parentdimension >= 0 && e.parentdimension != e.dimension) continue;
        rawelement_t r;
        r.tag = e.tag;
        r.type = findtype(e.type);
        if (r.type == nullptr) {
            failfile(s, "element " + std::to_string(e.tag) + " has the unknown or unsupported element type " +
                            std::to_string(e.type) + " " + supportedtypes);
        }
        if (r.type->nodes != static_cast<int>(e.nodes.size())) {
            failfile(s, "element " + std::to_string(e.tag) + " of type " + std::to_string(e.type) + " has " +
                            std::to_string(e.nodes.size()) + " nodes, not " + std::to_string(r.type->nodes));
        }
        r.nodes.assign(e.nodes.begin(), e.nodes.end());
        r.physicals.assign(e.physicals.begin(), e.physicals.end());
        r.entity = e.parentdimension == e.dimension ? e.parententity : e.entity;
        r.entitydim = e.dimension;
        raw.elements.push_back(std::move(r));
    }
    for (const gmshcontent_t::name_t& n : content.names) raw.names.push_back({n.dimension, {n.tag, n.name}});
    return raw;
}

}  // namespace

mesh_t readgmshmesh(const std::string& path, gmshgroups_t* groups) {
    source_t s;
    s.path = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) fatal(caller, path + ": cannot open the mesh file");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        s.lines.push_back(std::move(line));
    }
    bool binary = false;
    if (const int mark = librarymark(s, binary)) {
        if (gmshlibraryavailable()) {
            s.lines.clear();
            rawmesh_t raw = fromlibrary(s);
            return buildmesh(s, raw, groups);
        }
        if (!binary) {
            fail(s, mark, "partitioned meshes are read through the Gmsh library, which this build lacks; save the "
                          "mesh without partitions");
        }
    }
    rawmesh_t raw = readsections(s);
    return buildmesh(s, raw, groups);
}

}  // namespace quarn
