/*
 * Reads the binary form of a restart file and computes the checksum that protects it. Parsing goes
 * from the first line to the trailer, then over the whole content for the checksum, and only then
 * through the fields in order. A bounded reader tracks the offset and refuses a field that would
 * run into the trailer. The same checksum can be put at the end of bytes in memory, and a further
 * entry point accepts either form of the file from memory.
 */
#include "restartbinary.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>
#include <vector>

#include "messages.h"

namespace quarn::command {

namespace {

// The multiplier of 64-bit FNV-1a, applied here once per eight-byte word instead of once per byte;
// the results therefore differ from those of the bytewise hash.
constexpr std::uint64_t fnvprime = 1099511628211ull;

// The reals and integers of the file are little-endian; so are the hosts
// this runs on (the binary VTU arrays rely on it too).
bool littleendian() {
    const std::uint16_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Copies instead of casting the pointer, because the words may start at any address.
std::uint64_t wordat(const unsigned char* p) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    return w;
}

// Reads the fields in order, each checked against the bytes left before the
// trailer, so that no count in a damaged file can ask for more memory than
// the file holds.
struct reader_t {
    std::istream& in;
    const std::string& path;
    std::uint64_t end = 0;  // offset of the trailer
    std::uint64_t at = 0;   // offset of the next field

    [[noreturn]] void damaged(const std::string& what) const {
        damagedrestart(path + " at byte " + std::to_string(at), what);
    }
    std::uint64_t left() const { return end - at; }
    void bytes(void* out, std::uint64_t n, const std::string& what) {
        if (n > left()) damaged(what + ": it ends early");
        in.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
        if (static_cast<std::uint64_t>(in.gcount()) != n) damaged(what + ": it cannot be read");
        at += n;
    }
    long long integer(const std::string& what) {
        std::int64_t v = 0;
        bytes(&v, 8, what);
        // Refusing negative values here lets the callers turn sizes into unsigned numbers without
        // a further test.
        if (v < 0) damaged(what + " is no whole number of 0 or more (" + std::to_string(v) + ")");
        return v;
    }
    double real(const std::string& what) {
        double v = 0.0;
        bytes(&v, 8, what);
        return v;
    }
    std::string text(const std::string& what) {
        const long long n = integer(what + "'s length");
        if (static_cast<std::uint64_t>(n) > left())
            damaged(what + ": a length of " + std::to_string(n) + " bytes, more than the file holds");
        std::string s(static_cast<std::size_t>(n), '\0');
        bytes(s.data(), static_cast<std::uint64_t>(n), what);
        return s;
    }
    std::vector<double> reals(long long n, const std::string& what) {
        // Divides the bytes left instead of multiplying `n`, which could overflow. With 100 bytes
        // left, 12 numbers pass and 13 are refused before any memory is set aside for them.
        if (static_cast<std::uint64_t>(n) > left() / 8)
            damaged(what + ": its size gives " + std::to_string(n) + " numbers, more than the " +
                    std::to_string(left()) + " bytes left in the file hold");
        std::vector<double> v(static_cast<std::size_t>(n));
        bytes(v.data(), 8 * static_cast<std::uint64_t>(n), what);
        return v;
    }
};

// The checksum of the file's first `size` bytes, read from its start.
std::uint64_t checksumofstream(std::istream& in, std::uint64_t size, const std::string& path) {
    std::vector<char> buffer(std::size_t{1} << 20);
    wordchecksum_t sum;
    std::uint64_t done = 0;
    in.seekg(0);
    while (done < size) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        in.read(buffer.data(), static_cast<std::streamsize>(n));
        if (static_cast<std::size_t>(in.gcount()) != n) damagedrestart(path, "it cannot be read to its end");
        sum.take(buffer.data(), n);
        done += n;
    }
    return sum.value();
}

}  // namespace

bool isbinaryrestart(std::string_view firstbytes) {
    // Fewer bytes than the prefix compare as unequal, so an empty or very short file counts as the
    // text form.
    return firstbytes.compare(0, binaryrestartprefix.size(), binaryrestartprefix) == 0;
}

// The result does not depend on how the bytes are split over calls: up to seven bytes that do not
// fill a word wait in `partial`, and `count` modulo 8 tells how many. After 5 bytes and then 6,
// three of the six complete the first word, the other three wait, and `count` is 11.
void wordchecksum_t::take(const void* bytes, std::size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::size_t filled = static_cast<std::size_t>(count % 8);
    count += n;
    if (filled > 0) {
        const std::size_t k = std::min(n, 8 - filled);
        std::memcpy(partial + filled, p, k);
        p += k;
        n -= k;
        filled += k;
        if (filled < 8) return;
        h = (h ^ wordat(partial)) * fnvprime;
    }
    for (; n >= 8; p += 8, n -= 8) h = (h ^ wordat(p)) * fnvprime;
    std::memcpy(partial, p, n);
}

// Pads the waiting bytes with zeros to a last word and then mixes in the length. Without the
// length, a trailing zero byte could go unnoticed, as it looks like the padding. The state is not
// changed, so more bytes may be taken afterwards.
std::uint64_t wordchecksum_t::value() const {
    std::uint64_t v = h;
    const std::size_t filled = static_cast<std::size_t>(count % 8);
    if (filled > 0) {
        unsigned char last[8] = {};
        std::memcpy(last, partial, filled);
        v = (v ^ wordat(last)) * fnvprime;
    }
    return (v ^ count) * fnvprime;
}

