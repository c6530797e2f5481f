/*
 * Turns a gmshcontent_t into one flat byte string and back. Encoding appends fixed-width values
 * field by field, with each list preceded by a 64-bit count; decoding reads them in exactly that
 * order, so a change on one side needs the same change on the other. The leading mark tells a mesh
 * from a failure message. Decoding checks bounds in one reader whose failure sticks, so the result
 * is judged once, at the end.
 */
#include "gmshcontent.h"

#include <cstring>

namespace quarn {

namespace {

const std::string_view contentmark = "QGMSH1\n";
const std::string_view failuremark = "QGMSHE\n";

// The width written is sizeof(T), so sizes are passed as an explicit std::int64_t to match what
// the reader's count takes back.
template <typename T>
void put(std::string& out, T v) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Cursor over the stream. `at` never passes the end, so bytes.size() - at cannot wrap; once `ok`
// is false, get returns zero values without moving.
struct reader_t {
    std::string_view bytes;
    std::size_t at = 0;
    bool ok = true;
    template <typename T>
    T get() {
        T v{};
        if (!ok || bytes.size() - at < sizeof(T)) {
            ok = false;
            return v;
        }
        std::memcpy(&v, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
    // A count of items of at least `least` bytes each: never more than the
    // bytes left could hold, so a damaged stream cannot ask for a huge vector.
    std::size_t count(std::size_t least) {
        const std::int64_t n = get<std::int64_t>();
        // Dividing the bytes left avoids the overflow that n * least could have: with 100 bytes
        // left and least = 32, a count of 3 passes and 4 fails.
        if (!ok || n < 0 || static_cast<std::uint64_t>(n) > (bytes.size() - at) / least) {
            ok = false;
            return 0;
        }
        return static_cast<std::size_t>(n);
    }
};

}  // namespace

std::string encodegmshcontent(const gmshcontent_t& content) {
    std::string out(contentmark);
    put<std::int64_t>(out, static_cast<std::int64_t>(content.nodes.size()));
    for (const gmshcontent_t::node_t& n : content.nodes) {
        put(out, n.tag);
        put(out, n.x);
        put(out, n.y);
        put(out, n.z);
    }
    put<std::int64_t>(out, static_cast<std::int64_t>(content.elements.size()));
    for (const gmshcontent_t::element_t& e : content.elements) {
        put(out, e.tag);
        put(out, e.type);
        put(out, e.dimension);
        put(out, e.entity);
        put(out, e.parentdimension);
        put(out, e.parententity);
        put<std::int64_t>(out, static_cast<std::int64_t>(e.physicals.size()));
        for (std::int32_t p : e.physicals) put(out, p);
        put<std::int64_t>(out, static_cast<std::int64_t>(e.nodes.size()));
        for (std::int64_t k : e.nodes) put(out, k);
    }
    put<std::int64_t>(out, static_cast<std::int64_t>(content.names.size()));
    for (const gmshcontent_t::name_t& n : content.names) {
        put(out, n.dimension);
        put(out, n.tag);
        put<std::int64_t>(out, static_cast<std::int64_t>(n.name.size()));
        out += n.name;
    }
    return out;
}

std::string encodegmshfailure(const std::string& message) { return std::string(failuremark) + message; }

bool decodegmshcontent(std::string_view bytes, gmshcontent_t& content, std::string& failure) {
    content = gmshcontent_t{};
    failure.clear();
    if (bytes.substr(0, failuremark.size()) == failuremark) {
        failure = std::string(bytes.substr(failuremark.size()));
        // The caller recognises a failure stream by a non-empty text, so an empty message gets a
        // default.
        if (failure.empty()) failure = "Gmsh could not read the file";
        return true;
    }
    if (bytes.substr(0, contentmark.size()) != contentmark) return false;
    reader_t r{bytes, contentmark.size()};
    content.nodes.resize(r.count(32));
    for (gmshcontent_t::node_t& n : content.nodes) {
        n.tag = r.get<std::int64_t>();
        n.x = r.get<double>();
        n.y = r.get<double>();
        n.z = r.get<double>();
    }
    // The smallest element takes 44 bytes: an 8-byte tag, five 4-byte integers and two 8-byte
    // counts with empty lists.
    content.elements.resize(r.count(44));
    for (gmshcontent_t::element_t& e : content.elements) {
        e.tag = r.get<std::int64_t>();
        e.type = r.get<std::int32_t>();
        e.dimension = r.get<std::int32_t>();
        e.entity = r.get<std::int32_t>();
        e.parentdimension = r.get<std::int32_t>();
        e.parententity = r.get<std::int32_t>();
        e.physicals.resize(r.count(4));
        for (std::int32_t& p : e.physicals) p = r.get<std::int32_t>();
        e.nodes.resize(r.count(8));
        for (std::int64_t& k : e.nodes) k = r.get<std::int64_t>();
    }
    content.names.resize(r.count(16));
    for (gmshcontent_t::name_t& n : content.names) {
        n.dimension = r.get<std::int32_t>();
        n.tag = r.get<std::int32_t>();
        const std::size_t length = r.count(1);
        // A failed count leaves `at` in front of bytes that are no name, so the loop stops here.
        if (!r.ok) break;
        n.name = std::string(bytes.substr(r.at, length));
        r.at += length;
    }
    // Bytes left over after the names also make the stream invalid. On false, `content` may be
    // partly filled.
    return r.ok && r.at == bytes.size();
}

}  // namespace quarn
