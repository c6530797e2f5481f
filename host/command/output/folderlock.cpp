/*
 * Holds an exclusive flock on the output folder through an open descriptor, which the object keeps
 * until its destructor closes it. When the lock is refused, the system's lock table is searched
 * for the holder, only to name it in the message.
 */
#include "folderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "messages.h"

namespace quarn::command {

namespace {

// The process holding a flock on the file (device and inode), from the
// system's table of locks ("1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"),
// or 0 when it cannot be told.
long lockholder(const struct stat& s) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string number, type, mode, access, where;
        long pid = 0;
        if (!(in >> number >> type)) continue;
        // The arrow stands before the type, so the type is the next word.
        if (type == "->") in >> type;  // a waiting request
        if (!(in >> mode >> access >> pid >> where) || type != "FLOCK") continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // Device numbers are hexadecimal and the inode decimal: 08:01:5678 reads as 8, 1 and 5678.
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (inode == s.st_ino && major == ::major(s.st_dev) && minor == ::minor(s.st_dev) && pid != ::getpid())
            return pid;
    }
    return 0;
}

}  // namespace

folderlock_t::~folderlock_t() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
}

void folderlock_t::take(const std::string& dir) {
    // Close-on-exec keeps a program started by the run from inheriting the descriptor, and with it
    // the lock.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fatal("quarn", "Cannot lock the output folder " + dir + ": " + std::strerror(errno));
    // Non-blocking, so a held lock gives EWOULDBLOCK at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because the calls below can overwrite errno.
        const int e = errno;
        struct stat s {};
        const long holder = ::fstat(fd, &s) == 0 ? lockholder(s) : 0;
        ::close(fd);
        if (e == EWOULDBLOCK)
            fatal("quarn", "Another run (" + (holder > 0 ? "process " + std::to_string(holder) : std::string("a process")) +
                               ") is writing into the output folder " + dir +
                               "; wait for it to end, or give this run another --output folder");
        fatal("quarn", "Cannot lock the output folder " + dir + ": " + std::strerror(e));
    }
    // Stored only once the lock is held; closing it gives the lock up.
    fd_ = fd;
}

}  // namespace quarn::command
