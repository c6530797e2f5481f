/*
 * Finds the helper program, runs it on the mesh file as a child process and decodes what it writes
 * to its standard output. The path passes through a guard that may put a temporary link in its
 * place for as long as the helper runs. Problems in starting the helper, its death by a signal, an
 * undecodable stream and a refusal by Gmsh each end in fatal with the file's name, so a caller
 * gets content only from a fully decoded stream.
 */
#include "gmshlibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages.h"

extern char** environ;

namespace quarn {

namespace {

// The same name as in gmshreader.cpp, so messages from both appear under one caller.
const char* const caller = "readgmshmesh";
const char* const helpername = "quarn-gmshread";

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// The folder of the host library, from where the dynamic loader put it, so
// that a moved installation finds its helper.
std::string hostlibraryfolder() {
    // Looks up the address of a function of this library, which gives the file that holds it;
    // links are then resolved so that the search starts in the real folder.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&executable), &info) == 0 || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    const std::string path(::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The first executable match wins: beside the library, then in its quarn subfolder, then the path
// set at build time. Empty when there is none.
std::string helperpath() {
    const std::string lib = hostlibraryfolder();
    if (!lib.empty()) {
        for (const std::string& candidate : {lib + "/" + helpername, lib + "/quarn/" + helpername})
            if (executable(candidate)) return candidate;
    }
#ifdef QUARN_GMSH_HELPER
    if (executable(QUARN_GMSH_HELPER)) return QUARN_GMSH_HELPER;
#endif
    return {};
}

[[noreturn]] void fail(const std::string& path, const std::string& what) { fatal(caller, path + ": " + what); }

// Closes a descriptor when it goes out of scope.
struct descriptor_t {
    int fd = -1;
    ~descriptor_t() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Gmsh picks its reader by the file name's extension: a mesh file under
// another name (valley.mesh, mesh.dat) is handed to it as a link named
// mesh.msh in a folder of its own, removed again when the helper has ended
// (also when it fell over).
struct mshname_t {
    std::string path, folder, link;
    explicit mshname_t(const std::string& file) : path(file) {
        // A dot before the last slash belongs to a folder: "run.1/mesh" has no extension.
        const std::size_t dot = file.rfind('.');
        std::string extension = dot == std::string::npos || file.find('/', dot) != std::string::npos
                                    ? std::string()
                                    : file.substr(dot);
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".msh") return;
        char resolved[PATH_MAX];
        // If a step from here on fails, `path` keeps the original name and the helper gets that.
        // The link needs an absolute target, since a relative one would be resolved from the
        // link's own folder.
        if (!::realpath(file.c_str(), resolved)) return;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarn-gmshread-XXXXXX";
        // mkdtemp writes the final name into `pattern`; `folder` is set only afterwards, so the
        // destructor removes only a folder made here.
        if (!::mkdtemp(pattern.data())) return;
        folder = pattern;
        link = folder + "/mesh.msh";
        if (::symlink(resolved, link.c_str()) == 0) path = link;
    }
    ~mshname_t() {
        // The link goes first, because rmdir takes only an empty folder.
        if (!link.empty()) ::unlink(link.c_str());
        if (!folder.empty()) ::rmdir(folder.c_str());
    }
};

// Runs the helper on `path`; its standard output, and its wait status.
std::string runhelper(const std::string& helper, const std::string& path, int& status) {
    int ends[2];
    // With O_CLOEXEC the helper inherits neither end as such; the copy that dup2 makes as its
    // descriptor 1 stays open.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        fail(path, std::string("cannot start the Gmsh reader (pipe: ") + std::strerror(errno) + ")");
    descriptor_t readend{ends[0]}, writeend{ends[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeend.fd, 1);
    // Whatever Gmsh would print on its own stays out of the run's log.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = helper, file = path;
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, hence strerror(spawned) and not errno.
    const int spawned = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) fail(path, "cannot start the Gmsh reader " + helper + ": " + std::strerror(spawned));
    // The parent's copy of the write end must be closed, or read would never see the end of the
    // stream.
    writeend.reset();

    std::string out;
    char buffer[1 << 16];
    // The pipe is emptied before waiting: a helper with more output than the pipe holds would
    // block in its write and never end.
    for (;;) {
        const ssize_t n = ::read(readend.fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    // After a read error the helper may still be writing; with the read end closed its write fails
    // instead of blocking.
    readend.reset();
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail(path, std::string("lost the Gmsh reader: ") + std::strerror(errno));
    }
    return out;
}

}  // namespace

bool gmshlibraryavailable() { return !helperpath().empty(); }

gmshcontent_t readwithgmshlibrary(const std::string& path) {
    const std::string helper = helperpath();
    if (helper.empty())
        fail(path, "binary and partitioned .msh files are read through the Gmsh library, and this build has no "
                   "reader for them (" + std::string(helpername) +
                   "); save the mesh as ASCII without partitions (Mesh.Binary = 0)");
    int status = 0;
    std::string stream;
    {
        const mshname_t file(path);
        stream = runhelper(helper, file.path, status);
    }
    // Checked before decoding, so that a helper that was killed is reported by its signal and not
    // as a damaged stream.
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        fail(path, "the Gmsh library's reader stopped on signal " + std::to_string(signal) + " (" +
                       ::strsignal(signal) + ") while reading the file (a damaged binary file?)");
    }
    gmshcontent_t content;
    std::string failure;
    // The stream decides, not the exit status: a refusal by Gmsh has status 2 but decodes, and is
    // reported below with Gmsh's own message.
    if (!decodegmshcontent(stream, content, failure)) {
        fail(path, "the Gmsh library's reader ended with status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                       " and no mesh (a damaged binary file?)");
    }
    if (!failure.empty()) fail(path, "the Gmsh library's reader refuses the file: " + failure);
    return content;
}

}  // namespace quarn
