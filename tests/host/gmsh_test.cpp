// Gmsh meshes: meshes made by the gmsh program in both file versions for
// every element type, physical groups as bodies and boundaries, parents,
// orientation, and a table of broken files with their messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "elementdescription.h"
#include "gmshlibrary.h"
#include "gmshreader.h"
#include "integration.h"
#include "messages.h"
#include "scratchfiles.h"

using namespace quarn;

namespace {

// The tests append file names straight to the result, so it has to end in a separator for their
// files to land inside the directory.
std::string tempdir() { return quarntest::tempdir("gmshtest"); }

using quarntest::writefile;

// Integral of the element's metric: length, area or volume (1 for a point).
double measure(mesh_t& m, element_t& e) {
    // The rule is chosen by the element itself, so the same loop serves points, lines, faces and
    // volumes. Each point adds its weight times the metric detj that elementinfo finds there.
    const gaussintegrationpoints_t& ip = gausspoints(e);
    const int n = e.type->numberofnodes;
    // elementinfo takes the coordinates in local numbering 1..n, so the element's nodes are
    // gathered from the mesh in the order of nodeindexes. That order matters: a permuted one
    // describes a different, possibly folded, shape.
    nodes_t local;
    local.allocate(n);
    for (int i = 1; i <= n; ++i) {
        local.x(i) = m.nodes.x(e.nodeindexes(i));
        local.y(i) = m.nodes.y(e.nodeindexes(i));
        local.z(i) = m.nodes.z(e.nodeindexes(i));
    }
    vec<double> basis(n);
    mat<double> dbasisdx(n, 3);
    double sum = 0.0;
    for (int p = 1; p <= ip.n; ++p) {
        double detj = 0.0;
        // An expectation, not an assertion: a degenerate element is reported and the sum still
        // runs on, so the caller's comparison of totals is also shown.
        EXPECT_TRUE(elementinfo(e, local, ip.u(p), ip.v(p), ip.w(p), detj, basis, dbasisdx));
        sum += detj * ip.s(p);
    }
    return sum;
}

// A set drops the node order, so elements can be compared whichever way their nodes are listed.
std::set<int> nodesof(const element_t& e) { return std::set<int>(e.nodeindexes.d.begin(), e.nodeindexes.d.end()); }

// Works on node numbers alone: the face's orientation and starting node play no part, and one node
// outside the bulk element is enough to reject it.
bool contains(const element_t& bulk, const element_t& face) {
    const std::set<int> b = nodesof(bulk);
    for (int k : face.nodeindexes.d) {
        if (b.count(k) == 0) return false;
    }
    return true;
}

struct p3 {
    double x, y, z;
};
p3 at(const mesh_t& m, int k) { return {m.nodes.x(k), m.nodes.y(k), m.nodes.z(k)}; }
p3 sub(p3 a, p3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// Computes a . (b x c), positive when a, b, c are right-handed. The unit vectors along x, y, z
// give 1; exchanging the first two gives -1.
double triple(p3 a, p3 b, p3 c) {
    return a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
}

// Positive orientation as generated meshes have it: counter-clockwise in the
// x-y plane, right-handed at node 1 in space.
double orientation(const mesh_t& m, const element_t& e) {
    const vec<int>& n = e.nodeindexes;
    switch (e.type->family) {
        case family_triangle:
        case family_quadrilateral: {
            // Shoelace sum, twice the signed area. For (0,0), (1,0), (1,1) the terms are 0, 1 and
            // 0, so a = 1 for an area of 0.5; the reverse order gives -1. Only the sign is used,
            // so the factor 2 stays.
            double a = 0.0;
            for (int i = 1; i <= n.size(); ++i) {
                // The modulus closes the polygon: with three nodes, i = 3 pairs node 3 with node
                // 1.
                const p3 p = at(m, n(i)), q = at(m, n(i % n.size() + 1));
                a += p.x * q.y - q.x * p.y;
            }
            return a;
        }
        // The edges at node 1 of a hexahedron lead to 2 and 4 in the base and to 5 above; node 3
        // lies diagonally across the base.
        case family_hexahedron:
            return triple(sub(at(m, n(2)), at(m, n(1))), sub(at(m, n(4)), at(m, n(1))), sub(at(m, n(5)), at(m, n(1))));
        // Tetrahedra and prisms: nodes 2 and 3 complete the triangular base, and node 4 is the
        // apex or the node above node 1. A line has no node 4, so the caller must not pass one.
        default:
            return triple(sub(at(m, n(2)), at(m, n(1))), sub(at(m, n(3)), at(m, n(1))), sub(at(m, n(4)), at(m, n(1))));
    }
}

// --- meshes made by gmsh -----------------------------------------------------

// Physical tags are given explicitly, so that the expected numbers do not
// depend on how gmsh counts groups.
const char* const linegeo = R"(
Point(1) = {0, 0, 0}; Point(2) = {3, 0, 0};
Line(1) = {1, 2};
Transfinite Curve{1} = 5;
Physical Curve("ice", 7) = {1};
Physical Point("divide", 11) = {1};
Physical Point("front", 12) = {2};
)";

// A 2 by 1 rectangle of area 2. Curves 1 and 3 are the bottom and the top, each of length 2;
// curves 2 and 4 are the ends, together also 2. The word QUADS is a marker that gmshcases()
// replaces before gmsh sees the text.
const char* const rectanglegeo = R"(
h = 0.3;
Point(1) = {0, 0, 0, h}; Point(2) = {2, 0, 0, h}; Point(3) = {2, 1, 0, h}; Point(4) = {0, 1, 0, h};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};
Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
QUADS
Physical Surface("ice", 7) = {1};
Physical Curve("bed", 11) = {1};
Physical Curve("surface", 12) = {3};
Physical Curve("sides", 13) = {2, 4};
)";

