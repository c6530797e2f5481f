// Gmsh files read through the Gmsh library: the same mesh saved by the gmsh
// program as ASCII 2.2, ASCII 4.1, binary 2.2, binary 4.1 and cut into
// partitions (ASCII and binary 4.1) is the same host mesh (node coordinates,
// elements with their bodies, boundary elements with their boundaries and
// parents, group names); damaged binary files end with a message naming the
// file, whether Gmsh's reader reports the damage or falls over on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gmshcontent.h"
#include "gmshlibrary.h"
#include "gmshreader.h"
#include "messages.h"
#include "scratchfiles.h"

using namespace quarn;

namespace {

std::string tempdir() { return quarntest::tempdir("gmshlibrary"); }

using quarntest::writefile;

std::string readfile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The forms a mesh is saved in, all from one mesh in one gmsh run.
const std::vector<std::string> forms = {"ascii22", "ascii41", "binary22", "binary41", "partitioned41",
                                        "partitionedbinary41"};

const char* const saveforms = R"(
Mesh.MshFileVersion = 4.1; Mesh.Binary = 0; Save "ascii41.msh";
Mesh.MshFileVersion = 2.2; Save "ascii22.msh";
Mesh.Binary = 1; Save "binary22.msh";
Mesh.MshFileVersion = 4.1; Save "binary41.msh";
PartitionMesh 3;
Mesh.Binary = 0; Save "partitioned41.msh";
Mesh.Binary = 1; Save "partitionedbinary41.msh";
)";

// Runs gmsh on `geo` (which meshes or merges a mesh) followed by the saves,
// in `dir`; the files are dir/FORM.msh.
void saveinallforms(const std::string& dir, const std::string& geo) {
    writefile(dir + "forms.geo", geo + saveforms);
    const std::string command = "cd '" + dir + "' && gmsh forms.geo - > gmsh.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readfile(dir + "gmsh.log");
}

// ASCII files hold 16 significant digits, binary ones the exact double:
// coordinates are compared to 1e-9 of the mesh's unit length scale.
using point_t = std::array<long long, 3>;
point_t rounded(const mesh_t& m, int k, double scale) {
    return {std::llround(m.nodes.x(k) / scale * 1e9), std::llround(m.nodes.y(k) / scale * 1e9),
            std::llround(m.nodes.z(k) / scale * 1e9)};
}

// The mesh as sets independent of numbering: nodes by position; bulk
// elements by body, family and corner positions; boundary elements by
// boundary, family, corners and the body and corners of their parent.
struct summary_t {
    int nodes = 0, bulk = 0, boundary = 0;
    std::vector<point_t> points;
    std::vector<std::vector<long long>> elements;
    bool operator==(const summary_t& o) const {
        return nodes == o.nodes && bulk == o.bulk && boundary == o.boundary && points == o.points &&
               elements == o.elements;
    }
};

std::vector<long long> corners(const mesh_t& m, const element_t& e, double scale) {
    std::vector<point_t> p;
    for (int k : e.nodeindexes.d) p.push_back(rounded(m, k, scale));
    std::sort(p.begin(), p.end());
    std::vector<long long> out;
    for (const point_t& q : p) out.insert(out.end(), q.begin(), q.end());
    return out;
}

summary_t summary(const mesh_t& m, double scale) {
    summary_t s;
    s.nodes = m.numberofnodes;
    s.bulk = m.numberofbulkelements;
    s.boundary = m.numberofboundaryelements;
    for (int k = 1; k <= m.numberofnodes; ++k) s.points.push_back(rounded(m, k, scale));
    std::sort(s.points.begin(), s.points.end());
    for (const element_t& e : m.elements) {
        std::vector<long long> row = {e.boundaryinfo ? -e.boundaryinfo->constraint : e.bodyid, e.type->family};
        const std::vector<long long> c = corners(m, e, scale);
        row.insert(row.end(), c.begin(), c.end());
        if (e.boundaryinfo) {
            const element_t* parent = e.boundaryinfo->left;
            row.push_back(parent ? parent->bodyid : -1);
            if (parent) {
                const std::vector<long long> pc = corners(m, *parent, scale);
                row.insert(row.end(), pc.begin(), pc.end());
            }
        }
        s.elements.push_back(row);
    }
    std::sort(s.elements.begin(), s.elements.end());
    return s;
}

