// The CF-NetCDF series of a run read back with the NetCDF library: the time
// axis and its units, node coordinates, fields against their closed form,
// units and long names, missing values, the description as an attribute,
// the mass budget as a time series, a continued run, and xarray.
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "execute.h"
#include "modeldescription.h"
#include "netcdffiles.h"
#include "quarnrun.h"

namespace {

using quarntest::ncfile_t;

const double g = std::sqrt(1.0 + 0.01 * 0.01);

// A flowline surface rising by its accumulation of 1 m/year with nothing
// else moving it, two steps of 2 years. The accumulation is a rate normal to
// the surface of slope 0.01, so the surface rises by g = sqrt(1 + 0.01^2)
// m/year: s = 100 + 0.01 x + g t; a marker field
// x + 1000 t with units given in its section, and a field on the right end
// only (the outflow boundary's body).
const char* description = R"([simulation]
"Simulation Type" = "Transient"
"Time Unit" = "year"
"Timestep Sizes" = [2.0]
"Timestep Intervals" = [2]
"Output Intervals" = [1]

[mesh]
kind = "flowline"
x = [0.0, 1000.0]
divisions = 10

[[body]]
"Equation" = 1
"Material" = 1
"Body Force" = 1
"Initial Condition" = 1

[[body]]
name = "end"
"Equation" = 2

[[equation]]
"Active Solvers" = [1, 2]
"Convection" = "none"

[[equation]]
"Active Solvers" = [3]

[[material]]
"Min FreeSurf" = 0.0

[[body_force]]
"FreeSurfAccumulation" = 1.0

[[initial_condition]]
"FreeSurf" = { expression = "100 + 0.01*x" }

[[boundary_condition]]
boundaries = ["right"]
"Body Id" = "end"

[[solver]]
procedure = ["Skarvel", "Skarvel"]
"Variable" = "FreeSurf"
"Exported Variable 1" = "FreeSurf Residual"
"Linear System Solver" = "Direct"
"Linear System Convergence Tolerance" = 1.0e-12
"Nonlinear System Max Iterations" = 20
"Nonlinear System Convergence Tolerance" = 1.0e-10
"Apply Dirichlet" = true
"Stabilization Method" = "stabilized"

[[solver]]
procedure = ["quarn", "SetVariable"]
"Variable" = "Marker"
"Variable Units" = "K"
"Marker" = { expression = "x + 1000*t" }

[[solver]]
procedure = ["quarn", "SetVariable"]
"Variable" = "End Value"
"End Value" = 7.0
)";

quarntest::commandresult_t run(const std::string& dir, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"run", dir + "/model.toml", "--output", dir + "/out"};
    args.insert(args.end(), extra.begin(), extra.end());
    return quarntest::runquarn(args);
}

