/*
 * Writes a mesh and its output variables as one .vtu, with the numbers in a binary block behind
 * the XML. A list of array descriptions drives two passes: the first writes the XML and adds up
 * the stored sizes into offsets, the second sends the data in the same order. The size computed
 * for an array must therefore equal the bytes later sent for it, or the offsets of the arrays
 * behind it point to the wrong place. With zlib the arrays are compressed before the first pass,
 * since the offsets depend on the compressed sizes. The ASCII encoding bypasses all this and goes
 * through vtucontents.
 */
#include "vtufile.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "fieldnames.h"
#include "fieldunits.h"
#include "messages.h"
#include "resultfiles.h"
#include "vtkcell.h"
#include "xmltext.h"

namespace quarn::command {

using namespace quarn::solvers;

namespace {

// One data array: its XML attributes and a procedure that writes values
// [first, first + n) of it, little-endian, into `out`.
struct array_t {
    // Arrays of one section must stand next to each other in the list, because writeappended opens
    // a new XML element whenever the section changes.
    std::string section;  // FieldData, PointData, CellData, Points, Cells
    std::string type;     // Float64, Int32, Int64, UInt8
    std::string name;     // empty: no Name attribute
    int components = 1;
    std::size_t count = 0;  // values (tuples x components)
    // Must agree with both the type name and the size of what fill writes, since buffers and
    // offsets are computed from it.
    std::size_t width = 8;  // bytes per value
    // Keeps no position between calls: compress and inpieces ask for ranges of different lengths,
    // so a start in the middle of a tuple or an element has to work. It is not called for an empty
    // array.
    std::function<void(std::size_t first, std::size_t n, unsigned char* out)> fill;
};

// The type of the argument decides how many bytes are written, so callers cast to the array's
// exact type first, such as int32_t for a width of 4.
template <class T>
void put(unsigned char* out, T value) {
    std::memcpy(out, &value, sizeof value);  // the hosts this runs on are little-endian
}

// Describes the arrays without producing their values: the fill procedures read the model when
// called, so the mesh and its variables must stay alive and unchanged until the last array is
// written. TimeValue has to come first, as writeappended places array 0 in the field data by
// position.
std::vector<array_t> arraysof(model_t& model, double time) {
    mesh_t& mesh = *model.mesh;
    const std::size_t np = static_cast<std::size_t>(mesh.numberofnodes);
    const std::size_t nc = static_cast<std::size_t>(mesh.numberofbulkelements);
    std::vector<array_t> arrays;
    arrays.push_back({"FieldData", "Float64", "TimeValue", 1, 1, 8,
                      [time](std::size_t, std::size_t, unsigned char* out) { put(out, time); }});
    for (const auto& v : mesh.variables.list) {
        if (!v->output) continue;
        variable_t* var = v.get();
        const int dofs = var->dofs;
        arrays.push_back({"PointData", "Float64", var->name.str(), dofs, np * static_cast<std::size_t>(dofs), 8,
                          [var, dofs](std::size_t first, std::size_t n, unsigned char* out) {
                              for (std::size_t i = first; i < first + n; ++i, out += 8) {
                                  // Values run component by component within a node, while nodes
                                  // and components count from 1. With 3 dofs, value 7 is component
                                  // 2 of node 3: 7 / 3 + 1 = 3 and 7 % 3 + 1 = 2.
                                  const int k = static_cast<int>(i / static_cast<std::size_t>(dofs)) + 1;
                                  const int c = static_cast<int>(i % static_cast<std::size_t>(dofs)) + 1;
                                  const double* slot = valueslot(*var, k, c);
                                  // NaN: no value at this node (ParaView shows none).
                                  put(out, slot ? *slot : std::numeric_limits<double>::quiet_NaN());
                              }
                          }});
    }
    arrays.push_back({"CellData", "Int32", "Body", 1, nc, 4,
                      [&mesh](std::size_t first, std::size_t n, unsigned char* out) {
                          for (std::size_t t = first; t < first + n; ++t, out += 4)
                              put(out, static_cast<std::int32_t>(mesh.element(static_cast<int>(t) + 1).bodyid));
                      }});
    arrays.push_back({"Points", "Float64", "", 3, 3 * np, 8,
                      [&mesh](std::size_t first, std::size_t n, unsigned char* out) {
                          for (std::size_t i = first; i < first + n; ++i, out += 8) {
                              const int k = static_cast<int>(i / 3) + 1;
                              const vec<double>& c = i % 3 == 0 ? mesh.nodes.x : (i % 3 == 1 ? mesh.nodes.y : mesh.nodes.z);
                              put(out, c(k));
                          }
                      }});
    // Connectivity by element: the start of each element's nodes.
    auto starts = std::make_shared<std::vector<std::size_t>>(nc + 1, 0);
    // Running sum with one entry more than there are elements: a triangle followed by a
    // quadrilateral gives 0, 3, 7. The last entry is the length of the connectivity. Both
    // procedures below share the table, which outlives this function through the shared pointer.
    for (std::size_t t = 0; t < nc; ++t)
        (*starts)[t + 1] = (*starts)[t] + static_cast<std::size_t>(mesh.element(static_cast<int>(t) + 1).type->numberofnodes);
    arrays.push_back({"Cells", "Int64", "connectivity", 1, (*starts)[nc], 8,
                      [&mesh, starts](std::size_t first, std::size_t n, unsigned char* out) {
                          // Finds the element holding value `first` by taking the last start not
                          // beyond it. With starts 0, 3, 7 and first = 4, upper_bound stops at the
                          // 7, so t is 1, the quadrilateral. From there the loop only steps
                          // forward.
                          std::size_t t = static_cast<std::size_t>(
                              std::upper_bound(starts->begin(), starts->end(), first) - starts->begin() - 1);
                          for (std::size_t i = first; i < first + n; ++i, out += 8) {
                              while ((*starts)[t + 1] <= i) ++t;
                              const element_t& e = mesh.element(static_cast<int>(t) + 1);
                              // The position within the element is turned to 1-based for vtknode,
                              // and the node it returns back to 0-based, as VTK counts points.
                              put(out, static_cast<std::int64_t>(vtknode(e, static_cast<int>(i - (*starts)[t]) + 1) - 1));
                          }
                      }});
    arrays.push_back({"Cells", "Int64", "offsets", 1, nc, 8,
                      [starts](std::size_t first, std::size_t n, unsigned char* out) {
                          // VTK wants the end of each cell's nodes, not the start, hence t + 1:
                          // the starts 0, 3, 7 are written as 3, 7.
                          for (std::size_t t = first; t < first + n; ++t, out += 8)
                              put(out, static_cast<std::int64_t>((*starts)[t + 1]));
                      }});
    arrays.push_back({"Cells", "UInt8", "types", 1, nc, 1,
                      [&mesh](std::size_t first, std::size_t n, unsigned char* out) {
                          for (std::size_t t = first; t < first + n; ++t, ++out)
                              *out = vtkcelltype(mesh.element(static_cast<int>(t) + 1));
                      }});
    return arrays;
}

// Base64 of a byte stream handed over in pieces: up to two bytes wait for
// the next piece, so the pieces together encode as the whole would.
class base64writer {
public:
    // Keeps a reference to the sink, which must outlive the writer.
    explicit base64writer(const std::function<void(std::string_view)>& sink) : sink_(sink) {}
    void write(const unsigned char* p, std::size_t n) {
        while (n > 0) {
            carry_[held_++] = *p++;
            --n;
            if (held_ == 3) {
                // Completes a triplet begun by an earlier piece. The 8-byte count in front of an
                // array, for example, leaves two bytes waiting for the first byte of the data.
                emit(carry_, 3);
                held_ = 0;
            }
            // Whole triplets straight from the piece.
            while (held_ == 0 && n >= 3) {
                emit(p, 3);
                p += 3;
                n -= 3;
            }
        }
        if (text_.size() > (1u << 20)) flush();
    }
    // Ends the stream: the last one or two bytes with padding.
    void finish() {
        if (held_ > 0) emit(carry_, held_);
        // Leaves the writer ready for a new, separately padded stream; writestored relies on this
        // to encode a header and its blocks with one writer.
        held_ = 0;
        flush();
    }
    // Characters for a finished stream, padding included: 8 bytes give 4 * (10 / 3) = 12.
    static std::size_t encodedsize(std::size_t bytes) { return 4 * ((bytes + 2) / 3); }

private:
    // Turns one to three bytes into four characters, with '=' for each missing byte: the two bytes
    // of "Ma" become "TWE=". Fewer than three may be passed only at the end of a stream, since
    // padding ends it.
    void emit(const unsigned char* b, int n) {
        static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const unsigned v = (static_cast<unsigned>(b[0]) << 16) | (n > 1 ? static_cast<unsigned>(b[1]) << 8 : 0u) |
                           (n > 2 ? static_cast<unsigned>(b[2]) : 0u);
        text_ += digits[(v >> 18) & 63];
        text_ += digits[(v >> 12) & 63];
        text_ += n > 1 ? digits[(v >> 6) & 63] : '=';
        text_ += n > 2 ? digits[v & 63] : '=';
    }
    void flush() {
        if (!text_.empty()) sink_(text_);
        text_.clear();
    }
    const std::function<void(std::string_view)>& sink_;
    std::string text_;
    unsigned char carry_[3] = {};
    int held_ = 0;
};

constexpr std::size_t zlibblock = 32768;  // bytes of an uncompressed block, as VTK writes them

// An array compressed block by block, ready to be written: the header words
// and the compressed blocks one after the other.
struct compressed_t {
    std::vector<std::uint64_t> header;
    std::vector<unsigned char> data;
};

compressed_t compress(const array_t& a) {
    const std::size_t bytes = a.count * a.width;
    // Rounded up: 70000 bytes make 3 blocks, the last of 70000 - 65536 = 4464 bytes. An empty
    // array gets a header of 0 blocks and no data.
    const std::size_t blocks = bytes == 0 ? 0 : (bytes + zlibblock - 1) / zlibblock;
    compressed_t c;
    c.header = {blocks, zlibblock, blocks == 0 ? 0 : bytes - (blocks - 1) * zlibblock};
    std::vector<unsigned char> raw(zlibblock);
    const std::size_t pervalue = a.width;
    // So no value is split between two blocks, and each block can be filled by a range of whole
    // values.
    const std::size_t valuesperblock = zlibblock / pervalue;  // every width divides the block size
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b * valuesperblock;
        const std::size_t n = std::min(valuesperblock, a.count - first);
        a.fill(first, n, raw.data());
        // Room for the worst case is added at the end of the data; compress2 then sets size to the
        // bytes really used, and the second resize drops the rest. Level 1 is zlib's fastest.
        uLongf size = compressBound(static_cast<uLong>(n * pervalue));
        const std::size_t at = c.data.size();
        c.data.resize(at + size);
        if (compress2(c.data.data() + at, &size, raw.data(), static_cast<uLong>(n * pervalue), 1) != Z_OK)
            fatal("quarn", "zlib cannot compress the array " + a.name + " of the result file");
        c.data.resize(at + size);
        c.header.push_back(size);
    }
    return c;
}

// The bytes of an array as stored in the appended section (before base64).
std::size_t storedsize(const array_t& a, const compressed_t* c, vtuencoding encoding) {
    if (c != nullptr) {
        const std::size_t head = c->header.size() * 8;
        // base64: the header and the blocks are encoded apart, as VTK reads them.
        return encoding == vtuencoding::base64 ? base64writer::encodedsize(head) + base64writer::encodedsize(c->data.size())
                                               : head + c->data.size();
    }
    const std::size_t bytes = 8 + a.count * a.width;
    return encoding == vtuencoding::base64 ? base64writer::encodedsize(bytes) : bytes;
}

// The values of an uncompressed array in pieces of about a megabyte.
template <class F>
void inpieces(const array_t& a, F&& emit) {
    // A multiple of three bytes, which base64 turns into exactly one megabyte of text. For 8-byte
    // values a piece holds 98304 of them.
    const std::size_t valuesperpiece = std::max<std::size_t>(1, (std::size_t{3} << 18) / a.width);  // 768 KiB
    std::vector<unsigned char> buffer(valuesperpiece * a.width);
    for (std::size_t first = 0; first < a.count; first += valuesperpiece) {
        const std::size_t n = std::min(valuesperpiece, a.count - first);
        a.fill(first, n, buffer.data());
        emit(buffer.data(), n * a.width);
    }
}

void writestored(const array_t& a, const compressed_t* c, vtuencoding encoding,
                 const std::function<void(std::string_view)>& sink) {
    if (encoding == vtuencoding::raw) {
        auto raw = [&](const void* p, std::size_t n) { sink(std::string_view(static_cast<const char*>(p), n)); };
        if (c != nullptr) {
            raw(c->header.data(), c->header.size() * 8);
            raw(c->data.data(), c->data.size());
            return;
        }
        const std::uint64_t bytes = a.count * a.width;
        raw(&bytes, 8);
        inpieces(a, raw);
        return;
    }
    base64writer out(sink);
    if (c != nullptr) {
        out.write(reinterpret_cast<const unsigned char*>(c->header.data()), c->header.size() * 8);
        // Pads the header as a stream of its own, so that a reader can decode it before it knows
        // the sizes of the blocks.
        out.finish();
        out.write(c->data.data(), c->data.size());
        out.finish();
        return;
    }
    const std::uint64_t bytes = a.count * a.width;
    // Unlike the compressed header, the count shares one stream with the values, so there is no
    // finish in between. One Int32 value takes 16 characters this way; encoded apart it would take
    // 12 + 8 = 20.
    out.write(reinterpret_cast<const unsigned char*>(&bytes), 8);
    inpieces(a, [&](const unsigned char* p, std::size_t n) { out.write(p, n); });
    out.finish();
}

void writeappended(model_t& model, double time, const vtuformat_t& format,
                   const std::function<void(std::string_view)>& sink) {
    mesh_t& mesh = *model.mesh;
    const std::vector<array_t> arrays = arraysof(model, time);
    // Compressed sizes are known only once compressed: the compressed arrays
    // are held until written (a fraction of the raw size), the raw ones are
    // made piece by piece as they are written.
    std::vector<compressed_t> compressed;
    if (format.zlib) {
        compressed.reserve(arrays.size());
        for (const array_t& a : arrays) compressed.push_back(compress(a));
    }
    auto packed = [&](std::size_t i) { return format.zlib ? &compressed[i] : nullptr; };

    std::string xml;
    xml += "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" "
           "header_type=\"UInt64\"";
    if (format.zlib) xml += " compressor=\"vtkZLibDataCompressor\"";
    xml += ">\n  <UnstructuredGrid>\n";
    std::size_t offset = 0;
    auto dataarray = [&](std::size_t i, const char* indent) {
        const array_t& a = arrays[i];
        xml += indent;
        xml += "<DataArray type=\"" + a.type + "\"";
        if (!a.name.empty()) xml += " Name=\"" + xmlescaped(a.name) + "\"";
        if (a.section == "FieldData") xml += " NumberOfTuples=\"1\"";
        if (a.section == "Points" || a.section == "PointData")
            xml += " NumberOfComponents=\"" + std::to_string(a.components) + "\"";
        // The offset is where this array begins, so its own size is added only afterwards.
        // Uncompressed and raw, TimeValue stands at 0 and takes 8 + 8 bytes, which puts the next
        // array at 16.
        xml += " format=\"appended\" offset=\"" + std::to_string(offset) + "\"/>\n";
        offset += storedsize(a, packed(i), format.encoding);
    };
    // The field data belongs to the grid, the rest to its one piece, in the
    // order the arrays were listed.
    xml += "    <FieldData>\n";
    dataarray(0, "      ");
    xml += vtuunitsfielddata(model);  // inline string arrays
    xml += "    </FieldData>\n    <Piece NumberOfPoints=\"" + std::to_string(mesh.numberofnodes) +
           "\" NumberOfCells=\"" + std::to_string(mesh.numberofbulkelements) + "\">\n";
    // The inner loop moves i through one run of equal sections. Without output variables there is
    // no PointData run, and that element is left out.
    for (std::size_t i = 1; i < arrays.size();) {
        const std::string& name = arrays[i].section;
        xml += "      <" + name + ">\n";
        for (; i < arrays.size() && arrays[i].section == name; ++i) dataarray(i, "        ");
        xml += "      </" + name + ">\n";
    }
    xml += "    </Piece>\n  </UnstructuredGrid>\n  <AppendedData encoding=\"";
    xml += format.encoding == vtuencoding::raw ? "raw" : "base64";
    // The underscore marks the start of the appended data, and offsets count from the byte after
    // it. Nothing may be sent between it and the first array.
    xml += "\">\n   _";
    sink(xml);
    for (std::size_t i = 0; i < arrays.size(); ++i) writestored(arrays[i], packed(i), format.encoding, sink);
    sink("\n  </AppendedData>\n</VTKFile>\n");
}

}  // namespace

vtuformat_t vtuformatfor(const std::string& encoding, const std::string& compression, int nodes) {
    vtuformat_t f;
    if (encoding == "ascii")
        f.encoding = vtuencoding::ascii;
    else if (encoding == "raw")
        f.encoding = vtuencoding::raw;
    else if (encoding == "base64")
        f.encoding = vtuencoding::base64;
    else
        f.encoding = nodes >= binaryvtunodes ? vtuencoding::raw : vtuencoding::ascii;
    // Decided after the encoding, so a small mesh that falls back to ASCII drops a requested
    // compression silently.
    f.zlib = compression == "zlib" && f.encoding != vtuencoding::ascii;
    return f;
}

void writevtu(model_t& model, double time, const vtuformat_t& format,
              const std::function<void(std::string_view)>& sink) {
    if (format.encoding == vtuencoding::ascii) {
        // The ASCII text is built as one string and reaches the sink in a single call.
        sink(vtucontents(model, time));
        return;
    }
    writeappended(model, time, format, sink);
}

}  // namespace quarn::command
