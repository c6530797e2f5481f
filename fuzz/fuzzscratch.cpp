/*
 * Gives the fuzz targets one temporary folder per process, made on first use and shared by all
 * later calls. Files enter it by copy or as raw bytes, and the path of a written file is returned
 * for readers that open files by name.
 */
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
        // mkdtemp replaces the X's in place, so the string must be writable.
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

scratchfolder_t& scratch() {
    static scratchfolder_t folder;
    return folder;
}

}  // namespace

void copyintoscratch(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path from(path);
    // A failed copy is ignored through ec.
    std::filesystem::copy_file(from, std::filesystem::path(scratch().path) / from.filename(),
                               std::filesystem::copy_options::overwrite_existing, ec);
}

std::string writescratch(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch().path + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    // With size 0, data may be null and the file stays empty.
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace quarnfuzz
