// What the Gmsh library reads from a mesh file, as the file holds it: nodes
// by tag, elements with their Gmsh type, the model entity they lie on and
// that entity's physical groups, and the names of the physical groups.
//
// The helper program quarn-gmshread (gmshhelper/) fills it through the Gmsh
// API and hands it to the host as a byte stream; gmshreader.cpp turns it into
// a host mesh by the same rules as a file it reads line by line. The stream
// is native-endian (writer and reader are one build on one machine):
//   "QGMSH1\n", node count, (tag, x, y, z)..., element count,
//   (tag, type, dimension, entity, parent dimension, parent entity,
//    physical count, physicals..., node count, node tags...)...,
//   name count, (dimension, tag, length, bytes)...
// or, when Gmsh could not read the file, "QGMSHE\n" and Gmsh's message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct gmshcontent_t {
    struct node_t {
        std::int64_t tag = 0;
        double x = 0.0, y = 0.0, z = 0.0;
    };
    struct element_t {
        std::int64_t tag = 0;
        std::int32_t type = 0;       // Gmsh element type number
        std::int32_t dimension = 0;  // of its entity
        std::int32_t entity = 0;     // elementary entity tag
        // A partitioned file's entity is a piece of an entity of the model
        // (same dimension) or a seam between two partitions (its parent has
        // a higher dimension); -1 in a file without partitions.
        std::int32_t parentdimension = -1;
        std::int32_t parententity = -1;
        std::vector<std::int32_t> physicals;  // physical tags of its entity
        std::vector<std::int64_t> nodes;
    };
    struct name_t {
        std::int32_t dimension = 0;
        std::int32_t tag = 0;
        std::string name;
    };
    std::vector<node_t> nodes;
    std::vector<element_t> elements;
    std::vector<name_t> names;
};

std::string encodegmshcontent(const gmshcontent_t& content);
std::string encodegmshfailure(const std::string& message);

// Decodes a stream of encodegmshcontent or encodegmshfailure. Returns false
// for a stream that is neither (cut short, wrong counts); `failure` is set
// (non-empty) for a failure stream.
bool decodegmshcontent(std::string_view bytes, gmshcontent_t& content, std::string& failure);

}  // namespace quarn
