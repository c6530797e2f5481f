// Result files of a run: VTK XML unstructured grids (.vtu) of the mesh and
// its variables, a ParaView time series (.pvd) of them, and CSV tables of
// chosen variables at the nodes of chosen boundaries.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.h"
#include "run.h"

namespace quarn::command {

// The bulk elements with every output variable as point data (a vector
// variable as one array of dofs components) and the body numbers as cell
// data. ASCII, full double precision. At a node where a variable has no
// value (one defined on a boundary only) it is written "nan", which ParaView
// shows as no value, as the CSV tables leave the field empty.
std::string vtucontents(model_t& model, double time);

// In a partitioned run vtucontents gives the partition's piece: its own
// bulk elements, the nodes they use, and the partition as cell data. The
// .pvtu file that joins the pieces (file names relative to it):
std::string pvtucontents(model_t& model, const std::vector<std::string>& pieces);

// A .pvd collection of (time, file) entries.
std::string pvdcontents(const std::vector<std::pair<double, std::string>>& steps);

// Rows of time, node, x, y, z and the chosen variables (a vector variable
// without a component expands into its components), one row per node of
// the chosen boundaries (every node of the mesh when none are chosen),
// ordered by x, then y, then z. A node where a variable has no value gets an
// empty field.
// In a partitioned run each partition gives its piece: the rows of every
// chosen node it holds, numbered as in the whole mesh, each led by a field
// 1 where the partition owns the node and 0 where not. mergecsvpieces makes
// the table of the whole mesh from the pieces: each node once, in its
// owner's row, a field the owner has no value for taken from another
// partition that has one (a boundary variable whose elements at the node
// all belong to a neighbour).
std::string csvcontents(model_t& model, const csvoutput_t& csv, double time);
// The same table handed to `sink` in pieces of about a megabyte, never held
// whole in memory. With `order` the rows' order is kept from one table of a
// series to the next and only checked when the same nodes come again (it
// still holds while no node has moved past another), not sorted anew.
struct csvorder_t {
    std::vector<int> nodes;  // the table's nodes, in the mesh's order
    std::vector<int> order;  // the same in the rows' order
};
void writecsv(model_t& model, const csvoutput_t& csv, double time, const std::function<void(std::string_view)>& sink,
              csvorder_t* order = nullptr);
std::string mergecsvpieces(const std::vector<std::string>& pieces);

// Whether `name` can stand as a file name in the output folder as it is: not
// empty, at most 200 bytes, no '/' or '\\', no control character, not
// starting with '.' (so neither "." nor ".." nor a hidden file). Every name
// from the description that becomes a file name must pass it.
bool plainfilename(const std::string& name);

// "name_0012.vtu"-style names: the stem, the step number in four digits or more.
std::string stepfilename(const std::string& stem, int step, const std::string& extension);

// A result file of this run's series found in an output folder: exactly a
// name the run writes (STEM_dddd.vtu for the VTU series, STEM.pvd, the
// CF-NetCDF series STEM.nc, and STEM_dddd.csv for each CSV series, dddd as
// stepfilename writes it), or the temporary name of one (checkedfile.h) that
// a stopped run left behind.
struct resultfile_t {
    std::filesystem::path path;
    long long step = -1;  // -1 for the .pvd and the .nc (a continued run keeps them)
};

// The regular files of `dir` under the run's result names (none when `dir`
// cannot be read). Files of other names, even ones starting with a stem of
// the run, are not the run's and are never listed.
std::vector<resultfile_t> resultfiles(const run_t& run, const std::string& dir);

// The step number in `name` when it is STEM_dddd EXT exactly as
// stepfilename writes it (at least four digits, no zero in front of a
// longer number), else -1.
long long resultstep(const std::string& name, const std::string& stem, const std::string& extension);

}  // namespace quarn::command
