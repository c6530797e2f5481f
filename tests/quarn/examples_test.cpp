// Each example runs and shows the behaviour its README states.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "netcdffiles.h"
#include "quarnrun.h"

namespace {

using quarntest::csvseries;
using quarntest::csvtable_t;
using quarntest::readcsv;
using quarntest::replacedonce;

std::string runexample(const std::string& folder, const std::string& file) {
    const std::string model = std::string(QUARN_SOURCE_DIR) + "/examples/" + folder + "/" + file + ".toml";
    const std::string out = quarntest::freshfolder("example-" + folder) + "/results";
    const auto r = quarntest::runquarn({"run", model, "--output", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;  // quiet when not on a terminal
    return out;
}

// Length of the glacier: the largest x where the surface stands above the bed.
double glacierlength(const csvtable_t& t) {
    double length = 0.0;
    for (std::size_t i = 0; i < t.rows.size(); ++i)
        if (t.at(i, "FreeSurf") > t.at(i, "Bed")) length = std::max(length, t.at(i, "x"));
    return length;
}

double icevolume(const csvtable_t& t, const std::string& surface, const std::string& bed) {
    double v = 0.0;
    for (std::size_t i = 0; i < t.rows.size(); ++i) v += t.at(i, surface) - (bed.empty() ? 0.0 : t.at(i, bed));
    return v;
}

TEST(QuarnExamples, FlowlineGlacierAdvancesToASteadyLengthAboveItsBed) {
    const std::string out = runexample("flowline", "glacier");
    const auto steps = csvseries(out, "surface");
    ASSERT_EQ(steps.size(), 29u);  // the initial state and every 25 years of 700
    std::vector<double> lengths, volumes;
    for (const std::string& path : steps) {
        const csvtable_t t = readcsv(path);
        ASSERT_EQ(t.rows.size(), 61u);
        for (std::size_t i = 0; i < t.rows.size(); ++i) {
            const double s = t.at(i, "FreeSurf"), b = t.at(i, "Bed");
            EXPECT_GE(s, b) << path << " x = " << t.at(i, "x");           // no node below the bed
            if (t.at(i, "FreeSurf Residual") != 0.0) {
                EXPECT_EQ(s, b) << path;  // held nodes exactly at it
            }
        }
        lengths.push_back(glacierlength(t));
        volumes.push_back(icevolume(t, "FreeSurf", "Bed"));
    }
    // It starts from an empty valley and advances, over the bump at 6 km.
    EXPECT_EQ(lengths.front(), 0.0);
    EXPECT_LT(lengths[4], 5000.0);
    EXPECT_GT(lengths.back(), 7000.0);
    EXPECT_LT(lengths.back(), 9000.0);
    // The length settles: the same over the last 100 years, the volume within 0.5 %.
    for (std::size_t i = steps.size() - 5; i < steps.size(); ++i) EXPECT_EQ(lengths[i], lengths.back());
    EXPECT_LT(std::fabs(volumes.back() - volumes[steps.size() - 5]), 5e-3 * volumes.back());
    // Beyond the terminus every node is ice-free, held exactly at the bed.
    const csvtable_t last = readcsv(steps.back());
    for (std::size_t i = 0; i < last.rows.size(); ++i) {
        if (last.at(i, "x") <= lengths.back()) continue;
        EXPECT_EQ(last.at(i, "FreeSurf"), last.at(i, "Bed"));
        EXPECT_GT(last.at(i, "FreeSurf Residual"), 0.0);
        EXPECT_EQ(last.at(i, "Flow Solution 1"), 0.0);
    }

    // The plot of the run.
    const auto plot = quarntest::runquarn({"plot", out});
    EXPECT_EQ(plot.status, 0) << plot.err;
    EXPECT_EQ(quarntest::readfile(out + "/surface.png").substr(1, 3), "PNG");
}

// Glen's rate factor of the example's two-regime Arrhenius law at
// temperature T (K): theta = min(T - 273.15, 0) relative to the melting
// point, the colder regime below -10, A = A0 exp(-Q / (R (theta + 273.16))).
double arrheniusratefactor(double temperature) {
    const double theta = std::min(temperature - 273.15, 0.0);
    const bool cold = theta < -10.0;
    const double a0 = cold ? 1.2575e-5 : 6.0463e10, q = cold ? 60.0e3 : 139.0e3;
    return a0 * std::exp(-q / (8.314 * (theta + 273.16)));
}

// The default example's ice is as soft as its comment says: over a surface
// 200 m above the bed, the first step's surface velocity is the closed-form
// shallow-ice one, u = -2A/(n+1) (rho g)^n H^(n+1) |s'|^(n-1) s' with n = 3,
// rho = 910, g = 9.81 and A from the Arrhenius law at each node's
// temperature; s' is the nodal surface slope, the central difference of the
// nodal surface at an interior node of the uniform mesh.
TEST(QuarnExamples, FlowlineVelocityIsTheShallowIceOneWithTheArrheniusRateFactor) {
    const std::string bed = "3000 - 0.1*x + 100*exp(-((x - 6000)/800)^2)";
    std::string model = quarntest::readfile(std::string(QUARN_SOURCE_DIR) + "/examples/flowline/glacier.toml");
    model = replacedonce(model, "\"Timestep Intervals\" = [7000]", "\"Timestep Intervals\" = [1]");
    model = replacedonce(model, "\"Output Intervals\" = [250]", "\"Output Intervals\" = [1]");
    model = replacedonce(model, "\"FreeSurf\" = { expression = \"" + bed + "\" }",
                         "\"FreeSurf\" = { expression = \"" + bed + " + 200\" }");
    const std::string folder = quarntest::freshfolder("example-flowline-velocity");
    quarntest::writefile(folder + "/glacier.toml", model);
    const auto r = quarntest::runquarn({"run", folder + "/glacier.toml", "--output", folder + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const csvtable_t t = readcsv(folder + "/out/surface_0001.csv");
    ASSERT_EQ(t.rows.size(), 61u);
    auto surface0 = [](double x) { return 3200.0 - 0.1 * x + 100.0 * std::exp(-std::pow((x - 6000.0) / 800.0, 2)); };
    const double rhog = 910.0 * 9.81, dx = 200.0, thickness = 200.0;
    for (std::size_t i = 1; i + 1 < t.rows.size(); ++i) {
        const double x = t.at(i, "x");
        const double slope = (surface0(x + dx) - surface0(x - dx)) / (2.0 * dx);
        // The temperature the step used: 268.15 K at 2500 m, 6.5 K/km colder up.
        const double temperature = 268.15 - 0.0065 * (surface0(x) - 2500.0);
        EXPECT_NEAR(t.at(i, "Temperature"), temperature, 1e-9) << x;
        const double a = arrheniusratefactor(temperature);
        const double u = -2.0 * a / 4.0 * std::pow(rhog, 3) * std::pow(thickness, 4) * slope * slope * slope;
        EXPECT_NEAR(t.at(i, "Flow Solution 1") / u, 1.0, 1e-9) << x;
    }
}

TEST(QuarnExamples, IceCapGrowsIntoASymmetricSteadyDome) {
    const std::string out = runexample("icecap", "icecap");
    const auto steps = csvseries(out, "surface");
    ASSERT_EQ(steps.size(), 16u);
    const csvtable_t t = readcsv(steps.back());
    std::map<std::pair<long, long>, double> h;
    double hmax = 0.0, radius = 0.0;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const double x = t.at(i, "x"), y = t.at(i, "y"), s = t.at(i, "FreeSurf");
        EXPECT_GE(s, 0.0);
        if (t.at(i, "FreeSurf Residual") != 0.0) {
            EXPECT_EQ(s, 0.0);
        }
        h[{std::lround(x), std::lround(y)}] = s;
        hmax = std::max(hmax, s);
        if (s > 0.0) radius = std::max(radius, std::hypot(x, y));
    }
    // The dome is highest at the centre, and symmetric under the mesh's
    // reflections; the corners are bare.
    EXPECT_EQ(h.at({0, 0}), hmax);
    EXPECT_GT(hmax, 300.0);
    for (const auto& [xy, s] : h) {
        EXPECT_NEAR(h.at({-xy.first, xy.second}), s, 1e-6 * hmax);
        EXPECT_NEAR(h.at({xy.second, xy.first}), s, 1e-6 * hmax);
    }
    EXPECT_EQ(h.at({15000, 15000}), 0.0);
    EXPECT_GT(radius, 8000.0);
    EXPECT_LT(radius, 11000.0);
    // Steady: the volume changes by less than 1 % over the last 400 years.
    const double v1 = icevolume(readcsv(steps[steps.size() - 3]), "FreeSurf", "");
    const double v2 = icevolume(t, "FreeSurf", "");
    EXPECT_LT(std::fabs(v2 - v1), 1e-2 * v2);
}

TEST(QuarnExamples, TemperatureColumnMaterialLaws) {
    const std::string out = runexample("column", "column");
    const csvtable_t t = readcsv(out + "/profile_0001.csv");
    ASSERT_EQ(t.rows.size(), 21u);
    const double r = 8.314;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const double depth = 1000.0 - t.at(i, "y");
        const double p = 910.0 * 9.81 * depth;
        const double temperature = 243.15 + 0.031 * depth;
        const double tpm = 273.16 - 9.8e-8 * p;
        const double theta = std::min(temperature - tpm, 0.0);
        const bool cold = theta < -10.0;
        const double a = (cold ? 3.985e-13 : 1.916e3) * std::exp(-(cold ? 60.0e3 : 139.0e3) / (r * (theta + 273.16)));
        EXPECT_NEAR(t.at(i, "Depth"), depth, 1e-9);
        EXPECT_NEAR(t.at(i, "Pressure"), p, 1e-6);
        EXPECT_NEAR(t.at(i, "Temperature"), temperature, 1e-9);
        EXPECT_NEAR(t.at(i, "Pressure Melting Point"), tpm, 1e-9);
        EXPECT_NEAR(t.at(i, "Fluidity"), 2.0 * a, 1e-9 * 2.0 * a);
        EXPECT_NEAR(t.at(i, "Viscosity Factor"), 2.0 * std::pow(2.0 * a, -1.0 / 3.0), 1e-9 * t.at(i, "Viscosity Factor"));
        EXPECT_NEAR(t.at(i, "Heat Conductivity"), 9.828 * std::exp(-5.7e-3 * temperature), 1e-12);
        EXPECT_NEAR(t.at(i, "Heat Capacity"), 2127.5 + 7.253 * std::min(temperature - 273.16, 0.0), 1e-9);
    }
    // The lowest metres are temperate: there the laws take the melting point.
    EXPECT_GT(t.at(0, "Temperature"), t.at(0, "Pressure Melting Point"));
}

// The computed temperature of the basal example: steady conduction from
// 253.15 K at the surface with 0.05 W m^-2 into the bed, nearly vertical
// (the surface slopes at 1 in 20). Where the melting point holds the bed (a
// negative residual) the conducted flux is about -2.1 (T_pm - 253.15) / H and
// the rest of the geothermal flux melts ice; elsewhere the bed is colder than
// its melting point and conducts all of it, T_b = 253.15 + 0.05 H / 2.1.
TEST(QuarnExamples, BedMeltsWhereTemperateAndSlipsFreelyThere) {
    const std::string out = runexample("basal", "basal");
    const csvtable_t t = readcsv(out + "/bed_0001.csv");
    ASSERT_EQ(t.rows.size(), 21u);
    int temperate = 0;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const double x = t.at(i, "x");
        const double h = 1000.0 - 0.05 * x;
        const double tpm = 273.16 - 9.8e-8 * 910.0 * 9.81 * h;
        const double theta = t.at(i, "Temperature Homologous");
        const double conducted = t.at(i, "Temperature Net Heat Flux");
        EXPECT_NEAR(theta, t.at(i, "Temperature") - tpm, 1e-9) << x;
        if (t.at(i, "Temperature Residual") < 0.0) {
            ++temperate;
            EXPECT_NEAR(t.at(i, "Temperature"), tpm, 1e-9) << x;
            EXPECT_NEAR(conducted, -2.1 * (tpm - 253.15) / h, 0.02 * 0.05) << x;
            EXPECT_NEAR(t.at(i, "Basal Melting Velocity"), (0.05 + conducted) / (910.0 * 334000.0), 1e-20) << x;
            EXPECT_NEAR(t.at(i, "Slip Coefficient"), 5.63e8, 1e-3);
        } else {
            EXPECT_LT(theta, 0.0) << x;
            EXPECT_NEAR(t.at(i, "Temperature"), 253.15 + 0.05 * h / 2.1, 0.5) << x;
            EXPECT_EQ(t.at(i, "Basal Melting Velocity"), 0.0) << x;
            EXPECT_NEAR(t.at(i, "Slip Coefficient"), std::min(5.63e8 * std::exp(-theta), 1.0e16),
                        1e-9 * t.at(i, "Slip Coefficient"))
                << x;
        }
    }
    // Temperate where 253.15 + 0.05 H / 2.1 reaches T_pm: H > 812 m, x < 3.76 km.
    EXPECT_EQ(temperate, 8);
}

// The advection column: Robin's error-function profile for w = -a z / H,
// a = 0.3 m/a, H = 3000 m, at every node within 0.03 K; the bed flux is the
// geothermal flux.
TEST(QuarnExamples, AdvectionColumnFollowsTheErrorFunctionProfile) {
    const std::string out = runexample("advection-column", "column");
    const csvtable_t t = readcsv(out + "/profile_0001.csv");
    ASSERT_EQ(t.rows.size(), 31u);
    const double kappa = 2.1, rhoc = 910.0 * 2009.0, a = 0.3 / 3.15576e7, height = 3000.0;
    const double l = std::sqrt(2.0 * kappa * height / (rhoc * a));
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const double z = t.at(i, "y");
        const double expected =
            243.15 + 0.05 / kappa * std::sqrt(M_PI) * l / 2.0 * (std::erf(height / l) - std::erf(z / l));
        EXPECT_NEAR(t.at(i, "Temperature"), expected, 0.03) << "z = " << z;
        if (z == 0.0) {
            EXPECT_NEAR(t.at(i, "Temperature Internal Heat Flux 2"), 0.05, 1e-3);
        }
    }
}

// A coarser, shorter copy of an example (each edit replaced once), run in a
// fresh folder; its result folder.
std::string runvariant(const std::string& folder, const std::string& file,
                       const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string model = quarntest::readfile(std::string(QUARN_SOURCE_DIR) + "/examples/" + folder + "/" + file + ".toml");
    for (const auto& [what, with] : edits) model = replacedonce(model, what, with);
    const std::string dir = quarntest::freshfolder("example-" + folder + "-" + file);
    quarntest::writefile(dir + "/" + file + ".toml", model);
    const auto r = quarntest::runquarn({"run", dir + "/" + file + ".toml", "--output", dir + "/out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;  // converged: no warning
    return dir + "/out";
}

struct profile_t {
    std::vector<double> x, u;
    double min() const { return *std::min_element(u.begin(), u.end()); }
    double max() const { return *std::max_element(u.begin(), u.end()); }
    double argmax() const { return x[static_cast<std::size_t>(std::max_element(u.begin(), u.end()) - u.begin())]; }
    double argmin() const { return x[static_cast<std::size_t>(std::min_element(u.begin(), u.end()) - u.begin())]; }
    // Mean over one period (the end node repeats the first).
    double mean() const {
        double s = 0.0;
        for (std::size_t i = 0; i + 1 < u.size(); ++i) s += 0.5 * (u[i] + u[i + 1]) * (x[i + 1] - x[i]);
        return s / (x.back() - x.front());
    }
};

// Along-flow velocity over x/L of a CSV table, ordered by x (rows at y when
// given: a 3D run).
profile_t alongflow(const csvtable_t& t, double wavelength, double y = -1.0) {
    profile_t p;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        if (y >= 0.0 && std::fabs(t.at(i, "y") - y) > 1e-6 * wavelength) continue;
        p.x.push_back(t.at(i, "x") / wavelength);
        p.u.push_back(t.at(i, "Flow Solution 1"));
    }
    return p;
}

// ISMIP-HOM B on coarse meshes: the periodic pair shares its unknowns; at
// L = 5 km the bumps are bridged (the surface velocity nearly uniform), at
// 80 km the ice is fastest over the deepest bed (x = 3L/4, 1500 m thick) and
// slowest over the crest (x = L/4), yet slower than the local shallow-ice
// surface velocity of 1500 m of ice, 2A/(n+1) (rho g H sin 0.5 deg)^3 H =
// 119.7 m/a; the mean speed grows with the wavelength.
TEST(QuarnExamples, IsmipHomBSurfaceVelocityBetweenBridgedAndShallowIce) {
    std::vector<double> means;
    for (const auto& [file, length, divisions] : std::vector<std::tuple<std::string, double, std::string>>{
             {"b005", 5000.0, "[50, 10]"}, {"b020", 20000.0, "[50, 10]"}, {"b080", 80000.0, "[80, 10]"}}) {
        const std::string out = runvariant("ismiphom-b", file, {{"divisions = " + divisions, "divisions = [24, 5]"}});
        const profile_t p = alongflow(readcsv(out + "/surface_0001.csv"), length);
        ASSERT_EQ(p.u.size(), 25u);
        EXPECT_EQ(p.u.front(), p.u.back()) << file;
        means.push_back(p.mean());
        if (file == "b005") {
            EXPECT_LT((p.max() - p.min()) / p.mean(), 0.25);
        }
        if (file == "b080") {
            EXPECT_NEAR(p.argmax(), 0.75, 0.1);
            EXPECT_NEAR(p.argmin(), 0.25, 0.1);
            const double tau = 910.0 * 9.81 * 1500.0 * std::sin(0.5 * M_PI / 180.0);
            EXPECT_LT(p.max(), 2.0 * 1e-16 / 4.0 * std::pow(tau, 3) * 1500.0);
            EXPECT_GT(p.max(), 0.5 * 2.0 * 1e-16 / 4.0 * std::pow(tau, 3) * 1500.0);
        }
    }
    EXPECT_LT(means[0], means[1]);
    EXPECT_LT(means[1], means[2]);
}

// ISMIP-HOM D: over one period of a steady periodic flow the basal drag
// balances the driving stress exactly, mean(beta^2 u_b) = rho g H sin(0.1
// deg) = 15.58 kPa; at L = 5 km the friction's variation is bridged, at 80 km
// the ice is fastest where the bed is free of friction (x = 3L/4).
TEST(QuarnExamples, IsmipHomDBasalDragBalancesTheDrivingStress) {
    const double driving = 910.0 * 9.81 * 1000.0 * std::sin(0.1 * M_PI / 180.0);
    for (const auto& [file, length, divisions] : std::vector<std::tuple<std::string, double, std::string>>{
             {"d005", 5000.0, "[50, 10]"}, {"d020", 20000.0, "[50, 10]"}, {"d080", 80000.0, "[80, 10]"}}) {
        // The long wavelength's sharp velocity peak wants more elements along the flow.
        const std::string coarse = file == "d080" ? "divisions = [48, 5]" : "divisions = [24, 5]";
        const std::string out = runvariant("ismiphom-d", file, {{"divisions = " + divisions, coarse}});
        const profile_t bed = alongflow(readcsv(out + "/bed_0001.csv"), length);
        ASSERT_EQ(bed.u.size(), file == "d080" ? 49u : 25u);
        profile_t drag = bed;
        for (std::size_t i = 0; i < drag.u.size(); ++i)
            drag.u[i] *= 1000.0 + 1000.0 * std::sin(2.0 * M_PI * drag.x[i]);
        EXPECT_NEAR(drag.mean() / driving, 1.0, 0.01) << file;
        const profile_t surface = alongflow(readcsv(out + "/surface_0001.csv"), length);
        EXPECT_EQ(surface.u.front(), surface.u.back()) << file;
        if (file == "d005") {
            EXPECT_LT((surface.max() - surface.min()) / surface.mean(), 0.02);
        }
        if (file == "d080") {
            EXPECT_NEAR(surface.argmax(), 0.75, 0.1);
        }
    }
}

// ISMIP-HOM A in 3D on a coarse extruded mesh: periodic in x and y, the flow
// symmetric about y = L/4 (the bed is), fastest at y = L/4 over the deepest
// bed.
TEST(QuarnExamples, IsmipHomAPeriodicAndSymmetricInThreeDimensions) {
    const std::string out =
        runvariant("ismiphom-a", "a080",
                   {{"layers = 4", "layers = 3"}});
    const csvtable_t t = readcsv(out + "/surface_0001.csv");
    ASSERT_EQ(t.rows.size(), 81u);
    std::map<std::pair<long, long>, double> u;
    for (std::size_t i = 0; i < t.rows.size(); ++i)
        u[{std::lround(t.at(i, "x")), std::lround(t.at(i, "y"))}] = t.at(i, "Flow Solution 1");
    for (const auto& [xy, value] : u) {
        const auto [x, y] = xy;
        if (x == 80000) {
            EXPECT_EQ(value, u.at({0, y}));
        }
        if (y == 80000) {
            EXPECT_EQ(value, u.at({x, 0}));
        }
        const long mirror = ((40000 - y) % 80000 + 80000) % 80000;
        EXPECT_NEAR(value, u.at({x, mirror}), 1e-6 * (1.0 + std::fabs(value))) << x << " " << y;
    }
    const profile_t p = alongflow(t, 80000.0, 20000.0);
    ASSERT_EQ(p.u.size(), 9u);
    EXPECT_NEAR(p.argmax(), 0.75, 0.13);
    EXPECT_NEAR(p.argmin(), 0.25, 0.13);
}

// The transient valley glacier, shortened: the mesh top is the surface
// Skarvel computed, the surface never below the bed, and computeMassBalance
// on the new surface, u ds/dx - w, is the negative of Skarvel's own change
// of the surface less the accumulation, node by node away from the ends.
TEST(QuarnExamples, ValleyGlacierMassBalanceDiagnosticAgreesWithTheSurfaceChange) {
    const std::string out = runvariant("valley-stokes", "valley",
                                       {{"\"Timestep Intervals\" = [50]", "\"Timestep Intervals\" = [3]"},
                                        {"divisions = [50, 8]", "divisions = [50, 4]"}});
    const auto steps = csvseries(out, "surface");
    ASSERT_EQ(steps.size(), 4u);
    const csvtable_t before = readcsv(steps[2]), after = readcsv(steps[3]);
    ASSERT_EQ(after.rows.size(), 51u);
    auto bed = [](double x) { return 2000.0 - 0.1 * x + 60.0 * std::exp(-std::pow((x - 2500.0) / 600.0, 2)); };
    int compared = 0;
    for (std::size_t i = 0; i < after.rows.size(); ++i) {
        const double x = after.at(i, "x"), s = after.at(i, "FreeSurf");
        ASSERT_EQ(before.at(i, "x"), x);
        EXPECT_NEAR(after.at(i, "y"), std::max(s, bed(x) + 10.0), 1e-9) << x;  // the mesh top
        EXPECT_GE(s, bed(x) - 1e-9) << x;
        if (x < 300.0 || x > 4700.0) continue;
        const double change = (s - before.at(i, "FreeSurf")) / 1.0 - std::min(0.006 * (s - 1900.0), 1.0);
        const double mb = after.at(i, "Surface Mass Balance");
        EXPECT_NEAR(change, -mb, 0.05 + 0.05 * std::fabs(mb)) << "x = " << x;
        ++compared;
    }
    EXPECT_GT(compared, 15);
}

// The polythermal glacier's coupled steady state: the temperature nowhere
// above its melting point, the bed cold near the headwall and temperate from
// 1.3 km on, sliding freely there; over the temperate bed the melting of
// Varnholt's basal melting velocity (from the normal heat flux) carries off
// the heat the limit takes out (the residuals) to within the difference
// between the nodal gradient and the discrete flux, and the cold bed does
// not melt. On a mesh of half the example's resolution (the bed temperate
// from 1.6 km on there, from 1.3 km at the full resolution).
TEST(QuarnExamples, PolythermalGlacierSteadyStateClosesItsEnergyBalance) {
    const std::string out = runvariant("polythermal", "steady", {{"divisions = [50, 12]", "divisions = [25, 6]"}});
    const csvtable_t section = readcsv(out + "/section_0001.csv");
    for (std::size_t i = 0; i < section.rows.size(); ++i) EXPECT_LE(section.at(i, "Temperature Homologous"), 1e-9);
    const csvtable_t bed = readcsv(out + "/bed_0001.csv");
    ASSERT_EQ(bed.rows.size(), 26u);
    int temperate = 0;
    double removed = 0.0, melted = 0.0;  // J a^-1 per metre of width
    for (std::size_t i = 0; i < bed.rows.size(); ++i) {
        const double x = bed.at(i, "x");
        const bool held = bed.at(i, "Temperature Residual") < 0.0;
        EXPECT_EQ(held, x >= 1600.0) << "x = " << x;
        if (!held) {
            EXPECT_EQ(bed.at(i, "Basal Melting Velocity"), 0.0);
            EXPECT_GT(bed.at(i, "Slip Coefficient"), 1000.0);
            continue;
        }
        ++temperate;
        EXPECT_NEAR(bed.at(i, "Temperature Homologous"), 0.0, 1e-9);
        EXPECT_NEAR(bed.at(i, "Slip Coefficient"), 1000.0, 1e-6);
        if (i == 0 || i + 1 == bed.rows.size()) continue;
        // The node's share of the bed: half its two edges.
        const double dx = 0.5 * (bed.at(i + 1, "x") - bed.at(i - 1, "x"));
        const double dy = 0.5 * (bed.at(i + 1, "y") - bed.at(i - 1, "y"));
        const double share = std::hypot(dx, dy);
        removed -= bed.at(i, "Temperature Residual");
        melted += bed.at(i, "Basal Melting Velocity") * 910.0 * 334000.0 * share;
    }
    EXPECT_EQ(temperate, 18);
    EXPECT_NEAR(melted, removed, 0.1 * removed);  // 7 % apart here, 6 % at the full resolution
}

// The transient polythermal glacier, shortened and coarser: the temperature
// never above its melting point, melting only where the bed is held at it,
// the mesh top the surface Skarvel computed.
TEST(QuarnExamples, PolythermalGlacierInTimeStaysBelowItsMeltingPoint) {
    const std::string out = runvariant("polythermal", "transient",
                                       {{"\"Timestep Intervals\" = [150]", "\"Timestep Intervals\" = [4]"},
                                        {"\"Output Intervals\" = [15]", "\"Output Intervals\" = [2]"},
                                        {"divisions = [50, 12]", "divisions = [25, 6]"}});
    const auto sections = csvseries(out, "section");
    ASSERT_EQ(sections.size(), 3u);
    for (std::size_t s = 1; s < sections.size(); ++s) {
        const csvtable_t t = readcsv(sections[s]);
        for (std::size_t i = 0; i < t.rows.size(); ++i) EXPECT_LE(t.at(i, "Temperature Homologous"), 1e-9);
    }
    const csvtable_t bed = readcsv(csvseries(out, "bed").back());
    for (std::size_t i = 0; i < bed.rows.size(); ++i) {
        if (bed.at(i, "Temperature Residual") < 0.0) {
            EXPECT_NEAR(bed.at(i, "Temperature Homologous"), 0.0, 1e-9);
            EXPECT_GE(bed.at(i, "Basal Melting Velocity"), 0.0);
        } else {
            EXPECT_EQ(bed.at(i, "Basal Melting Velocity"), 0.0);
        }
    }
    const csvtable_t surface = readcsv(csvseries(out, "surface").back());
    for (std::size_t i = 0; i < surface.rows.size(); ++i) {
        const double x = surface.at(i, "x");
        const double b = 2000.0 - 0.1 * x + 60.0 * std::exp(-std::pow((x - 2500.0) / 600.0, 2));
        EXPECT_NEAR(surface.at(i, "y"), std::max(surface.at(i, "FreeSurf"), b + 10.0), 1e-9) << x;
    }
}

}  // namespace

namespace {

// The netcdf-icecap example's input, as make_data.py writes it.
double examplebed(double x, double y) {
    return 150.0 + 0.004 * x + 120.0 * std::exp(-((x - 6000.0) * (x - 6000.0) + (y - 5000.0) * (y - 5000.0)) / 4.0e7) +
           80.0 * std::exp(-((x + 8000.0) * (x + 8000.0) + (y - 9000.0) * (y - 9000.0)) / 2.5e7) -
           100.0 * std::exp(-((x + 9000.0) * (x + 9000.0) + (y + 8000.0) * (y + 8000.0)) / 5.0e7);
}

double exampledome(double x, double y) {
    const double r = std::hypot(x, y);
    return 400.0 * std::pow(std::max(1.0 - std::pow(r / 10000.0, 4.0 / 3.0), 0.0), 3.0 / 8.0);
}

}  // namespace

TEST(QuarnExamples, NetcdfIceCapReadsItsGridsAndGrowsThenShrinks) {
    if (std::system("/usr/bin/python3 -c 'import netCDF4' 2>/dev/null") != 0) GTEST_SKIP() << "no python3-netcdf4";
    const std::string dir = quarntest::freshfolder("example-netcdf-icecap");
    std::filesystem::copy(std::string(QUARN_SOURCE_DIR) + "/examples/netcdf-icecap", dir + "/example");
    ASSERT_EQ(std::system(("/usr/bin/python3 " + dir + "/example/make_data.py > /dev/null").c_str()), 0);
    const auto r = quarntest::runquarn({"run", dir + "/example/icecap.toml", "--output", dir + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;

    const quarntest::ncfile_t nc(dir + "/out/icecap.nc");
    ASSERT_GE(nc.id, 0);
    const std::vector<double> x = nc.values("x"), y = nc.values("y");
    const std::vector<double> time = nc.values("time");
    const std::vector<double> bed = nc.values("Bed"), s = nc.values("FreeSurf");
    ASSERT_EQ(x.size(), 21u * 21u);
    ASSERT_EQ(time.size(), 11u);
    EXPECT_EQ(time.back(), 2000.0);
    // The nodes lie on grid lines: the grid's own values (stored in single precision).
    const std::size_t n = x.size();
    for (std::size_t k = 0; k < n; ++k) {
        EXPECT_NEAR(bed[n * 10 + k], examplebed(x[k], y[k]), 1e-4 * 400.0) << x[k] << " " << y[k];
        EXPECT_NEAR(s[k], examplebed(x[k], y[k]) + exampledome(x[k], y[k]), 1e-4 * 800.0) << x[k] << " " << y[k];
        EXPECT_GE(s[n * 10 + k], bed[n * 10 + k] - 1e-6);
    }
    // The volume grows while the balance is high, peaks and falls as it drops.
    const quarntest::ncfile_t budget(dir + "/out/freesurf_budget.nc");
    ASSERT_GE(budget.id, 0);
    const std::vector<double> change = budget.values("volume_change");
    ASSERT_EQ(change.size(), 400u);
    double volume = 0.0, peak = 0.0;
    std::size_t peakstep = 0;
    for (std::size_t i = 0; i < change.size(); ++i) {
        volume += change[i];
        if (volume > peak) peak = volume, peakstep = i + 1;
    }
    EXPECT_GT(peak, 1.0e10);                  // more than 10 km3 gained
    EXPECT_GT(peakstep, 100u);                // after 500 years
    EXPECT_LT(peakstep, 350u);                // before 1750 years
    EXPECT_LT(volume, peak - 0.1 * peak);     // and lost again at the end
}
