// Every byte a run writes into its output folder goes through one checked
// path: a write or flush that fails (a full disk, a file-size limit, a
// vanished folder) ends the run with a message naming the file and the
// system's reason, never a silently short file. A failed append is cut back
// to the end of the last complete write, so a table or log keeps only whole
// lines. Files are opened without following a symbolic link: a link planted
// in the output folder is replaced, its target left alone.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace quarn::command {

class checkedfile_t {
public:
    enum class mode { create, append };

    checkedfile_t() = default;
    checkedfile_t(const checkedfile_t&) = delete;
    checkedfile_t& operator=(const checkedfile_t&) = delete;
    ~checkedfile_t();

    // Opens `path` for writing: `create` starts it empty, `append` keeps
    // what it holds. A symbolic link at `path` is removed first. Failure
    // ends the run (quarn::fatal_error) naming the file and the reason.
    void open(const std::string& path, mode m);
    bool isopen() const { return stream_ != nullptr; }
    const std::string& path() const { return path_; }

    // The stream, for writers that print to a FILE* (the host's messages);
    // what they write counts once `commit` has checked it.
    std::FILE* stream() const { return stream_; }

    // Writes the bytes and commits them.
    void write(std::string_view bytes);

    // Writes the bytes through the stream's buffer; a failure ends the run
    // at once, a success counts at the next commit (a file written in many
    // pieces, whole or not at all).
    void append(std::string_view bytes);

    // Flushes what was written since the last commit and checks it; on
    // failure the file is cut back to its committed length and the run ends.
    void commit();

    // Commits and closes (a failed close also ends the run). Whoever prints
    // to stream() stops before calling it.
    void close();

private:
    [[noreturn]] void failed(int error);
    std::string path_;
    std::FILE* stream_ = nullptr;
    off_t committed_ = 0;
};

// The temporary name of `path` while this process writes it:
// "path.PID.partial".
std::string partialname(const std::string& path);

// Whether `name` is the temporary name of the file `target` by any process
// ("target.DIGITS.partial", or the older "target.partial").
bool ispartialof(const std::string& name, const std::string& target);

}  // namespace quarn::command
