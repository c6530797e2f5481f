#include "loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "messages.h"
#include "text.h"

namespace quarn {

namespace {

constexpr const char* caller = "Loader";

bool isfile(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

bool isfolder(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// The folder of the host library itself, found from where the dynamic loader
// put it, so that an installed tree can be moved as a whole.
std::string hostlibraryfolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&isfolder), &info) == 0 || !info.dli_fname) return {};
    // Resolved, so that messages show a plain path, not bin/../lib.
    char resolved[PATH_MAX];
    const std::string path(::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The plug-ins that come with the host: LIBDIR/quarn/plugins beside an
// installed host library, BUILD/plugins beside BUILD/host in a build tree;
// the build's own folder when neither is there.
std::string builtinpluginfolder() {
    const std::string lib = hostlibraryfolder();
    if (!lib.empty()) {
        char resolved[PATH_MAX];
        for (const std::string& candidate : {lib + "/quarn/plugins", lib + "/../plugins"})
            if (isfolder(candidate)) return ::realpath(candidate.c_str(), resolved) ? std::string(resolved) : candidate;
    }
    return QUARN_PLUGIN_DIR;
}

struct loaderstate_t {
    std::vector<std::string> folders{builtinpluginfolder()};
    std::map<std::string, void*, std::less<>> handles;  // by the name asked for
    std::map<std::string, std::string, std::less<>> paths;  // the file loaded, by the name asked for
};

// The entry points of the plug-ins built with the host, by kind: a solver
// is called as (model, solver, dt, transient), a keyword function as
// (model, node, argument) returning the value. Called the other way, one
// reads records that are not there.
struct shippedentry_t {
    const char* library;  // file name stem, lower case
    const char* symbol;
    bool solver;
};

constexpr shippedentry_t shippedentries[] = {
    {"skarvel", "skarvel_", true},
    {"varnholt", "getnormalheatflux_", true},
    {"varnholt", "getnetboundaryheatflux_", true},
    {"varnholt", "computemassbalance_", true},
    {"varnholt", "getsiastress_", true},
    {"varnholt", "getfluidity_", false},
    {"varnholt", "getpressuremeltingpoint_", false},
    {"varnholt", "getheatconductivity_", false},
    {"varnholt", "getheatcapacity_", false},
    {"varnholt", "getviscosityfactor_", false},
    {"varnholt", "getbasalmeltingvelocity_", false},
    {"varnholt", "basalslip_", false},
    {"varnholt", "stresssia_", false},
    {"varnholt", "invstresssia_", false},
};

// Never destroyed: loaded libraries stay loaded for the life of the process.
loaderstate_t& loader() {
    static auto* state = new loaderstate_t;
    return *state;
}

// The folders searched: the host's plug-in folder, those added (the model
// description's folder), then those of QUARN_PLUGIN_PATH (separated by
// colons, read at each search).
std::vector<std::string> searchfolders() {
    std::vector<std::string> folders = loader().folders;
    const char* path = std::getenv("QUARN_PLUGIN_PATH");
    if (!path) return folders;
    const std::string list(path);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (!folder.empty()) folders.push_back(folder);
        start = end + 1;
    }
    return folders;
}

// `wanted` ends each message: what the library was looked for, if anything.
void* open(const std::string& path, std::string_view library, const std::string& wanted) {
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        fatal(caller, "Library \"" + std::string(library) + "\" found as " + path + " but cannot be loaded: " +
                          (why ? why : "unknown reason") + wanted);
    }
    return handle;
}

void* loadlibraryfor(std::string_view library, const std::string& wanted) {
    library = trim(library);
    auto& state = loader();
    if (auto it = state.handles.find(library); it != state.handles.end()) return it->second;
    const std::string name(library);
    if (name.empty()) fatal(caller, "No library named" + wanted);

    // A name with a folder in it is tried as written (relative to the
    // working directory) before the plug-in folders.
    std::vector<std::string> candidates;
    if (name.find('/') != std::string::npos) candidates.push_back(name);
    const std::vector<std::string> folders = searchfolders();
    for (const auto& folder : folders) {
        candidates.push_back(folder + "/" + name);
        candidates.push_back(folder + "/lib" + name + ".so");
        candidates.push_back(folder + "/" + name + ".so");
    }
    for (const auto& path : candidates) {
        if (!isfile(path)) continue;
        void* handle = open(path, library, wanted);
        state.handles.emplace(name, handle);
        state.paths.emplace(name, path);
        return handle;
    }

    std::string searched;
    for (const auto& folder : folders) searched += (searched.empty() ? "" : ", ") + folder;
    fatal(caller, "Library \"" + name + "\" not found (as " + name + ", lib" + name + ".so or " + name +
                      ".so) in the folders: " + searched + wanted);
}

}  // namespace

void addpluginpath(const std::string& folder) {
    std::string f(trim(folder));
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    if (f.empty()) return;
    auto& folders = loader().folders;
    for (const auto& known : folders)
        if (known == f) return;
    folders.push_back(f);
}

void* loadlibrary(std::string_view library) { return loadlibraryfor(library, ""); }

void* bindentrypoint(std::string_view library, std::string_view function) {
    std::string symbol(trim(function));
    for (char& c : symbol)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    symbol += '_';
    // A library that cannot be had is reported with the entry point wanted from it.
    void* handle = loadlibraryfor(library, " (wanted for entry point \"" + symbol + "\")");
    ::dlerror();
    void* entry = ::dlsym(handle, symbol.c_str());
    if (!entry)
        fatal(caller, "Entry point \"" + symbol + "\" not found in library \"" + std::string(trim(library)) + "\"");
    return entry;
}

entrykind shippedentrykind(std::string_view library, std::string_view function) {
    const auto& state = loader();
    const auto it = state.paths.find(trim(library));
    if (it == state.paths.end()) return entrykind::unknown;
    // Only the plug-in folder of the build holds the libraries shipped with the host.
    const std::string folder = std::string(QUARN_PLUGIN_DIR) + "/";
    const std::string& path = it->second;
    if (path.compare(0, folder.size(), folder) != 0) return entrykind::unknown;
    std::string stem = path.substr(folder.size());
    if (stem.compare(0, 3, "lib") == 0) stem.erase(0, 3);
    if (stem.size() > 3 && stem.compare(stem.size() - 3, 3, ".so") == 0) stem.resize(stem.size() - 3);
    std::string symbol(trim(function));
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (char& c : symbol)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    symbol += '_';
    for (const shippedentry_t& e : shippedentries)
        if (stem == e.library && symbol == e.symbol) return e.solver ? entrykind::solver : entrykind::function;
    return entrykind::unknown;
}

userfunction_t binduserfunction(std::string_view library, std::string_view function) {
    void* entry = bindentrypoint(library, function);
    if (shippedentrykind(library, function) == entrykind::solver)
        fatal(caller, "Entry point \"" + std::string(trim(function)) + "\" of library \"" + std::string(trim(library)) +
                          "\" is a solver, not a keyword function; name it as the procedure of a solver section");
    return reinterpret_cast<userfunction_t>(entry);
}

usersolver_t bindusersolver(std::string_view library, std::string_view function) {
    void* entry = bindentrypoint(library, function);
    if (shippedentrykind(library, function) == entrykind::function)
        fatal(caller, "Entry point \"" + std::string(trim(function)) + "\" of library \"" + std::string(trim(library)) +
                          "\" is a keyword function, not a solver; give it as the value of a keyword, "
                          "{ procedure = [...], variable = ... }");
    return reinterpret_cast<usersolver_t>(entry);
}

}  // namespace quarn
