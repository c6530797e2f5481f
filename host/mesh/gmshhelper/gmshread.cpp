// quarn-gmshread FILE.msh: reads a Gmsh mesh file through the Gmsh library
// and writes what it holds to standard output as the stream gmshcontent.h
// describes. The host runs it for the files its own line reader does not
// take (binary and partitioned ones), in a process of its own, so that
// Gmsh's state, its terminal output and a fault in its reader of a damaged
// file stay out of the run: the host sees a failure stream, a status or a
// signal and ends the run with a message naming the file.
//
// Gmsh is initialised once, as the program starts, and finalised as it ends.
// Exit status: 0 content written, 2 Gmsh could not read the file (failure
// stream written), 64 wrong arguments; SIGXCPU past its processor time.
#include <gmsh.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "gmshcontent.h"

namespace {

using quarn::gmshcontent_t;

void readnodes(gmshcontent_t& out) {
    std::vector<std::size_t> tags;
    std::vector<double> coordinates, parametric;
    gmsh::model::mesh::getNodes(tags, coordinates, parametric, -1, -1, false, false);
    out.nodes.reserve(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        gmshcontent_t::node_t n;
        n.tag = static_cast<std::int64_t>(tags[i]);
        n.x = coordinates[3 * i];
        n.y = coordinates[3 * i + 1];
        n.z = coordinates[3 * i + 2];
        out.nodes.push_back(n);
    }
}

void readelements(gmshcontent_t& out) {
    gmsh::vectorpair entities;
    gmsh::model::getEntities(entities, -1);
    for (const auto& [dim, tag] : entities) {
        int parentdim = -1, parenttag = -1;
        gmsh::model::getParent(dim, tag, parentdim, parenttag);
        std::vector<int> physicals;
        gmsh::model::getPhysicalGroupsForEntity(dim, tag, physicals);
        std::vector<int> types;
        std::vector<std::vector<std::size_t>> elementtags, elementnodes;
        gmsh::model::mesh::getElements(types, elementtags, elementnodes, dim, tag);
        for (std::size_t b = 0; b < types.size(); ++b) {
            const std::size_t count = elementtags[b].size();
            if (count == 0) continue;
            const std::size_t per = elementnodes[b].size() / count;
            for (std::size_t e = 0; e < count; ++e) {
                gmshcontent_t::element_t el;
                el.tag = static_cast<std::int64_t>(elementtags[b][e]);
                el.type = types[b];
                el.dimension = dim;
                el.entity = tag;
                el.parentdimension = parentdim;
                el.parententity = parenttag;
                el.physicals.assign(physicals.begin(), physicals.end());
                for (std::size_t k = 0; k < per; ++k)
                    el.nodes.push_back(static_cast<std::int64_t>(elementnodes[b][e * per + k]));
                out.elements.push_back(std::move(el));
            }
        }
    }
}

void readnames(gmshcontent_t& out) {
    gmsh::vectorpair groups;
    gmsh::model::getPhysicalGroups(groups, -1);
    for (const auto& [dim, tag] : groups) {
        std::string name;
        gmsh::model::getPhysicalName(dim, tag, name);
        if (!name.empty()) out.names.push_back({dim, tag, name});
    }
}

// The error lines of Gmsh's log, without its "Error   : " prefix, joined.
std::string errors() {
    std::vector<std::string> log;
    gmsh::logger::get(log);
    std::string text;
    for (const std::string& line : log) {
        if (line.rfind("Error", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        std::string message = colon == std::string::npos ? line : line.substr(colon + 1);
        message.erase(0, message.find_first_not_of(' '));
        if (message.empty() || text.find(message) != std::string::npos) continue;
        text += (text.empty() ? "" : "; ") + message;
    }
    return text;
}

// A damaged file must not keep the run waiting: the reader gets 4 s of
// processor time and 1 s more per MB of file (Gmsh reads a sound binary
// mesh at well over 10 MB/s), after which the system ends it (SIGXCPU) and
// the host reports that.
void limitprocessortime(const char* path) {
    struct stat s {};
    const double megabytes = ::stat(path, &s) == 0 ? static_cast<double>(s.st_size) / 1.0e6 : 0.0;
    const rlim_t seconds = static_cast<rlim_t>(4.0 + std::ceil(megabytes));
    rlimit limit{};
    if (::getrlimit(RLIMIT_CPU, &limit) != 0) return;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= seconds) return;
    limit.rlim_cur = seconds;
    ::setrlimit(RLIMIT_CPU, &limit);
}

bool writeall(const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

}  // namespace

// Gmsh's reader does not free what it has read of a file it then refuses
// (a node tag missing from a damaged binary file, for one); the leak checker
// of a sanitizer build would turn that into a fault of this program. Those
// blocks belong to the library and die with the process, so its leaks are
// not reported; everything allocated here is still checked.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libgmsh.so\n";
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: quarn-gmshread FILE.msh\n", stderr);
        return 64;
    }
    limitprocessortime(argv[1]);
    // No configuration files of the user's: the file alone decides.
    gmsh::initialize(0, nullptr, false);
    gmsh::option::setNumber("General.Terminal", 0);
    gmsh::option::setNumber("General.AbortOnError", 2);
    gmsh::logger::start();
    std::string stream;
    int status = 0;
    try {
        gmsh::open(argv[1]);
        gmshcontent_t content;
        readnodes(content);
        readelements(content);
        readnames(content);
        stream = quarn::encodegmshcontent(content);
    } catch (const std::string& e) {
        const std::string logged = errors();
        stream = quarn::encodegmshfailure(logged.empty() ? e : logged);
        status = 2;
    } catch (const std::exception& e) {
        const std::string logged = errors();
        stream = quarn::encodegmshfailure(logged.empty() ? std::string(e.what()) : logged + "; " + e.what());
        status = 2;
    } catch (...) {
        const std::string logged = errors();
        stream = quarn::encodegmshfailure(logged);
        status = 2;
    }
    gmsh::logger::stop();
    gmsh::finalize();
    return writeall(stream) ? status : 1;
}
