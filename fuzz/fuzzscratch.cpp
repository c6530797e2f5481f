#include "fuzzscratch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quarnfuzz {

namespace {

struct scratchfolder_t {
    std::string path;
    scratchfolder_t() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarnfuzz.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~scratchfolder_t() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

std::string writescratch(const std::string& name, const std::uint8_t* data, std::size_t size) {
    static scratchfolder_t folder;
    const std::string path = folder.path + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace quarnfuzz
