#include "resultfiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "checkedfile.h"
#include "fieldnames.h"
#include "fieldunits.h"
#include "messages.h"
#include "spariterglobals.h"
#include "vtkcell.h"
#include "xmltext.h"

namespace quarn::command {

using namespace quarn::solvers;

namespace {

// The shortest decimal text that reads back as exactly v (std::to_chars),
// several times faster than printing 17 digits and no less exact.
std::string number(double v) {
    if (std::isnan(v)) return "nan";
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, result.ptr);
}

}  // namespace

std::string stepfilename(const std::string& stem, int step, const std::string& extension) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "_%04d", step);
    return stem + buf + extension;
}

bool plainfilename(const std::string& name) {
    if (name.empty() || name.size() > 200 || name[0] == '.') return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

long long resultstep(const std::string& name, const std::string& stem, const std::string& extension) {
    const std::string prefix = stem + "_";
    if (name.size() < prefix.size() + 4 + extension.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return -1;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
    if (digits.size() < 4 || digits.size() > 10 || (digits.size() > 4 && digits[0] == '0')) return -1;
    long long step = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        step = 10 * step + (c - '0');
    }
    return step;
}

std::vector<resultfile_t> resultfiles(const run_t& run, const std::string& dir) {
    // Each series with the one extension it is written with.
    std::vector<std::pair<std::string, std::string>> series;
    if (run.output.vtu) {
        series.emplace_back(run.output.vtuname, ".vtu");
        // A partitioned run's series: the .pvtu of each step.
        series.emplace_back(run.output.vtuname, ".pvtu");
    }
    for (const csvoutput_t& c : run.output.csv) series.emplace_back(c.name, ".csv");
    std::vector<resultfile_t> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code typeerror;
        if (!entry.is_regular_file(typeerror)) continue;
        std::string name = entry.path().filename().string();
        // A temporary of a stopped run counts as the file it was to become.
        const auto dot = name.size() > 8 ? name.rfind('.', name.size() - 9) : std::string::npos;
        if (dot != std::string::npos && ispartialof(name, name.substr(0, dot))) name.resize(dot);
        else if (name.size() > 8 && ispartialof(name, name.substr(0, name.size() - 8))) name.resize(name.size() - 8);
        // The whole-run files of the series: the .pvd and the CF-NetCDF series.
        if ((run.output.vtu && name == run.output.vtuname + ".pvd") || name == run.output.vtuname + ".nc") {
            files.push_back({entry.path(), -1});
            continue;
        }
        // A partition's piece, STEM_dddd_P.vtu, goes with step dddd.
        if (run.output.vtu && name.size() > 4 && name.compare(name.size() - 4, 4, ".vtu") == 0) {
            const std::size_t underscore = name.rfind('_', name.size() - 5);
            const std::size_t digits = name.size() - 4 - (underscore + 1);
            if (underscore != std::string::npos && digits > 0 &&
                name.find_first_not_of("0123456789", underscore + 1) == name.size() - 4) {
                const long long step = resultstep(name.substr(0, underscore) + ".vtu", run.output.vtuname, ".vtu");
                if (step >= 0) {
                    files.push_back({entry.path(), step});
                    continue;
                }
            }
        }
        for (const auto& [stem, extension] : series) {
            const long long step = resultstep(name, stem, extension);
            if (step >= 0) {
                files.push_back({entry.path(), step});
                break;
            }
        }
    }
    return files;
}