struct meshcase {
    const char* name;
    std::string geo;  // meshes (or merges) the mesh
    double scale;     // unit length of its coordinates
    int bulk;         // number of bulk elements (to see the mesh is not empty)
};

const char* const rectangle = R"(
h = 0.3;
Point(1) = {0, 0, 0, h}; Point(2) = {2, 0, 0, h}; Point(3) = {2, 1, 0, h}; Point(4) = {0, 1, 0, h};
Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};
Curve Loop(1) = {1, 2, 3, 4};
Plane Surface(1) = {1};
Physical Surface("ice", 7) = {1};
Physical Curve("bed", 11) = {1};
Physical Curve("surface", 12) = {3};
Physical Curve("sides", 13) = {2, 4};
)";

std::vector<meshcase> meshcases() {
    const std::string box = std::string(rectangle).substr(0, std::string(rectangle).find("Physical")) + R"(
out[] = Extrude {0, 0, 0.5} { Surface{1}; LAYERS };
Physical Volume("ice", 7) = {out[1]};
Physical Surface("bed", 11) = {1};
Physical Surface("surface", 12) = {out[0]};
Physical Surface("sides", 13) = {out[2], out[3], out[4], out[5]};
Mesh 3;
)";
    auto layered = [&](const std::string& layers) {
        std::string s = box;
        s.replace(s.find("LAYERS"), 6, layers);
        return s;
    };
    return {
        {"triangles", std::string(rectangle) + "Mesh 2;\n", 1.0, 20},
        {"tetrahedra", layered(""), 1.0, 50},
        {"prisms", layered("Layers{2}; Recombine;"), 1.0, 20},
        {"valleyglacier", "Merge \"" + std::string(QUARN_SOURCE_DIR) + "/examples/gmsh-glacier/valley.msh\";\n",
         1000.0, 200},
    };
}

void PrintTo(const meshcase& c, std::ostream* os) { *os << c.name; }

class GmshLibrary : public testing::TestWithParam<meshcase> {};

}  // namespace

TEST_P(GmshLibrary, EveryFormIsTheSameHostMesh) {
    ASSERT_TRUE(gmshlibraryavailable());
    const meshcase& c = GetParam();
    const std::string dir = tempdir();
    saveinallforms(dir, c.geo);
    gmshgroups_t expectedgroups;
    const mesh_t ascii = readgmshmesh(dir + "ascii41.msh", &expectedgroups);
    ASSERT_GT(ascii.numberofbulkelements, c.bulk);
    const summary_t expected = summary(ascii, c.scale);
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        gmshgroups_t groups;
        const mesh_t m = readgmshmesh(dir + form + ".msh", &groups);
        EXPECT_EQ(groups.dimension, expectedgroups.dimension);
        EXPECT_EQ(groups.bodies, expectedgroups.bodies);
        EXPECT_EQ(groups.boundaries, expectedgroups.boundaries);
        const summary_t s = summary(m, c.scale);
        EXPECT_EQ(s.nodes, expected.nodes);
        EXPECT_EQ(s.bulk, expected.bulk);
        // A partition seam taken for a boundary would add boundary elements.
        EXPECT_EQ(s.boundary, expected.boundary);
        EXPECT_TRUE(s == expected);
        for (int t = 1; t <= m.numberofboundaryelements; ++t)
            EXPECT_NE(m.elements[static_cast<std::size_t>(m.numberofbulkelements + t - 1)].boundaryinfo->left, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, GmshLibrary, testing::ValuesIn(meshcases()),
                         [](const testing::TestParamInfo<meshcase>& info) { return std::string(info.param.name); });

// The helper's stream: what is encoded decodes to the same content, a
// failure to its message, and a stream cut anywhere is refused.
TEST(GmshContentStream, DecodesWhatIsEncodedAndRefusesCutStreams) {
    gmshcontent_t c;
    c.nodes = {{10, 0.5, -1.25, 3.0}, {20, 1e300, 0.0, -0.0}};
    gmshcontent_t::element_t e;
    e.tag = 7;
    e.type = 1;
    e.dimension = 1;
    e.entity = 3;
    e.parentdimension = 2;
    e.parententity = 1;
    e.physicals = {11, 12};
    e.nodes = {10, 20};
    c.elements = {e};
    c.names = {{1, 11, "bed"}, {2, 7, "ice \"sheet\""}};
    const std::string stream = encodegmshcontent(c);
    gmshcontent_t back;
    std::string failure;
    ASSERT_TRUE(decodegmshcontent(stream, back, failure));
    EXPECT_TRUE(failure.empty());
    ASSERT_EQ(back.nodes.size(), 2u);
    EXPECT_EQ(back.nodes[1].tag, 20);
    EXPECT_EQ(back.nodes[1].x, 1e300);
    EXPECT_EQ(back.nodes[0].y, -1.25);
    ASSERT_EQ(back.elements.size(), 1u);
    EXPECT_EQ(back.elements[0].physicals, (std::vector<std::int32_t>{11, 12}));
    EXPECT_EQ(back.elements[0].nodes, (std::vector<std::int64_t>{10, 20}));
    EXPECT_EQ(back.elements[0].parentdimension, 2);
    ASSERT_EQ(back.names.size(), 2u);
    EXPECT_EQ(back.names[1].name, "ice \"sheet\"");
    for (std::size_t cut = 0; cut < stream.size(); ++cut)
        EXPECT_FALSE(decodegmshcontent(std::string_view(stream).substr(0, cut), back, failure)) << cut;
    ASSERT_TRUE(decodegmshcontent(encodegmshfailure("Could not read nodes"), back, failure));
    EXPECT_EQ(failure, "Could not read nodes");
}

// Gmsh chooses its reader by the file name's extension; a binary mesh under
// another name (which the line reader takes as well) is read as a .msh file.
TEST(GmshLibraryNames, BinaryMeshUnderAnotherNameIsReadAlike) {
    ASSERT_TRUE(gmshlibraryavailable());
    const std::string dir = tempdir();
    saveinallforms(dir, std::string(rectangle) + "Mesh 2;\n");
    const std::string binary = readfile(dir + "binary41.msh");
    const summary_t expected = summary(readgmshmesh(dir + "binary41.msh"), 1.0);
    for (const char* name : {"binary.mesh", "binary.stl", "binary"}) {
        SCOPED_TRACE(name);
        writefile(dir + name, binary);
        EXPECT_TRUE(summary(readgmshmesh(dir + name), 1.0) == expected);
    }
}

namespace {

std::string fatalof(const std::string& path) {
    try {
        readgmshmesh(path);
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.caller, "readgmshmesh");
        return e.text;
    }
    ADD_FAILURE() << "no fatal for " << path;
    return {};
}

}  // namespace

