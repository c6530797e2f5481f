/*
 * Reads one numeric variable of a NetCDF file into a regular grid field with x, optional y and
 * optional time, either from a filled-in request or from a TOML table that describes one. The
 * table route checks the entries, builds the request and calls the reader, then reports the
 * reader's errors again at the table's place in the description. The reader first settles which
 * dimension is which, then builds the axes, and only then loads, cleans and reorders the values. A
 * small struct with the open file's ids and the request is shared by the helpers, so that their
 * error texts name the file and the variable.
 */
#include "netcdfgrid.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "descriptionerror.h"
#include "messages.h"
#include "text.h"

namespace quarn::command {

namespace {

constexpr const char* caller = "NetCDF";

// Owns the open file: the destructor closes it on every way out of the reader, thrown errors
// included. An id of -1 means nothing is open. A copy would close the same id twice, so keep it a
// local object.
struct ncfile_t {
    int id = -1;
    ~ncfile_t() {
        if (id >= 0) nc_close(id);
    }
};

// Holds a reference to the request, which must outlive it. The ids are set by readnetcdfgrid once
// the file is open and the variable found; fail works before that, the attribute readers need a
// valid ncid.
struct reading_t {
    const netcdfrequest_t& request;
    int ncid = -1;
    int varid = -1;

    [[noreturn]] void fail(const std::string& text) const {
        fatal(caller, request.path + ", variable \"" + request.variable + "\": " + text);
    }
    void check(int status, const std::string& what) const {
        if (status != NC_NOERR) fail(what + ": " + nc_strerror(status));
    }

