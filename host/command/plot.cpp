#include "plot.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

extern char** environ;

namespace quarn::command {

// The installed script (share/quarn beside the command's bin folder), else
// the source tree's.
std::string plotscript() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path installed = self.parent_path().parent_path() / "share" / "quarn" / "quarn_plot.py";
        if (std::filesystem::is_regular_file(installed, ec)) return installed.string();
    }
#ifdef QUARN_TOOLS_DIR
    return std::string(QUARN_TOOLS_DIR) + "/quarn_plot.py";
#else
    return "tools/quarn_plot.py";
#endif
}

int plotcommand(const std::vector<std::string>& args) {
    const std::string script = plotscript();
    if (!std::filesystem::is_regular_file(script)) {
        std::fprintf(stderr, "quarn: error: the plot script %s is missing\n", script.c_str());
        return 1;
    }
    // Debian's python3-matplotlib belongs to the system interpreter, which a
    // python3 earlier on the PATH (a virtual environment) may hide.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv = {python, script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, python.c_str(), nullptr, nullptr, cargv.data(), environ) != 0) {
        std::fprintf(stderr, "quarn: error: cannot start python3 for the plot\n");
        return 1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace quarn::command
