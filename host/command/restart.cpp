#include "restart.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "atomicfile.h"
#include "lists.h"
#include "messages.h"
#include "resultfiles.h"

namespace quarn::command {

namespace {

namespace fs = std::filesystem;

constexpr const char* magic = "quarn restart 1";

struct fnv_t {
    std::uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, std::size_t n) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
    }
    void integer(long long v) { bytes(&v, sizeof v); }
    void real(double v) { bytes(&v, sizeof v); }
    std::string hex() const {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
        return buf;
    }
};

std::string hexreal(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

std::string restartpath(const std::string& where) {
    std::error_code ec;
    if (fs::is_directory(where, ec)) return (fs::path(where) / restartfilename).string();
    return where;
}

struct reader_t {
    std::string path;
    std::ifstream in;
    int line = 0;

    [[noreturn]] void damaged(const std::string& what) const {
        fatal("quarn", path + ":" + std::to_string(line) + ": the restart file is damaged (" + what + ")");
    }
    std::string next() {
        std::string l;
        if (!std::getline(in, l)) {
            ++line;
            damaged("it ends early");
        }
        ++line;
        return l;
    }
    // The rest of a line that starts with `key` and a blank.
    std::string field(const std::string& key) {
        const std::string l = next();
        if (l.compare(0, key.size() + 1, key + " ") != 0) damaged("expected " + key);
        return l.substr(key.size() + 1);
    }
    long long integer(const std::string& key) {
        const std::string v = field(key);
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(v.c_str(), &end, 10);
        if (end == v.c_str() || *end != '\0' || errno != 0 || n < 0) damaged("bad " + key);
        return n;
    }
    double real(const std::string& text) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0') damaged("bad number '" + text + "'");
        return v;
    }
    std::vector<double> reals(std::size_t count) {
        std::istringstream s(next());
        std::vector<double> v;
        v.reserve(count);
        std::string t;
        while (s >> t) v.push_back(real(t));
        if (v.size() != count) damaged("expected " + std::to_string(count) + " numbers");
        return v;
    }
};

// Whether `rest`, the part of a result file's name after STEM_, is
// dddd.vtu or dddd.csv (at least four digits, possibly with ".partial" after
// it) of a step after `step`.
bool stepafter(const std::string& rest, int step) {
    std::size_t i = 0, digits = 0;
    long long number = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])) && digits < 12) {
        number = number * 10 + (rest[i] - '0');
        ++i;
        ++digits;
    }
    std::string extension = rest.substr(i);
    if (extension.size() > 8 && extension.compare(extension.size() - 8, 8, ".partial") == 0)
        extension.resize(extension.size() - 8);
    return digits >= 4 && (extension == ".vtu" || extension == ".csv") && number > step;
}

}  // namespace

std::string modelfingerprint(const run_t& run) {
    std::ifstream in(run.file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    fnv_t f;
    f.bytes(text.data(), text.size());
    return f.hex();
}

std::string meshfingerprint(const mesh_t& mesh) {
    fnv_t f;
    f.integer(mesh.numberofnodes);
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        f.real(mesh.nodes.x(k));
        f.real(mesh.nodes.y(k));
        f.real(mesh.nodes.z(k));
    }
    f.integer(mesh.numberofbulkelements);
    f.integer(mesh.numberofboundaryelements);
    for (const element_t& e : mesh.elements) {
        f.integer(e.type != nullptr ? e.type->family : 0);
        f.integer(e.bodyid);
        f.integer(e.boundaryinfo ? e.boundaryinfo->constraint : 0);
        for (int k : e.nodeindexes.d) f.integer(k);
    }
    return f.hex();
}

void writerestart(run_t& run, const std::string& dir, int step,
                  const std::vector<std::pair<double, std::string>>& series) {
    model_t& model = *run.model;
    std::string out;
    out += std::string(magic) + "\n";
    out += "model " + modelfingerprint(run) + "\n";
    out += "mesh " + (run.meshprint.empty() ? meshfingerprint(*model.mesh) : run.meshprint) + "\n";
    out += "step " + std::to_string(step) + "\n";
    out += "time " + hexreal(model.time) + "\n";
    out += "series " + std::to_string(series.size()) + "\n";
    for (const auto& [time, file] : series) out += "output " + hexreal(time) + " " + file + "\n";
    const auto& list = model.mesh->variables.list;
    out += "variables " + std::to_string(list.size()) + "\n";
    for (const auto& v : list) {
        out += "name " + v->name.str() + "\n";
        out += "size " + std::to_string(v->values.size()) + " " + std::to_string(v->prevvalues.size(1)) + " " +
               std::to_string(v->prevvalues.size(2)) + "\n";
        std::string values;
        for (double x : v->values.d) values += hexreal(x) + " ";
        out += values + "\n";
        std::string prev;
        for (double x : v->prevvalues.d) prev += hexreal(x) + " ";
        out += prev + "\n";
    }
    // The node coordinates as they are now: a mesh update may have moved
    // them since the run began.
    const mesh_t& mesh = *model.mesh;
    out += "coordinates " + std::to_string(mesh.numberofnodes) + "\n";
    std::string coordinates;
    for (int k = 1; k <= mesh.numberofnodes; ++k)
        coordinates += hexreal(mesh.nodes.x(k)) + " " + hexreal(mesh.nodes.y(k)) + " " + hexreal(mesh.nodes.z(k)) + " ";
    out += coordinates + "\n";
    out += "end\n";
    writefileatomically((fs::path(dir) / restartfilename).string(), out);
}