// The same rectangle extruded by 0.5: volume 1, bottom and top of area 2 each, and sides of
// perimeter 6 times 0.5 = 3. Extrude returns the top surface in out[0], the volume in out[1] and
// the lateral surfaces after them. PLAN and LAYERS are markers to be replaced.
const char* const boxgeo = R"(
h = 0.4;
Point(1) = {0, 0, 0, h}; Point(2) = {2, 0, 0, h}; Point(3) = {2, 1, 0, h}; Point(4) = {0, 1, 0, h};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};
Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
PLAN
out[] = Extrude {0, 0, 0.5} { Surface{1}; LAYERS };
Physical Volume("ice", 7) = {out[1]};
Physical Surface("bed", 11) = {1};
Physical Surface("surface", 12) = {out[0]};
Physical Surface("sides", 13) = {out[2], out[3], out[4], out[5]};
)";

// Replaces the first occurrence only, and returns the text unchanged when there is none. A pattern
// for a broken file must therefore match the good text exactly, or the reader is handed the
// unbroken file.
std::string replace(std::string s, const std::string& what, const std::string& with) {
    const std::size_t at = s.find(what);
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
}

// One geometry with what its mesh must measure. The name also becomes the file name and part of
// the shell command, so it must be unique and free of spaces.
struct gmshcase {
    const char* name;
    std::string geo;
    int dimension;
    int bulkfamily;
    std::set<int> boundaryfamilies;
    double volume;                        // length, area or volume of the body
    std::map<int, double> boundarymeasure;  // boundary number -> its length, area (points: count)
    std::map<std::string, int> boundaries;
};

