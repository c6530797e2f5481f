// The binary form of the restart file (restartfile.h has the record and the
// text form): the same fields, the doubles as their eight bytes, so a file of
// 10^6 nodes is written and read back bit for bit at the speed of the disk.
//
//   "quarn restart binary 1\n"    the first line, as text
//   model FINGERPRINT             string
//   mesh FINGERPRINT              string
//   step N                        int64, 1 or more
//   time T                        float64
//   series K                      int64, then K times: float64 time, string file
//   variables V                   int64, then V times:
//     name                        string
//     N ROWS COLS                 three int64: values, earlier levels ROWS x COLS
//     N values                    float64
//     ROWS x COLS values          float64, as the variable stores them
//   coordinates N                 int64, then 3N float64: x y z of every node
//   "end\n"                       four bytes of text
//   checksum                      uint64 of every byte above it (below)
//
// Integers are signed 64-bit, reals IEEE 754 binary64, both little-endian; a
// string is its byte count (int64) and its bytes. The checksum is 64-bit
// FNV-1a taken over 8-byte words instead of single bytes: h starts at
// 14695981039346656037; each word w (the bytes read little-endian, the last
// one filled up with zero bytes) gives h = (h XOR w) * 1099511628211 modulo
// 2^64, and the byte count n ends it: h = (h XOR n) * 1099511628211. Every
// change of a single word changes it (both steps are one-to-one).
//
// A fault is reported as "PATH at byte OFFSET: the restart file is damaged:
// WHAT"; the checks after reading are those of the text form
// (validaterestart).
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "restartfile.h"

namespace quarn::command {

inline constexpr std::string_view binaryrestartmagic = "quarn restart binary 1\n";

// The start every binary restart file shares, of any version.
inline constexpr std::string_view binaryrestartprefix = "quarn restart binary ";

// The trailer: "end\n" and the eight bytes of the checksum.
inline constexpr std::string_view binaryrestartend = "end\n";
inline constexpr std::size_t binaryrestarttrailer = 12;

// Whether the bytes (the file's start at least) are of the binary form.
bool isbinaryrestart(std::string_view firstbytes);

// The checksum of the binary form, taken piece by piece.
struct wordchecksum_t {
    std::uint64_t h = 14695981039346656037ull;
    std::uint64_t count = 0;  // bytes taken
    unsigned char partial[8] = {};
    void take(const void* bytes, std::size_t n);
    std::uint64_t value() const;  // of the bytes taken so far
};

// Reads and checks the `size` bytes of a binary restart file from `in`: the
// checksum over the whole file first, then every field, with no allocation
// larger than the file itself. Every fault ends the run
// (quarn::fatal_error) as a damaged restart file.
restartrecord_t parsebinaryrestart(std::istream& in, std::uint64_t size, const std::string& path);

// The bytes up to and including their trailer's "end\n" (all of them when
// they have none) followed by the checksum of exactly those: a test's or a
// fuzzer's way to make an edited file pass the checksum.
std::string withbinarychecksum(std::string_view bytes);

// Either form, told by the file's first line.
restartrecord_t readrestartbytes(std::string_view bytes, const std::string& path);

}  // namespace quarn::command