    // A text attribute of a variable, empty when absent or not text.
    std::string textattribute(int var, const char* name) const {
        nc_type type = NC_NAT;
        size_t length = 0;
        // Attributes of the newer NC_STRING type count as absent too, so classify then goes on to
        // its next test.
        if (nc_inq_att(ncid, var, name, &type, &length) != NC_NOERR || type != NC_CHAR) return {};
        // The library reports the stored length and adds no terminator, so the string is sized
        // first. Some writers store the closing zero as well; without stripping it, "X\0" would
        // not compare equal to "x" after lowercasing.
        std::string s(length, '\0');
        if (nc_get_att_text(ncid, var, name, s.data()) != NC_NOERR) return {};
        while (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }

    // A numeric attribute's values (none when absent or text).
    std::vector<double> numbers(int var, const char* name) const {
        nc_type type = NC_NAT;
        size_t length = 0;
        if (nc_inq_att(ncid, var, name, &type, &length) != NC_NOERR || type == NC_CHAR || type == NC_STRING ||
            length == 0)
            return {};
        std::vector<double> v(length);
        if (nc_get_att_double(ncid, var, name, v.data()) != NC_NOERR) return {};
        return v;
    }
};

// `unknown` is only a passing state: readnetcdfgrid gives such dimensions a kind by their position
// before it uses them.
enum class axiskind { unknown, x, y, time };

// What a dimension is, from its coordinate variable's attributes or its name.
axiskind classify(const reading_t& r, const std::string& name, int coordinate) {
    // Attributes outrank the name: a dimension called "t" whose coordinate variable has axis "X"
    // is an x axis. Within the attributes, axis comes before standard_name, and units come last.
    if (coordinate >= 0) {
        const std::string axis = lowercase(r.textattribute(coordinate, "axis"));
        if (axis == "x") return axiskind::x;
        if (axis == "y") return axiskind::y;
        if (axis == "t") return axiskind::time;
        const std::string standard = lowercase(r.textattribute(coordinate, "standard_name"));
        if (standard == "projection_x_coordinate" || standard == "longitude" || standard == "grid_longitude")
            return axiskind::x;
        if (standard == "projection_y_coordinate" || standard == "latitude" || standard == "grid_latitude")
            return axiskind::y;
        if (standard == "time") return axiskind::time;
        // Time units have the form "days since 2000-01-01"; the blanks around the word keep it
        // from matching inside a longer one.
        if (lowercase(r.textattribute(coordinate, "units")).find(" since ") != std::string::npos) return axiskind::time;
    }
    // Reached without a coordinate variable, or when its attributes settle nothing. Names must
    // match in full, so "x1" stays unknown.
    const std::string n = lowercase(name);
    if (n == "x" || n == "lon" || n == "longitude") return axiskind::x;
    if (n == "y" || n == "lat" || n == "latitude") return axiskind::y;
    if (n == "t" || n == "time") return axiskind::time;
    return axiskind::unknown;
}

const char* axisname(axiskind kind) {
    switch (kind) {
        case axiskind::x: return "x";
        case axiskind::y: return "y";
        case axiskind::time: return "time";
        case axiskind::unknown: break;
    }
    return "?";
}

// One dimension of the variable, in the file's order. Its coordinate is the variable of the same
// name, if the file has one.
struct dimension_t {
    std::string name;
    size_t length = 0;
    int coordinate = -1;  // coordinate variable, -1 when none
    axiskind kind = axiskind::unknown;
};

std::vector<double> coordinates(const reading_t& r, const dimension_t& d) {
    if (d.coordinate < 0)
        r.fail("the " + std::string(axisname(d.kind)) + " dimension \"" + d.name +
               "\" has no coordinate variable of that name");
    int ndims = 0;
    r.check(nc_inq_varndims(r.ncid, d.coordinate, &ndims), "coordinate \"" + d.name + "\"");
    // The next read fetches the whole variable into a buffer of d.length values, which a
    // two-dimensional coordinate would overrun.
    if (ndims != 1) r.fail("the coordinate variable \"" + d.name + "\" must be one-dimensional");
    std::vector<double> c(d.length);
    r.check(nc_get_var_double(r.ncid, d.coordinate, c.data()), "coordinate \"" + d.name + "\"");
    // A NaN in the middle of an axis would slip through the spacing test in regularaxis, since
    // comparisons with NaN are false.
    for (double v : c)
        if (!std::isfinite(v)) r.fail("the coordinate \"" + d.name + "\" has a value that is not a finite number");
    return c;
}

// A regularly spaced axis from its coordinate values.
gridaxis_t regularaxis(const reading_t& r, const dimension_t& d) {
    const std::vector<double> c = coordinates(r, d);
    // A single value would also make the division for the step one by zero.
    if (c.size() < 2)
        r.fail("the " + std::string(axisname(d.kind)) + " coordinate \"" + d.name +
               "\" needs at least two grid lines to interpolate between");
    gridaxis_t axis;
    axis.first = c.front();
    axis.count = static_cast<int>(c.size());
    // The mean step over the whole axis, negative for a falling coordinate: 3000, 2000, 1000 gives
    // first 3000 and step -1000. The tests below therefore use its absolute value.
    axis.step = (c.back() - c.front()) / static_cast<double>(c.size() - 1);
    if (!(std::fabs(axis.step) > 0.0)) r.fail("the coordinate \"" + d.name + "\" does not change along its axis");
    // Spacings that agree to a millionth of a cell: coordinates written in
    // single precision still count as regular.
    for (std::size_t i = 0; i < c.size(); ++i) {
        // Each value is compared with its place counted from the first, so small errors do not add
        // up along the axis. The second part of the tolerance grows with the coordinate itself:
        // with step 1000 at 500000 the allowance is 0.001 + 0.05 = 0.051.
        const double expected = axis.first + axis.step * static_cast<double>(i);
        if (std::fabs(c[i] - expected) > 1.0e-6 * std::fabs(axis.step) + 1.0e-7 * std::fabs(expected))
            r.fail("the coordinate \"" + d.name + "\" is not regularly spaced (value " + std::to_string(i + 1) +
                   " is " + fmtg(c[i]) + ", a regular axis has " + fmtg(expected) + " there)");
    }
    return axis;
}

// The type's default fill value, which marks values never written when the
// variable has no _FillValue of its own.
bool defaultfill(nc_type type, double& fill) {
    // Types not listed, such as 64-bit integers, return false and leave `fill` untouched.
    switch (type) {
        case NC_BYTE: fill = NC_FILL_BYTE; return true;
        case NC_UBYTE: fill = NC_FILL_UBYTE; return true;
        case NC_SHORT: fill = NC_FILL_SHORT; return true;
        case NC_USHORT: fill = NC_FILL_USHORT; return true;
        case NC_INT: fill = NC_FILL_INT; return true;
        case NC_UINT: fill = NC_FILL_UINT; return true;
        // Stored floats are widened to double when read, so the constant must be the widened float
        // for an exact comparison to match.
        case NC_FLOAT: fill = static_cast<double>(NC_FILL_FLOAT); return true;
        case NC_DOUBLE: fill = NC_FILL_DOUBLE; return true;
        default: return false;
    }
}

// Raw values marked missing become NaN; the others are unpacked and scaled.
void markandscale(const reading_t& r, nc_type type, std::vector<double>& values) {
    // Fill values and valid limits are compared with the numbers as stored, so they must be
    // gathered and tested before any scaling.
    std::vector<double> fills = r.numbers(r.varid, "_FillValue");
    double typefill = 0.0;
    // The type's default is used only without a _FillValue, whereas missing_value is added in
    // either case.
    if (fills.empty() && defaultfill(type, typefill)) fills.push_back(typefill);
    for (double m : r.numbers(r.varid, "missing_value")) fills.push_back(m);
    double lowest = -std::numeric_limits<double>::infinity(), highest = std::numeric_limits<double>::infinity();
    const std::vector<double> range = r.numbers(r.varid, "valid_range");
    if (range.size() == 2) {
        lowest = range[0];
        highest = range[1];
    }
    // valid_min and valid_max each replace their end of valid_range when both forms are present.
    if (const auto v = r.numbers(r.varid, "valid_min"); !v.empty()) lowest = v[0];
    if (const auto v = r.numbers(r.varid, "valid_max"); !v.empty()) highest = v[0];
    const auto packscale = r.numbers(r.varid, "scale_factor");
    const auto packoffset = r.numbers(r.varid, "add_offset");
    const double a = packscale.empty() ? 1.0 : packscale[0];
    const double b = packoffset.empty() ? 0.0 : packoffset[0];
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double& v : values) {
        // The limits themselves are valid. NaN needs its own test because it equals nothing, not
        // even a NaN fill value.
        const bool missing = std::isnan(v) || v < lowest || v > highest ||
                             std::find(fills.begin(), fills.end(), v) != fills.end();
        // First the file's packing is undone, then the request's own scale and offset apply. A
        // stored 20 with scale_factor 0.1 and add_offset 5 becomes 7, and a request scale of 1000
        // makes it 7000.
        v = missing ? nan : r.request.scale * (a * v + b) + r.request.offset;
    }
}

double numberentry(const std::string& file, const std::string& context, const toml::table& table,
                   std::string_view key, double fallback) {
    const toml::node* n = table.get(key);
    if (!n) return fallback;
    // TOML's inf and nan are numbers too, hence the second test. Integers are accepted as well as
    // floats.
    if (!n->is_number() || !std::isfinite(n->value<double>().value()))
        descriptionerror(where(file, *n), context + ": `" + std::string(key) + "` must be a finite number, not " +
                                              describe(*n));
    return n->value<double>().value();
}

}  // namespace

std::shared_ptr<const griddedfield_t> readnetcdfgrid(const netcdfrequest_t& request) {
    reading_t r{request};
    ncfile_t file;
    const int opened = nc_open(request.path.c_str(), NC_NOWRITE, &file.id);
    if (opened != NC_NOERR) {
        // Keeps the destructor from closing an id that was never opened.
        file.id = -1;
        fatal(caller, "cannot read the NetCDF file " + request.path + ": " + nc_strerror(opened));
    }
    r.ncid = file.id;
    // A misspelt name is the likely cause here, so the error lists the variables the file does
    // have.
    if (nc_inq_varid(r.ncid, request.variable.c_str(), &r.varid) != NC_NOERR) {
        int count = 0;
        nc_inq_nvars(r.ncid, &count);
        std::string known;
        for (int v = 0; v < count; ++v) {
            char name[NC_MAX_NAME + 1] = {};
            if (nc_inq_varname(r.ncid, v, name) == NC_NOERR) known += (known.empty() ? "" : ", ") + std::string(name);
        }
        r.fail("no such variable in the file (it has: " + known + ")");
    }
    nc_type type = NC_NAT;
    int ndims = 0;
    int dimids[NC_MAX_VAR_DIMS] = {};
    r.check(nc_inq_var(r.ncid, r.varid, nullptr, &type, &ndims, dimids, nullptr), "cannot inquire");
    // User-defined types have ids from NC_FIRSTUSERTYPEID upwards, so one comparison excludes them
    // all.
    if (type == NC_CHAR || type == NC_STRING || type >= NC_FIRSTUSERTYPEID) r.fail("the variable is not numeric");
    if (ndims < 1 || ndims > 3)
        r.fail("a gridded field has an x dimension, optionally y and time; this one has " + std::to_string(ndims) +
               " dimensions");

    std::vector<dimension_t> dims(static_cast<std::size_t>(ndims));
    for (int i = 0; i < ndims; ++i) {
        char name[NC_MAX_NAME + 1] = {};
        dimension_t& d = dims[static_cast<std::size_t>(i)];
        r.check(nc_inq_dim(r.ncid, dimids[i], name, &d.length), "cannot inquire its dimensions");
        d.name = name;
        int coordinate = -1;
        if (nc_inq_varid(r.ncid, name, &coordinate) == NC_NOERR) d.coordinate = coordinate;
        d.kind = classify(r, d.name, d.coordinate);
    }
    // Dimensions not told by attribute or name: the CF order (time, y, x).
    std::vector<axiskind> order = {axiskind::x, axiskind::y, axiskind::time};
    // Runs from the last dimension to the first, giving each unknown one the first free kind of x,
    // y, time. For (time, j, i) with only time recognised, i becomes x and j becomes y. With at
    // most three dimensions a free kind is always left, so none stays unknown.
    for (int i = ndims - 1; i >= 0; --i) {
        dimension_t& d = dims[static_cast<std::size_t>(i)];
        if (d.kind != axiskind::unknown) continue;
        for (axiskind k : order) {
            const bool taken = std::any_of(dims.begin(), dims.end(), [k](const dimension_t& o) { return o.kind == k; });
            if (!taken) {
                d.kind = k;
                break;
            }
        }
    }
    int xdim = -1, ydim = -1, tdim = -1;
    for (int i = 0; i < ndims; ++i) {
        // `slot` refers to the index variable of this dimension's kind; a slot already filled
        // means two dimensions claim the same kind. The last branch can only be time, as no
        // unknown kinds remain.
        int& slot = dims[static_cast<std::size_t>(i)].kind == axiskind::x   ? xdim
                    : dims[static_cast<std::size_t>(i)].kind == axiskind::y ? ydim
                                                                              : tdim;
        if (slot >= 0)
            r.fail("the dimensions \"" + dims[static_cast<std::size_t>(slot)].name + "\" and \"" +
                   dims[static_cast<std::size_t>(i)].name + "\" are both " +
                   axisname(dims[static_cast<std::size_t>(i)].kind));
        slot = i;
    }
    if (xdim < 0) r.fail("the variable has no x dimension");

    auto grid = std::make_shared<griddedfield_t>();
    grid->source = "\"" + request.variable + "\" in " + request.path;
    grid->x = regularaxis(r, dims[static_cast<std::size_t>(xdim)]);
    // Without a y dimension the axis keeps its default values, and its default count sets ny
    // below.
    if (ydim >= 0) grid->y = regularaxis(r, dims[static_cast<std::size_t>(ydim)]);
    std::size_t nt = 1;
    if (tdim >= 0) {
        const dimension_t& d = dims[static_cast<std::size_t>(tdim)];
        nt = d.length;
        if (nt == 0) r.fail("the time dimension \"" + d.name + "\" has no records");
        // A single record without a coordinate leaves `times` empty. Several records need one, and
        // coordinates() fails when it is missing.
        if (nt > 1 || d.coordinate >= 0) grid->times = coordinates(r, d);
        for (std::size_t k = 1; k < grid->times.size(); ++k)
            if (!(grid->times[k] > grid->times[k - 1]))
                r.fail("the time coordinate \"" + d.name + "\" must increase from record to record");
    }
    // The fill is only passed on to the field; missing points stay NaN in its values.
    grid->hasfill = request.hasfill;
    grid->fill = request.fill;

    std::size_t total = 1;
    for (const dimension_t& d : dims) total *= d.length;
    if (total == 0) r.fail("the variable has no values");
    std::vector<double> raw(total);
    r.check(nc_get_var_double(r.ncid, r.varid, raw.data()), "cannot read its values");
    markandscale(r, type, raw);

    // From the file's order of dimensions to (time, y, x), x fastest.
    const std::size_t nx = static_cast<std::size_t>(grid->x.count), ny = static_cast<std::size_t>(grid->y.count);
    grid->values.assign(nt * ny * nx, 0.0);
    // The stride is the distance in `raw` between neighbours along a dimension; the last one
    // varies fastest. Lengths (2, 3, 4) give strides 12, 4 and 1.
    std::vector<std::size_t> stride(static_cast<std::size_t>(ndims), 1);
    for (int i = ndims - 2; i >= 0; --i)
        stride[static_cast<std::size_t>(i)] = stride[static_cast<std::size_t>(i + 1)] * dims[static_cast<std::size_t>(i + 1)].length;
    // An absent dimension gets stride 0, so its index does not move the place read. For a file
    // ordered (x, y) with lengths 4 and 3, sx is 3 and sy is 1: the point i = 2, j = 1 is read
    // from raw[7] and stored at values[6].
    auto strideof = [&](int dim) { return dim < 0 ? std::size_t{0} : stride[static_cast<std::size_t>(dim)]; };
    const std::size_t sx = strideof(xdim), sy = strideof(ydim), st = strideof(tdim);
    for (std::size_t t = 0; t < nt; ++t)
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t i = 0; i < nx; ++i) grid->values[(t * ny + j) * nx + i] = raw[t * st + j * sy + i * sx];
    return grid;
}

