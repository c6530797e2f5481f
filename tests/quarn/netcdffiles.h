// Small NetCDF files for the tests: one gridded variable over coordinate
// axes, written with the NetCDF library in the order given.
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

}  // namespace quarntest
