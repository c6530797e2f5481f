#include "loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "messages.h"
#include "text.h"

namespace quarn {

namespace {

constexpr const char* caller = "Loader";

struct loaderstate_t {
    std::vector<std::string> folders{QUARN_PLUGIN_DIR};
    std::map<std::string, void*, std::less<>> handles;  // by the name asked for
};

// Never destroyed: loaded libraries stay loaded for the life of the process.
loaderstate_t& loader() {
    static auto* state = new loaderstate_t;
    return *state;
}

bool isfile(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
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
    for (const auto& folder : state.folders) {
        candidates.push_back(folder + "/" + name);
        candidates.push_back(folder + "/lib" + name + ".so");
        candidates.push_back(folder + "/" + name + ".so");
    }
    for (const auto& path : candidates) {
        if (!isfile(path)) continue;
        void* handle = open(path, library, wanted);
        state.handles.emplace(name, handle);
        return handle;
    }

    std::string searched;
    for (const auto& folder : state.folders) searched += (searched.empty() ? "" : ", ") + folder;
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

userfunction_t binduserfunction(std::string_view library, std::string_view function) {
    return reinterpret_cast<userfunction_t>(bindentrypoint(library, function));
}

usersolver_t bindusersolver(std::string_view library, std::string_view function) {
    return reinterpret_cast<usersolver_t>(bindentrypoint(library, function));
}

}  // namespace quarn