std::string vtucontents(model_t& model, double time) {
    mesh_t& mesh = *model.mesh;
    // The cells: every bulk element, or in a partitioned run the partition's
    // own ones (its piece of the whole mesh); the points: the nodes they use.
    const bool piece = mesh.partition.partitions > 1;
    std::vector<int> cells, points;
    vec<int> pointof(mesh.numberofnodes, 0);  // local node -> point (1-based), 0: none
    for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
        const element_t& e = mesh.element(t);
        if (piece && e.partindex != parenv.mype) continue;
        cells.push_back(t);
        for (int i = 1; i <= e.nodeindexes.size(); ++i) pointof(e.nodeindexes(i)) = 1;
    }
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        if (!piece || pointof(k) != 0) {
            points.push_back(k);
            pointof(k) = static_cast<int>(points.size());
        }
    }
    const std::size_t np = points.size();
    const std::size_t nc = cells.size();
    std::ostringstream out;
    out << "<?xml version=\"1.0\"?>\n"
        << "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
        << "  <UnstructuredGrid>\n"
        << "    <FieldData>\n"
        << "      <DataArray type=\"Float64\" Name=\"TimeValue\" NumberOfTuples=\"1\" format=\"ascii\">" << number(time)
        << "</DataArray>\n"
        << vtuunitsfielddata(model)
        << "    </FieldData>\n"
        << "    <Piece NumberOfPoints=\"" << np << "\" NumberOfCells=\"" << nc << "\">\n";

    out << "      <PointData>\n";
    for (const auto& v : mesh.variables.list) {
        if (!v->output) continue;
        out << "        <DataArray type=\"Float64\" Name=\"" << xmlescaped(v->name.str()) << "\" NumberOfComponents=\""
            << v->dofs << "\" format=\"ascii\">\n";
        for (int k : points) {
            out << "         ";
            for (int c = 1; c <= v->dofs; ++c) {
                const double* slot = valueslot(*v, k, c);
                out << ' ' << number(slot ? *slot : std::numeric_limits<double>::quiet_NaN());
            }
            out << '\n';
        }
        out << "        </DataArray>\n";
    }
    out << "      </PointData>\n";

    out << "      <CellData>\n"
        << "        <DataArray type=\"Int32\" Name=\"Body\" format=\"ascii\">\n         ";
    for (int t : cells) out << ' ' << mesh.element(t).bodyid;
    out << "\n        </DataArray>\n";
    if (piece) {
        out << "        <DataArray type=\"Int32\" Name=\"Partition\" format=\"ascii\">\n         ";
        for (std::size_t t = 0; t < nc; ++t) out << ' ' << parenv.mype;
        out << "\n        </DataArray>\n";
    }
    out << "      </CellData>\n";

    out << "      <Points>\n"
        << "        <DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n";
    for (int k : points)
        out << "          " << number(mesh.nodes.x(k)) << ' ' << number(mesh.nodes.y(k)) << ' '
            << number(mesh.nodes.z(k)) << '\n';
    out << "        </DataArray>\n"
        << "      </Points>\n";

    out << "      <Cells>\n"
        << "        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">\n";
    for (int t : cells) {
        const element_t& e = mesh.element(t);
        out << "         ";
        for (int i = 1; i <= e.type->numberofnodes; ++i) out << ' ' << pointof(vtknode(e, i)) - 1;
        out << '\n';
    }
    out << "        </DataArray>\n"
        << "        <DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">\n         ";
    long long offset = 0;
    for (int t : cells) {
        offset += mesh.element(t).type->numberofnodes;
        out << ' ' << offset;
    }
    out << "\n        </DataArray>\n"
        << "        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n         ";
    for (int t : cells) out << ' ' << static_cast<int>(vtkcelltype(mesh.element(t)));
    out << "\n        </DataArray>\n"
        << "      </Cells>\n"
        << "    </Piece>\n"
        << "  </UnstructuredGrid>\n"
        << "</VTKFile>\n";
    return out.str();
}