// A binary file cut short, or with an element naming a node the file does
// not hold, ends with Gmsh's own account of it; one whose damage brings
// Gmsh's reader down (a node tag of 2^31 and more sends it out of its node
// table) ends with a message too, and the run's process stands.
TEST(GmshLibraryDamage, DamagedBinaryFilesEndWithAMessageNamingTheFile) {
    ASSERT_TRUE(gmshlibraryavailable());
    const std::string dir = tempdir();
    saveinallforms(dir, std::string(rectangle) + "Mesh 2;\n");
    const std::string whole = readfile(dir + "binary41.msh");
    const std::size_t elements = whole.find("$Elements\n");
    ASSERT_NE(elements, std::string::npos);
    // After "$Elements\n": 4 counts of 8 bytes, a block header of 3 ints and
    // a count, then the first element: its tag and its first node tag.
    const std::size_t firstnode = elements + 10 + 32 + 20 + 8;

    struct damage {
        const char* name;
        std::string text;
        std::string message;  // the message after "PATH: "
    };
    std::string unknown = whole;
    unknown[firstnode] = static_cast<char>(0x7f);  // node 127 + 256 k: not in the file
    std::string fallsover = whole;
    fallsover[firstnode + 3] = static_cast<char>(0x82);
    const std::vector<damage> damages = {
        {"cut in the nodes", whole.substr(0, whole.find("$Nodes\n") + 60), "Could not read nodes"},
        {"cut in the elements", whole.substr(0, elements + 200), "Could not read elements"},
        {"cut after the header", whole.substr(0, whole.find("$EndMeshFormat\n") + 15),
         "the Gmsh library reads no elements from the file (an empty, truncated or damaged file?)"},
        {"unknown node", unknown, "Unknown node"},
        {"falls over", fallsover, "the Gmsh library's reader"},
    };
    int i = 0;
    for (const damage& d : damages) {
        SCOPED_TRACE(d.name);
        const std::string path = writefile(dir + "damaged" + std::to_string(++i) + ".msh", d.text);
        const std::string text = fatalof(path);
        EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << text;
        EXPECT_NE(text.find(d.message), std::string::npos) << text;
    }
}
