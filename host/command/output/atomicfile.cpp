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
        const int e = errno;
        std::remove(partial.c_str());
        fatal("quarn", "Cannot rename " + partial + " to " + path + ": " + std::strerror(e));
    }
}

void writefileatomically(const std::string& path,
                         const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
    const std::string partial = path + ".partial";
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (!f) fatal("quarn", "Cannot write " + partial + ": " + std::strerror(errno));
    bool written = true;
    int error = 0;
    try {
        produce([&](std::string_view piece) {
            if (!written || piece.empty()) return;
            if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) {
                written = false;
                error = errno;
            }
        });
    } catch (...) {
        std::fclose(f);
        std::remove(partial.c_str());
        throw;
    }
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        if (written) error = errno;
        std::remove(partial.c_str());
        fatal("quarn", "Cannot write " + partial + ": " + std::strerror(error));
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        const int e = errno;
        std::remove(partial.c_str());
        fatal("quarn", "Cannot rename " + partial + " to " + path + ": " + std::strerror(e));
    }
}

}  // namespace quarn::command