std::string pvtucontents(model_t& model, const std::vector<std::string>& pieces) {
    mesh_t& mesh = *model.mesh;
    std::ostringstream out;
    out << "<?xml version=\"1.0\"?>\n"
        << "<VTKFile type=\"PUnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
        << "  <PUnstructuredGrid GhostLevel=\"0\">\n"
        << "    <PPointData>\n";
    for (const auto& v : mesh.variables.list)
        if (v->output)
            out << "      <PDataArray type=\"Float64\" Name=\"" << xmlescaped(v->name.str())
                << "\" NumberOfComponents=\"" << v->dofs << "\"/>\n";
    out << "    </PPointData>\n"
        << "    <PCellData>\n"
        << "      <PDataArray type=\"Int32\" Name=\"Body\"/>\n"
        << "      <PDataArray type=\"Int32\" Name=\"Partition\"/>\n"
        << "    </PCellData>\n"
        << "    <PPoints>\n"
        << "      <PDataArray type=\"Float64\" NumberOfComponents=\"3\"/>\n"
        << "    </PPoints>\n";
    for (const std::string& p : pieces) out << "    <Piece Source=\"" << xmlescaped(p) << "\"/>\n";
    out << "  </PUnstructuredGrid>\n"
        << "</VTKFile>\n";
    return out.str();
}

std::string pvdcontents(const std::vector<std::pair<double, std::string>>& steps) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\"?>\n"
        << "<VTKFile type=\"Collection\" version=\"1.0\" byte_order=\"LittleEndian\">\n"
        << "  <Collection>\n";
    for (const auto& [time, file] : steps)
        out << "    <DataSet timestep=\"" << number(time) << "\" part=\"0\" file=\"" << xmlescaped(file) << "\"/>\n";
    out << "  </Collection>\n"
        << "</VTKFile>\n";
    return out.str();
}

namespace {

// A CSV row's node: the keys that order the rows, its number in the table
// and its place in the mesh.
struct csvrow_t {
    double x, y, z;
    int number;
    int k;
};

// A column: one component of a variable, looked up as valueslot does.
struct csvcolumn_t {
    std::string header;
    const double* values = nullptr;
    std::size_t size = 0;
    const int* perm = nullptr;
    int permsize = 0;
    int dofs = 1;
    int component = 1;

    const double* at(int k) const {
        if (k < 1 || k > permsize) return nullptr;
        const int p = perm[k - 1];
        if (p < 1) return nullptr;
        const long long i = static_cast<long long>(p - 1) * dofs + component;
        if (i < 1 || i > static_cast<long long>(size)) return nullptr;
        return values + (i - 1);
    }
};

// Text is gathered in a buffer of this size and handed on when it fills.
constexpr std::size_t csvpiece = std::size_t{1} << 20;

// A field's text at `p` (with room for 32 characters): the shortest text
// that reads back as v, "nan" for NaN (as `number` writes it).
char* putnumber(char* p, double v) {
    if (std::isnan(v)) {
        std::memcpy(p, "nan", 3);
        return p + 3;
    }
    return std::to_chars(p, p + 32, v).ptr;
}

bool csvbefore(const csvrow_t& a, const csvrow_t& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    if (a.z != b.z) return a.z < b.z;
    return a.number < b.number;
}

}  // namespace

