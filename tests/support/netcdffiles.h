// Small NetCDF files for the tests: one gridded variable over coordinate
// axes, written with the NetCDF library in the order given; and the result
// files of a run read back with it.
#pragma once

#include <string>
#include <vector>

namespace quarntest {

struct ncaxis_t {
    std::string name;
    std::vector<double> values;
    std::string axis;  // the `axis` attribute ("X", "Y", "T"), none when empty
};

struct ncattribute_t {
    std::string name;
    double value;
};

// Writes `variable` over the dimensions (file order, the last varying
// fastest in `values`) with their coordinate variables. `shortvalues`
// stores the variable as 16-bit integers (for packed data).
void writenetcdfgrid(const std::string& path, const std::string& variable, const std::vector<ncaxis_t>& dims,
                     const std::vector<double>& values, const std::vector<ncattribute_t>& attributes = {},
                     bool shortvalues = false);

// A NetCDF file open for reading (a failure to open is a test failure, and
// `id` stays -1), closed when it goes out of scope.
struct ncfile_t {
    int id = -1;
    explicit ncfile_t(const std::string& path);
    ~ncfile_t();
    ncfile_t(const ncfile_t&) = delete;
    ncfile_t& operator=(const ncfile_t&) = delete;
    // A text attribute of a variable (of the file when `var` is empty), or
    // "<no variable ...>" / "<no attribute ...>".
    std::string text(const std::string& var, const std::string& name) const;
    // Every value of a variable, the last dimension varying fastest (none,
    // and a test failure, when there is no such variable).
    std::vector<double> values(const std::string& var) const;
    // The names of every variable, in file order.
    std::vector<std::string> variables() const;
};

}  // namespace quarntest
