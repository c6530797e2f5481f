// Models on meshes made with Gmsh: the shipped valley glacier runs, and a
// broken mesh file ends the run with the reader's message and status 1.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "meshdescription.h"
#include "messages.h"
#include "quarnrun.h"

namespace {

using quarntest::readcsv;
using quarntest::runquarn;

}  // namespace

// The computed temperature of the valley: steady conduction from 268.15 K at
// the surface with 0.1 W m^-2 into the bed, held at the pressure melting
// point. The thick upper glacier holds its bed at the melting point (a
// negative residual) and melts it at (0.1 + conducted flux)/(910 * 334000)
// m/s; the thin ice near the cliff conducts the whole flux away and its bed
// is frozen.
TEST(GmshModels, ValleyGlacierExampleMeltsItsTemperateBed) {
    const std::string model = std::string(QUARN_SOURCE_DIR) + "/examples/gmsh-glacier/valley.toml";
    const std::string out = quarntest::freshfolder("gmsh-valley") + "/results";
    const auto r = runquarn({"run", model, "--output", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const auto t = readcsv(out + "/bed_0001.csv");
    ASSERT_GT(t.rows.size(), 40u);
    int held = 0, frozen = 0;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const double x = t.at(i, "x");
        const double flux = t.at(i, "Temperature Net Heat Flux");
        EXPECT_LE(t.at(i, "Temperature Homologous"), 1e-9) << "x = " << x;
        EXPECT_GE(t.at(i, "Temperature"), 268.15) << "x = " << x;
        if (t.at(i, "Temperature Residual") < 0.0) {
            ++held;
            EXPECT_NEAR(t.at(i, "Temperature Homologous"), 0.0, 1e-9) << "x = " << x;
            // Less heat is conducted up than comes in: the rest melts ice.
            EXPECT_GT(0.1 + flux, 0.0) << "x = " << x;
            EXPECT_NEAR(t.at(i, "Basal Melting Velocity"), (0.1 + flux) / (910.0 * 334000.0), 1e-20) << "x = " << x;
        } else {
            if (x > 4000.0) ++frozen;
            EXPECT_EQ(t.at(i, "Basal Melting Velocity"), 0.0) << "x = " << x;
        }
    }
    EXPECT_GT(held, 30);
    EXPECT_GT(frozen, 3);
}

namespace {

struct brokenmesh {
    const char* name;
    std::string mesh;
    std::string message;  // the end of the error line, after the mesh file's path
};

const std::string goodmesh = R"($MeshFormat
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

std::string replaced(std::string s, const std::string& what, const std::string& with) {
    s.replace(s.find(what), what.size(), with);
    return s;
}

class BrokenGmshMesh : public testing::TestWithParam<brokenmesh> {};

}  // namespace

TEST_P(BrokenGmshMesh, EndsTheRunWithItsMessageAndStatusOne) {
    const brokenmesh& c = GetParam();
    const std::string folder = quarntest::freshfolder(std::string("gmsh-broken-") + c.name);
    quarntest::writefile(folder + "/broken.msh", c.mesh);
    quarntest::writefile(folder + "/model.toml", R"([simulation]
"Simulation Type" = "Steady State"
[mesh]
kind = "gmsh"
file = "broken.msh"
[[body]]
name = "ice"
)");
    const std::string out = folder + "/results";
    const auto r = runquarn({"run", folder + "/model.toml", "--output", out});
    EXPECT_EQ(r.status, 1);
    const std::string tail = folder + "/broken.msh" + c.message + "\n";
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    EXPECT_TRUE(quarntest::filesin(out).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenGmshMesh,
    testing::Values(
        brokenmesh{"truncated", goodmesh.substr(0, goodmesh.find("2 2 2 1")),
                   ":13: the file ends inside the $Elements section where element 2 of 2 should stand (truncated "
                   "file?)"},
        brokenmesh{"unknowntype", replaced(goodmesh, "2 2 2 1 1 1 2 3", "2 42 2 1 1 1 2 3"),
                   ":13: element 2 has the unknown or unsupported element type 42 (read are points, 2-node lines, "
                   "3-node triangles, 4-node quadrilaterals, 4-node tetrahedra, 6-node prisms and 8-node hexahedra)"},
        brokenmesh{"outofrange", replaced(goodmesh, "1 1 2 3", "1 1 2 4"),
                   ":13: element 2 refers to node 4, which the $Nodes section does not define"},
        brokenmesh{"repeatednode", replaced(goodmesh, "1 1 2 3", "1 2 2 3"), ":13: element 2 lists node 2 twice"},
        brokenmesh{"missingnodes", replaced(goodmesh, "$Nodes\n3\n1 0 0 0\n2 1 0 0\n3 0 1 0\n$EndNodes\n", ""),
                   ": the file has no $Nodes section"}),
    [](const testing::TestParamInfo<brokenmesh>& info) { return std::string(info.param.name); });

// `bodies` lists the physical groups in the order of the [[body]] sections;
// the interface's left parent follows the new body numbers.
TEST(GmshModels, BodiesListedByNameTakeTheirSectionNumbers) {
    const std::string folder = quarntest::freshfolder("gmsh-bodies");
    quarntest::writefile(folder + "/two.msh", R"($MeshFormat
2.2 0 8
$EndMeshFormat
$PhysicalNames
3
2 1 "ice"
2 2 "rock"
1 5 "contact"
$EndPhysicalNames
$Nodes
4
1 0 0 0
2 1 0 0
3 1 1 0
4 0 1 0
$EndNodes
$Elements
3
1 1 2 5 5 1 3
2 2 2 1 1 1 2 3
3 2 2 2 2 1 3 4
$EndElements
)");
    auto describe = [&](const std::string& entries) {
        return toml::parse("kind = \"gmsh\"\nfile = \"two.msh\"\n" + entries);
    };
    const std::string model = folder + "/model.toml";
    quarn::command::meshdescription_t m = quarn::command::readmesh(model, describe("bodies = [\"Rock\", 1]"));
    EXPECT_EQ(m.dimension, 2);
    EXPECT_EQ(m.numberofboundaries, 5);
    EXPECT_EQ(m.boundarynames, (std::map<std::string, int>{{"contact", 5}}));
    ASSERT_EQ(m.mesh.numberofbulkelements, 2);
    EXPECT_EQ(m.mesh.element(1).bodyid, 2);  // the ice triangle
    EXPECT_EQ(m.mesh.element(2).bodyid, 1);  // the rock triangle
    EXPECT_EQ(m.mesh.boundaryelement(1).boundaryinfo->left, &m.mesh.element(2));
    EXPECT_EQ(m.mesh.boundaryelement(1).boundaryinfo->right, &m.mesh.element(1));

    const std::pair<std::string, std::string> faults[] = {
        {"bodies = [\"glacier\"]",
         ":3: [mesh]: the mesh has no body group \"glacier\" (it has \"ice\" (1), \"rock\" (2))"},
        {"bodies = [\"ice\"]", ":3: [mesh]: bulk elements of physical group 2 are in no listed body"},
        {"bodies = [1, \"ice\"]", ":3: [mesh]: body group 1 is listed twice"},
        {"dimension = 4", ":3: [mesh]: `dimension` must be 2 or 3"},
        {"cells = 3", ":3: [mesh]: unknown entry `cells` for a mesh of kind \"gmsh\" (known: bodies, dimension, file, "
                      "kind)"},
    };
    for (const auto& [entries, message] : faults) {
        SCOPED_TRACE(entries);
        try {
            quarn::command::readmesh(model, describe(entries));
            ADD_FAILURE() << "no error";
        } catch (const quarn::fatal_error& e) {
            EXPECT_EQ(e.text, model + message);
        }
    }
}

// The valley glacier's temperature run on its mesh saved by gmsh as ASCII
// 2.2 (the line reader), binary 4.1 and cut into three partitions (the Gmsh
// library): the same bed temperatures, residuals and melting rates at the
// same bed nodes. (The line reader's ASCII 4.1 mesh is the same host mesh as
// these: gmshlibrary_test.cpp.) Node numbers differ between the forms (gmsh
// renumbers as it saves 2.2), so the direct solves agree to round-off only.
TEST(GmshModels, ValleyGlacierRunsAlikeOnEveryFormOfItsMesh) {
    const std::string folder = quarntest::freshfolder("gmsh-forms");
    const std::string source = std::string(QUARN_SOURCE_DIR) + "/examples/gmsh-glacier/";
    quarntest::writefile(folder + "/forms.geo", "Merge \"" + source + "valley.msh\";\n"
                                                "Mesh.MshFileVersion = 2.2; Save \"ascii22.msh\";\n"
                                                "Mesh.MshFileVersion = 4.1; Mesh.Binary = 1;\n"
                                                "Save \"binary41.msh\";\n"
                                                "PartitionMesh 3; Mesh.Binary = 0; Save \"partitioned41.msh\";\n");
    const std::string gmsh = "cd '" + folder + "' && gmsh forms.geo - > gmsh.log 2>&1";
    ASSERT_EQ(std::system(gmsh.c_str()), 0) << quarntest::readfile(folder + "/gmsh.log");
    const std::string model = quarntest::readfile(source + "valley.toml");
    const std::string shipped = "file = \"valley.msh\"";
    ASSERT_NE(model.find(shipped), std::string::npos);

    std::vector<quarntest::csvtable_t> tables;
    const std::vector<std::string> forms = {"ascii22", "binary41", "partitioned41"};
    for (const std::string& form : forms) {
        std::string text = model;
        text.replace(text.find(shipped), shipped.size(), "file = \"" + form + ".msh\"");
        quarntest::writefile(folder + "/" + form + ".toml", text);
        const std::string out = folder + "/" + form;
        const auto r = runquarn({"run", folder + "/" + form + ".toml", "--output", out});
        ASSERT_EQ(r.status, 0) << form << ": " << r.err;
        EXPECT_TRUE(r.err.empty()) << form << ": " << r.err;
        // Gmsh's own terminal output stays out of the run's log.
        const std::string log = quarntest::readfile(out + "/quarn.log");
        EXPECT_EQ(log.find("Info    :"), std::string::npos) << log;
        EXPECT_NE(log.find("Temperature): Converged"), std::string::npos) << log;
        tables.push_back(readcsv(out + "/bed_0001.csv"));
    }
    const quarntest::csvtable_t& first = tables.front();
    ASSERT_GT(first.rows.size(), 40u);
    for (std::size_t f = 1; f < tables.size(); ++f) {
        SCOPED_TRACE(forms[f]);
        const quarntest::csvtable_t& t = tables[f];
        ASSERT_EQ(t.header, first.header);
        ASSERT_EQ(t.rows.size(), first.rows.size());
        for (const char* column : {"x", "y", "Temperature", "Temperature Residual", "Temperature Net Heat Flux",
                                   "Basal Melting Velocity"}) {
            double scale = 0.0;
            for (std::size_t i = 0; i < first.rows.size(); ++i) scale = std::max(scale, std::fabs(first.at(i, column)));
            for (std::size_t i = 0; i < first.rows.size(); ++i)
                EXPECT_NEAR(t.at(i, column), first.at(i, column), 1e-9 * scale) << column << " row " << i;
        }
    }
}
