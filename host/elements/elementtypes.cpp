// The element types of the host: node layout on the reference element and the
// point counts of the integration rules used with them.
//
// Reference elements: line [-1,1]; triangle (0,0),(1,0),(0,1); quadrilateral
// [-1,1]^2 counter-clockwise from (-1,-1); tetrahedron the unit simplex;
// prism the triangle times [-1,1] in w, bottom face (w = -1) nodes 1-3, top
// face nodes 4-6; hexahedron [-1,1]^3, bottom face 1-4 counter-clockwise,
// top face 5-8 above them.
//
// The default rule integrates products of two Lagrange basis functions (mass
// matrices) exactly. The enlarged rule integrates products of two bubble
// functions (basis function times element bubble) times a linear coefficient,
// which residual-free bubble stabilisation needs.
#include <array>
#include <string_view>

#include "elementdescription.h"
#include "text.h"

namespace quarn {

namespace {

struct typedef_t {
    int family;
    int dimension;
    const char* name;
    int gausspoints;
    int gausspoints2;
    std::array<double, 8> u, v, w;
};

// Point counts: line 2 (degree 3) / 4 (degree 7); triangle 3 (degree 2) / 25
// (degree 9); quadrilateral 2x2 / 4x4; tetrahedron 4 (degree 2) / 216 (degree
// 11, products of the degree-5 bubble functions); prism triangle x line 6 /
// 125; hexahedron 2x2x2 / 4x4x4.
const typedef_t definitions[] = {
    {family_point, 0, "point1", 1, 1, {0}, {0}, {0}},
    {family_line, 1, "line2", 2, 4, {-1, 1}, {0, 0}, {0, 0}},
    {family_triangle, 2, "tri3", 3, 25, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}},
    {family_quadrilateral, 2, "quad4", 4, 16, {-1, 1, 1, -1}, {-1, -1, 1, 1}, {0, 0, 0, 0}},
    {family_tetrahedron, 3, "tetra4", 4, 216, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
    {family_prism, 3, "prism6", 6, 125, {0, 1, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}, {-1, -1, -1, 1, 1, 1}},
    {family_hexahedron, 3, "hexa8", 8, 64, {-1, 1, 1, -1, -1, 1, 1, -1}, {-1, -1, 1, 1, -1, -1, 1, 1},
     {-1, -1, -1, -1, 1, 1, 1, 1}},
};

constexpr int numberoftypes = static_cast<int>(sizeof(definitions) / sizeof(definitions[0]));

int nodecount(int family) {
    switch (family) {
        case family_point: return 1;
        case family_line: return 2;
        case family_triangle: return 3;
        case family_quadrilateral: return 4;
        case family_tetrahedron: return 4;
        case family_prism: return 6;
        case family_hexahedron: return 8;
        default: return 0;
    }
}

// Built once and kept for the life of the process; elements point into it.
std::array<elementtype_t, numberoftypes>& types() {
    static std::array<elementtype_t, numberoftypes> table = [] {
        std::array<elementtype_t, numberoftypes> t;
        for (int k = 0; k < numberoftypes; ++k) {
            const typedef_t& d = definitions[k];
            elementtype_t& e = t[static_cast<std::size_t>(k)];
            const int n = nodecount(d.family);
            e.family = d.family;
            e.dimension = d.dimension;
            e.numberofnodes = n;
            e.gausspoints = d.gausspoints;
            e.gausspoints2 = d.gausspoints2;
            e.name = d.name;
            e.nodeu.allocate(n);
            e.nodev.allocate(n);
            e.nodew.allocate(n);
            for (int i = 1; i <= n; ++i) {
                e.nodeu(i) = d.u[static_cast<std::size_t>(i - 1)];
                e.nodev(i) = d.v[static_cast<std::size_t>(i - 1)];
                e.nodew(i) = d.w[static_cast<std::size_t>(i - 1)];
            }
        }
        return t;
    }();
    return table;
}

}  // namespace

elementtype_t* getelementtype(int family, int numberofnodes) {
    for (elementtype_t& e : types()) {
        if (e.family == family && e.numberofnodes == numberofnodes) return &e;
    }
    return nullptr;
}

elementtype_t* getelementtypebyname(std::string_view name) {
    for (elementtype_t& e : types()) {
        if (samename(e.name, name)) return &e;
    }
    return nullptr;
}

}  // namespace quarn
