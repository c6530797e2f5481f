/*
 * Keeps the model's output fields as a NetCDF time series and converts a mass budget from CSV to
 * NetCDF. startcfseries has to come first: it fills the cfseries_t and makes the file with its
 * definitions, horizontal coordinates and any records kept from an earlier run. Each writecfrecord
 * then opens that file, adds one record at the end of the time dimension and closes it again. In a
 * partitioned run both must be called by every partition, because values are gathered to partition
 * 0, which alone opens the series file. writebudgetnetcdf is independent of the series and works
 * from the CSV file.
 */
#include "cfnetcdf.h"

#include <netcdf.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "checkedfile.h"
#include "communication.h"
#include "fieldnames.h"
#include "messages.h"
#include "spariterglobals.h"

namespace quarn::command {

using namespace quarn::solvers;

namespace {

constexpr const char* caller = "quarn";

// Owns an open NetCDF file and turns failed calls into a fatal error that names the path. `id` is
// negative while nothing is open.
struct ncwriting_t {
    std::string path;
    int id = -1;
    ~ncwriting_t() {
        // The status is dropped because this may run while an exception passes. Code that has to
        // know whether its data reached the file calls close() before the object goes.
        if (id >= 0) nc_close(id);
    }
    void check(int status, const std::string& what) const {
        if (status != NC_NOERR) fatal(caller, "Cannot write " + path + " (" + what + "): " + nc_strerror(status));
    }
    void text(int var, const char* name, const std::string& value) const {
        check(nc_put_att_text(id, var, name, value.size(), value.c_str()), name);
    }
    int define(const std::string& name, const std::vector<int>& dims) const {
        int var = -1;
        check(nc_def_var(id, name.c_str(), NC_DOUBLE, static_cast<int>(dims.size()), dims.data(), &var), name);
        return var;
    }
    void close() {
        if (id >= 0) check(nc_close(id), "closing");
        id = -1;
    }
};

// A file made under its temporary name (checkedfile.h) and renamed into
// place: a run that ends while making it leaves no temporary behind.
struct madefile_t {
    std::string target, made;
    bool placed = false;
    explicit madefile_t(const std::string& path) : target(path), made(partialname(path)) {}
    ~madefile_t() {
        std::error_code ec;
        if (!placed) std::filesystem::remove(made, ec);
    }
    void place() {
        std::error_code ec;
        std::filesystem::rename(made, target, ec);
        if (ec) fatal(caller, "Cannot write " + target + ": " + ec.message());
        placed = true;
    }
};

std::string nowtext() {
    const std::time_t now = std::time(nullptr);
    char buf[64];
    // gmtime gives UTC, which the literal Z in the format states.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return buf;
}

void globalattributes(const ncwriting_t& nc, const std::string& title, const std::string& file,
                      const rununits_t& units, const std::string& description) {
    nc.text(NC_GLOBAL, "Conventions", "CF-1.8");
    nc.text(NC_GLOBAL, "title", title);
    nc.text(NC_GLOBAL, "source", "quarn ice-sheet and glacier model");
    nc.text(NC_GLOBAL, "history", nowtext() + ": quarn run " + file);
    nc.text(NC_GLOBAL, "time_unit", units.timesymbol);
    nc.text(NC_GLOBAL, "model_description", description);
}

// The axis that points up: z in three dimensions, y in two. The axes before it are horizontal, and
// their number is this value less one.
int verticalaxis(const model_t& model) { return model.dimension >= 3 ? 3 : 2; }

// The output variables' components in file order: variable, component, name.
struct column_t {
    // Points into the model's variable list and is owned there, so a column must not outlive the
    // model.
    variable_t* variable;
    int component;
    std::string name;
};

// The order of this list fixes the layout of a record: writecfrecord fills and writes its arrays
// by position in it. A variable "Ice Velocity" with three components gives Ice_Velocity_1 to
// Ice_Velocity_3; one with a single component keeps its plain name.
std::vector<column_t> columns(model_t& model) {
    std::vector<column_t> out;
    for (const auto& v : model.mesh->variables.list) {
        if (!v->output) continue;
        const std::string base = netcdfname(std::string(trim(v->name.str())));
        for (int c = 1; c <= v->dofs; ++c)
            out.push_back({v.get(), c, v->dofs == 1 ? base : base + "_" + std::to_string(c)});
    }
    return out;
}

std::string coordinatenames(const model_t& model) { return verticalaxis(model) == 3 ? "x y z" : "x y"; }

// One field of NAME.nc over (time, node), missing where never written.
void definecolumn(const ncwriting_t& nc, const column_t& c, const rununits_t& units, int timedim, int nodedim,
                  const std::string& coordinates) {
    const int var = nc.define(c.name, {timedim, nodedim});
    // The same value writecfrecord stores for a node without a value, so programs that read the
    // file take such nodes as missing.
    const double fill = NC_FILL_DOUBLE;
    nc.check(nc_put_att_double(nc.id, var, "_FillValue", NC_DOUBLE, 1, &fill), c.name);
    const std::string u = units.units(*c.variable, c.component);
    if (!u.empty()) nc.text(var, "units", u);
    nc.text(var, "long_name", units.longname(*c.variable, c.component));
    const std::string own(trim(c.variable->name.str()));
    nc.text(var, "quarn_name", c.variable->dofs == 1 ? own : own + " " + std::to_string(c.component));
    nc.text(var, "coordinates", coordinates);
}

// Defines the dimensions and variables of NAME.nc (define mode left).
void definefields(ncwriting_t& nc, run_t& run, const rununits_t& units, const std::string& description,
                  int nodes) {
    model_t& model = *run.model;
    int timedim = -1, nodedim = -1;
    // Unlimited, so that records can be added later. The classic file format wants this dimension
    // first in a variable, hence {timedim, nodedim} throughout.
    nc.check(nc_def_dim(nc.id, "time", NC_UNLIMITED, &timedim), "time");
    nc.check(nc_def_dim(nc.id, "node", static_cast<size_t>(nodes), &nodedim), "node");
    const int t = nc.define("time", {timedim});
    nc.text(t, "units", units.timesymbol);
    nc.text(t, "standard_name", "time");
    nc.text(t, "long_name", "simulated time since the start of the run");
    nc.text(t, "axis", "T");
    const int vertical = verticalaxis(model);
    const char* names[] = {"x", "y", "z"};
    std::string coordinates;
    for (int axis = 1; axis <= vertical; ++axis) {
        const bool isvertical = axis == vertical;
        // The vertical coordinate is stored with each record because the mesh may move up and down
        // during the run; the horizontal ones are stored once. In two dimensions that makes x
        // fixed and y a series.
        const int var = isvertical ? nc.define(names[axis - 1], {timedim, nodedim}) : nc.define(names[axis - 1], {nodedim});
        nc.text(var, "units", "m");
        nc.text(var, "long_name", isvertical ? std::string("vertical node coordinate (elevation)")
                                             : std::string("horizontal node coordinate ") + names[axis - 1]);
        if (!isvertical)
            nc.text(var, "standard_name", axis == 1 ? "projection_x_coordinate" : "projection_y_coordinate");
        coordinates += (coordinates.empty() ? "" : " ") + std::string(names[axis - 1]);
    }
    for (const column_t& c : columns(model)) definecolumn(nc, c, units, timedim, nodedim, coordinates);
    globalattributes(nc, "Results of " + run.stem, run.file, units, description);
}

// The horizontal coordinates, one array after the other, of this
// partition's nodes (or of every node).
std::vector<double> horizontalcoordinates(model_t& model) {
    const int vertical = verticalaxis(model);
    const int n = model.mesh->numberofnodes;
    std::vector<double> v;
    v.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(vertical - 1));
    for (int axis = 1; axis < vertical; ++axis) {
        const vec<double>& c = axis == 1 ? model.mesh->nodes.x : model.mesh->nodes.y;
        for (int k = 1; k <= n; ++k) v.push_back(c(k));
    }
    return v;
}

// `values`: the horizontal coordinates of the file's nodes, x then y.
void writehorizontal(ncwriting_t& nc, model_t& model, const std::vector<double>& values, size_t nodes) {
    const int vertical = verticalaxis(model);
    const char* names[] = {"x", "y"};
    for (int axis = 1; axis < vertical; ++axis) {
        int var = -1;
        nc.check(nc_inq_varid(nc.id, names[axis - 1], &var), names[axis - 1]);
        const size_t start[1] = {0}, count[1] = {nodes};
        nc.check(nc_put_vara_double(nc.id, var, start, count, values.data() + static_cast<size_t>(axis - 1) * nodes),
                 names[axis - 1]);
    }
}

// --- the whole mesh of a partitioned run -------------------------------------

// Each partition's nodes by their number in the whole mesh (collective).
void gatherpartitionnodes(const mesh_t& mesh, cfseries_t& series) {
    const meshpartition_t& part = mesh.partition;
    std::vector<int> mine(static_cast<std::size_t>(mesh.numberofnodes));
    // The sign carries ownership: node 57 of the whole mesh is stored as 57 by the partition that
    // owns it and as -57 by one that holds a copy. This works because the numbers start at 1.
    for (int k = 1; k <= mesh.numberofnodes; ++k)
        mine[static_cast<std::size_t>(k - 1)] = part.owner(k) == parenv.mype ? part.globalnode(k) : -part.globalnode(k);
    series.partitioned = true;
    series.wholenodes = part.globalnodes;
    series.partitionnodes = gatherfrompartitions(mine);
}

// Arrays over this partition's nodes, one after the other (`local`), as the
// same arrays over the whole mesh's nodes on partition 0 (empty on the
// others; collective). A node takes its owner's value; where the owner has
// none (the fill value: a surface field whose elements at the node belong to
// a neighbour), the first partition's that has one: a field is written
// wherever any partition has it, as in a serial run.
std::vector<double> onwholemesh(const cfseries_t& series, const std::vector<double>& local) {
    const std::vector<std::vector<double>> all = gathertopartition0(local);
    std::vector<double> whole;
    // The return must stay below the gather, in which all partitions take part.
    if (parenv.mype != 0) return whole;
    const std::size_t n = static_cast<std::size_t>(series.wholenodes);
    const std::size_t mylocal = series.partitionnodes[0].size();
    // The number of arrays follows from partition 0's own share: 300 values over 100 nodes mean 3
    // arrays. A partition with 80 nodes must then have sent 240 values, which is tested below.
    const std::size_t arrays = mylocal > 0 ? local.size() / mylocal : 0;
    whole.assign(arrays * n, NC_FILL_DOUBLE);
    // The first pass places the owners' values, the second lets copies fill the gaps. If the owner
    // has the fill value and partitions 1 and 2 hold the fill value and 4.2, the node gets 4.2; a
    // copy never replaces a real value.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t p = 0; p < all.size(); ++p) {
            const std::vector<int>& nodes = series.partitionnodes[p];
            if (all[p].size() != arrays * nodes.size())
                fatal(caller, "The partitions give different fields for " + series.path + " (partition " +
                                  std::to_string(p) + ")");
            for (std::size_t j = 0; j < nodes.size(); ++j) {
                const bool owned = nodes[j] > 0;
                if ((pass == 0) != owned) continue;
                // Removes the sign and turns the number, counted from 1, into an index from 0.
                const std::size_t g = static_cast<std::size_t>(owned ? nodes[j] : -nodes[j]) - 1;
                for (std::size_t a = 0; a < arrays; ++a) {
                    const double v = all[p][a * nodes.size() + j];
                    double& slot = whole[a * n + g];
                    if (pass == 0 || (slot == NC_FILL_DOUBLE && v != NC_FILL_DOUBLE)) slot = v;
                }
            }
        }
    }
    return whole;
}