// Builds the cases from the three geometries by filling in their markers. The expected measures
// belong to the geometry and not to the mesh, so they hold however many elements gmsh makes.
std::vector<gmshcase> gmshcases() {
    const std::string rect = rectanglegeo;
    const std::string box = boxgeo;
    // Five points on the long curves and three on the short ones give a 4 by 2 grid, which
    // recombines into quadrilaterals only. A free mesh could keep some triangles, and the test
    // demands one family for all bulk elements.
    const std::string structured = "Transfinite Curve{1, 3} = 5; Transfinite Curve{2, 4} = 3; Transfinite Surface{1};";
    // Shared by the plane and the solid cases, since both geometries give their groups the same
    // names and numbers.
    const std::map<std::string, int> sides = {{"bed", 11}, {"surface", 12}, {"sides", 13}};
    return {
        {"lines", linegeo, 1, family_line, {family_point}, 3.0, {{11, 1.0}, {12, 1.0}},
         {{"divide", 11}, {"front", 12}}},
        {"triangles", replace(rect, "QUADS", ""), 2, family_triangle, {family_line}, 2.0,
         {{11, 2.0}, {12, 2.0}, {13, 2.0}}, sides},
        {"quadrilaterals", replace(rect, "QUADS", structured + " Recombine Surface{1};"), 2, family_quadrilateral,
         {family_line}, 2.0, {{11, 2.0}, {12, 2.0}, {13, 2.0}}, sides},
        {"tetrahedra", replace(replace(box, "PLAN", ""), "LAYERS", ""), 3, family_tetrahedron, {family_triangle},
         1.0, {{11, 2.0}, {12, 2.0}, {13, 3.0}}, sides},
        {"prisms", replace(replace(box, "PLAN", ""), "LAYERS", "Layers{3}; Recombine;"), 3, family_prism,
         {family_triangle, family_quadrilateral}, 1.0, {{11, 2.0}, {12, 2.0}, {13, 3.0}}, sides},
        {"hexahedra",
         replace(replace(box, "PLAN", structured + " Recombine Surface{1};"), "LAYERS", "Layers{3}; Recombine;"), 3,
         family_hexahedron, {family_quadrilateral}, 1.0, {{11, 2.0}, {12, 2.0}, {13, 3.0}}, sides},
    };
}

// Runs gmsh on the .geo text; returns the .msh path.
std::string mesh(const std::string& dir, const gmshcase& c, const char* format) {
    const std::string geo = writefile(dir + c.name + ".geo", c.geo);
    // The format is part of the name, so the two versions of one case do not overwrite each other.
    const std::string msh = dir + c.name + "-" + format + ".msh";
    // The option -1, -2 or -3 has gmsh mesh up to that dimension without opening its window. Its
    // output goes to a log that each run overwrites.
    const std::string command = "gmsh -" + std::to_string(c.dimension) + " -format " + format + " " + geo + " -o " +
                                msh + " > " + dir + "gmsh.log 2>&1";
    // gmsh has to be on the search path. A failed run is reported with its command, and the path
    // is returned all the same, so the reader may then meet an absent file.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return msh;
}

}  // namespace

