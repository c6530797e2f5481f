// Module elementdescription: element types, Lagrange basis functions, bubble
// functions, global derivatives and element size.
#pragma once

#include <string_view>

#include "arrays.h"
#include "records.h"

namespace quarn {

// The element type of the family with that many nodes (point 1, line 2,
// triangle 3, quadrilateral 4, tetrahedron 4, prism 6, hexahedron 8), or null.
elementtype_t* getelementtype(int family, int numberofnodes);
elementtype_t* getelementtypebyname(std::string_view name);

// At local point (u, v, w) of the element with node coordinates `nodes`:
// detj the metric (|det J| for a bulk element, the length or area density of
// a line or face living in a higher-dimensional space), basis(1..n) the
// Lagrange basis and dbasisdx(1..n, 1..3) its global derivatives (for a line
// or face in a higher-dimensional space: the tangential gradient). With
// bubbles true, n bubble functions follow at n+1..2n: bubble i is basis i
// times the element bubble (zero on the element boundary). basis and
// dbasisdx must have room (2n with bubbles). Returns false for a degenerate
// element (zero metric).
bool elementinfo(element_t& element, nodes_t& nodes, double u, double v, double w, double& detj,
                 vec<double>& basis, mat<double>& dbasisdx, arr3<double>* ddbasisddx = nullptr,
                 bool secondderivatives = false, bool bubbles = false);

// elementinfo at point t (1-based) of an integration rule of the element
// (gausspoints), with bubbles false or true: the same values, bit for bit.
// The reference basis of the element's family at the rule's points is
// tabulated once per rule and kept for the process (per point, the values
// and local derivatives of the n Lagrange functions and of the element
// bubble: 8 (1 + d) (n + 1) bytes, under 2 kB for a 16-point quadrilateral
// rule), so that only the element's own geometry is computed per point.
bool elementinfoatpoint(element_t& element, nodes_t& nodes, const gaussintegrationpoints_t& rule, int t,
                        double& detj, vec<double>& basis, mat<double>& dbasisdx, bool bubbles = false);

// elementinfoatpoint at every point of the rule at once: detj(t),
// basis(1..rows, t) and dbasisdx(1..rows, 1..3, t) for t = 1..rule.n (rows n,
// 2n with bubbles), the values of elementinfoatpoint at each point bit for
// bit. What depends on the element alone (its coordinates, the inversion
// its position calls for, the tabulated reference basis) is settled once
// instead of at every point. The arrays must have room for rows and rule.n.
// Returns false if the metric is zero at some point (a degenerate element);
// such points get detj = 0 and zero derivatives, as in elementinfoatpoint.
bool elementinfoatpoints(element_t& element, nodes_t& nodes, const gaussintegrationpoints_t& rule, vec<double>& detj,
                         mat<double>& basis, arr3<double>& dbasisdx, bool bubbles = false);

// The element's size: the largest distance between two of its nodes (a line's
// length, a quadrilateral's longer diagonal).
double elementdiameter(element_t& element, nodes_t& nodes);

}  // namespace quarn