// Records are numbered from 0, so the count is also the index of the next one to write.
size_t recordcount(const ncwriting_t& nc) {
    int dim = -1;
    size_t n = 0;
    nc.check(nc_inq_dimid(nc.id, "time", &dim), "time");
    nc.check(nc_inq_dimlen(nc.id, dim, &n), "time");
    return n;
}

// Writes one value per node into a single record. A record equal to the current count makes the
// time dimension one longer.
void putrecord(const ncwriting_t& nc, const std::string& name, size_t record, size_t nodes, const double* values) {
    int var = -1;
    nc.check(nc_inq_varid(nc.id, name.c_str(), &var), name);
    const size_t start[2] = {record, 0};
    const size_t count[2] = {1, nodes};
    nc.check(nc_put_vara_double(nc.id, var, start, count, values), name);
}

// Copies the first `records` records of every variable along time from
// the file `from` (a continued run's earlier series) into nc.
void copyrecords(const ncwriting_t& nc, const std::string& from, size_t records) {
    ncwriting_t old;
    old.path = from;
    old.check(nc_open(from.c_str(), NC_NOWRITE, &old.id), "opening the earlier series");
    int count = 0;
    nc.check(nc_inq_nvars(nc.id, &count), "variables");
    // Goes by the variables of the new file and finds each by name in the old one, so a field that
    // is no longer written is dropped from the series.
    for (int var = 0; var < count; ++var) {
        char name[NC_MAX_NAME + 1] = {};
        int ndims = 0;
        nc.check(nc_inq_var(nc.id, var, name, nullptr, &ndims, nullptr, nullptr), "variables");
        int oldvar = -1;
        // A field new to this run has nothing to copy; its earlier records keep the fill value.
        if (nc_inq_varid(old.id, name, &oldvar) != NC_NOERR) continue;
        int olddims = 0;
        old.check(nc_inq_varndims(old.id, oldvar, &olddims), name);
        if (olddims != ndims || ndims == 0) continue;
        int dimids[2] = {0, 0};
        nc.check(nc_inq_vardimid(nc.id, var, dimids), name);
        // `time` takes one value per record, a field one per node: 12 records over 500 nodes make
        // a buffer of 6000 values. If the old file has fewer nodes than the new one, the read
        // fails and ends the run.
        size_t count2[2] = {records, 1};
        if (ndims == 2) nc.check(nc_inq_dimlen(nc.id, dimids[1], &count2[1]), name);
        if (ndims == 1 && std::string(name) != "time") continue;  // static: written anew
        const size_t start[2] = {0, 0};
        std::vector<double> buffer(count2[0] * count2[1]);
        if (buffer.empty()) continue;
        old.check(nc_get_vara_double(old.id, oldvar, start, count2, buffer.data()), name);
        nc.check(nc_put_vara_double(nc.id, var, start, count2, buffer.data()), name);
    }
}

