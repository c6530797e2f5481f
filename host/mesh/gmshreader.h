// Meshes written by the Gmsh mesher: the .msh format, versions 2.2 and 4.1.
//
// ASCII files are read line by line here, so that a fault is reported with
// the line it stands on. Binary files and partitioned ones (a 4.1 file with
// $PartitionedEntities) are read through the Gmsh library (gmshlibrary.h)
// and then turned into a host mesh by the same rules; their nodes and
// elements are taken in the order of their tags (the file order of the same
// mesh saved whole), the pieces of a partitioned entity count as the entity,
// and the seams Gmsh adds between partitions are no boundaries. The host
// partitions a mesh for a partitioned run itself: a file's partitions are
// not kept. Without the library (a build without libgmsh) binary and
// partitioned files are refused with a message saying so.
//
// The elements of the highest dimension in the file are the bulk elements;
// those one dimension lower are the boundary elements; lower ones (the
// corner points of a plane mesh, the edges of a volume mesh) are left out.
// A physical group of the bulk dimension is a body (its physical tag is the
// body number), one of the boundary dimension a boundary (its tag is the
// boundary number). A dimension in which no element belongs to a physical
// group numbers its elements by their elementary entity (the surface,
// curve or volume number of the .geo file) instead; in a dimension that has
// physical groups, elements outside every group are left out, as Gmsh itself
// does when it saves a mesh with physical groups.
//
// Gmsh's node orders of the point, the 2-node line, the 3-node triangle, the
// 4-node quadrilateral, the 4-node tetrahedron, the 6-node prism and the
// 8-node hexahedron are those of the host's reference elements, so nodes keep
// their order, except that bulk elements are turned to positive orientation
// (counter-clockwise plane elements of a mesh in the x-y plane, right-handed
// volume elements) as in generated meshes. Nodes that no kept element uses
// are dropped; the others are numbered 1.. in the order of the file.
// Boundary elements get their parents through finishmesh.
//
// A file that cannot be read as such a mesh ends the run through fatal with
// the file name and the line of the fault (for a file read through the
// library: the file name and the library's account of the fault).
#pragma once

#include <map>
#include <string>

#include "records.h"

namespace quarn {

struct gmshgroups_t {
    int dimension = 0;                      // dimension of the bulk elements (1, 2 or 3)
    std::map<std::string, int> bodies;      // physical name -> body number
    std::map<std::string, int> boundaries;  // physical name -> boundary number
};

mesh_t readgmshmesh(const std::string& path, gmshgroups_t* groups = nullptr);

}  // namespace quarn
