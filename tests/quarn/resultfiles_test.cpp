// Result files: VTU and PVD are well-formed VTK XML (read back by Python's
// XML parser) with the mesh and the variables; CSV rows along a boundary in
// coordinate order; every file complete, none left half-written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <unistd.h>

#include "atomicfile.h"
#include "messages.h"
#include "modelfixture.h"
#include "quarnrun.h"
#include "resultfiles.h"

namespace {

// Parses the XML file with Python's standard parser and prints facts about it.
std::string xmlfacts(const std::string& path, const std::string& script) {
    const std::string out = path + ".facts";
    const std::string python = std::string("/usr/bin/python3 -c '") + "import xml.etree.ElementTree as E, sys\n" +
                               "r = E.parse(sys.argv[1]).getroot()\n" + script + "' '" + path + "' > '" + out + "'";
    EXPECT_EQ(std::system(python.c_str()), 0) << python;
    return quarntest::readfile(out);
}

const char* model =
    "[simulation]\n\"Simulation Type\" = \"Transient\"\n\"Timestep Sizes\" = [1.0]\n\"Timestep Intervals\" = [4]\n"
    "\"Output Intervals\" = [2]\n"
    "[mesh]\nkind = \"rectangle\"\nx = [0.0, 300.0]\ny = [0.0, 20.0]\ndivisions = [3, 2]\n"
    "[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = [1, 2]\n"
    "[[solver]]\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Velocity\"\n\"Variable DOFs\" = 2\n"
    "\"Velocity 1\" = { expression = \"x + 1000*t\" }\n\"Velocity 2\" = { expression = \"y\" }\n"
    "[[solver]]\nprocedure = [\"quarn\", \"Depth\"]\n\"Variable\" = \"Depth\"\n"
    "[output]\nname = \"section\"\n"
    "[[output.csv]]\nname = \"top\"\nboundaries = [\"surface\"]\nvariables = [\"Depth\", \"Velocity\"]\n";

TEST(ResultFiles, SeriesOfCompleteWellFormedFiles) {
    auto r = quarntest::runmodeltext("results", model);
    EXPECT_EQ(quarntest::filesin(r.output),
              (std::vector<std::string>{"quarn.log", "restart.dat", "section.nc", "section.pvd", "section_0000.vtu",
                                        "section_0002.vtu", "section_0004.vtu", "top_0000.csv", "top_0002.csv",
                                        "top_0004.csv", "units.csv"}));

    // The series: one entry per output step, at its time.
    EXPECT_EQ(xmlfacts(r.output + "/section.pvd",
                       "print(r.get(\"type\"))\n"
                       "for d in r.find(\"Collection\"): print(d.get(\"timestep\"), d.get(\"file\"))\n"),
              "Collection\n0 section_0000.vtu\n2 section_0002.vtu\n4 section_0004.vtu\n");

    // The grid of step 2: 12 points, 6 quadrilaterals (VTK type 9), the
    // variables with their components; velocity component 1 = x + 2000.
    const std::string facts = xmlfacts(
        r.output + "/section_0002.vtu",
        "p = r.find(\"UnstructuredGrid/Piece\")\n"
        "print(p.get(\"NumberOfPoints\"), p.get(\"NumberOfCells\"))\n"
        "cells = {d.get(\"Name\"): d.text.split() for d in p.find(\"Cells\")}\n"
        "print(len(cells[\"connectivity\"]), cells[\"offsets\"][-1], sorted(set(cells[\"types\"])))\n"
        "pts = [float(v) for v in p.find(\"Points/DataArray\").text.split()]\n"
        "data = {d.get(\"Name\"): (d.get(\"NumberOfComponents\"), [float(v) for v in d.text.split()]) "
        "for d in p.find(\"PointData\")}\n"
        "print(sorted(data))\n"
        "c, v = data[\"Velocity\"]\n"
        "print(c, all(abs(v[2*i] - (pts[3*i] + 2000)) < 1e-9 and abs(v[2*i+1] - pts[3*i+1]) < 1e-9 "
        "for i in range(len(pts)//3)))\n"
        "print(r.find(\"UnstructuredGrid/FieldData/DataArray\").text)\n");
    EXPECT_EQ(facts, "12 6\n24 24 ['9']\n['Depth', 'Velocity']\n2 True\n2\n");

    // The CSV along the top: 4 nodes in x order, depth 0, velocity components.
    const auto csv = quarntest::readcsv(r.output + "/top_0004.csv");
    EXPECT_EQ(csv.header, (std::vector<std::string>{"time", "node", "x", "y", "z", "Depth", "Velocity 1", "Velocity 2"}));
    ASSERT_EQ(csv.rows.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(csv.at(i, "time"), 4.0);
        EXPECT_EQ(csv.at(i, "x"), 100.0 * static_cast<double>(i));
        EXPECT_EQ(csv.at(i, "y"), 20.0);
        EXPECT_EQ(csv.at(i, "Depth"), 0.0);
        EXPECT_EQ(csv.at(i, "Velocity 1"), 100.0 * static_cast<double>(i) + 4000.0);
        EXPECT_EQ(csv.at(i, "Velocity 2"), 20.0);
    }
}

// The log gives the wall time of each output step (step 0, the initial
// state, and every second step of four), in step order, and of no other step.
TEST(ResultFiles, LogGivesTheTimeOfEachOutputStep) {
    const std::string verbose = quarntest::replacedonce(model, "\"Output Intervals\" = [2]\n",
                                                        "\"Output Intervals\" = [2]\n\"Max Output Level\" = 4\n");
    auto r = quarntest::runmodeltext("outputtimes", verbose);
    std::istringstream log(quarntest::readfile(r.output + "/quarn.log"));
    std::vector<int> steps;
    for (std::string line; std::getline(log, line);) {
        int step = -1;
        double seconds = -1.0;
        if (std::sscanf(line.c_str(), "quarn: Output of step %d: (s) %lf", &step, &seconds) == 2) {
            steps.push_back(step);
            EXPECT_GE(seconds, 0.0) << line;
        }
    }
    EXPECT_EQ(steps, (std::vector<int>{0, 2, 4}));
}

// A second run into the same folder replaces the first run's series.
TEST(ResultFiles, RerunReplacesEarlierSeries) {
    auto first = quarntest::runmodeltext("rerun", model);
    quarntest::writefile(first.output + "/section_0099.vtu", "stale");
    quarntest::writefile(first.output + "/notes.txt", "mine");
    quarn::command::runoptions_t options;
    options.outputdir = first.output;
    quarn::command::executerun(*quarn::command::readmodeldescription(first.run->file), options);
    const auto files = quarntest::filesin(first.output);
    EXPECT_EQ(std::count(files.begin(), files.end(), "section_0099.vtu"), 0);
    EXPECT_EQ(std::count(files.begin(), files.end(), "notes.txt"), 1);
}

}  // namespace

