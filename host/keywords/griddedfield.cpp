#include "griddedfield.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "messages.h"

namespace quarn {

namespace {

// A position this close to the outermost grid line (in cells) counts as on
// it: node coordinates made by adding up spacings carry round-off.
constexpr double edgetolerance = 1.0e-9;

// The cell [i, i+1] of the axis holding coordinate c and the weight w of
// line i+1 (c = first + (i + w) step); false outside the axis.
bool locate(const gridaxis_t& axis, double c, int& i, double& w) {
    i = 0;
    w = 0.0;
    if (axis.count <= 1) return true;
    if (!std::isfinite(c)) return false;
    double s = (c - axis.first) / axis.step;
    const double top = axis.count - 1;
    if (s < -edgetolerance || s > top + edgetolerance) return false;
    s = std::clamp(s, 0.0, top);
    i = std::min(static_cast<int>(std::floor(s)), axis.count - 2);
    w = s - i;
    return true;
}

// Bilinear value of time level `level`, or false when a corner with weight
// is missing.
bool spatialvalue(const griddedfield_t& f, int level, int i, double wx, int j, double wy, double& value) {
    const std::size_t plane = static_cast<std::size_t>(f.x.count) * static_cast<std::size_t>(f.y.count);
    const double* v = f.values.data() + plane * static_cast<std::size_t>(level);
    value = 0.0;
    for (int dj = 0; dj <= (f.y.count > 1 ? 1 : 0); ++dj) {
        const double weighty = dj == 0 ? 1.0 - wy : wy;
        if (weighty == 0.0) continue;
        for (int di = 0; di <= (f.x.count > 1 ? 1 : 0); ++di) {
            const double weightx = di == 0 ? 1.0 - wx : wx;
            if (weightx == 0.0) continue;
            const double corner = v[static_cast<std::size_t>(j + dj) * static_cast<std::size_t>(f.x.count) +
                                    static_cast<std::size_t>(i + di)];
            if (std::isnan(corner)) return false;
            value += weightx * weighty * corner;
        }
    }
    return true;
}

gridstatus orfill(const griddedfield_t& f, gridstatus status, double& value) {
    value = 0.0;
    if (!f.hasfill) return status;
    value = f.fill;
    return gridstatus::ok;
}

}  // namespace

gridstatus griddedvalue(const griddedfield_t& f, double x, double y, double t, double& value) {
    int i = 0, j = 0;
    double wx = 0.0, wy = 0.0;
    if (!locate(f.x, x, i, wx) || !locate(f.y, y, j, wy)) return orfill(f, gridstatus::outside, value);

    // The two time levels around t and the weight of the later one.
    int level = 0;
    double wt = 0.0;
    const std::size_t nt = f.times.size();
    if (nt > 1 && !std::isnan(t)) {
        if (t >= f.times.back()) {
            level = static_cast<int>(nt) - 1;
        } else if (t > f.times.front()) {
            const std::size_t k = static_cast<std::size_t>(std::upper_bound(f.times.begin(), f.times.end(), t) -
                                                           f.times.begin());
            level = static_cast<int>(k) - 1;
            wt = (t - f.times[k - 1]) / (f.times[k] - f.times[k - 1]);
        }
    }
    double earlier = 0.0, later = 0.0;
    if (wt < 1.0 && !spatialvalue(f, level, i, wx, j, wy, earlier)) return orfill(f, gridstatus::missing, value);
    if (wt > 0.0 && !spatialvalue(f, level + 1, i, wx, j, wy, later)) return orfill(f, gridstatus::missing, value);
    value = (1.0 - wt) * earlier + wt * later;
    return gridstatus::ok;
}

std::string gridextent(const griddedfield_t& f) {
    auto range = [](const char* name, const gridaxis_t& a) {
        return std::string(name) + " from " + fmtg(std::min(a.first, a.last())) + " to " +
               fmtg(std::max(a.first, a.last()));
    };
    std::string s = range("x", f.x);
    if (f.y.count > 1) s += ", " + range("y", f.y);
    return s;
}

}  // namespace quarn
