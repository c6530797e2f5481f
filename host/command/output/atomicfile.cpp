/*
 * Writes to a temporary name, closes the file and only then renames it to its target. The two
 * overloads take the same path and differ in where the contents come from: one string, or pieces
 * that a callback passes to a sink.
 */
#include "atomicfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "checkedfile.h"
#include "messages.h"

namespace quarn::command {

void writefileatomically(const std::string& path, const std::string& contents) {
    const std::string partial = partialname(path);
    try {
        checkedfile_t f;
        f.open(partial, checkedfile_t::mode::create);
        f.write(contents);
        f.close();
    } catch (...) {
        std::remove(partial.c_str());
        throw;
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        // Kept before std::remove, which may overwrite errno and with it the reason for the failed
        // rename.
        const int e = errno;
        std::remove(partial.c_str());
        fatal("quarn", "Cannot rename " + partial + " to " + path + ": " + std::strerror(e));
    }
}

void writefileatomically(const std::string& path,
                         const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
    const std::string partial = partialname(path);
    try {
        checkedfile_t f;
        f.open(partial, checkedfile_t::mode::create);
        // Each piece is checked as it is written; the file is renamed only
        // once every piece is on disk.
        produce([&f](std::string_view piece) {
            if (!piece.empty()) f.append(piece);
        });
        f.close();
    } catch (...) {
        // Exceptions thrown by `produce` itself end up here too; the temporary is removed before
        // they go on to the caller.
        std::remove(partial.c_str());
        throw;
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        const int e = errno;
        std::remove(partial.c_str());
        fatal("quarn", "Cannot rename " + partial + " to " + path + ": " + std::strerror(e));
    }
}

}  // namespace quarn::command