TEST(GmshReader, MeshesOfEveryTypeInBothVersions) {
    const std::string dir = tempdir();
    for (const gmshcase& c : gmshcases()) {
        for (const char* format : {"msh22", "msh41"}) {
            SCOPED_TRACE(std::string(c.name) + " " + format);
            gmshgroups_t groups;
            mesh_t m = readgmshmesh(mesh(dir, c, format), &groups);
            EXPECT_EQ(groups.dimension, c.dimension);
            EXPECT_EQ(groups.bodies, (std::map<std::string, int>{{"ice", 7}}));
            EXPECT_EQ(groups.boundaries, c.boundaries);
            // Stops here on an empty mesh, for which the loops below would check nothing.
            ASSERT_GT(m.numberofbulkelements, 0);
            EXPECT_EQ(m.numberofnodes, m.nodes.x.size());

            double volume = 0.0;
            std::set<int> used;
            for (int t = 1; t <= m.numberofbulkelements; ++t) {
                element_t& e = m.element(t);
                EXPECT_EQ(e.elementindex, t);
                EXPECT_EQ(e.type->family, c.bulkfamily);
                EXPECT_EQ(e.bodyid, 7);
                EXPECT_EQ(e.boundaryinfo, nullptr);
                // Lines are left out because orientation() needs at least three nodes.
                if (c.dimension > 1) {
                    EXPECT_GT(orientation(m, e), 0.0);
                }
                volume += measure(m, e);
                for (int k : e.nodeindexes.d) used.insert(k);
            }
            // A node order other than the host's would twist the elements,
            // and the integral of |det J| would exceed the body's measure.
            EXPECT_NEAR(volume, c.volume, 1e-9);
            // Every node of the mesh must belong to some bulk element; a node kept from the file
            // without one would make the two counts differ.
            EXPECT_EQ(static_cast<int>(used.size()), m.numberofnodes);

            std::map<int, double> boundarymeasure;
            for (int t = 1; t <= m.numberofboundaryelements; ++t) {
                element_t& b = m.boundaryelement(t);
                // Boundary elements continue the numbering of the bulk elements: with 8 of those,
                // the first boundary element has index 9.
                EXPECT_EQ(b.elementindex, m.numberofbulkelements + t);
                EXPECT_EQ(c.boundaryfamilies.count(b.type->family), 1u);
                ASSERT_NE(b.boundaryinfo, nullptr);
                // Every face of the outer boundary is a face of exactly one
                // bulk element, found through the host's own face tables.
                ASSERT_NE(b.boundaryinfo->left, nullptr);
                EXPECT_EQ(b.boundaryinfo->right, nullptr);
                EXPECT_EQ(b.boundaryinfo->outbody, 0);
                EXPECT_TRUE(contains(*b.boundaryinfo->left, b));
                boundarymeasure[b.boundaryinfo->constraint] += measure(m, b);
            }
            // The sizes are compared first because the lookup with [] below would insert a zero
            // for a missing number. Equal sizes with every expected number matched also rule out a
            // boundary that should not be there.
            ASSERT_EQ(boundarymeasure.size(), c.boundarymeasure.size());
            for (const auto& [number, expected] : c.boundarymeasure) {
                EXPECT_NEAR(boundarymeasure[number], expected, 1e-9) << "boundary " << number;
            }
        }
    }
}

// A unit square of two triangles split along the diagonal from (0,0) to
// (1,1): "ice" (body 1) below it, "rock" (body 2) above, the diagonal an
// interface "contact" (boundary 5), the bottom "bed" (boundary 4). Node tags
// are not contiguous, node 99 belongs to no element, and the rock triangle is
// listed clockwise. A corner point element (dimension 0) is left out.
const char* const twobodies22 = R"($MeshFormat
2.2 0 8
$EndMeshFormat
$PhysicalNames
5
2 1 "ice"
2 2 "rock"
1 4 "bed"
1 5 "contact"
0 9 "corner"
$EndPhysicalNames
$Nodes
5
10 0 0 0
20 1 0 0
99 5 5 0
30 1 1 0
40 0 1 0
$EndNodes
$Elements
5
1 15 2 9 1 10
2 1 2 4 1 10 20
3 1 2 5 5 10 30
4 2 2 1 1 10 20 30
5 2 2 2 2 30 10 40
$EndElements
)";

// The same mesh in version 4.1. Element blocks name only their entity here, and the group comes
// from $Entities: curve 1 carries group 4 and curve 5 group 5, whereas version 2.2 writes the
// group as the first tag of each element.
const char* const twobodies41 = R"($MeshFormat
4.1 0 8
$EndMeshFormat
$PhysicalNames
5
2 1 "ice"
2 2 "rock"
1 4 "bed"
1 5 "contact"
0 9 "corner"
$EndPhysicalNames
$Entities
1 2 2 0
1 0 0 0 1 9
1 0 0 0 1 0 0 1 4 0
5 0 0 0 1 1 0 1 5 0
1 0 0 0 1 1 0 1 1 0
2 0 0 0 1 1 0 1 2 0
$EndEntities
$Nodes
2 5 10 99
0 1 0 1
10
0 0 0
2 1 0 4
20
99
30
40
1 0 0
5 5 0
1 1 0
0 1 0
$EndNodes
$Elements
5 5 1 5
0 1 15 1
1 10
1 1 1 1
2 10 20
1 5 1 1
3 10 30
2 1 2 1
4 10 20 30
2 2 2 1
5 30 10 40
$EndElements
)";

