// Keywords and mesh elevations from NetCDF grids, through the model
// description: values at the nodes against the closed form the grid was
// sampled from, every orientation and order of the dimensions, packed
// values, time records, and the errors for nodes outside the grid or at
// missing values.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "execute.h"
#include "lists.h"
#include "messages.h"
#include "modeldescription.h"
#include "modelfixture.h"
#include "netcdffiles.h"
#include "netcdfgrid.h"
#include "quarnrun.h"

namespace {

using quarntest::ncaxis_t;

// A bilinear field, which bilinear interpolation reproduces exactly at any
// position: what a node gets is known in closed form.
double bed(double x, double y) { return 100.0 + 2.0 * x - 3.0 * y + 0.25 * x * y; }

// Each value comes from its index rather than from a running sum, so rounding does not build up
// along the axis. range(20.0, -5.0, 5) gives 20, 15, 10, 5, 0.
std::vector<double> range(double first, double step, int count) {
    std::vector<double> v;
    for (int i = 0; i < count; ++i) v.push_back(first + step * i);
    return v;
}

// The bed on x = 0..20 (step 5) and y = 0..6 (step 3) written with the
// dimensions in `order` ("yx" or "xy") and each axis increasing or not.
void writebed(const std::string& path, const std::string& order, bool xdown, bool ydown,
              const std::vector<quarntest::ncattribute_t>& attributes = {}) {
    // A decreasing axis starts from the other end with the step negated, so both directions hold
    // the same grid lines and only their order in the file differs.
    const ncaxis_t x{"x", xdown ? range(20.0, -5.0, 5) : range(0.0, 5.0, 5), ""};
    const ncaxis_t y{"y", ydown ? range(6.0, -3.0, 3) : range(0.0, 3.0, 3), ""};
    std::vector<double> values;
    // The writer takes values with the last dimension varying fastest, so the inner loop must run
    // over the axis listed last in the call. The bed is computed from the axis values as stored,
    // which reverses the data together with a decreasing axis.
    if (order == "yx") {
        for (double yv : y.values)
            for (double xv : x.values) values.push_back(bed(xv, yv));
        quarntest::writenetcdfgrid(path, "topg", {y, x}, values, attributes);
    } else {
        for (double xv : x.values)
            for (double yv : y.values) values.push_back(bed(xv, yv));
        quarntest::writenetcdfgrid(path, "topg", {x, y}, values, attributes);
    }
}

// Two dimension orders times two directions for each axis make eight files. They must all give the
// same field, so a mix-up of strides or a wrongly mirrored axis shows as a wrong value at some
// point.
TEST(NetcdfGrid, EveryOrderAndOrientationGivesTheSameField) {
    const std::string dir = quarntest::freshfolder("netcdf-orientation");
    for (const std::string order : {"yx", "xy"}) {
        for (bool xdown : {false, true}) {
            for (bool ydown : {false, true}) {
                // std::to_string turns the flags into 0 or 1, as in bed_yx01.nc for y decreasing,
                // so each combination has its own file and a failure message tells which one it
                // was.
                const std::string path = dir + "/bed_" + order + std::to_string(xdown) + std::to_string(ydown) + ".nc";
                writebed(path, order, xdown, ydown);
                quarn::command::netcdfrequest_t request{path, "topg"};
                auto grid = quarn::command::readnetcdfgrid(request);
                // The points cover both ends of each axis, interior grid lines and positions
                // between them. At x = 2.5, y = 1 the bed is 100 + 5 - 3 + 0.625 = 102.625. The
                // grid has no time axis, so the time passed is just 0.
                for (double x : {0.0, 2.5, 10.0, 17.0, 20.0}) {
                    for (double y : {0.0, 1.0, 3.0, 6.0}) {
                        double v = 0.0;
                        ASSERT_EQ(quarn::griddedvalue(*grid, x, y, 0.0, v), quarn::gridstatus::ok);
                        EXPECT_NEAR(v, bed(x, y), 1e-9) << path << " at " << x << ", " << y;
                    }
                }
            }
        }
    }
}

TEST(NetcdfGrid, PackedValuesMissingMarksScaleAndOffset) {
    const std::string path = quarntest::freshfolder("netcdf-packed") + "/smb.nc";
    // Stored as short s, meaning 0.5 s + 10; -999 marks missing, and so does
    // anything above valid_max.
    const std::vector<double> stored = {0, 2, 4, -999, 8, 30000};
    quarntest::writenetcdfgrid(path, "smb", {{"x", {0, 1, 2, 3, 4, 5}, ""}}, stored,
                               {{"_FillValue", -999}, {"scale_factor", 0.5}, {"add_offset", 10.0}, {"valid_max", 1000}},
                               true);
    // The last two members are the request's scale 2 and offset -1, applied after unpacking.
    quarn::command::netcdfrequest_t request{path, "smb", 2.0, -1.0};
    auto grid = quarn::command::readnetcdfgrid(request);
    // Stops the test on a wrong count, because the lines below index the values directly.
    ASSERT_EQ(grid->values.size(), 6u);
    // 2 * (0.5 s + 10) - 1
    EXPECT_DOUBLE_EQ(grid->values[0], 19.0);
    // Stored 2 unpacks to 0.5 * 2 + 10 = 11, and the request makes that 2 * 11 - 1 = 21.
    EXPECT_DOUBLE_EQ(grid->values[1], 21.0);
    EXPECT_DOUBLE_EQ(grid->values[2], 23.0);
    EXPECT_TRUE(std::isnan(grid->values[3]));
    EXPECT_DOUBLE_EQ(grid->values[4], 27.0);
    // 30000 still fits a 16-bit integer but exceeds the valid_max of 1000, so it reads as missing
    // although it is not the fill mark.
    EXPECT_TRUE(std::isnan(grid->values[5]));
}

// Each file is valid NetCDF but cannot serve as a grid, or lacks the variable asked for. The error
// has to contain both the path and the reason, so that a user with several grids knows which one
// to look at.
TEST(NetcdfGrid, UnusableFilesAreNamed) {
    const std::string dir = quarntest::freshfolder("netcdf-bad");
    struct badcase_t {
        std::vector<ncaxis_t> dims;
        std::string variable, message;
    };
    // The variable is the one requested, while the file always holds v; only the second case asks
    // for something else. In the last case the names a and b say nothing about direction, so the
    // clash comes from both axis attributes being X.
    const std::vector<badcase_t> cases = {
        {{{"x", {0, 1, 3}, ""}}, "v", "is not regularly spaced"},
        {{{"x", {0, 1, 2}, ""}}, "w", "no such variable in the file (it has: x, v)"},
        {{{"x", {0}, ""}}, "v", "needs at least two grid lines"},
        {{{"time", {0, 5}, ""}, {"x", {0, 1}, ""}, {"y", {0, 1}, ""}, {"z", {0, 1}, ""}}, "v", "4 dimensions"},
        {{{"time", {5, 0}, ""}, {"x", {0, 1}, ""}}, "v", "must increase from record to record"},
        {{{"a", {0, 1}, "X"}, {"b", {0, 1}, "X"}}, "v", "are both x"},
    };
    int number = 0;
    for (const badcase_t& c : cases) {
        const std::string path = dir + "/bad" + std::to_string(++number) + ".nc";
        // The writer needs one value per grid point, so the axis lengths are multiplied: the case
        // with four axes of two lines needs 16. The values are all 1.0 because the error must come
        // from the axes or the name.
        std::size_t n = 1;
        for (const auto& d : c.dims) n *= d.values.size();
        quarntest::writenetcdfgrid(path, "v", c.dims, std::vector<double>(n, 1.0));
        quarn::command::netcdfrequest_t request{path, c.variable};
        try {
            quarn::command::readnetcdfgrid(request);
            // ADD_FAILURE does not leave the loop, so the remaining cases are still tried.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const quarn::fatal_error& e) {
            EXPECT_NE(e.text.find(path), std::string::npos) << e.text;
            EXPECT_NE(e.text.find(c.message), std::string::npos) << e.text;
        }
    }
    // This file was never written. Only the type of the error is checked here, not its text.
    quarn::command::netcdfrequest_t request{dir + "/none.nc", "v"};
    EXPECT_THROW(quarn::command::readnetcdfgrid(request), quarn::fatal_error);
}

// A plan-view model whose material, body force and initial condition come
// from NetCDF files, each saved as a field by EvaluateKeyword.
std::string planview(const std::string& xrange, const std::string& bedentries) {
    // bedentries is pasted inside both inline tables of bed.nc, so it must be empty or start with
    // a comma. The file names are relative and the tests put the files beside model.toml, not in
    // the working directory. Start is marked "Never" for execution, so its values show the initial
    // condition and not a later evaluation. Two steps of 2.5 end the run at t = 5.
    return "[simulation]\n"
           "\"Coordinate System\" = \"Cartesian 3D\"\n"
           "\"Simulation Type\" = \"Transient\"\n"
           "\"Timestep Sizes\" = [2.5]\n"
           "\"Timestep Intervals\" = [2]\n"
           "[mesh]\n"
           "kind = \"plan view\"\n"
           "x = " + xrange + "\n"
           "y = [0.0, 6.0]\n"
           "divisions = [8, 4]\n"
           "[[body]]\n"
           "\"Equation\" = 1\n"
           "\"Material\" = 1\n"
           "\"Body Force\" = 1\n"
           "\"Initial Condition\" = 1\n"
           "[[equation]]\n"
           "\"Active Solvers\" = [1, 2, 3]\n"
           "[[material]]\n"
           "\"Min FreeSurf\" = { netcdf = \"bed.nc\", variable = \"topg\"" + bedentries + " }\n"
           "[[body_force]]\n"
           "\"Forcing\" = { netcdf = \"data/smb.nc\", variable = \"smb\", scale = 2.0, offset = 1.0 }\n"
           "[[initial_condition]]\n"
           "\"Start\" = { netcdf = \"bed.nc\", variable = \"topg\"" + bedentries + " }\n"
           "[[solver]]\n"
           "procedure = [\"quarn\", \"EvaluateKeyword\"]\n"
           "\"Variable\" = \"Bed\"\n"
           "\"Keyword\" = \"Min FreeSurf\"\n"
           "[[solver]]\n"
           "procedure = [\"quarn\", \"EvaluateKeyword\"]\n"
           "\"Variable\" = \"Forcing\"\n"
           "\"Section\" = \"Body Force\"\n"
           "[[solver]]\n"
           "procedure = [\"quarn\", \"EvaluateKeyword\"]\n"
           "\"Variable\" = \"Start\"\n"
           "\"Exec Solver\" = \"Never\"\n"
           "[output]\n"
           "vtu = false\n";
}

// Records at t = 0 and t = 10: the bed, and the bed + 10 (x order, y down).
void writeforcing(const std::string& path) {
    // Time is the slowest dimension: the whole first record is written before the second. Adding
    // tv makes the field linear in time as well, so interpolation between the records is exact
    // too: bed + 5 at t = 5.
    const ncaxis_t t{"time", {0.0, 10.0}, "T"};
    const ncaxis_t x{"x", range(0.0, 5.0, 5), ""};
    const ncaxis_t y{"y", range(6.0, -3.0, 3), ""};
    std::vector<double> values;
    for (double tv : t.values)
        for (double yv : y.values)
            for (double xv : x.values) values.push_back(bed(xv, yv) + tv);
    quarntest::writenetcdfgrid(path, "smb", {t, y, x}, values);
}

// One run covers three ways for a grid to reach the nodes. The bed file has x first and
// decreasing, and the forcing file has y decreasing under a time axis, so the layouts tried on the
// reader alone are also used in a full run.
TEST(NetcdfGrid, MaterialBodyForceAndInitialConditionAtTheNodes) {
    const std::string dir = quarntest::freshfolder("netcdf-keywords");
    writebed(dir + "/bed.nc", "xy", true, false);
    std::filesystem::create_directories(dir + "/data");
    writeforcing(dir + "/data/smb.nc");
    quarntest::writefile(dir + "/model.toml", planview("[0.0, 20.0]", ""));
    auto run = quarn::command::readmodeldescription(dir + "/model.toml");
    quarn::command::runoptions_t options;
    options.outputdir = dir + "/results";
    quarn::command::executerun(*run, options);
    quarn::model_t& model = *run->model;
    // The forcing expected below holds only at t = 5, so another end time stops the test here
    // instead of failing at every node.
    ASSERT_DOUBLE_EQ(model.time, 5.0);
    // Nodes are numbered from 1. At the node x = 0, y = 0 the bed is 100 and the forcing 2 * (100
    // + 5) + 1 = 211.
    for (int k = 1; k <= model.numberofnodes; ++k) {
        const double x = model.mesh->nodes.x(k), y = model.mesh->nodes.y(k);
        EXPECT_NEAR(quarntest::valueat(model, "Bed", k), bed(x, y), 1e-9) << k;
        EXPECT_NEAR(quarntest::valueat(model, "Start", k), bed(x, y), 1e-9) << k;
        // Halfway between the records, scaled by 2 and offset by 1.
        EXPECT_NEAR(quarntest::valueat(model, "Forcing", k), 2.0 * (bed(x, y) + 5.0) + 1.0, 1e-9) << k;
    }
}

// Reads and runs dir/model.toml, which must exist already, and returns the text of the fatal error
// from either stage. A run that succeeds gives an empty string, so the callers' searches for a
// message then fail.
std::string runerror(const std::string& dir) {
    try {
        auto run = quarn::command::readmodeldescription(dir + "/model.toml");
        quarn::command::runoptions_t options;
        options.outputdir = dir + "/results";
        quarn::command::executerun(*run, options);
    } catch (const quarn::fatal_error& e) {
        return e.text;
    }
    return "";
}

// Without a fill the run must end with a message that names the keyword, the place in the
// description, the node and the extent of the grid. With a fill the same mesh must run through.
TEST(NetcdfGrid, NodesOutsideTheGridNeedAFill) {
    const std::string dir = quarntest::freshfolder("netcdf-outside");
    writebed(dir + "/bed.nc", "yx", false, false);
    std::filesystem::create_directories(dir + "/data");
    writeforcing(dir + "/data/smb.nc");
    // Nodes at x = 22.5 and 25 lie beyond the grid's x = 20.
    quarntest::writefile(dir + "/model.toml", planview("[5.0, 25.0]", ""));
    const std::string text = runerror(dir);
    EXPECT_NE(text.find("Keyword \"Start\""), std::string::npos) << text;
    EXPECT_NE(text.find("model.toml:"), std::string::npos) << text;
    EXPECT_NE(text.find("at x = 22.5, y = 0 lies outside the grid of \"topg\" in " + dir + "/bed.nc (x from 0 to 20, "
                        "y from 0 to 6); give `fill`"),
              std::string::npos)
        << text;

    // With a fill the forcing is still outside; give both a fill.
    std::string description = planview("[5.0, 25.0]", ", fill = -50.0");
    // 12 is the length of "offset = 1.0", which occurs only in the forcing entry. If that text in
    // planview changes, find returns npos and replace throws.
    description.replace(description.find("offset = 1.0"), 12, "offset = 1.0, fill = 0.0");
    quarntest::writefile(dir + "/model.toml", description);
    auto run = quarn::command::readmodeldescription(dir + "/model.toml");
    quarn::command::runoptions_t options;
    options.outputdir = dir + "/results";
    quarn::command::executerun(*run, options);
    quarn::model_t& model = *run->model;
    for (int k = 1; k <= model.numberofnodes; ++k) {
        const double x = model.mesh->nodes.x(k), y = model.mesh->nodes.y(k);
        // The edge itself belongs to the grid: nodes at x = 20 get the bed and not the fill.
        const bool inside = x <= 20.0;
        EXPECT_NEAR(quarntest::valueat(model, "Bed", k), inside ? bed(x, y) : -50.0, 1e-9) << k;
        // The fill is the final value and skips scale and offset: outside the grid 0.0 is
        // expected, where scaling it would give 2 * 0 + 1 = 1.
        EXPECT_NEAR(quarntest::valueat(model, "Forcing", k), inside ? 2.0 * (bed(x, y) + 5.0) + 1.0 : 0.0, 1e-9) << k;
    }
}

// A missing grid value matters only to nodes that give it some weight. Most nodes of this mesh
// never touch the marked corner, and the error must name one that does.
TEST(NetcdfGrid, MissingValuesNameTheNode) {
    const std::string dir = quarntest::freshfolder("netcdf-missing");
    // The bed as written, but the grid value at x = 20, y = 6 replaced by
    // the fill mark.
    const ncaxis_t x{"x", range(0.0, 5.0, 5), ""}, y{"y", range(0.0, 3.0, 3), ""};
    std::vector<double> values;
    // Comparing doubles exactly works here because range yields 20.0 and 6.0 without rounding.
    for (double yv : y.values)
        for (double xv : x.values) values.push_back(xv == 20.0 && yv == 6.0 ? -9999.0 : bed(xv, yv));
    quarntest::writenetcdfgrid(dir + "/bed.nc", "topg", {y, x}, values, {{"_FillValue", -9999.0}});
    std::filesystem::create_directories(dir + "/data");
    writeforcing(dir + "/data/smb.nc");
    quarntest::writefile(dir + "/model.toml", planview("[0.0, 20.0]", ""));
    // At x = 17.5, y = 4.5 the four corners weigh 0.25 each, so the missing one is needed. On x =
    // 15 or y = 3 its weight is zero. The text searched for leaves out x, so it does not fix which
    // node of the row y = 4.5 is named.
    const std::string text = runerror(dir);
    // A node of the cell x 15..20, y 3..6 off its lines x = 15 and y = 3.
    EXPECT_NE(text.find(", y = 4.5 needs a missing value (_FillValue) of \"topg\" in " + dir + "/bed.nc"),
              std::string::npos)
        << text;
}

// The same box mesh from elevations written as expressions and as grids.
std::string box(const std::string& bedvalue, const std::string& surfacevalue) {
    // The bed entry is the eighth line of this text, and a test below expects "wide.toml:8" in an
    // error, so adding or removing a line above it changes that message.
    return "[simulation]\n"
           "\"Coordinate System\" = \"Cartesian 3D\"\n"
           "[mesh]\n"
           "kind = \"box\"\n"
           "x = [0.0, 20.0]\n"
           "y = [0.0, 6.0]\n"
           "divisions = [6, 5, 3]\n"
           "bed = " + bedvalue + "\n"
           "surface = " + surfacevalue + "\n"
           "[[body]]\n"
           "name = \"ice\"\n";
}

// The mesh is built while the description is read, so nothing is run here. Seven x positions over
// a grid with five x lines mean that some nodes lie between the lines, where the elevation has to
// be interpolated.
TEST(NetcdfGrid, MeshFromGridsEqualsMeshFromExpressions) {
    const std::string dir = quarntest::freshfolder("netcdf-mesh");
    writebed(dir + "/bed.nc", "yx", false, true);
    // The surface 400 above the bed, scaled from the same grid: 1 * bed + 400.
    quarntest::writefile(dir + "/grid.toml",
                         box("{ netcdf = \"bed.nc\", variable = \"topg\" }",
                             "{ netcdf = \"bed.nc\", variable = \"topg\", offset = 400.0 }"));
    // The surface expression starts at 500, the bed's 100 plus the offset of 400 given to the
    // grid.
    quarntest::writefile(dir + "/expr.toml", box("\"100 + 2*x - 3*y + 0.25*x*y\"", "\"500 + 2*x - 3*y + 0.25*x*y\""));
    auto fromgrid = quarn::command::readmodeldescription(dir + "/grid.toml");
    auto fromexpr = quarn::command::readmodeldescription(dir + "/expr.toml");
    const quarn::mesh_t& a = *fromgrid->model->mesh;
    const quarn::mesh_t& b = *fromexpr->model->mesh;
    ASSERT_EQ(a.numberofnodes, b.numberofnodes);
    // Divisions count elements, so each direction has one more node than divisions: 168 in all.
    ASSERT_EQ(a.numberofnodes, 7 * 6 * 4);
    for (int k = 1; k <= a.numberofnodes; ++k) {
        EXPECT_DOUBLE_EQ(a.nodes.x(k), b.nodes.x(k));
        EXPECT_DOUBLE_EQ(a.nodes.y(k), b.nodes.y(k));
        EXPECT_NEAR(a.nodes.z(k), b.nodes.z(k), 1e-9) << k;
    }
    // A node beyond the grid is named with the entry.
    std::string wide = box("{ netcdf = \"bed.nc\", variable = \"topg\" }", "600.0");
    // 15 is the length of the replaced text. Six divisions of 0 to 24 put nodes every 4, so only
    // those at x = 24 pass the grid's end at 20. The constant surface leaves the bed as the only
    // entry that can fail.
    wide.replace(wide.find("x = [0.0, 20.0]"), 15, "x = [0.0, 24.0]");
    quarntest::writefile(dir + "/wide.toml", wide);
    try {
        quarn::command::readmodeldescription(dir + "/wide.toml");
        ADD_FAILURE() << "no error for a mesh beyond its bed grid";
    } catch (const quarn::fatal_error& e) {
        EXPECT_NE(e.text.find("wide.toml:8: [mesh]: `bed`: the mesh node at x = 24, y = 0 lies outside the grid"),
                  std::string::npos)
            << e.text;
    }
}

// In this mesh y is the height, so a grid for the bed may vary along x alone. A file with one
// dimension is accepted and one over x and y is refused.
TEST(NetcdfGrid, VerticalSectionTakesFieldsAlongX) {
    const std::string dir = quarntest::freshfolder("netcdf-section");
    quarntest::writenetcdfgrid(dir + "/line.nc", "topg", {{"x", range(0.0, 5.0, 5), ""}},
                               {100.0, 110.0, 130.0, 120.0, 100.0});
    writebed(dir + "/plane.nc", "yx", false, false);
    // The two descriptions differ only in the file name, so the refusal below is due to the grid's
    // dimensions.
    auto description = [](const std::string& file) {
        return "[mesh]\nkind = \"rectangle\"\nx = [0.0, 20.0]\ndivisions = [8, 2]\n"
               "bed = { netcdf = \"" + file + "\", variable = \"topg\" }\nsurface = 300.0\n"
               "[[body]]\nname = \"ice\"\n";
    };
    quarntest::writefile(dir + "/line.toml", description("line.nc"));
    auto run = quarn::command::readmodeldescription(dir + "/line.toml");
    // The reference points into the model held by run, which therefore has to live until the loop
    // below is done.
    const quarn::mesh_t& mesh = *run->model->mesh;
    // The bed nodes (y lowest in each column): piecewise linear through the grid values.
    const std::vector<std::pair<double, double>> expected = {{0, 100}, {2.5, 105}, {5, 110}, {7.5, 120}, {10, 130},
                                                             {12.5, 125}, {15, 120}, {17.5, 110}, {20, 100}};
    for (const auto& [x, b] : expected) {
        // Starts far above the surface at 300, so a column without nodes keeps 1e9 and fails the
        // comparison.
        double lowest = 1e9;
        for (int k = 1; k <= mesh.numberofnodes; ++k)
            if (std::fabs(mesh.nodes.x(k) - x) < 1e-9) lowest = std::min(lowest, mesh.nodes.y(k));
        // Midway points are averages of their neighbours: at x = 7.5 the bed is (110 + 130) / 2 =
        // 120.
        EXPECT_NEAR(lowest, b, 1e-9) << x;
    }
    quarntest::writefile(dir + "/plane.toml", description("plane.nc"));
    try {
        quarn::command::readmodeldescription(dir + "/plane.toml");
        ADD_FAILURE() << "a field in x and y taken for a vertical section";
    } catch (const quarn::fatal_error& e) {
        EXPECT_NE(e.text.find("varies in x and y, but this mesh is a vertical section along x"), std::string::npos)
            << e.text;
    }
}

}  // namespace
