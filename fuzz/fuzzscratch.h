// A scratch folder for the fuzz targets whose entry points read files: each
// input is written to one file there and read back by the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarnfuzz {

// Writes the bytes to `name` in this process's scratch folder (created on
// first use, removed at exit) and returns the file's path.
std::string writescratch(const std::string& name, const std::uint8_t* data, std::size_t size);

// Copies a file into the scratch folder under its own name (a mesh that a
// model description refers to).
void copyintoscratch(const std::string& path);

}  // namespace quarnfuzz