restartstate_t readrestart(run_t& run, const std::string& where) {
    model_t& model = *run.model;
    reader_t r;
    r.path = restartpath(where);
    if (!run.transient)
        fatal("quarn", r.path + ": a steady run has no time steps to continue; run it again without --restart");
    r.in.open(r.path, std::ios::binary);
    if (!r.in) fatal("quarn", r.path + ": no restart file (a transient run writes one at each output step)");
    if (r.next() != magic) r.damaged("not a quarn restart file");
    if (r.field("model") != modelfingerprint(run))
        fatal("quarn", r.path + ": the restart file was written by another model description, not " + run.file +
                           "; continue a run only with the description it was started with");
    if (r.field("mesh") != meshfingerprint(*model.mesh))
        fatal("quarn", r.path + ": the restart file was written for another mesh than the one of " + run.file);

    restartstate_t state;
    state.step = static_cast<int>(r.integer("step"));
    state.time = r.real(r.field("time"));
    const long long outputs = r.integer("series");
    for (long long i = 0; i < outputs; ++i) {
        const std::string l = r.field("output");
        const std::size_t blank = l.find(' ');
        if (blank == std::string::npos) r.damaged("bad output line");
        state.series.emplace_back(r.real(l.substr(0, blank)), l.substr(blank + 1));
    }
    const long long count = r.integer("variables");
    for (long long i = 0; i < count; ++i) {
        const std::string name = r.field("name");
        variable_t* v = variableget(model.mesh->variables, name);
        std::istringstream sizes(r.field("size"));
        long long n = -1, rows = -1, cols = -1;
        sizes >> n >> rows >> cols;
        if (n < 0 || rows < 0 || cols < 0) r.damaged("bad size of " + name);
        if (v == nullptr || v->values.size() != n)
            fatal("quarn", r.path + ": the restart file's variable \"" + name + "\" does not match the model's");
        const std::vector<double> values = r.reals(static_cast<std::size_t>(n));
        const std::vector<double> prev = r.reals(static_cast<std::size_t>(rows * cols));
        // In place: solvers keep pointers into the variables' storage.
        std::copy(values.begin(), values.end(), v->values.d.begin());
        if (v->prevvalues.size(1) == rows && v->prevvalues.size(2) == cols)
            std::copy(prev.begin(), prev.end(), v->prevvalues.d.begin());
    }
    std::string last = r.next();
    if (last.compare(0, 12, "coordinates ") == 0) {
        mesh_t& mesh = *model.mesh;
        const std::string count = last.substr(12);
        if (count != std::to_string(mesh.numberofnodes)) r.damaged("bad coordinates count " + count);
        const std::vector<double> xyz = r.reals(3 * static_cast<std::size_t>(mesh.numberofnodes));
        for (int k = 1; k <= mesh.numberofnodes; ++k) {
            const std::size_t i = 3 * static_cast<std::size_t>(k - 1);
            mesh.nodes.x(k) = xyz[i];
            mesh.nodes.y(k) = xyz[i + 1];
            mesh.nodes.z(k) = xyz[i + 2];
        }
        ++mesh.coordinateversion;
        last = r.next();
    }
    if (last != "end") r.damaged("expected end");
    model.time = state.time;
    model.timestep = state.step;
    writemessage({"Continuing from step ", fmti(state.step, 8), ", time ", fmte(state.time, 13, 6), " of ", r.path});
    info("quarn", message, 1);
    return state;
}

void checkrestartfile(const std::string& where) {
    const std::string path = restartpath(where);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        fatal("quarn", path + ": no restart file (a transient run writes one at each output step)");
}

bool inrestartfolder(const std::string& where, const std::string& dir) {
    std::error_code ec;
    const fs::path folder = fs::is_directory(where, ec) ? fs::path(where) : fs::path(where).parent_path();
    return fs::equivalent(folder.empty() ? fs::path(".") : folder, dir, ec);
}

void removeresultsafter(run_t& run, const std::string& dir, int step) {
    std::error_code ec;
    for (const stemfile_t& f : filesbystem(run, dir))
        if (stepafter(f.rest, step)) fs::remove(f.path, ec);
}

}  // namespace quarn::command