// Looks only for the key; whether its value is a usable string is checked in netcdfgridfromtoml.
bool isnetcdftable(const toml::table& table) { return table.contains("netcdf"); }

std::shared_ptr<const griddedfield_t> netcdfgridfromtoml(const std::string& file, const std::string& context,
                                                         const toml::table& table) {
    // Unknown entries are refused rather than skipped, so a misspelt `ofset` cannot silently leave
    // the offset at 0.
    for (auto&& [key, node] : table) {
        const std::string k(key.str());
        if (k != "netcdf" && k != "variable" && k != "scale" && k != "offset" && k != "fill")
            descriptionerror(where(file, node), context + ": unknown entry `" + k +
                                                    "` (a NetCDF field has `netcdf`, `variable`, and optionally "
                                                    "`scale`, `offset` and `fill`)");
    }
    // Fetches a required entry. It relies on descriptionerror not returning, since `n` is used
    // right after the tests.
    auto text = [&](std::string_view key) {
        const toml::node* n = table.get(key);
        if (!n) descriptionerror(where(file, table), context + ": a NetCDF field needs `" + std::string(key) + " = \"...\"`");
        if (!n->is_string() || n->as_string()->get().empty())
            descriptionerror(where(file, *n), context + ": `" + std::string(key) + "` must be a non-empty string, not " +
                                                  describe(*n));
        return n->as_string()->get();
    };
    netcdfrequest_t request;
    const std::filesystem::path given(text("netcdf"));
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    // A relative path counts from the description's folder, not the working directory:
    // "../data/bed.nc" in runs/ice.toml becomes data/bed.nc. A description named without a folder
    // leaves the path as given.
    request.path = (given.is_absolute() || folder.empty() ? given : folder / given).lexically_normal().string();
    request.variable = text("variable");
    request.scale = numberentry(file, context, table, "scale", 1.0);
    request.offset = numberentry(file, context, table, "offset", 0.0);
    // Tells a given fill of 0 from the fallback 0.0 of the next line.
    request.hasfill = table.contains("fill");
    request.fill = numberentry(file, context, table, "fill", 0.0);
    try {
        return readnetcdfgrid(request);
    } catch (const fatal_error& e) {
        // Adds the description's file and place to the reader's message. The entry is sure to
        // exist, because text("netcdf") has already succeeded.
        descriptionerror(where(file, *table.get("netcdf")), context + ": " + e.text);
    }
}

}  // namespace quarn::command