// `size` must be the full length of the stream, as the trailer is located from it. The stream has
// to be seekable, since the content is read twice: once for the checksum and once for the fields.
restartrecord_t parsebinaryrestart(std::istream& in, std::uint64_t size, const std::string& path) {
    if (!littleendian()) damagedrestart(path, "binary restart files are read on little-endian hosts only");
    // The first line and the trailer, then the checksum over the whole
    // file: a file that fails it is not read any further.
    char head[64] = {};
    const std::size_t headsize = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, size));
    in.seekg(0);
    in.read(head, static_cast<std::streamsize>(headsize));
    const std::string_view first(head, static_cast<std::size_t>(in.gcount()));
    // The full first line is compared here, while `isbinaryrestart` looks only at the prefix, so a
    // binary file of another version gets a message of its own instead of being taken for a
    // damaged one.
    if (first.compare(0, binaryrestartmagic.size(), binaryrestartmagic) != 0) {
        const std::size_t line = first.find('\n');
        damagedrestart(path, "it is of another version (\"" +
                                 std::string(first.substr(0, std::min<std::size_t>(line, 40))) + "\") than \"" +
                                 std::string(binaryrestartmagic.substr(0, binaryrestartmagic.size() - 1)) +
                                 "\"; start the run afresh");
    }
    in.clear();
    char trailer[binaryrestarttrailer] = {};
    // The size is tested first because the subtraction is unsigned and would wrap for a file
    // shorter than its trailer.
    if (size >= binaryrestartmagic.size() + binaryrestarttrailer) {
        in.seekg(static_cast<std::streamoff>(size - binaryrestarttrailer));
        in.read(trailer, binaryrestarttrailer);
    }
    if (!in || std::string_view(trailer, 4) != binaryrestartend)
        damagedrestart(path, "it has no checksum at its end (a file cut short, or not a restart file)");
    std::uint64_t stored = 0;
    std::memcpy(&stored, trailer + 4, 8);
    const std::uint64_t end = size - binaryrestarttrailer;
    // The sum includes the four-byte end mark but not the eight bytes that hold the sum itself.
    if (checksumofstream(in, end + 4, path) != stored)
        damagedrestart(path, "its checksum does not match its content (a file changed after it was written)");

    in.clear();
    in.seekg(static_cast<std::streamoff>(binaryrestartmagic.size()));
    reader_t c{in, path, end, binaryrestartmagic.size()};
    restartrecord_t r;
    r.modelfingerprint = c.text("the model fingerprint");
    r.meshfingerprint = c.text("the mesh fingerprint");
    r.step = c.integer("the step");
    r.time = c.real("the time");
    const long long outputs = c.integer("the series' length");
    // Each output holds a step's file: never more than the steps run.
    if (outputs - 1 > r.step)
        c.damaged("a series of " + std::to_string(outputs) + " outputs after step " + std::to_string(r.step));
    for (long long i = 0; i < outputs; ++i) {
        const double time = c.real("an output time");
        r.series.emplace_back(time, c.text("an output file name"));
    }
    const long long count = c.integer("the number of variables");
    // A variable takes 32 bytes at least: its name's length and three sizes.
    if (static_cast<std::uint64_t>(count) > c.left() / 32) c.damaged("more variables than the file has room for");
    for (long long i = 0; i < count; ++i) {
        restartvariable_t v;
        v.name = c.text("a variable's name");
        const long long n = c.integer("the size of \"" + v.name + "\"");
        v.rows = c.integer("the earlier levels' rows of \"" + v.name + "\"");
        v.cols = c.integer("the earlier levels' columns of \"" + v.name + "\"");
        // The limit makes the sizes fit the `int` dimensions of the model's arrays, and it has to
        // come before the product of rows and columns is formed.
        if (n > INT_MAX || v.rows > INT_MAX || v.cols > INT_MAX)
            c.damaged("the sizes of \"" + v.name + "\" exceed the host's index range");
        v.values = c.reals(n, "the values of \"" + v.name + "\"");
        // rows, cols < 2^31: their product fits in 64 bits.
        v.prevvalues = c.reals(v.rows * v.cols, "the earlier levels of \"" + v.name + "\"");
        r.variables.push_back(std::move(v));
    }
    const long long nodes = c.integer("the node count");
    if (nodes > INT_MAX) c.damaged("the node count exceeds the host's index range");
    r.coordinates = c.reals(3 * nodes, "the node coordinates");
    // Each field may fit and the file still be longer than its counts say, so the reader must end
    // exactly at the trailer.
    if (c.at != end) c.damaged(std::to_string(end - c.at) + " more bytes after the node coordinates");
    validaterestart(r, path);
    return r;
}

// Accepts bytes with or without a trailer. With one, only the old sum is cut off and the end mark
// stays; without one, the mark is added first. The new sum covers the mark in both cases, as
// `parsebinaryrestart` expects.
std::string withbinarychecksum(std::string_view bytes) {
    std::string body(bytes);
    const bool trailed = bytes.size() >= binaryrestarttrailer &&
                         bytes.substr(bytes.size() - binaryrestarttrailer, 4) == binaryrestartend;
    if (trailed) body.resize(bytes.size() - 8);
    else body += binaryrestartend;
    wordchecksum_t sum;
    sum.take(body.data(), body.size());
    const std::uint64_t v = sum.value();
    char raw[8];
    std::memcpy(raw, &v, 8);
    return body.append(raw, 8);
}

restartrecord_t readrestartbytes(std::string_view bytes, const std::string& path) {
    if (!isbinaryrestart(bytes)) return parserestart(bytes, path);
    // The stream gets its own copy of the bytes, so nothing refers to the caller's view while
    // parsing.
    std::istringstream in{std::string(bytes)};
    return parsebinaryrestart(in, bytes.size(), path);
}

}  // namespace quarn::command
