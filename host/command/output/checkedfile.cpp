#include "checkedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messages.h"

namespace quarn::command {

checkedfile_t::~checkedfile_t() {
    if (stream_) std::fclose(stream_);
}

void checkedfile_t::failed(int error) {
    const std::string reason = std::strerror(error);
    if (stream_) {
        // Whatever of the failed write reached the file is cut off again.
        const int fd = ::fileno(stream_);
        if (::ftruncate(fd, committed_) != 0) {
        }
        std::fclose(stream_);
        stream_ = nullptr;
    }
    // Thrown, not shown: the failed file may be the one messages go to.
    throw fatal_error("quarn", "Cannot write " + path_ + ": " + reason);
}

void checkedfile_t::open(const std::string& path, mode m) {
    path_ = path;
    struct stat s {};
    // A link in the output folder is replaced, not written through.
    if (::lstat(path.c_str(), &s) == 0 && S_ISLNK(s.st_mode) && ::unlink(path.c_str()) != 0) failed(errno);
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    flags |= m == mode::create ? O_TRUNC : O_APPEND;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) failed(errno);
    stream_ = ::fdopen(fd, m == mode::create ? "w" : "a");
    if (!stream_) {
        const int e = errno;
        ::close(fd);
        failed(e);
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    committed_ = end < 0 ? 0 : end;
}

// The reason a stream's earlier write failed, when errno no longer tells:
// one byte written past the end shows it (the file is cut back anyway).
static int probedreason(std::FILE* stream) {
    const int fd = ::fileno(stream);
    if (::lseek(fd, 0, SEEK_END) >= 0 && ::write(fd, "\n", 1) < 0 && errno != 0) return errno;
    return EIO;
}

void checkedfile_t::append(std::string_view bytes) {
    if (!stream_) failed(EBADF);
    errno = 0;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size())
        failed(errno != 0 ? errno : probedreason(stream_));
}

void checkedfile_t::write(std::string_view bytes) {
    append(bytes);
    commit();
}

void checkedfile_t::commit() {
    if (!stream_) failed(EBADF);
    errno = 0;
    const bool flushed = std::fflush(stream_) == 0;
    const int error = errno;
    if (!flushed || std::ferror(stream_)) failed(error != 0 ? error : probedreason(stream_));
    const off_t end = ::lseek(::fileno(stream_), 0, SEEK_END);
    if (end >= 0) committed_ = end;
}

void checkedfile_t::close() {
    if (!stream_) return;
    commit();
    std::FILE* f = stream_;
    stream_ = nullptr;
    errno = 0;
    if (std::fclose(f) != 0) {
        const int e = errno != 0 ? errno : EIO;
        throw fatal_error("quarn", "Cannot write " + path_ + ": " + std::strerror(e));
    }
}

std::string partialname(const std::string& path) { return path + "." + std::to_string(::getpid()) + ".partial"; }

bool ispartialof(const std::string& name, const std::string& target) {
    if (name.compare(0, target.size(), target) != 0) return false;
    const std::string rest = name.substr(target.size());
    if (rest == ".partial") return true;
    const std::string suffix = ".partial";
    if (rest.size() <= suffix.size() + 1 || rest[0] != '.' ||
        rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (std::size_t i = 1; i < rest.size() - suffix.size(); ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    return true;
}

}  // namespace quarn::command
