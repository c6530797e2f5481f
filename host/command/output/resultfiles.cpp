#include "resultfiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <set>
#include <sstream>

#include "checkedfile.h"
#include "fieldnames.h"
#include "messages.h"

namespace quarn::command {

using namespace quarn::solvers;

namespace {

// VTK cell type of an element: VTK_VERTEX 1, LINE 3, TRIANGLE 5, QUAD 9,
// TETRA 10, HEXAHEDRON 12, WEDGE 13.
int vtkcelltype(const element_t& e) {
    switch (e.type->family) {
        case family_point: return 1;
        case family_line: return 3;
        case family_triangle: return 5;
        case family_quadrilateral: return 9;
        case family_tetrahedron: return 10;
        case family_prism: return 13;
        case family_hexahedron: return 12;
        default: break;
    }
    fatal("quarn", "No VTK cell type for elements of type " + e.type->name);
}

// The shortest decimal text that reads back as exactly v (std::to_chars),
// several times faster than printing 17 digits and no less exact.
std::string number(double v) {
    if (std::isnan(v)) return "nan";
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, result.ptr);
}

std::string xmlescaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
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
    if (run.output.vtu) series.emplace_back(run.output.vtuname, ".vtu");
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
        if (run.output.vtu && name == run.output.vtuname + ".pvd") {
            files.push_back({entry.path(), -1});
            continue;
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
    const int np = mesh.numberofnodes;
    const int nc = mesh.numberofbulkelements;
    std::ostringstream out;
    out << "<?xml version=\"1.0\"?>\n"
        << "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
        << "  <UnstructuredGrid>\n"
        << "    <FieldData>\n"
        << "      <DataArray type=\"Float64\" Name=\"TimeValue\" NumberOfTuples=\"1\" format=\"ascii\">" << number(time)
        << "</DataArray>\n"
        << "    </FieldData>\n"
        << "    <Piece NumberOfPoints=\"" << np << "\" NumberOfCells=\"" << nc << "\">\n";

    out << "      <PointData>\n";
    for (const auto& v : mesh.variables.list) {
        if (!v->output) continue;
        out << "        <DataArray type=\"Float64\" Name=\"" << xmlescaped(v->name.str()) << "\" NumberOfComponents=\""
            << v->dofs << "\" format=\"ascii\">\n";
        for (int k = 1; k <= np; ++k) {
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
    for (int t = 1; t <= nc; ++t) out << ' ' << mesh.element(t).bodyid;
    out << "\n        </DataArray>\n"
        << "      </CellData>\n";

    out << "      <Points>\n"
        << "        <DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n";
    for (int k = 1; k <= np; ++k)
        out << "          " << number(mesh.nodes.x(k)) << ' ' << number(mesh.nodes.y(k)) << ' '
            << number(mesh.nodes.z(k)) << '\n';
    out << "        </DataArray>\n"
        << "      </Points>\n";

    out << "      <Cells>\n"
        << "        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">\n";
    for (int t = 1; t <= nc; ++t) {
        const element_t& e = mesh.element(t);
        out << "         ";
        if (e.type->family == family_prism && e.type->numberofnodes == 6) {
            // The host orders a prism's bottom triangle counter-clockwise
            // seen from the top triangle; VTK wants it the other way round.
            for (int i : {1, 3, 2, 4, 6, 5}) out << ' ' << e.nodeindexes(i) - 1;
        } else {
            for (int i = 1; i <= e.type->numberofnodes; ++i) out << ' ' << e.nodeindexes(i) - 1;
        }
        out << '\n';
    }
    out << "        </DataArray>\n"
        << "        <DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">\n         ";
    long long offset = 0;
    for (int t = 1; t <= nc; ++t) {
        offset += mesh.element(t).type->numberofnodes;
        out << ' ' << offset;
    }
    out << "\n        </DataArray>\n"
        << "        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n         ";
    for (int t = 1; t <= nc; ++t) out << ' ' << vtkcelltype(mesh.element(t));
    out << "\n        </DataArray>\n"
        << "      </Cells>\n"
        << "    </Piece>\n"
        << "  </UnstructuredGrid>\n"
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

std::string csvcontents(model_t& model, const csvoutput_t& csv, double time) {
    mesh_t& mesh = *model.mesh;
    std::vector<int> nodes;
    if (csv.boundaries.empty()) {
        for (int k = 1; k <= mesh.numberofnodes; ++k) nodes.push_back(k);
    } else {
        std::set<int> chosen;
        for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
            const element_t& e = mesh.boundaryelement(t);
            if (!e.boundaryinfo) continue;
            if (std::find(csv.boundaries.begin(), csv.boundaries.end(), e.boundaryinfo->constraint) ==
                csv.boundaries.end())
                continue;
            for (int i = 1; i <= e.type->numberofnodes; ++i) chosen.insert(e.nodeindexes(i));
        }
        nodes.assign(chosen.begin(), chosen.end());
    }
    std::stable_sort(nodes.begin(), nodes.end(), [&](int a, int b) {
        if (mesh.nodes.x(a) != mesh.nodes.x(b)) return mesh.nodes.x(a) < mesh.nodes.x(b);
        if (mesh.nodes.y(a) != mesh.nodes.y(b)) return mesh.nodes.y(a) < mesh.nodes.y(b);
        return mesh.nodes.z(a) < mesh.nodes.z(b);
    });

    struct column_t {
        std::string header;
        fieldref_t ref;
    };
    std::vector<column_t> columns;
    for (const std::string& name : csv.variables) {
        fieldref_t ref;
        if (!resolvefield(model, name, ref)) fatal("quarn", "No variable \"" + name + "\" for CSV " + csv.name);
        if (ref.component == 0) {
            for (int c = 1; c <= ref.variable->dofs; ++c)
                columns.push_back({ref.variable->name.str() + " " + std::to_string(c), {ref.variable, c}});
        } else {
            columns.push_back({name, ref});
        }
    }
    std::ostringstream out;
    out << "time,node,x,y,z";
    for (const column_t& c : columns) out << ',' << c.header;
    out << '\n';
    for (int k : nodes) {
        out << number(time) << ',' << k << ',' << number(mesh.nodes.x(k)) << ',' << number(mesh.nodes.y(k)) << ','
            << number(mesh.nodes.z(k));
        for (const column_t& c : columns) {
            out << ',';
            if (const double* slot = valueslot(*c.ref.variable, k, c.ref.component)) out << number(*slot);
        }
        out << '\n';
    }
    return out.str();
}

}  // namespace quarn::command
