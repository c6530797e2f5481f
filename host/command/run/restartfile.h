// The restart file's format on its own, apart from any model: its text
// form, its checksum, and the checks every field must pass before anything
// of it is used. The binary form of the same record (restartbinary.h)
// reuses `validaterestart` and the checks of restart.h unchanged;
// restartwriter.h writes either form.
//
//   quarn restart 2
//   model FINGERPRINT             of the model description's text
//   mesh FINGERPRINT              of the mesh
//   step N                        the completed time step, 1 or more
//   time T                        finite, hexadecimal floating point (exact)
//   series K                      the result series up to step N:
//   output T FILE                 K lines of time and file name
//   variables V                   V variables, each as
//   name NAME
//   size N ROWS COLS              values, and earlier time levels ROWS x COLS
//   N numbers
//   ROWS x COLS numbers
//   coordinates N                 the mesh's N nodes as they are now (a mesh
//   3N numbers                    update may have moved them): x y z ...
//   end
//   checksum C                    64-bit FNV-1a of every byte above this line
//
// Any fault is reported as "PATH:LINE: the restart file is damaged: WHAT".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::command {

struct restartvariable_t {
    std::string name;
    long long rows = 0, cols = 0;   // earlier time levels: rows x cols
    std::vector<double> values;     // the current values
    std::vector<double> prevvalues; // rows x cols, as the variable stores them
};

struct restartrecord_t {
    std::string modelfingerprint;
    std::string meshfingerprint;
    long long step = 0;
    double time = 0.0;
    std::vector<std::pair<double, std::string>> series;  // (time, result file)
    std::vector<restartvariable_t> variables;
    std::vector<double> coordinates;  // x, y, z of every node, node by node
};

inline constexpr const char* restartmagic = "quarn restart 2";

// 64-bit FNV-1a of the bytes, as 16 lower-case hexadecimal digits.
std::string fnv1a(std::string_view bytes);

// The text up to and including its "end" line followed by the checksum line
// of exactly that text (a test or a fuzzer's way to make an edited file pass
// the checksum and reach the field checks); a binary file gets its own
// checksum (withbinarychecksum).
std::string withchecksum(std::string_view text);

// Reads the text of the file at `path`: the checksum first, then every
// field, with no allocation larger than the text itself. Every fault ends
// the run (quarn::fatal_error) as a damaged restart file.
restartrecord_t parserestart(std::string_view text, const std::string& path);

// The checks of the record's fields that need no model: a fingerprint of
// 16 hexadecimal digits, a step of 1 or more that fits the host's index
// type, a finite time, at most step + 1 series entries with finite times and
// plain file names, one variable at least, named once each, value counts
// that match their sizes, and finite node coordinates in threes. parserestart applies them; a reader of another
// encoding calls it itself.
void validaterestart(const restartrecord_t& record, const std::string& path);

// Ends the run with "PATH: the restart file is damaged: WHAT".
[[noreturn]] void damagedrestart(const std::string& where, const std::string& what);

}  // namespace quarn::command