void writecsv(model_t& model, const csvoutput_t& csv, double time, const std::function<void(std::string_view)>& sink,
              csvorder_t* order) {
    mesh_t& mesh = *model.mesh;
    std::vector<int> nodes;
    // A partitioned run's piece lists every chosen node the partition holds,
    // under its number in the whole mesh, marked whether the partition owns
    // it: the owner may lack a value that a neighbour has (a boundary
    // variable whose elements at the node belong to the neighbour), and the
    // merge takes such fields from it.
    const meshpartition_t& part = mesh.partition;
    const bool piece = part.partitions > 1;
    auto numberof = [&](int k) { return piece ? part.globalnode(k) : k; };
    if (csv.boundaries.empty()) {
        for (int k = 1; k <= mesh.numberofnodes; ++k) nodes.push_back(k);
    } else {
        std::vector<char> chosen(static_cast<std::size_t>(mesh.numberofnodes) + 1, 0);
        for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
            const element_t& e = mesh.boundaryelement(t);
            if (!e.boundaryinfo) continue;
            if (std::find(csv.boundaries.begin(), csv.boundaries.end(), e.boundaryinfo->constraint) ==
                csv.boundaries.end())
                continue;
            for (int i = 1; i <= e.type->numberofnodes; ++i) chosen[static_cast<std::size_t>(e.nodeindexes(i))] = 1;
        }
        for (int k = 1; k <= mesh.numberofnodes; ++k)
            if (chosen[static_cast<std::size_t>(k)]) nodes.push_back(k);
    }
    // Ordered by x, then y, then z, then the node number: a total order, so
    // the rows come out the same whatever the sort does with ties. The keys
    // sit beside each other for the sort. The order of the last table of
    // the same nodes is tried first: when it is still strictly ascending
    // (the nodes have not moved out of it) it is the order, and the sort is
    // spared.
    std::vector<csvrow_t> rows;
    rows.reserve(nodes.size());
    auto row = [&](int k) { return csvrow_t{mesh.nodes.x(k), mesh.nodes.y(k), mesh.nodes.z(k), numberof(k), k}; };
    bool sorted = false;
    if (order && order->nodes == nodes) {
        for (int k : order->order) rows.push_back(row(k));
        sorted = std::adjacent_find(rows.begin(), rows.end(), [](const csvrow_t& a, const csvrow_t& b) {
                     return !csvbefore(a, b);
                 }) == rows.end();
    }
    if (!sorted) {
        rows.clear();
        for (int k : nodes) rows.push_back(row(k));
        std::sort(rows.begin(), rows.end(), csvbefore);
    }
    if (order) {
        order->order.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) order->order[i] = rows[i].k;
        order->nodes = std::move(nodes);
    }
    std::vector<int>().swap(nodes);

    std::vector<csvcolumn_t> columns;
    auto column = [&columns](std::string header, variable_t& v, int c) {
        columns.push_back({std::move(header), v.values.data(), v.values.d.size(), v.perm.data(), v.perm.size(),
                           v.dofs, c});
    };
    for (const std::string& name : csv.variables) {
        fieldref_t ref;
        if (!resolvefield(model, name, ref)) fatal("quarn", "No variable \"" + name + "\" for CSV " + csv.name);
        if (ref.component == 0) {
            for (int c = 1; c <= ref.variable->dofs; ++c)
                column(ref.variable->name.str() + " " + std::to_string(c), *ref.variable, c);
        } else {
            column(name, *ref.variable, ref.component);
        }
    }
    std::string header = "time,node,x,y,z";
    for (const csvcolumn_t& c : columns) header += ',' + c.header;
    header += '\n';
    sink(header);

    char timetext[32];
    const std::size_t timelength = static_cast<std::size_t>(putnumber(timetext, time) - timetext);
    const std::size_t ncols = columns.size();
    // A row: the owner mark of a piece, the time, the node number (11
    // characters at most) and at most 32 characters for each other field
    // and its separator.
    const std::size_t rowroom = 2 + timelength + 12 + 33 * (3 + ncols) + 1;
    std::vector<char> text(csvpiece + rowroom);
    char* const start = text.data();
    char* p = start;
    // The rows go in blocks: first each column's values of the block are
    // gathered (loads that do not wait for each other, in the rows' order
    // far apart in memory), then the block's text is written.
    constexpr std::size_t block = 2048;
    std::vector<double> values(block * ncols);
    std::vector<char> given(block * ncols);  // 0: the node has no value there (an empty field)
    for (std::size_t first = 0; first < rows.size(); first += block) {
        const std::size_t n = std::min(block, rows.size() - first);
        for (std::size_t j = 0; j < ncols; ++j) {
            for (std::size_t i = 0; i < n; ++i) {
                const double* slot = columns[j].at(rows[first + i].k);
                given[i * ncols + j] = slot != nullptr;
                values[i * ncols + j] = slot ? *slot : 0.0;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const csvrow_t& r = rows[first + i];
            if (piece) {
                *p++ = part.owner(r.k) == parenv.mype ? '1' : '0';
                *p++ = ',';
            }
            std::memcpy(p, timetext, timelength);
            p += timelength;
            *p++ = ',';
            p = std::to_chars(p, p + 12, r.number).ptr;
            *p++ = ',';
            p = putnumber(p, r.x);
            *p++ = ',';
            p = putnumber(p, r.y);
            *p++ = ',';
            p = putnumber(p, r.z);
            for (std::size_t j = 0; j < ncols; ++j) {
                *p++ = ',';
                if (given[i * ncols + j]) p = putnumber(p, values[i * ncols + j]);
            }
            *p++ = '\n';
            if (static_cast<std::size_t>(p - start) >= csvpiece) {
                sink(std::string_view(start, static_cast<std::size_t>(p - start)));
                p = start;
            }
        }
    }
    if (p != start) sink(std::string_view(start, static_cast<std::size_t>(p - start)));
}

