// Writing a restart file field by field in either form (text, restartfile.h;
// binary, restartbinary.h), handing the bytes to a sink in pieces of about a
// megabyte, the checksum taken as they go: the state of a large mesh is
// written from where the model holds it, never copied whole into a record
// or a string first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "restartbinary.h"
#include "restartfile.h"

namespace quarn::command {

enum class restartformat { text, binary };

// The fields before the variables.
struct restartheader_t {
    std::string modelfingerprint;
    std::string meshfingerprint;
    long long step = 0;
    double time = 0.0;
    std::vector<std::pair<double, std::string>> series;
};

class restartwriter_t {
public:
    using sink_t = std::function<void(std::string_view)>;

    restartwriter_t(restartformat format, sink_t sink);

    // In this order: the header with the number of variables that follow,
    // each variable, the node coordinates, then finish.
    void header(const restartheader_t& h, std::size_t variables);
    // `n` current values and `rows` x `cols` earlier levels (`prev`).
    void variable(std::string_view name, const double* values, std::size_t n, long long rows, long long cols,
                  const double* prev);
    // `nodes` nodes; `at(k, xyz)` gives the coordinates of node k (0-based).
    void coordinates(std::size_t nodes, const std::function<void(std::size_t, double*)>& at);
    // The end line and the checksum; the last piece goes to the sink.
    void finish();

private:
    void put(std::string_view bytes);  // into the buffer, checksummed
    void integer(long long v);         // a field of the binary form
    void real(double v);
    void text(std::string_view s);
    void reals(const double* v, std::size_t n);  // binary: as they are; text: one line
    void flush();

    restartformat format_;
    sink_t sink_;
    std::string buffer_;
    std::uint64_t fnv_ = 14695981039346656037ull;  // text: byte-wise FNV-1a
    wordchecksum_t words_;                          // binary
};

// The whole record in the chosen form (tests, the fuzzer's inputs, small files).
std::string formatrestart(const restartrecord_t& record, restartformat format);

}  // namespace quarn::command
