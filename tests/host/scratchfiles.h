// Scratch folders and files for the mesh-reader tests.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace quarntest {

// A new folder under the test's temporary folder, its name starting with
// `prefix`; returned with a trailing slash.
inline std::string tempdir(const std::string& prefix) {
    std::string pattern = ::testing::TempDir() + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    EXPECT_NE(made, nullptr);
    return std::string(made) + "/";
}

// Writes the bytes to the file; returns its path.
inline std::string writefile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
}

}  // namespace quarntest
