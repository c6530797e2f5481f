// A field given on a regular horizontal grid (bed and surface elevations,
// surface mass balance, geothermal flux of a data set), optionally with a
// time axis (forcing), and its value at a horizontal position.
//
// In space the value is bilinear in the cell that holds the position (linear
// along x for a field without a y axis); in time it is linear between the
// two levels around the time, the first or last level held outside them. A
// missing grid value (NaN here, whatever the file marked it with) is never
// interpolated: a position whose value would need one has no value, as has
// a position outside the grid. With a fill value given, both take it instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quarn {

struct gridaxis_t {
    double first = 0.0;  // coordinate of the first grid line
    double step = 0.0;   // spacing, negative for a decreasing axis; 0 when the axis is absent
    int count = 1;       // number of grid lines (1 when the axis is absent)
    double last() const { return first + step * (count - 1); }
};

struct griddedfield_t {
    std::string source;  // e.g. "topg in /data/bed.nc", for messages
    gridaxis_t x, y;     // y.count == 1: the field varies along x only
    std::vector<double> times;   // increasing; empty when the field has no time axis
    std::vector<double> values;  // (time, y, x), x fastest; NaN where missing
    bool hasfill = false;
    double fill = 0.0;           // value outside the grid and in place of missing ones
};

enum class gridstatus { ok, outside, missing };

// The field at (x, y) at time t. `outside` when the position lies outside
// the grid and `missing` when a grid value that carries weight is missing
// (value 0 for both), unless a fill value is given, which is then the value
// and the status `ok`. A field without a y axis ignores y.
gridstatus griddedvalue(const griddedfield_t& field, double x, double y, double t, double& value);

// "x from 0 to 5000, y from 0 to 3000": the grid's extent, for messages.
std::string gridextent(const griddedfield_t& field);

}  // namespace quarn
