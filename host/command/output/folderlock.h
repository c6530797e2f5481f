// One run per output folder: a run holds an exclusive lock on its output
// folder for its whole life, so that a second run into the same folder is
// refused at once instead of mixing its result files with the first one's.
// The lock is the system's (flock on the folder itself): it goes with the
// process, also when the process is killed, and leaves no file behind. The
// refusal names the holder's process, as the system lists it in /proc/locks.
#pragma once

#include <string>

namespace quarn::command {

class folderlock_t {
public:
    folderlock_t() = default;
    folderlock_t(const folderlock_t&) = delete;
    folderlock_t& operator=(const folderlock_t&) = delete;
    ~folderlock_t();

    // Takes the lock of `dir` (which must exist). When another process holds
    // it, the run ends (quarn::fatal_error) naming that process.
    void take(const std::string& dir);

private:
    int fd_ = -1;
};

}  // namespace quarn::command