namespace {

// A file that cannot be written ends the run with a message naming it, and
// leaves neither the file nor its temporary behind.
TEST(ResultFiles, FailedWriteLeavesNoPartialFile) {
    const std::string dir = quarntest::freshfolder("atomic");
    quarn::command::writefileatomically(dir + "/done.csv", "a,b\n1,2\n");
    EXPECT_EQ(quarntest::readfile(dir + "/done.csv"), "a,b\n1,2\n");
    try {
        quarn::command::writefileatomically(dir + "/missing/step.vtu", "<VTKFile/>");
        ADD_FAILURE() << "no fatal message";
    } catch (const quarn::fatal_error& e) {
        EXPECT_NE(e.text.find(dir + "/missing/step.vtu." + std::to_string(::getpid()) + ".partial"), std::string::npos)
            << e.text;
    }
    EXPECT_EQ(quarntest::filesin(dir), std::vector<std::string>{"done.csv"});
}

}  // namespace

namespace {

// A CSV table of 20 000 nodes reaches its file in pieces of about a
// megabyte, never as one string, and holds the same bytes as the table made
// whole: every row in the order of x, then y, with the values the
// expressions give there (x + 2y, exactly, and x y).
TEST(ResultFiles, LargeCsvTableIsWrittenInPieces) {
    const char* large =
        "[mesh]\nkind = \"rectangle\"\nx = [0.0, 3000.0]\ny = [0.0, 99.0]\ndivisions = [199, 99]\n"
        "[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = [1]\n"
        "[[solver]]\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Velocity\"\n\"Variable DOFs\" = 2\n"
        "\"Velocity 1\" = { expression = \"x + 2*y\" }\n\"Velocity 2\" = { expression = \"x*y\" }\n"
        "[output]\nname = \"large\"\nvtu = false\n"
        "[[output.csv]]\nname = \"all\"\nvariables = [\"Velocity\"]\n";
    quarntest::ranmodel_t r = quarntest::runmodeltext("largecsv", large);
    quarn::model_t& m = *r.run->model;
    ASSERT_EQ(m.mesh->numberofnodes, 20000);
    std::string joined;
    std::size_t pieces = 0, largest = 0;
    quarn::command::writecsv(m, r.run->output.csv.at(0), m.time, [&](std::string_view piece) {
        ++pieces;
        largest = std::max(largest, piece.size());
        joined.append(piece);
    });
    EXPECT_GT(joined.size(), std::size_t{1} << 20);
    EXPECT_GE(pieces, 2u);
    EXPECT_LT(largest, std::size_t{5} << 18);  // 1.25 MiB
    EXPECT_TRUE(joined == quarn::command::csvcontents(m, r.run->output.csv.at(0), m.time));
    // The run's own file (a steady run writes step 1) has the same rows.
    EXPECT_TRUE(quarntest::readfile(r.output + "/all_0001.csv") == joined);

    const quarntest::csvtable_t t = quarntest::readcsv(r.output + "/all_0001.csv");
    ASSERT_EQ(t.rows.size(), 20000u);
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const double x = t.at(i, "x"), y = t.at(i, "y");
        EXPECT_EQ(t.at(i, "Velocity 1"), x + 2 * y) << i;
        EXPECT_EQ(t.at(i, "Velocity 2"), x * y) << i;
        if (i > 0) {
            const double px = t.at(i - 1, "x"), py = t.at(i - 1, "y");
            EXPECT_TRUE(px < x || (px == x && py < y)) << "row " << i << " out of order";
        }
    }
}

}  // namespace