TEST(GmshReader, BodiesBoundariesAndAnInterface) {
    const std::string dir = tempdir();
    // Both texts face the same expectations, so the version of the file must leave no trace in the
    // mesh.
    for (const auto& [name, text] : {std::pair{"v22", twobodies22}, std::pair{"v41", twobodies41}}) {
        SCOPED_TRACE(name);
        gmshgroups_t groups;
        mesh_t m = readgmshmesh(writefile(dir + name + ".msh", text), &groups);
        EXPECT_EQ(groups.dimension, 2);
        EXPECT_EQ(groups.bodies, (std::map<std::string, int>{{"ice", 1}, {"rock", 2}}));
        // The "corner" group is in neither map: in a plane mesh, bodies are groups of surfaces and
        // boundaries groups of curves.
        EXPECT_EQ(groups.boundaries, (std::map<std::string, int>{{"bed", 4}, {"contact", 5}}));

        // Node 99 is dropped; the others keep the order of the file.
        ASSERT_EQ(m.numberofnodes, 4);
        // File tags 10, 20, 30 and 40 become nodes 1 to 4. Tag 99 stands third in the file, so
        // dropping it also tests that later nodes move up.
        const double x[] = {0, 1, 1, 0}, y[] = {0, 0, 1, 1};
        for (int k = 1; k <= 4; ++k) {
            EXPECT_EQ(m.nodes.x(k), x[k - 1]);
            EXPECT_EQ(m.nodes.y(k), y[k - 1]);
        }
        ASSERT_EQ(m.numberofbulkelements, 2);
        ASSERT_EQ(m.numberofboundaryelements, 2);
        EXPECT_EQ(m.maxelementnodes, 3);
        // References into the mesh, because the parents below are compared by address and not by
        // content.
        element_t& ice = m.element(1);
        element_t& rock = m.element(2);
        EXPECT_EQ(ice.bodyid, 1);
        EXPECT_EQ(rock.bodyid, 2);
        EXPECT_EQ(ice.nodeindexes.d, (std::vector<int>{1, 2, 3}));
        // Clockwise 30 10 40 turned counter-clockwise: 30 40 10.
        EXPECT_EQ(rock.nodeindexes.d, (std::vector<int>{3, 4, 1}));

        element_t& bed = m.boundaryelement(1);
        element_t& contact = m.boundaryelement(2);
        EXPECT_EQ(bed.boundaryinfo->constraint, 4);
        // The bed edge joins nodes 1 and 2. Node 2 is in the ice triangle alone, so there is no
        // second parent.
        EXPECT_EQ(bed.boundaryinfo->left, &ice);
        EXPECT_EQ(bed.boundaryinfo->right, nullptr);
        EXPECT_EQ(contact.boundaryinfo->constraint, 5);
        EXPECT_EQ(contact.boundaryinfo->left, &ice);  // the lower body number
        EXPECT_EQ(contact.boundaryinfo->right, &rock);
    }
}

