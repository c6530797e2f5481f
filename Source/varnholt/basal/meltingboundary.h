// The nodes of the melting boundaries (boundary conditions that set "Basal
// Melting" true) with their averaged outward normals, as the two boundary
// heat flux solvers select them, and the projection of a nodal heat flux
// vector on those normals.
#pragma once

#include <string>
#include <string_view>

#include "arrays.h"
#include "records.h"

namespace varnholt {

struct meltingboundary_t {
    int dim = 0;
    int bn = 0;
    quarn::vec<int> boundaryreorder;  // mesh node -> selected node 1..bn, 0 when not selected
    quarn::mat<double> boundarynormals, boundarytangent1, boundarytangent2;  // bn x dim
};

// Releases an earlier selection, selects the melting-boundary nodes, reports
// their count (info level 3) and averages the normals when there are any.
void selectmeltingboundary(quarn::model_t& model, std::string_view caller, meltingboundary_t& boundary);

// The heat flux written to mesh node i of the solver's variable: the
// projection sum_j heatflux(i, j) n(r, j), j = 1..dim, on the averaged
// normal of selected node r, or 0 when the node is not selected.
double normalcomponent(const meltingboundary_t& boundary, const quarn::mat<double>& heatflux, int i);

// Position of the first component of mesh node i in the variable's values;
// 0 when the node has no value there (the node is then skipped).
int valueposition(const quarn::variable_t& variable, int i);

// The material section of the solver's t-th active element (the current
// element), its number and the temperature field's name without trailing
// blanks; a missing material, material number or "Temperature Name" ends
// the run, and the name found is reported (info level 21).
struct elementmaterial_t {
    quarn::valuelist_t* material = nullptr;
    int material_id = 0;
    std::string tempname;
};
elementmaterial_t activeelementmaterial(quarn::element_t* element, int t, std::string_view caller);

// Node count of the table the solvers keep per mesh node: the model mesh's,
// or the solver mesh's when that is larger, so that every node the solver
// visits has a row.
int meshnodecount(const quarn::model_t& model, const quarn::solver_t& solver);

}  // namespace varnholt