namespace {

// The row order kept between the tables of a series: taken again while the
// nodes stay in it, sorted anew once a node moves past another, and each
// table the same as one made without it.
TEST(ResultFiles, CsvRowOrderKeptBetweenTablesFollowsMovedNodes) {
    const char* small =
        "[mesh]\nkind = \"rectangle\"\nx = [0.0, 300.0]\ny = [0.0, 20.0]\ndivisions = [3, 2]\n"
        "[[body]]\n\"Equation\" = 1\n[[equation]]\n\"Active Solvers\" = [1]\n"
        "[[solver]]\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Thickness\"\n"
        "\"Thickness\" = { expression = \"x + y\" }\n"
        "[output]\nname = \"small\"\nvtu = false\n"
        "[[output.csv]]\nname = \"all\"\nvariables = [\"Thickness\"]\n";
    quarntest::ranmodel_t r = quarntest::runmodeltext("csvorder", small);
    quarn::model_t& m = *r.run->model;
    const quarn::command::csvoutput_t& csv = r.run->output.csv.at(0);
    quarn::command::csvorder_t order;
    auto table = [&]() {
        std::string text;
        quarn::command::writecsv(m, csv, m.time, [&](std::string_view piece) { text.append(piece); }, &order);
        return text;
    };
    const std::string first = table();
    EXPECT_EQ(first, quarn::command::csvcontents(m, csv, m.time));
    EXPECT_EQ(table(), first);
    // Node 1 (x = 0) moved to x = 250 now comes after the nodes at x = 200.
    m.mesh->nodes.x(1) = 250.0;
    const std::string moved = table();
    EXPECT_EQ(moved, quarn::command::csvcontents(m, csv, m.time));
    EXPECT_NE(moved, first);
    // Its row (its thickness still that of x = 0) among those of x = 200
    // and x = 300, every row in the order of x.
    EXPECT_NE(moved.find("\n0,1,250,0,0,0\n"), std::string::npos) << moved;
    std::istringstream lines(moved);
    std::string line;
    std::getline(lines, line);
    double last = -1.0;
    int rows = 0;
    while (std::getline(lines, line)) {
        ++rows;
        const std::size_t a = line.find(',', line.find(',') + 1);
        const double x = std::stod(line.substr(a + 1));
        EXPECT_LE(last, x) << line;
        last = x;
    }
    EXPECT_EQ(rows, 12);
}

}  // namespace

namespace {

// The pieces of a partitioned run's table, each row led by 1 where its
// partition owns the node: node 2 is owned by partition 0, which has no
// value of the surface there (its surface elements at the node are
// partition 1's); node 3 is listed only by a partition that does not own it
// (a boundary element kept with its parent). The merged table has each node
// once, ordered by x, the owner's fields first and the missing ones from
// the other partition.
TEST(ResultFiles, PartitionedCsvPiecesMergeIntoOneRowPerNodeWithEveryValue) {
    const std::string header = "time,node,x,y,z,FreeSurf,FreeSurf Residual";
    const std::vector<std::string> pieces = {
        header + "\n1,2,2,10,0,0,,0.5\n1,2,1,0,0,0,100.25,\n",
        header + "\n0,2,2,10,0,0,101.5,0.75\n1,2,4,30,0,0,103,0\n0,2,3,20,0,0,102,1.5\n0,2,1,0,0,0,99,7\n",
    };
    EXPECT_EQ(quarn::command::mergecsvpieces(pieces),
              header + "\n2,1,0,0,0,100.25,7\n2,2,10,0,0,101.5,0.5\n2,3,20,0,0,102,1.5\n2,4,30,0,0,103,0\n");
}

}  // namespace