// Records of the earlier series at or before `from`.
size_t recordsupto(const std::string& path, double from) {
    int id = -1;
    // A file that is missing or cannot be read counts as having no records, so the continued run
    // begins a new series instead of failing.
    if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR) return 0;
    size_t n = 0;
    int dim = -1, var = -1;
    std::vector<double> times;
    if (nc_inq_dimid(id, "time", &dim) == NC_NOERR && nc_inq_dimlen(id, dim, &n) == NC_NOERR && n > 0 &&
        nc_inq_varid(id, "time", &var) == NC_NOERR) {
        times.resize(n);
        if (nc_get_var_double(id, var, times.data()) != NC_NOERR) times.clear();
    }
    nc_close(id);
    size_t k = 0;
    // Absorbs rounding in the stored times, relative to `from` but at least 1e-9. With from = 1000
    // the margin is 1e-6, so of the times 0, 500, 1000.0000001 and 1500 the first three are kept.
    // The count stops at the first later time, which takes the times to be ascending.
    const double tolerance = 1e-9 * std::max(1.0, std::fabs(from));
    while (k < times.size() && times[k] <= from + tolerance) ++k;
    return k;
}

// A file that cannot be opened gives an empty text and no error.
std::string readtext(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Replaces each character other than a letter or digit by an underscore and makes sure that the
// name does not begin with a digit: "Flow Solution 1" becomes "Flow_Solution_1", "2D Age" becomes
// "v_2D_Age", and an empty name "v_".
std::string netcdfname(const std::string& name) {
    std::string out;
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes outside ASCII.
    for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = "v_" + out;
    return out;
}

// Builds the new file beside the old one. The old series stays readable under its own name while
// its records are copied, and is replaced only at the end.
void startcfseries(run_t& run, const rununits_t& units, const std::string& dir, bool continued, double from,
                   cfseries_t& series) {
    series.path = dir + "/" + run.output.vtuname + ".nc";
    series.description = readtext(run.file);
    model_t& model = *run.model;
    std::vector<double> horizontal = horizontalcoordinates(model);
    int nodes = model.mesh->numberofnodes;
    if (model.mesh->partition.partitions > 1) {
        gatherpartitionnodes(*model.mesh, series);
        horizontal = onwholemesh(series, horizontal);
        nodes = series.wholenodes;
        // The other partitions leave here with `series` filled in, which they need for the
        // gathering in writecfrecord.
        if (parenv.mype != 0) return;
    }
    const size_t kept = continued ? recordsupto(series.path, from) : 0;
    // Declared before `nc` so that it is destroyed after it: on an error the file is closed first
    // and its temporary removed second.
    madefile_t made(series.path);
    ncwriting_t nc;
    nc.path = made.made;
    // The 64-bit offset variant of the classic format lets the file grow beyond 2 GiB.
    nc.check(nc_create(made.made.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &nc.id), "creating");
    definefields(nc, run, units, series.description, nodes);
    // The classic format accepts data only after define mode has ended.
    nc.check(nc_enddef(nc.id), "definitions");
    writehorizontal(nc, model, horizontal, static_cast<size_t>(nodes));
    if (kept > 0) copyrecords(nc, series.path, kept);
    // Closing comes before the rename, since it writes out what is still buffered and reports any
    // failure to do so.
    nc.close();
    made.place();
}

void writecfrecord(run_t& run, const rununits_t& units, const cfseries_t& series) {
    model_t& model = *run.model;
    // The record's arrays over the nodes: the vertical coordinate, then every
    // output field's components (the fill value where a node has none).
    const std::vector<column_t> fields = columns(model);
    const int vertical = verticalaxis(model);
    // Holds the vertical coordinate and then one array per field, so field i starts at (i + 1) *
    // nodes. With 500 nodes and two fields it has 1500 values, and the second field starts at
    // 1000.
    std::vector<double> record;
    {
        const int n = model.mesh->numberofnodes;
        record.reserve(static_cast<std::size_t>(n) * (fields.size() + 1));
        const vec<double>& v = vertical == 3 ? model.mesh->nodes.z : model.mesh->nodes.y;
        for (int k = 1; k <= n; ++k) record.push_back(v(k));
        for (const column_t& c : fields)
            for (int k = 1; k <= n; ++k) {
                const double* slot = valueslot(*c.variable, k, c.component);
                record.push_back(slot ? *slot : NC_FILL_DOUBLE);
            }
    }
    size_t nodes = static_cast<size_t>(model.mesh->numberofnodes);
    if (series.partitioned) {
        // Collective, so each partition has to get here before the others than 0 return. From here
        // on the arrays have the length of the whole mesh.
        record = onwholemesh(series, record);
        nodes = static_cast<size_t>(series.wholenodes);
        if (parenv.mype != 0) return;
    }
    ncwriting_t nc;
    nc.path = series.path;
    nc.check(nc_open(series.path.c_str(), NC_WRITE, &nc.id), "opening");
    // Variables a solver made after the start (on its first call) join the
    // series here, missing in the earlier records.
    std::vector<column_t> added;
    for (const column_t& c : fields) {
        int var = -1;
        if (nc_inq_varid(nc.id, c.name.c_str(), &var) != NC_NOERR) added.push_back(c);
    }
    if (!added.empty()) {
        int timedim = -1, nodedim = -1;
        // A finished file has to go back into define mode before variables can be added, and leave
        // it again before the data below is written.
        nc.check(nc_redef(nc.id), "new variables");
        nc.check(nc_inq_dimid(nc.id, "time", &timedim), "time");
        nc.check(nc_inq_dimid(nc.id, "node", &nodedim), "node");
        for (const column_t& c : added) definecolumn(nc, c, units, timedim, nodedim, coordinatenames(model));
        nc.check(nc_enddef(nc.id), "new variables");
    }
    // Read once, before the time is written: that write extends the time dimension, and a count
    // taken afterwards would place the fields one record too far.
    const size_t at = recordcount(nc);
    int timevar = -1;
    nc.check(nc_inq_varid(nc.id, "time", &timevar), "time");
    nc.check(nc_put_var1_double(nc.id, timevar, &at, &model.time), "time");
    putrecord(nc, vertical == 3 ? "z" : "y", at, nodes, record.data());
    for (std::size_t i = 0; i < fields.size(); ++i) putrecord(nc, fields[i].name, at, nodes, record.data() + (i + 1) * nodes);
    // The file is closed after each record, so between output steps it is complete on disk and can
    // be opened by other programs.
    nc.close();
}

// The header line gives the variables and each further line one entry of the "step" dimension.
// Without a readable header line no file is made.
void writebudgetnetcdf(const std::string& csvpath, const std::string& ncpath, const rununits_t& units, int dimension,
                       const std::string& description) {
    std::ifstream in(csvpath);
    std::string header;
    if (!std::getline(in, header)) return;
    std::vector<std::string> names;
    {
        std::stringstream s(header);
        std::string n;
        while (std::getline(s, n, ',')) names.push_back(n);
    }
    std::vector<std::vector<double>> columns(names.size());
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream s(line);
        std::string field;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // A line that is too short is padded with empty fields, and surplus fields are
            // ignored, so all columns end up equally long.
            if (!std::getline(s, field, ',')) field.clear();
            char* end = nullptr;
            const double v = std::strtod(field.c_str(), &end);
            // strtod leaves `end` at the start when it finds no number. The line "5,0.1,,3" thus
            // stores 5, 0.1, the fill value and 3.
            columns[i].push_back(end == field.c_str() ? NC_FILL_DOUBLE : v);
        }
    }
    madefile_t made(ncpath);
    ncwriting_t nc;
    nc.path = made.made;
    nc.check(nc_create(made.made.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &nc.id), "creating");
    int stepdim = -1;
    // A CSV with only a header gives length 0, which NetCDF takes as an unlimited dimension; the
    // file then has its variables but no values. The empty() test covers a header line without
    // names.
    nc.check(nc_def_dim(nc.id, "step", columns.empty() ? 0 : columns[0].size(), &stepdim), "step");
    // A two-dimensional model has no width, so its volumes are areas, given per unit width.
    const std::string volume = dimension >= 3 ? "m3" : "m2";
    std::vector<int> vars;
    for (const std::string& n : names) {
        const std::string name = netcdfname(n);
        const int var = nc.define(name, {stepdim});
        vars.push_back(var);
        if (n == "step") {
            nc.text(var, "long_name", "time step number");
        } else if (n == "time" || n == "dt") {
            nc.text(var, "units", units.timesymbol);
            nc.text(var, "long_name", n == "time" ? "simulated time at the end of the step" : "time step size");
            if (n == "time") nc.text(var, "standard_name", "time");
        } else {
            const double fill = NC_FILL_DOUBLE;
            nc.check(nc_put_att_double(nc.id, var, "_FillValue", NC_DOUBLE, 1, &fill), name);
            nc.text(var, "units", volume);
            nc.text(var, "long_name", "ice volume over the step: " + n + (dimension >= 3 ? "" : " (per unit width)"));
        }
    }
    // For a path without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is
    // taken as the file name.
    globalattributes(nc, "Mass budget of the free surface (" + csvpath.substr(csvpath.rfind('/') + 1) + ")", csvpath,
                     units, description);
    nc.check(nc_enddef(nc.id), "definitions");
    // `vars`, `columns` and `names` were filled in header order, so one index serves all three.
    for (std::size_t i = 0; i < vars.size(); ++i)
        if (!columns[i].empty()) nc.check(nc_put_var_double(nc.id, vars[i], columns[i].data()), names[i]);
    nc.close();
    made.place();
}

}  // namespace quarn::command