// Without physical groups every element is numbered by its elementary entity;
// with them, a boundary element in two groups is a boundary element of each,
// and a bulk element in two groups belongs to the first.
TEST(GmshReader, EntitiesAndElementsInSeveralGroups) {
    const std::string dir = tempdir();
    // The first tag of each element is 0, meaning no physical group, and the second is the entity:
    // 6 and 8 for the edges, 3 and 4 for the triangles.
    const std::string nogroups = R"($MeshFormat
2.2 0 8
$EndMeshFormat
$Nodes
4
1 0 0 0
2 1 0 0
3 1 1 0
4 0 1 0
$EndNodes
$Elements
4
1 1 2 0 6 1 2
2 1 2 0 8 3 4
3 2 2 0 3 1 2 3
4 2 2 0 4 1 3 4
$EndElements
)";
    mesh_t a = readgmshmesh(writefile(dir + "nogroups.msh", nogroups));
    ASSERT_EQ(a.numberofbulkelements, 2);
    EXPECT_EQ(a.element(1).bodyid, 3);
    EXPECT_EQ(a.element(2).bodyid, 4);
    ASSERT_EQ(a.numberofboundaryelements, 2);
    EXPECT_EQ(a.boundaryelement(1).boundaryinfo->constraint, 6);
    EXPECT_EQ(a.boundaryelement(2).boundaryinfo->constraint, 8);
    // The edge of nodes 3 and 4 is a side of the second triangle (1, 3, 4); the first triangle
    // lacks node 4.
    EXPECT_EQ(a.boundaryelement(2).boundaryinfo->left, &a.element(2));

    // Version 4.1: the bed curve is in groups 4 and 6, the surface in none
    // (left out), the triangle in bodies 2 and 3.
    const std::string several = R"($MeshFormat
4.1 0 8
$EndMeshFormat
$Entities
0 2 1 0
1 0 0 0 1 0 0 2 4 6 0
2 0 0 0 1 1 0 0 0
1 0 0 0 1 1 0 2 2 3 0
$EndEntities
$Nodes
1 3 1 3
2 1 0 3
1
2
3
0 0 0
1 0 0
0 1 0
$EndNodes
$Elements
3 3 1 3
1 1 1 1
1 1 2
1 2 1 1
2 2 3
2 1 2 1
3 1 2 3
$EndElements
)";
    mesh_t b = readgmshmesh(writefile(dir + "several.msh", several));
    ASSERT_EQ(b.numberofbulkelements, 1);
    EXPECT_EQ(b.element(1).bodyid, 2);
    // Two boundary elements come from the single bed line, one for each of its groups. The line on
    // curve 2 adds none, as its entity has no group while others do.
    ASSERT_EQ(b.numberofboundaryelements, 2);
    EXPECT_EQ(b.boundaryelement(1).boundaryinfo->constraint, 4);
    EXPECT_EQ(b.boundaryelement(2).boundaryinfo->constraint, 6);
    // The copies differ in their boundary number only: same nodes, same parent.
    for (int t = 1; t <= 2; ++t) {
        EXPECT_EQ(b.boundaryelement(t).nodeindexes.d, (std::vector<int>{1, 2}));
        EXPECT_EQ(b.boundaryelement(t).boundaryinfo->left, &b.element(1));
    }
}

// --- broken files ----------------------------------------------------------

namespace {

const char* const good22 = R"($MeshFormat
2.2 0 8
$EndMeshFormat
$Nodes
3
1 0 0 0
2 1 0 0
3 0 1 0
$EndNodes
$Elements
2
1 1 2 1 1 1 2
2 2 2 1 1 1 2 3
$EndElements
)";

const char* const good41 = R"($MeshFormat
4.1 0 8
$EndMeshFormat
$Nodes
1 3 1 3
2 1 0 3
1
2
3
0 0 0
1 0 0
0 1 0
$EndNodes
$Elements
1 1 1 1
2 1 2 1
1 1 2 3
$EndElements
)";

struct badcase {
    const char* name;
    std::string text;
    std::string message;  // after "<path>"
};

