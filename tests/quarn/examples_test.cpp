// Each example runs and shows the behaviour its README states.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quarnrun.h"

namespace {

using quarntest::csvseries;
using quarntest::csvtable_t;
using quarntest::readcsv;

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

std::string replacedonce(std::string s, const std::string& what, const std::string& with) {
    const std::size_t at = s.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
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

// The polythermal glacier's coupled steady state: the temperature nowhere
// above its melting point, the bed cold near the headwall and temperate from
// 1.3 km on, sliding freely there; over the temperate bed the melting of
// Varnholt's basal melting velocity (from the normal heat flux) carries off
// the heat the limit takes out (the residuals) to within the difference
// between the nodal gradient and the discrete flux, and the cold bed does
// not melt.
TEST(QuarnExamples, PolythermalGlacierSteadyStateClosesItsEnergyBalance) {
    const std::string out = runexample("polythermal", "steady");
    const csvtable_t section = readcsv(out + "/section_0001.csv");
    for (std::size_t i = 0; i < section.rows.size(); ++i) EXPECT_LE(section.at(i, "Temperature Homologous"), 1e-9);
    const csvtable_t bed = readcsv(out + "/bed_0001.csv");
    ASSERT_EQ(bed.rows.size(), 51u);
    int temperate = 0;
    double removed = 0.0, melted = 0.0;  // J a^-1 per metre of width
    for (std::size_t i = 0; i < bed.rows.size(); ++i) {
        const double x = bed.at(i, "x");
        const bool held = bed.at(i, "Temperature Residual") < 0.0;
        EXPECT_EQ(held, x >= 1300.0) << "x = " << x;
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
    EXPECT_EQ(temperate, 38);
    EXPECT_NEAR(melted, removed, 0.06 * removed);
}

}  // namespace
