// Bilinear interpolation on a regular grid, against values worked out by
// hand, in both orientations of each axis, on grid lines and corners,
// outside the grid, at missing values and along a time axis.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "griddedfield.h"

namespace {

using quarn::griddedfield_t;
using quarn::gridstatus;

const double nan = std::numeric_limits<double>::quiet_NaN();

// x = 0, 10, 20; y = 0, 5. Row y = 0 holds 1 2 4, row y = 5 holds 3 8 5:
// no plane, so that a wrong weight shows.
griddedfield_t grid(bool xdecreasing, bool ydecreasing) {
    const double v[2][3] = {{1, 2, 4}, {3, 8, 5}};
    griddedfield_t f;
    f.x = xdecreasing ? quarn::gridaxis_t{20.0, -10.0, 3} : quarn::gridaxis_t{0.0, 10.0, 3};
    f.y = ydecreasing ? quarn::gridaxis_t{5.0, -5.0, 2} : quarn::gridaxis_t{0.0, 5.0, 2};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) f.values.push_back(v[ydecreasing ? 1 - j : j][xdecreasing ? 2 - i : i]);
    return f;
}

struct point_t {
    double x, y, expected;
};

// By hand: (5, 2.5) is the centre of the first cell, the mean of 1 2 3 8;
// (15, 1): along x halfway (3 on y = 0, 6.5 on y = 5), 1/5 of the way up:
// 0.8*3 + 0.2*6.5; (10, 2.5) on the grid line x = 10: (2 + 8)/2; the
// corners themselves; (0, 5) and (20, 0) the other corners.
const std::vector<point_t> points = {
    {5.0, 2.5, 3.5}, {15.0, 1.0, 3.7}, {10.0, 2.5, 5.0}, {0.0, 0.0, 1.0},
    {20.0, 5.0, 5.0}, {0.0, 5.0, 3.0}, {20.0, 0.0, 4.0}, {10.0, 0.0, 2.0},
};

TEST(GriddedField, BilinearValuesInEveryAxisOrientation) {
    for (bool xdown : {false, true}) {
        for (bool ydown : {false, true}) {
            const griddedfield_t f = grid(xdown, ydown);
            for (const point_t& p : points) {
                double value = -1.0;
                ASSERT_EQ(quarn::griddedvalue(f, p.x, p.y, 0.0, value), gridstatus::ok)
                    << "x " << p.x << " y " << p.y << " xdown " << xdown << " ydown " << ydown;
                EXPECT_NEAR(value, p.expected, 1e-12)
                    << "x " << p.x << " y " << p.y << " xdown " << xdown << " ydown " << ydown;
            }
        }
    }
}

TEST(GriddedField, OutsideTheGridUnlessAFillIsGiven) {
    griddedfield_t f = grid(false, true);
    double value = 0.0;
    for (const point_t& p : std::vector<point_t>{{20.5, 1.0, 0}, {-1.0, 1.0, 0}, {5.0, 5.01, 0}, {5.0, -0.1, 0},
                                                 {nan, 1.0, 0}})
        EXPECT_EQ(quarn::griddedvalue(f, p.x, p.y, 0.0, value), gridstatus::outside) << p.x << " " << p.y;
    // Round-off of a node placed on the outermost line still counts as on it.
    EXPECT_EQ(quarn::griddedvalue(f, 20.0 + 1e-12, 5.0, 0.0, value), gridstatus::ok);
    EXPECT_NEAR(value, 5.0, 1e-9);
    f.hasfill = true;
    f.fill = -7.0;
    EXPECT_EQ(quarn::griddedvalue(f, 20.5, 1.0, 0.0, value), gridstatus::ok);
    EXPECT_EQ(value, -7.0);
}

TEST(GriddedField, MissingValuesAreNeverInterpolated) {
    griddedfield_t f = grid(false, false);
    f.values[0] = nan;  // (0, 0)
    double value = 0.0;
    // Every position of the first cell off the lines x = 10 and y = 5 needs the corner.
    EXPECT_EQ(quarn::griddedvalue(f, 5.0, 2.5, 0.0, value), gridstatus::missing);
    EXPECT_EQ(quarn::griddedvalue(f, 9.9, 4.9, 0.0, value), gridstatus::missing);
    EXPECT_EQ(quarn::griddedvalue(f, 0.0, 0.0, 0.0, value), gridstatus::missing);
    // On the line x = 10 the corner has no weight: (2 + 8)/2.
    EXPECT_EQ(quarn::griddedvalue(f, 10.0, 2.5, 0.0, value), gridstatus::ok);
    EXPECT_NEAR(value, 5.0, 1e-12);
    // The next cell does not touch it.
    EXPECT_EQ(quarn::griddedvalue(f, 15.0, 1.0, 0.0, value), gridstatus::ok);
    EXPECT_NEAR(value, 3.7, 1e-12);
    f.hasfill = true;
    f.fill = 100.0;
    EXPECT_EQ(quarn::griddedvalue(f, 5.0, 2.5, 0.0, value), gridstatus::ok);
    EXPECT_EQ(value, 100.0);
}

TEST(GriddedField, AlongXOnlyIgnoresY) {
    griddedfield_t f;
    f.x = {100.0, 50.0, 3};  // 100, 150, 200
    f.values = {10.0, 20.0, 0.0};
    double value = 0.0;
    ASSERT_EQ(quarn::griddedvalue(f, 125.0, 1234.0, 0.0, value), gridstatus::ok);
    EXPECT_NEAR(value, 15.0, 1e-12);
    // 190 lies 4/5 of the way from 150 (20) to 200 (0).
    ASSERT_EQ(quarn::griddedvalue(f, 190.0, -5.0, 0.0, value), gridstatus::ok);
    EXPECT_NEAR(value, 4.0, 1e-12);
}

TEST(GriddedField, LinearInTimeAndHeldOutsideTheTimeAxis) {
    // Records at t = 0, 10, 30: the field, the field + 10, the field + 30 *
    // (x / 20) (so that the last record differs in space as well).
    griddedfield_t f = grid(false, false);
    const std::vector<double> first = f.values;
    f.times = {0.0, 10.0, 30.0};
    for (double v : first) f.values.push_back(v + 10.0);
    const double xs[3] = {0.0, 10.0, 20.0};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) f.values.push_back(first[static_cast<std::size_t>(3 * j + i)] + 30.0 * xs[i] / 20.0);
    double value = 0.0;
    // Centre of the first cell: 3.5, 13.5, 3.5 + 30*(5/20) = 11.
    const std::vector<std::pair<double, double>> cases = {
        {-5.0, 3.5}, {0.0, 3.5}, {2.5, 6.0}, {10.0, 13.5}, {20.0, 12.25}, {30.0, 11.0}, {99.0, 11.0}};
    for (const auto& [t, expected] : cases) {
        ASSERT_EQ(quarn::griddedvalue(f, 5.0, 2.5, t, value), gridstatus::ok) << t;
        EXPECT_NEAR(value, expected, 1e-12) << t;
    }
    // A missing value in a record with weight is noticed; in one without, not.
    f.values[6 + 0] = nan;  // record t = 10 at (0, 0)
    EXPECT_EQ(quarn::griddedvalue(f, 5.0, 2.5, 5.0, value), gridstatus::missing);
    EXPECT_EQ(quarn::griddedvalue(f, 5.0, 2.5, 0.0, value), gridstatus::ok);
    EXPECT_EQ(quarn::griddedvalue(f, 5.0, 2.5, 30.0, value), gridstatus::ok);
}

}  // namespace