void checkseries(const std::string& dir) {
    ncfile_t nc(dir + "/out/model.nc");
    EXPECT_EQ(nc.values("time"), (std::vector<double>{0.0, 2.0, 4.0}));
    EXPECT_EQ(nc.text("time", "units"), "year");
    EXPECT_EQ(nc.text("time", "standard_name"), "time");
    const std::vector<double> x = nc.values("x");
    ASSERT_EQ(x.size(), 11u);
    const std::vector<double> s = nc.values("FreeSurf");
    const std::vector<double> marker = nc.values("Marker");
    const std::vector<double> end = nc.values("End_Value");
    ASSERT_EQ(s.size(), 33u);
    for (int r = 0; r < 3; ++r) {
        const double t = 2.0 * r;
        for (std::size_t k = 0; k < 11; ++k) {
            EXPECT_NEAR(x[k], 100.0 * static_cast<double>(k), 1e-9);
            EXPECT_NEAR(s[11 * r + k], 100.0 + 0.01 * x[k] + g * t, 1e-9) << r << " " << k;
            // The marker is set by its solver in each step: at step 0 it is still 0.
            if (r > 0) {
                EXPECT_NEAR(marker[11 * r + k], x[k] + 1000.0 * t, 1e-9) << r << " " << k;
            }
            // Only the right end has the field; elsewhere the fill value.
            if (k == 10 && r > 0) {
                EXPECT_EQ(end[11 * r + k], 7.0);
            } else if (k != 10) {
                EXPECT_EQ(end[11 * r + k], NC_FILL_DOUBLE) << k;
            }
        }
    }
    EXPECT_EQ(nc.text("FreeSurf", "units"), "m");
    EXPECT_EQ(nc.text("FreeSurf", "long_name"), "ice surface elevation");
    EXPECT_EQ(nc.text("FreeSurf_Residual", "units"), "m2 year-1");
    EXPECT_EQ(nc.text("FreeSurf_Residual", "quarn_name"), "FreeSurf Residual");
    EXPECT_EQ(nc.text("Marker", "units"), "K");
    EXPECT_EQ(nc.text("x", "units"), "m");
    EXPECT_EQ(nc.text("", "Conventions"), "CF-1.8");
    EXPECT_EQ(nc.text("", "model_description"), quarntest::readfile(dir + "/model.toml"));

    // Each step adds 2 g m over 1000 m: 2000 g m2 per unit width.
    ncfile_t budget(dir + "/out/freesurf_budget.nc");
    EXPECT_EQ(budget.values("step"), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(budget.values("time"), (std::vector<double>{2.0, 4.0}));
    EXPECT_EQ(budget.text("time", "units"), "year");
    for (double v : budget.values("volume_change")) EXPECT_NEAR(v, 2000.0 * g, 1e-6);
    for (double v : budget.values("accumulation")) EXPECT_NEAR(v, 2000.0 * g, 1e-6);
    EXPECT_EQ(budget.text("volume_change", "units"), "m2");
}

TEST(CfNetcdf, SeriesHoldsTheFieldsUnitsAndBudget) {
    const std::string dir = quarntest::freshfolder("cfnetcdf");
    quarntest::writefile(dir + "/model.toml", description);
    const auto r = run(dir);
    ASSERT_EQ(r.status, 0) << r.err;
    checkseries(dir);
    const std::string units = quarntest::readfile(dir + "/out/units.csv");
    EXPECT_NE(units.find("time,1,year,simulated time\n"), std::string::npos) << units;
    EXPECT_NE(units.find("FreeSurf,1,m,ice surface elevation\n"), std::string::npos) << units;
    EXPECT_NE(units.find("Marker,1,K,Marker\n"), std::string::npos) << units;
    // The VTU files carry the same units in their field data.
    const std::string vtu = quarntest::readfile(dir + "/out/model_0001.vtu");
    EXPECT_NE(vtu.find("Name=\"FreeSurf units\" NumberOfTuples=\"1\" format=\"ascii\">109 0</Array>"), std::string::npos);
}

TEST(CfNetcdf, ContinuedRunKeepsTheEarlierRecordsOnly) {
    const std::string dir = quarntest::freshfolder("cfnetcdf-restart");
    quarntest::writefile(dir + "/model.toml", description);
    // Two steps, then once more from the restart of step 1: the record of
    // step 2 of the first run is replaced, not repeated.
    ASSERT_EQ(quarntest::runquarn({"run", dir + "/model.toml", "--output", dir + "/first", "--stop-after", "1"}).status, 0);
    const auto again = quarntest::runquarn({"run", dir + "/model.toml", "--restart", dir + "/first"});
    ASSERT_EQ(again.status, 0) << again.err;
    ncfile_t nc(dir + "/first/model.nc");
    EXPECT_EQ(nc.values("time"), (std::vector<double>{0.0, 2.0, 4.0}));
    const std::vector<double> s = nc.values("FreeSurf");
    ASSERT_EQ(s.size(), 33u);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 11; ++k) EXPECT_NEAR(s[static_cast<std::size_t>(11 * r + k)], 100.0 + k + 2.0 * g * r, 1e-9);
}

