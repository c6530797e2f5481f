// Binary result files: the same grid written as ASCII text, as raw appended
// binary data and as base64, each with and without zlib compression, read
// back by VTK's own XML reader (python3-vtk9) to the same values bit for
// bit, and to the values the model sets (velocity (x + 1000 t, y)).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modelfixture.h"
#include "quarnrun.h"

namespace {

// A quadrilateral section with a two-component field, a computed depth and
// a step of a hundred years, so that the time has a fraction.
std::string description(const std::string& output) {
    return "[simulation]\n\"Simulation Type\" = \"Transient\"\n\"Timestep Sizes\" = [0.1]\n"
           "\"Timestep Intervals\" = [3]\n\"Output Intervals\" = [3]\n"
           "[mesh]\nkind = \"rectangle\"\nx = [0.0, 300.0]\ny = [0.0, 20.0]\ndivisions = [7, 3]\n"
           "[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = [1, 2]\n"
           "[[solver]]\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Velocity\"\n\"Variable DOFs\" = 2\n"
           "\"Velocity 1\" = { expression = \"x/3 + 1000*t\" }\n\"Velocity 2\" = { expression = \"y\" }\n"
           "[[solver]]\nprocedure = [\"quarn\", \"Depth\"]\n\"Variable\" = \"Depth\"\n"
           "[output]\nname = \"section\"\n" +
           output;
}

// What VTK's reader makes of a file: counts, the time, and every array's
// values as exact hexadecimal floats, one line per array.
std::vector<std::string> readwithvtk(const std::vector<std::string>& paths) {
    const std::string script =
        "import sys, vtk\n"
        "from vtk.util.numpy_support import vtk_to_numpy as n\n"
        "def show(name, a): print(name, a.GetNumberOfComponents(), ' '.join(float(v).hex() for v in n(a).ravel()))\n"
        "def read(path):\n"
        "  r = vtk.vtkXMLUnstructuredGridReader()\n"
        "  r.SetFileName(path)\n"
        "  r.Update()\n"
        "  if r.GetErrorCode() != 0: sys.exit(3)\n"
        "  return r.GetOutput()\n"
        "for path in sys.argv[1:]:\n"
        " g = read(path)\n"
        " print(g.GetNumberOfPoints(), g.GetNumberOfCells())\n"
        " t = g.GetFieldData().GetArray('TimeValue')\n"
        " print('time', float(n(t)[0]).hex())\n"
        " pd = g.GetPointData()\n"
        " for i in range(pd.GetNumberOfArrays()): show(pd.GetArrayName(i), pd.GetArray(i))\n"
        " show('Body', g.GetCellData().GetArray('Body'))\n"
        " show('points', g.GetPoints().GetData())\n"
        " print('types', ' '.join(str(g.GetCellType(i)) for i in range(g.GetNumberOfCells())))\n"
        " ids = vtk.vtkIdList()\n"
        " print('cells', ' '.join(' '.join(str(ids.GetId(j)) for j in range(ids.GetNumberOfIds())) "
        "for i in range(g.GetNumberOfCells()) if g.GetCellPoints(i, ids) is None))\n"
        " print('=== end')\n";
    const std::string scriptfile = paths.at(0) + ".py";
    quarntest::writefile(scriptfile, script);
    const std::string out = paths.at(0) + ".read";
    std::string command = "/usr/bin/python3 '" + scriptfile + "'";
    for (const std::string& path : paths) command += " '" + path + "'";
    command += " > '" + out + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command << "\n" << quarntest::readfile(out);
    const std::string text = quarntest::readfile(out);
    std::vector<std::string> readings;
    for (std::size_t at = 0, end; (end = text.find("=== end\n", at)) != std::string::npos; at = end + 8)
        readings.push_back(text.substr(at, end - at));
    EXPECT_EQ(readings.size(), paths.size()) << text;
    readings.resize(paths.size());
    return readings;
}

struct format_t {
    const char* name;
    const char* output;   // [output] entries
    const char* marker;   // a text the file must hold
};

const format_t formats[] = {
    {"ascii", "vtu_format = \"ascii\"\n", "format=\"ascii\""},
    {"raw", "vtu_format = \"raw\"\n", "<AppendedData encoding=\"raw\">"},
    {"base64", "vtu_format = \"base64\"\n", "<AppendedData encoding=\"base64\">"},
    {"raw zlib", "vtu_format = \"raw\"\nvtu_compression = \"zlib\"\n", "compressor=\"vtkZLibDataCompressor\""},
    {"base64 zlib", "vtu_format = \"base64\"\nvtu_compression = \"zlib\"\n", "compressor=\"vtkZLibDataCompressor\""},
};

TEST(BinaryResultFiles, EveryEncodingReadsBackToTheSameValues) {
    std::vector<std::string> files;
    for (const format_t& f : formats) {
        SCOPED_TRACE(f.name);
        auto r = quarntest::runmodeltext(std::string("vtu ") + f.name, description(f.output));
        files.push_back(r.output + "/section_0003.vtu");
        EXPECT_NE(quarntest::readfile(files.back()).find(f.marker), std::string::npos);
    }
    const std::vector<std::string> readings = readwithvtk(files);
    const std::string& reference = readings[0];
    for (std::size_t i = 1; i < readings.size(); ++i) EXPECT_EQ(readings[i], reference) << formats[i].name;
    // The values themselves, from the ASCII reading: 8 x 4 points, 21
    // quadrilaterals (VTK type 9), time 0.3, and at point 2 (x = 300/7, y = 0)
    // the velocity (x/3 + 300, 0).
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(reference.rfind("32 21\n", 0), 0u) << reference;
    EXPECT_NE(reference.find("time " + std::string("0x1.3333333333334p-2")), std::string::npos) << reference;
    std::string types = "types";
    for (int i = 0; i < 21; ++i) types += " 9";
    EXPECT_NE(reference.find(types + "\n"), std::string::npos);
    const std::string velocity = reference.substr(reference.find("Velocity 2 "));
    char expected[64];
    std::snprintf(expected, sizeof expected, "%a 0x0.0p+0", 300.0 / 7.0 / 3.0 + 1000.0 * 0.30000000000000004);
    EXPECT_NE(velocity.find(expected), std::string::npos) << velocity.substr(0, 200) << "\n" << expected;
}

TEST(BinaryResultFiles, LargeMeshesAreBinaryUnlessAsked) {
    // 150 x 140 divisions: 21291 nodes, above the size where binary is the default.
    std::string large = description("");
    large.replace(large.find("divisions = [7, 3]"), 18, "divisions = [150, 140]");
    large.replace(large.find("\"Timestep Intervals\" = [3]"), 26, "\"Timestep Intervals\" = [1]");
    large.replace(large.find("\"Output Intervals\" = [3]"), 24, "\"Output Intervals\" = [1]");
    auto r = quarntest::runmodeltext("vtu large", large);
    const std::string text = quarntest::readfile(r.output + "/section_0001.vtu");
    EXPECT_NE(text.find("<AppendedData encoding=\"raw\">"), std::string::npos);
    EXPECT_EQ(readwithvtk({r.output + "/section_0001.vtu"})[0].rfind("21291 21000\n", 0), 0u);
    // Small meshes stay text.
    auto small = quarntest::runmodeltext("vtu small", description(""));
    EXPECT_NE(quarntest::readfile(small.output + "/section_0003.vtu").find("format=\"ascii\""), std::string::npos);
}

// Prisms of an extruded box in the ASCII and the raw binary file: VTK wants
// a wedge's base triangle (0, 1, 2) to turn, by the right-hand rule, away
// from its top triangle (3, 4, 5), so ((p1 - p0) x (p2 - p0)) . (p3 - p0) < 0
// for every cell, and both files give the same cells.
TEST(BinaryResultFiles, PrismsAsVtkWedgesInEveryEncoding) {
    const std::string script =
        "import sys, vtk\n"
        "for path in sys.argv[1:]:\n"
        "  r = vtk.vtkXMLUnstructuredGridReader()\n"
        "  r.SetFileName(path)\n"
        "  r.Update()\n"
        "  g = r.GetOutput()\n"
        "  bad = 0\n"
        "  cells = []\n"
        "  for i in range(g.GetNumberOfCells()):\n"
        "    c = g.GetCell(i)\n"
        "    p = [g.GetPoint(c.GetPointId(k)) for k in range(c.GetNumberOfPoints())]\n"
        "    a = [p[1][k] - p[0][k] for k in range(3)]\n"
        "    b = [p[2][k] - p[0][k] for k in range(3)]\n"
        "    u = [p[3][k] - p[0][k] for k in range(3)]\n"
        "    n = [a[1]*b[2] - a[2]*b[1], a[2]*b[0] - a[0]*b[2], a[0]*b[1] - a[1]*b[0]]\n"
        "    if c.GetCellType() != 13 or sum(n[k]*u[k] for k in range(3)) >= 0: bad += 1\n"
        "    cells.append(tuple(c.GetPointId(k) for k in range(c.GetNumberOfPoints())))\n"
        "  print(g.GetNumberOfCells(), 'cells', bad, 'wrong', hash(tuple(cells)))\n";
    std::vector<std::string> files;
    for (const char* format : {"ascii", "raw"}) {
        const std::string model =
            "[mesh]\nkind = \"box\"\nx = [0.0, 4000.0]\ny = [0.0, 3000.0]\ndivisions = [2, 2, 2]\n"
            "element = \"prism\"\nbed = \"-100 + 0.01*x\"\nsurface = \"500 - 0.02*y\"\n"
            "[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = [1]\n"
            "[[solver]]\nprocedure = [\"quarn\", \"Depth\"]\n\"Variable\" = \"Depth\"\n"
            "[output]\nname = \"prisms\"\nvtu_format = \"" + std::string(format) + "\"\n";
        auto r = quarntest::runmodeltext(std::string("vtu prisms ") + format, model);
        files.push_back(r.output + "/prisms_0001.vtu");
    }
    const std::string scriptfile = files[0] + ".py", out = files[0] + ".read";
    quarntest::writefile(scriptfile, script);
    const std::string command =
        "/usr/bin/python3 '" + scriptfile + "' '" + files[0] + "' '" + files[1] + "' > '" + out + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << "\n" << quarntest::readfile(out);
    const std::string text = quarntest::readfile(out);
    // 2 x 2 plan rectangles, two triangles each, two layers: 16 wedges.
    const std::size_t line = text.find('\n');
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_EQ(text.rfind("16 cells 0 wrong ", 0), 0u) << text;
    EXPECT_EQ(text.substr(line + 1), text.substr(0, line + 1)) << text;
}

}  // namespace
