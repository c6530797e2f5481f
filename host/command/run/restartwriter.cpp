/*
 * Turns restart fields into the bytes of the text or the binary form and passes them to the sink
 * in pieces. The public calls build on put, which feeds the checksum of the chosen form and then
 * the buffer, and flushes a full buffer. Because the checksum runs along, the calls must come in
 * file order, with finish last. Field order and line layout must match what the readers expect.
 */
#include "restartwriter.h"

#include <cstdio>
#include <cstring>

namespace quarn::command {

namespace {

// Pieces of about a megabyte go to the sink.
constexpr std::size_t piecesize = std::size_t{1} << 20;

// Exact text of a double: hexadecimal floating point.
std::size_t hexreal(double v, char* out, std::size_t room) {
    // snprintf returns the length without the closing null. A double needs at most 24 characters,
    // as in -0x1.fffffffffffffp+1023, so the callers' 48 bytes suffice.
    const int n = std::snprintf(out, room, "%a", v);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

restartwriter_t::restartwriter_t(restartformat format, sink_t sink) : format_(format), sink_(std::move(sink)) {
    // The 64 spare bytes take the overshoot of a short last field without a reallocation.
    buffer_.reserve(piecesize + 64);
}

// Bytes the checksum must cover have to pass through here, in file order.
void restartwriter_t::put(std::string_view bytes) {
    if (format_ == restartformat::text) {
        std::uint64_t h = fnv_;
        for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
        fnv_ = h;
    } else {
        words_.take(bytes.data(), bytes.size());
    }
    buffer_.append(bytes);
    // Pieces can exceed the limit: 1048575 buffered bytes plus a full slice of 1048576 go out as
    // one piece.
    if (buffer_.size() >= piecesize) flush();
}

void restartwriter_t::flush() {
    // The view points into the buffer, which is cleared next, so the sink must use or copy the
    // bytes before it returns.
    if (!buffer_.empty()) sink_(buffer_);
    buffer_.clear();
}

// Copies the eight bytes as they lie in memory, so the format's little-endian order requires a
// little-endian host.
void restartwriter_t::integer(long long v) {
    const std::int64_t w = v;
    put(std::string_view(reinterpret_cast<const char*>(&w), 8));
}

void restartwriter_t::real(double v) { put(std::string_view(reinterpret_cast<const char*>(&v), 8)); }

void restartwriter_t::text(std::string_view s) {
    integer(static_cast<long long>(s.size()));
    put(s);
}

void restartwriter_t::reals(const double* v, std::size_t n) {
    if (format_ == restartformat::binary) {
        // In slices, so that a large array is not one piece of its own.
        for (std::size_t first = 0; first < n; first += piecesize / 8) {
            // A full slice is 131072 doubles; the last one takes what remains.
            const std::size_t k = std::min(piecesize / 8, n - first);
            put(std::string_view(reinterpret_cast<const char*>(v + first), 8 * k));
        }
        return;
    }
    char number[48];
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = hexreal(v[i], number, sizeof number - 1);
        // The blank replaces the closing null and separates the numbers; the reader skips the one
        // at the line's end.
        number[k] = ' ';
        put(std::string_view(number, k + 1));
    }
    // Written even for n = 0, since the reader expects a line for every array.
    put("\n");
}

// The count of variables is written ahead of them and not checked later, so the caller must make
// exactly that many calls of variable.
void restartwriter_t::header(const restartheader_t& h, std::size_t variables) {
    if (format_ == restartformat::binary) {
        put(binaryrestartmagic);
        text(h.modelfingerprint);
        text(h.meshfingerprint);
        integer(h.step);
        real(h.time);
        integer(static_cast<long long>(h.series.size()));
        for (const auto& [time, file] : h.series) {
            real(time);
            text(file);
        }
        integer(static_cast<long long>(variables));
        return;
    }
    char number[48];
    auto hex = [&](double v) { return std::string(number, hexreal(v, number, sizeof number)); };
    put(std::string(restartmagic) + "\n");
    put("model " + h.modelfingerprint + "\n");
    put("mesh " + h.meshfingerprint + "\n");
    put("step " + std::to_string(h.step) + "\n");
    put("time " + hex(h.time) + "\n");
    put("series " + std::to_string(h.series.size()) + "\n");
    // The name comes last on the line, so it may contain blanks.
    for (const auto& [time, file] : h.series) put("output " + hex(time) + " " + file + "\n");
    put("variables " + std::to_string(variables) + "\n");
}

// prev must hold rows * cols values. Both forms write name, sizes, current values and earlier
// levels in this order.
void restartwriter_t::variable(std::string_view name, const double* values, std::size_t n, long long rows,
                               long long cols, const double* prev) {
    const std::size_t levels = static_cast<std::size_t>(rows * cols);
    if (format_ == restartformat::binary) {
        text(name);
        integer(static_cast<long long>(n));
        integer(rows);
        integer(cols);
    } else {
        put("name ");
        put(name);
        put("\nsize " + std::to_string(n) + " " + std::to_string(rows) + " " + std::to_string(cols) + "\n");
    }
    reals(values, n);
    reals(prev, levels);
}

void restartwriter_t::coordinates(std::size_t nodes, const std::function<void(std::size_t, double*)>& at) {
    if (format_ == restartformat::binary) integer(static_cast<long long>(nodes));
    else put("coordinates " + std::to_string(nodes) + "\n");
    // A slice of nodes at a time, in the form of an array of reals.
    constexpr std::size_t slice = 4096;
    // Holds one slice, 98304 bytes on the stack. For 10000 nodes the slices are 4096, 4096 and
    // 1808.
    double xyz[3 * slice];
    for (std::size_t first = 0; first < nodes; first += slice) {
        const std::size_t k = std::min(slice, nodes - first);
        // Nodes are requested in ascending order, and the callback must fill all three values, as
        // the array is reused between slices.
        for (std::size_t i = 0; i < k; ++i) at(first + i, xyz + 3 * i);
        if (format_ == restartformat::binary) {
            put(std::string_view(reinterpret_cast<const char*>(xyz), 8 * 3 * k));
        } else {
            char number[48];
            for (std::size_t i = 0; i < 3 * k; ++i) {
                const std::size_t m = hexreal(xyz[i], number, sizeof number - 1);
                number[m] = ' ';
                put(std::string_view(number, m + 1));
            }
        }
    }
    // Ends the single line of all coordinates; with no nodes it gives the empty line the reader
    // expects.
    if (format_ == restartformat::text) put("\n");
}

// Call once, after the coordinates: it also hands over the bytes still buffered, which would
// otherwise be lost.
void restartwriter_t::finish() {
    if (format_ == restartformat::binary) {
        put(binaryrestartend);
        // Taken after "end\n" has gone through put, because the checksum covers that line as well.
        const std::uint64_t sum = words_.value();
        // The checksum itself is not checksummed.
        buffer_.append(reinterpret_cast<const char*>(&sum), 8);
    } else {
        put("end\n");
        char line[40];
        const int n = std::snprintf(line, sizeof line, "checksum %016llx\n", static_cast<unsigned long long>(fnv_));
        // Bypasses put, so fnv_ covers the text up to and including "end\n", the same bytes
        // parserestart hashes.
        buffer_.append(line, static_cast<std::size_t>(n));
    }
    flush();
}

std::string formatrestart(const restartrecord_t& r, restartformat format) {
    std::string out;
    // The sink copies each piece into out, which outlives the writer's use of it.
    restartwriter_t w(format, [&out](std::string_view piece) { out.append(piece); });
    restartheader_t h{r.modelfingerprint, r.meshfingerprint, r.step, r.time, r.series};
    w.header(h, r.variables.size());
    for (const restartvariable_t& v : r.variables)
        w.variable(v.name, v.values.data(), v.values.size(), v.rows, v.cols, v.prevvalues.data());
    w.coordinates(r.coordinates.size() / 3, [&r](std::size_t k, double* xyz) {
        // Node k occupies entries 3k to 3k + 2: node 2 reads 6, 7 and 8.
        for (int i = 0; i < 3; ++i) xyz[i] = r.coordinates[3 * k + static_cast<std::size_t>(i)];
    });
    w.finish();
    return out;
}

}  // namespace quarn::command
