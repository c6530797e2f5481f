// Structured mesh generator, so that tests and examples need no mesh files.
//
// Every generated mesh has its bulk elements in body 1, its boundary elements
// numbered by boundary, and each boundary element's parent(s) set
// (boundaryinfo left, and right where a second bulk element shares it).
#pragma once

#include <functional>

#include "records.h"

namespace quarn {

// nx line elements on [x0, x1] (y = z = 0). Boundaries: 1 the point at x0,
// 2 the point at x1.
mesh_t makelinemesh(int nx, double x0, double x1);

// nx x ny quadrilaterals (or two triangles each) on [x0,x1] x [y0,y1], in the
// x-y plane. Boundaries: 1 bottom (y = y0: the bed of a vertical section),
// 2 right (x = x1), 3 top (y = y1: the surface), 4 left (x = x0).
mesh_t makerectanglemesh(int nx, int ny, double x0, double x1, double y0, double y1, bool triangles = false);

// nx x ny x nz hexahedra (or prisms: two per hexahedron, split in plan view)
// on a box. Boundaries: 1 bed (z = z0), 2 surface (z = z1), 3 x = x0,
// 4 x = x1, 5 y = y0, 6 y = y1.
mesh_t makeboxmesh(int nx, int ny, int nz, double x0, double x1, double y0, double y1, double z0, double z1,
                   bool prisms = false);

// Sets each bulk element's body from its centroid.
void setbodies(mesh_t& mesh, const std::function<int(double x, double y, double z)>& body);

// Adds boundary elements with boundary number `boundary` on every face (edge
// in 2D) shared by two bulk elements of different bodies, with both parents:
// left the element of the lower body number, right the other.
void addinterfaceboundaries(mesh_t& mesh, int boundary);

// Moves the vertical coordinate (y in 2D meshes, z in 3D) of every node from
// the generated range [v0, v1] linearly onto [bed(x, y), surface(x, y)].
void followbedandsurface(mesh_t& mesh, double v0, double v1, const std::function<double(double x, double y)>& bed,
                         const std::function<double(double x, double y)>& surface);

// Recomputes boundary elements' parents from the bulk elements (used by mesh
// readers); numbers elementindex 1.. in mesh order and maxelementnodes.
void finishmesh(mesh_t& mesh);

}  // namespace quarn
