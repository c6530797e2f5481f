/*
 * Writes small NetCDF test grids and reads result files back through the NetCDF C library. Writing
 * goes through one define phase (dimensions, coordinate variables, the gridded variable, its
 * attributes) and then a data phase, with the ids from the first reused in the second. Reading
 * looks names up on the handle that the reader object holds for its lifetime.
 */
#include "netcdffiles.h"

#include <netcdf.h>

#include <gtest/gtest.h>

namespace quarntest {

namespace {

// ASSERT_EQ returns from the enclosing function, which must be void; here that is only this
// helper, so the caller goes on to its next call.
void ok(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

}  // namespace

void writenetcdfgrid(const std::string& path, const std::string& variable, const std::vector<ncaxis_t>& dims,
                     const std::vector<double>& values, const std::vector<ncattribute_t>& attributes,
                     bool shortvalues) {
    int ncid = 0;
    ok(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &ncid));
    std::vector<int> dimids, coordids;
    for (const ncaxis_t& d : dims) {
        int dim = 0, var = 0;
        ok(nc_def_dim(ncid, d.name.c_str(), d.values.size(), &dim));
        // Sharing its dimension's name is what makes this a coordinate variable.
        ok(nc_def_var(ncid, d.name.c_str(), NC_DOUBLE, 1, &dim, &var));
        if (!d.axis.empty()) ok(nc_put_att_text(ncid, var, "axis", d.axis.size(), d.axis.c_str()));
        dimids.push_back(dim);
        coordids.push_back(var);
    }
    int var = 0;
    const nc_type type = shortvalues ? NC_SHORT : NC_DOUBLE;
    ok(nc_def_var(ncid, variable.c_str(), type, static_cast<int>(dimids.size()), dimids.data(), &var));
    for (const ncattribute_t& a : attributes) {
        // The library reads the fill value through an untyped pointer in the variable's own type,
        // so a short variable needs a real short here.
        if (a.name == "_FillValue" && shortvalues) {
            const short fill = static_cast<short>(a.value);
            ok(nc_def_var_fill(ncid, var, 0, &fill));
        } else if (a.name == "_FillValue") {
            ok(nc_def_var_fill(ncid, var, 0, &a.value));
        } else {
            ok(nc_put_att_double(ncid, var, a.name.c_str(), NC_DOUBLE, 1, &a.value));
        }
    }
    ok(nc_enddef(ncid));
    for (std::size_t i = 0; i < dims.size(); ++i) ok(nc_put_var_double(ncid, coordids[i], dims[i].values.data()));
    // The library converts doubles to the stored type but applies no scale or offset, so short
    // data must arrive already packed.
    ok(nc_put_var_double(ncid, var, values.data()));
    ok(nc_close(ncid));
}

ncfile_t::ncfile_t(const std::string& path) {
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR) << path;
}

ncfile_t::~ncfile_t() {
    if (id >= 0) nc_close(id);
}

std::string ncfile_t::text(const std::string& var, const std::string& name) const {
    // NC_GLOBAL stays in place when var is empty, which directs the lookup to the file's own
    // attributes.
    int v = NC_GLOBAL;
    if (!var.empty() && nc_inq_varid(id, var.c_str(), &v) != NC_NOERR) return "<no variable " + var + ">";
    size_t n = 0;
    if (nc_inq_attlen(id, v, name.c_str(), &n) != NC_NOERR) return "<no attribute " + name + ">";
    std::string s(n, '\0');
    nc_get_att_text(id, v, name.c_str(), s.data());
    return s;
}

std::vector<double> ncfile_t::values(const std::string& var) const {
    int v = -1;
    EXPECT_EQ(nc_inq_varid(id, var.c_str(), &v), NC_NOERR) << var;
    if (v < 0) return {};
    int ndims = 0;
    int dims[NC_MAX_VAR_DIMS] = {};
    nc_inq_var(id, v, nullptr, nullptr, &ndims, dims, nullptr);
    // Starting at 1 gives a scalar variable one value; dimensions 2, 3 and 4 give 24.
    size_t total = 1;
    for (int i = 0; i < ndims; ++i) {
        size_t n = 0;
        nc_inq_dimlen(id, dims[i], &n);
        total *= n;
    }
    std::vector<double> out(total);
    EXPECT_EQ(nc_get_var_double(id, v, out.data()), NC_NOERR);
    return out;
}

std::vector<std::string> ncfile_t::variables() const {
    int n = 0;
    nc_inq_nvars(id, &n);
    std::vector<std::string> names;
    // Variable ids run from 0 to n - 1, so no lookup is needed.
    for (int v = 0; v < n; ++v) {
        char name[NC_MAX_NAME + 1] = {};
        nc_inq_varname(id, v, name);
        names.emplace_back(name);
    }
    return names;
}

}  // namespace quarntest
