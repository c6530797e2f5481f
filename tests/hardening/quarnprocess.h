// Running the built quarn command as a child process, and checking the
// result files a run leaves behind.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace hardening {

struct processresult_t {
    int status = -1;      // exit status when the child exited
    int signal = 0;       // the signal that ended it, 0 when it exited
    bool timedout = false;
    std::string out, err;  // its standard output and error
};

// A fresh, empty folder for one case under the system's temporary folder.
std::filesystem::path scratchfolder(const std::string& name);

// The whole file as bytes (empty when it cannot be read).
std::string readfile(const std::filesystem::path& path);

// Writes each file (name relative to folder -> contents), making the
// folders in its name.
void writefiles(const std::filesystem::path& folder, const std::map<std::string, std::string>& files);

// Runs QUARN_BINARY_DIR/quarn with the arguments in `folder`, killed after
// `seconds`. A sanitizer report in the child ends it with status 99, so that
// it cannot pass for the command's own exit status 1. With a file-size limit
// (bytes) every file the child writes beyond it fails to grow, as on a full
// disk.
processresult_t runquarn(const std::filesystem::path& folder, const std::vector<std::string>& args,
                         int seconds = 120, long long filesizelimit = 0);

// Faults of the result files in a run's output folder, empty when there are
// none: a temporary (.partial) file left behind, a .vtu that is not a whole VTK file or
// whose data arrays do not hold one number per point and component (or an
// infinity when finite is set; "nan" marks a node where the variable has no
// value), a .pvd naming a file that does not
// exist, a CSV row with another number of fields than its header.
std::vector<std::string> outputfaults(const std::filesystem::path& outputdir, bool finite);

}  // namespace hardening