// Each case cuts or edits a good text and gives the full message, line number included. For
// example, dropping the last node of element 2 leaves 7 entries where number, type, tag count, 2
// tags and 3 nodes need 8.
std::vector<badcase> badcases() {
    const std::string g = good22;
    const std::string g4 = good41;
    const std::string supported =
        " (read are points, 2-node lines, 3-node triangles, 4-node quadrilaterals, 4-node tetrahedra, 6-node "
        "prisms and 8-node hexahedra)";
    return {
        {"truncated", g.substr(0, g.find("2 2 2 1")),
         ":13: the file ends inside the $Elements section where element 2 of 2 should stand (truncated file?)"},
        {"cut before end", g.substr(0, g.find("$EndElements")),
         ":14: the file ends before $EndElements (truncated file?)"},
        {"fewer elements than declared", replace(g, "$Elements\n2", "$Elements\n3"),
         ":14: expected element 3 of 3 of the $Elements section, found $EndElements"},
        {"unknown element type", replace(g, "2 2 2 1 1 1 2 3", "2 99 2 1 1 1 2 3"),
         ":13: element 2 has the unknown or unsupported element type 99" + supported},
        {"second-order element", replace(g4, "2 1 2 1\n1 1 2 3", "2 1 9 1\n1 1 2 3"),
         ":16: element block 1 of 1 has the unknown or unsupported element type 9" + supported},
        {"node out of range", replace(g, "1 1 2 3", "1 1 2 7"),
         ":13: element 2 refers to node 7, which the $Nodes section does not define"},
        {"node tag outside declared range", replace(g4, "1\n2\n3\n", "1\n2\n8\n"),
         ":9: node tag 8 lies outside the range 1..3 the $Nodes header declares"},
        {"repeated node", replace(g, "1 1 2 3", "1 1 2 1"), ":13: element 2 lists node 1 twice"},
        {"repeated node 4.1", replace(g4, "1 1 2 3\n", "1 3 2 3\n"), ":17: element 1 lists node 3 twice"},
        {"missing nodes", g.substr(0, g.find("$Nodes")) + g.substr(g.find("$Elements")),
         ": the file has no $Nodes section"},
        {"missing elements", g.substr(0, g.find("$Elements")), ": the file has no $Elements section"},
        {"missing format", g.substr(g.find("$Nodes")),
         ":1: the file does not begin with $MeshFormat (not a Gmsh mesh file?)"},
        {"empty", "", ": the file is empty (not a Gmsh mesh file?)"},
        {"missing end of nodes", replace(g, "$EndNodes\n", ""), ":9: expected $EndNodes, found '$Elements'"},
        {"too few nodes on an element line", replace(g, "1 1 2 3", "1 1 2"),
         ":13: element 2 with 2 tags and 3 nodes needs 8 entries, the line has 7"},
        {"bad coordinate", replace(g, "2 1 0 0", "2 1 zero 0"),
         ":7: expected a finite number as y of node 2 of 3, found 'zero'"},
        {"duplicate node", replace(g, "3 0 1 0", "2 0 1 0"), ":8: node tag 2 is defined twice (first on line 7)"},
        // Text in a file that calls itself binary: the Gmsh library's reader
        // finds no mesh in it (without the library: binary files are not read).
        {"binary", replace(g, "2.2 0 8", "2.2 1 8"),
         gmshlibraryavailable()
             ? ": the Gmsh library reads no elements from the file (an empty, truncated or damaged file?)"
             : ":2: binary .msh files are not read; save the mesh as ASCII (Mesh.Binary = 0)"},
        {"version 4.0", replace(g4, "4.1 0 8", "4.0 0 8"),
         ":2: format version 4.0 is not read; save the mesh in format 2.2 or 4.1"},
        {"block counts disagree", replace(g4, "1 3 1 3", "1 4 1 4"),
         ":12: the $Nodes header declares 4 nodes, its blocks hold 3"},
        {"no elements", replace(g, "$Elements\n2\n1 1 2 1 1 1 2\n2 2 2 1 1 1 2 3\n", "$Elements\n0\n"),
         ":10: the $Elements section holds no elements"},
        {"open section", g + "$NodeData\n1\n", ":15: the $NodeData section has no $EndNodeData (truncated file?)"},
    };
}

}  // namespace

