// The VTK XML unstructured grid (.vtu) of one output step, written in pieces
// to a sink so that a large mesh is never held whole as text in memory.
//
// Three encodings of the same arrays (the point data of every output
// variable, NaN at a node where it has no value, the body numbers as cell data, points, connectivity, offsets,
// cell types, and the time as field data):
//   ascii   every number as text, doubles with 17 significant digits;
//   raw     appended binary data, little-endian, each array preceded by its
//           byte count as UInt64 (header_type="UInt64");
//   base64  the same appended data in base64, an XML file of text only.
// With zlib compression the binary arrays are cut into blocks of 32 KiB,
// each compressed on its own (VTK's vtkZLibDataCompressor layout: UInt64
// block count, block size, size of the last block, then the compressed size
// of every block). Binary and ASCII files hold the same values bit for bit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "records.h"

namespace quarn::command {

enum class vtuencoding { ascii, raw, base64 };

struct vtuformat_t {
    vtuencoding encoding = vtuencoding::ascii;
    bool zlib = false;  // binary encodings only
};

// Meshes of at least this many nodes are written as raw binary unless the
// description chooses an encoding; smaller ones as ASCII text.
inline constexpr int binaryvtunodes = 20000;

// The format a run uses for a mesh: the chosen one, or by the mesh's size.
vtuformat_t vtuformatfor(const std::string& encoding, const std::string& compression, int nodes);

// Writes the .vtu of the model's mesh and output variables at `time`,
// handing the bytes to `sink` in pieces of about a megabyte.
void writevtu(model_t& model, double time, const vtuformat_t& format,
              const std::function<void(std::string_view)>& sink);

}  // namespace quarn::command
