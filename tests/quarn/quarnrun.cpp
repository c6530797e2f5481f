/*
 * Gives tests scratch folders, whole-file reads and writes, a way to run the quarn binary through
 * the shell, and a reader for CSV tables. runquarn sends both output streams to files in a folder
 * from freshfolder and reads them back before removing it. csvseries picks step files from the
 * sorted list of filesin, and readcsv turns one file into a csvtable_t whose numbers are looked up
 * by row and column name.
 */
#include "quarnrun.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace quarntest {

namespace fs = std::filesystem;

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

std::string freshfolder(const std::string& name) {
    // The process id keeps test processes running side by side apart. Within one process the same
    // name gives the same folder again, emptied of what an earlier call left.
    const fs::path p = fs::path(testing::TempDir()) / ("quarn-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
}

void writefile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string readfile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string replacedonce(std::string s, const std::string& what, const std::string& with) {
    const std::size_t at = s.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
}

std::vector<std::string> filesin(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

commandresult_t runquarn(const std::vector<std::string>& args) {
    // Every call uses this same folder, so calls within one process must not overlap.
    const std::string dir = freshfolder("stdio");
    std::string command = quoted(std::string(QUARN_BINARY_DIR) + "/quarn");
    for (const auto& a : args) command += " " + quoted(a);
    command += " >" + quoted(dir + "/out") + " 2>" + quoted(dir + "/err");
    const int raw = std::system(command.c_str());
    commandresult_t r;
    // Anything but a normal exit becomes -1, which no real exit code (0 to 255) equals.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readfile(dir + "/out");
    r.err = readfile(dir + "/err");
    fs::remove_all(dir);
    return r;
}

int csvtable_t::column(const std::string& name) const {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return static_cast<int>(i);
    return -1;
}

double csvtable_t::at(std::size_t row, const std::string& name) const {
    const int c = column(name);
    if (c < 0) ADD_FAILURE() << "no column " << name;
    // An unknown column gives NAN, but a row past the end, or one too short for the column, throws
    // from at().
    return c < 0 ? NAN : rows.at(row).at(static_cast<std::size_t>(c));
}

csvtable_t readcsv(const std::string& path) {
    csvtable_t t;
    std::ifstream f(path);
    std::string line;
    if (!std::getline(f, line)) return t;
    std::stringstream h(line);
    for (std::string cell; std::getline(h, cell, ',');) t.header.push_back(cell);
    while (std::getline(f, line)) {
        std::vector<double> row;
        std::size_t start = 0;
        // Splitting by hand keeps an empty last field: "1,,3," gives 1, NaN, 3, NaN. The getline
        // used for the header would drop it.
        while (true) {
            const std::size_t comma = line.find(',', start);
            const std::string cell = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            row.push_back(cell.empty() ? NAN : std::stod(cell));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        t.rows.push_back(row);
    }
    return t;
}

std::vector<std::string> csvseries(const std::string& folder, const std::string& name) {
    std::vector<std::pair<long, std::string>> steps;
    const std::string prefix = name + "_";
    for (const std::string& f : filesin(folder)) {
        // Requires at least four digits and ".csv" after the prefix.
        if (f.size() < prefix.size() + 8 || f.compare(0, prefix.size(), prefix) != 0) continue;
        if (f.compare(f.size() - 4, 4, ".csv") != 0) continue;
        const std::string digits = f.substr(prefix.size(), f.size() - 4 - prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        steps.emplace_back(std::stol(digits), folder + "/" + f);
    }
    // Orders by step number, since by name 10000 would come before 9999.
    std::sort(steps.begin(), steps.end());
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.second);
    return out;
}

}  // namespace quarntest