TEST(GmshReader, BrokenFilesEndWithTheirMessage) {
    const std::string dir = tempdir();
    // Numbers the files, since the case names contain spaces and serve only in the trace.
    int i = 0;
    for (const badcase& c : badcases()) {
        SCOPED_TRACE(c.name);
        const std::string path = writefile(dir + "bad" + std::to_string(++i) + ".msh", c.text);
        try {
            readgmshmesh(path);
            // Reached only if the reader accepts the file. The failure is recorded without leaving
            // the loop, so the other cases still run.
            ADD_FAILURE() << "no fatal";
        } catch (const fatal_error& e) {
            EXPECT_EQ(e.caller, "readgmshmesh");
            // The whole text is compared, so any change to the reader's wording has to be made in
            // the table too.
            EXPECT_EQ(e.text, path + c.message);
        }
    }
    try {
        readgmshmesh(dir + "absent.msh");
        ADD_FAILURE() << "no fatal";
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.text, dir + "absent.msh: cannot open the mesh file");
    }
}

// The shipped example: a valley glacier cut along its flowline, between the
// bed b(x) = 2000 - 0.1 x + 60 exp(-((x - 2500)/600)^2) and the surface
// b + H, H = 250 sqrt(1 - x/5200), from the divide at x = 0 to a cliff at
// x = 5000 m. Its area is the integral of H, 250 * 5200 * 2/3 * (1 - (200/5200)^1.5).
TEST(GmshReader, ShippedValleyGlacier) {
    gmshgroups_t groups;
    mesh_t m = readgmshmesh(std::string(QUARN_SOURCE_DIR) + "/examples/gmsh-glacier/valley.msh", &groups);
    EXPECT_EQ(groups.dimension, 2);
    EXPECT_EQ(groups.bodies, (std::map<std::string, int>{{"glacier", 1}}));
    EXPECT_EQ(groups.boundaries,
              (std::map<std::string, int>{{"bed", 1}, {"front", 2}, {"surface", 3}, {"divide", 4}}));
    const auto bed = [](double x) { return 2000.0 - 0.1 * x + 60.0 * std::exp(-std::pow((x - 2500.0) / 600.0, 2)); };
    // The root reaches zero only at x = 5200, beyond the cliff at 5000, where the ice is still 250
    // sqrt(200/5200), about 49 m thick.
    const auto thickness = [](double x) { return 250.0 * std::sqrt(1.0 - x / 5200.0); };
    double area = 0.0;
    for (int t = 1; t <= m.numberofbulkelements; ++t) area += measure(m, m.element(t));
    const double exact = 250.0 * 5200.0 * 2.0 / 3.0 * (1.0 - std::pow(200.0 / 5200.0, 1.5));
    // The exact area is about 860130 square metres. Straight element edges only approximate the
    // curved bed and surface, hence the tolerance of 0.2 percent, about 1720 square metres.
    EXPECT_NEAR(area, exact, 2e-3 * exact);
    for (int t = 1; t <= m.numberofboundaryelements; ++t) {
        element_t& b = m.boundaryelement(t);
        ASSERT_NE(b.boundaryinfo->left, nullptr);
        for (int k : b.nodeindexes.d) {
            // In this vertical section y is the elevation.
            const double x = m.nodes.x(k), y = m.nodes.y(k);
            // Divide and front are vertical lines and are held to 1e-6 m, while bed and surface
            // nodes may lie up to 1 m off their formulas.
            switch (b.boundaryinfo->constraint) {
                case 1: EXPECT_NEAR(y, bed(x), 1.0); break;
                case 2: EXPECT_NEAR(x, 5000.0, 1e-6); break;
                case 3: EXPECT_NEAR(y, bed(x) + thickness(x), 1.0); break;
                case 4: EXPECT_NEAR(x, 0.0, 1e-6); break;
                default: ADD_FAILURE() << "boundary " << b.boundaryinfo->constraint;
            }
        }
    }
}
