// Result files of a run: VTK XML unstructured grids (.vtu) of the mesh and
// its variables, a ParaView time series (.pvd) of them, and CSV tables of
// chosen variables at the nodes of chosen boundaries.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "records.h"
#include "run.h"

namespace quarn::command {

// The bulk elements with every output variable as point data (a vector
// variable as one array of dofs components; 0 at nodes where it has no
// value) and the body numbers as cell data. ASCII, full double precision.
std::string vtucontents(model_t& model, double time);

// A .pvd collection of (time, file) entries.
std::string pvdcontents(const std::vector<std::pair<double, std::string>>& steps);

// Rows of time, node, x, y, z and the chosen variables (a vector variable
// without a component expands into its components), one row per node of
// the chosen boundaries (every node of the mesh when none are chosen),
// ordered by x, then y, then z. A node where a variable has no value gets an
// empty field.
std::string csvcontents(model_t& model, const csvoutput_t& csv, double time);

// "name_0012.vtu"-style names: the stem, the step number in four digits or more.
std::string stepfilename(const std::string& stem, int step, const std::string& extension);

// A file named STEM_REST in an output folder, STEM the name of one of the
// run's result series: its .vtu files (when it writes them) or one of its
// CSV tables.
struct stemfile_t {
    std::filesystem::path path;
    std::string rest;  // REST, never empty (of a result file: its step number and extension)
};

// The regular files of `dir` under the run's result names, once for every
// series whose stem they start with (none when `dir` cannot be read).
std::vector<stemfile_t> filesbystem(const run_t& run, const std::string& dir);

}  // namespace quarn::command