std::string csvcontents(model_t& model, const csvoutput_t& csv, double time) {
    std::string text;
    writecsv(model, csv, time, [&text](std::string_view piece) { text.append(piece); });
    return text;
}

std::string mergecsvpieces(const std::vector<std::string>& pieces) {
    struct row_t {
        double x, y, z;
        long node;
        int from;   // 0: the node's owner, 1: another partition holding it
        int piece;  // the partition's number
        std::vector<std::string> fields;  // time, node, x, y, z, the variables
    };
    auto split = [](const std::string& line) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (;;) {
            const std::size_t comma = line.find(',', at);
            fields.push_back(line.substr(at, comma - at));
            if (comma == std::string::npos) return fields;
            at = comma + 1;
        }
    };
    std::string header;
    std::vector<row_t> rows;
    for (std::size_t q = 0; q < pieces.size(); ++q) {
        std::istringstream in(pieces[q]);
        std::string line;
        if (!std::getline(in, line)) continue;
        header = line;
        while (std::getline(in, line)) {
            // owner mark,time,node,x,y,z,...
            std::vector<std::string> f = split(line);
            if (f.size() < 6) fatal("quarn", "A partition's CSV piece has a row of fewer than six fields: " + line);
            const int from = f[0] == "1" ? 0 : 1;
            f.erase(f.begin());
            row_t r{std::strtod(f[2].c_str(), nullptr), std::strtod(f[3].c_str(), nullptr),
                    std::strtod(f[4].c_str(), nullptr), std::strtol(f[1].c_str(), nullptr, 10), from,
                    static_cast<int>(q), std::move(f)};
            rows.push_back(std::move(r));
        }
    }
    // Each node once: its owner's row (the first partition's when no owner
    // lists it), each empty field filled from the first other partition
    // that has a value there, as in one process where the node has it.
    std::sort(rows.begin(), rows.end(), [](const row_t& a, const row_t& b) {
        if (a.node != b.node) return a.node < b.node;
        if (a.from != b.from) return a.from < b.from;
        return a.piece < b.piece;
    });
    std::vector<row_t> merged;
    for (row_t& r : rows) {
        if (!merged.empty() && merged.back().node == r.node) {
            std::vector<std::string>& into = merged.back().fields;
            for (std::size_t j = 0; j < into.size() && j < r.fields.size(); ++j)
                if (into[j].empty()) into[j] = std::move(r.fields[j]);
            continue;
        }
        merged.push_back(std::move(r));
    }
    std::vector<row_t>().swap(rows);
    std::sort(merged.begin(), merged.end(), [](const row_t& a, const row_t& b) {
        if (a.x != b.x) return a.x < b.x;
        if (a.y != b.y) return a.y < b.y;
        if (a.z != b.z) return a.z < b.z;
        return a.node < b.node;
    });
    std::string out = header + "\n";
    for (const row_t& r : merged) {
        for (std::size_t j = 0; j < r.fields.size(); ++j) {
            if (j > 0) out += ',';
            out += r.fields[j];
        }
        out += '\n';
    }
    return out;
}

}  // namespace quarn::command