// A fresh run into the folder of an earlier transient run: the earlier
// series and budget go, with the temporaries a stopped run left, even where
// this run writes no budget series of its own (no output step after step 0).
TEST(CfNetcdf, FreshRunLeavesNoEarlierSeriesOrBudget) {
    const std::string dir = quarntest::freshfolder("cfnetcdf-fresh");
    quarntest::writefile(dir + "/model.toml", description);
    ASSERT_EQ(run(dir).status, 0);
    for (const char* name : {"freesurf_budget.nc.4242.partial", "model.nc.4242.partial", "notes.nc"})
        quarntest::writefile(dir + "/out/" + name, "earlier");
    std::string quiet = description;
    quiet.replace(quiet.find("\"Output Intervals\" = [1]"), 24, "\"Output Intervals\" = [0]");
    quarntest::writefile(dir + "/model.toml", quiet);
    const auto again = run(dir, {"--stop-after", "1"});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::vector<std::string> files = quarntest::filesin(dir + "/out");
    for (const std::string& f : files) {
        EXPECT_NE(f, "freesurf_budget.nc");
        EXPECT_EQ(f.find(".partial"), std::string::npos) << f;
    }
    EXPECT_EQ(std::count(files.begin(), files.end(), "notes.nc"), 1);
    // The series holds this run's initial record only.
    ncfile_t nc(dir + "/out/model.nc");
    EXPECT_EQ(nc.values("time"), std::vector<double>{0.0});
}

// A budget series that cannot be put in place ends the run naming the file
// and leaves no temporary behind.
TEST(CfNetcdf, BudgetSeriesThatCannotBeWrittenIsNamed) {
    const std::string dir = quarntest::freshfolder("cfnetcdf-blocked");
    quarntest::writefile(dir + "/model.toml", description);
    std::filesystem::create_directories(dir + "/out/freesurf_budget.nc");
    quarntest::writefile(dir + "/out/freesurf_budget.nc/mine.txt", "kept");
    const auto r = run(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot write " + dir + "/out/freesurf_budget.nc"), std::string::npos) << r.err;
    for (const std::string& f : quarntest::filesin(dir + "/out")) EXPECT_EQ(f.find(".partial"), std::string::npos) << f;
    EXPECT_EQ(quarntest::readfile(dir + "/out/freesurf_budget.nc/mine.txt"), "kept");
}

TEST(CfNetcdf, OpensInXarray) {
    if (std::system("/usr/bin/python3 -c 'import xarray' 2>/dev/null") != 0) GTEST_SKIP() << "no python3-xarray";
    const std::string dir = quarntest::freshfolder("cfnetcdf-xarray");
    quarntest::writefile(dir + "/model.toml", description);
    ASSERT_EQ(run(dir).status, 0);
    quarntest::writefile(dir + "/check.py",
                         "import sys, xarray\n"
                         "ds = xarray.open_dataset(sys.argv[1])\n"
                         "s = ds['FreeSurf']\n"
                         "assert s.dims == ('time', 'node'), s.dims\n"
                         "assert s.attrs['units'] == 'm'\n"
                         "assert abs(float(s.isel(time=2, node=10)) - (110 + 4 * (1 + 1e-4) ** 0.5)) < 1e-6\n"
                         "assert bool(ds['End_Value'].isel(time=1, node=0).isnull())\n"
                         "b = xarray.open_dataset(sys.argv[2])\n"
                         "assert abs(float(b['volume_change'].sum()) - 4000 * (1 + 1e-4) ** 0.5) < 1e-6\n"
                         "print('ok')\n");
    const std::string command = "/usr/bin/python3 " + dir + "/check.py " + dir + "/out/model.nc " + dir +
                                "/out/freesurf_budget.nc > " + dir + "/py.out 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << quarntest::readfile(dir + "/py.out");
}

}  // namespace
