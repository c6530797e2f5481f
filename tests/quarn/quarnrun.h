// Helpers of the quarn command's tests: running the command as a
// subprocess, temporary folders, and reading the CSV tables it writes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quarntest {

struct commandresult_t {
    int status = -1;
    std::string out, err;
};

// Runs build/quarn with the arguments (each quoted for the shell).
commandresult_t runquarn(const std::vector<std::string>& args);

// A fresh, empty folder under the test temporary folder.
std::string freshfolder(const std::string& name);

// Writes text to a file.
void writefile(const std::string& path, const std::string& text);
std::string readfile(const std::string& path);

// s with the first `what` replaced by `with`; a test failure (and s
// unchanged) when s has no `what`, so that an edit of a description that
// no longer applies cannot pass unnoticed.
std::string replacedonce(std::string s, const std::string& what, const std::string& with);

// Every file name in the folder (none when it does not exist).
std::vector<std::string> filesin(const std::string& folder);

// A CSV table: its header names and rows of numbers (NaN for empty fields).
struct csvtable_t {
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;
    int column(const std::string& name) const;  // -1 when absent
    double at(std::size_t row, const std::string& name) const;
};
csvtable_t readcsv(const std::string& path);

// The step files NAME_dddd.csv of a series in a folder, in step order.
std::vector<std::string> csvseries(const std::string& folder, const std::string& name);

}  // namespace quarntest
