/*
 * Shared steps of the two boundary heat flux solvers. Selection runs first and needs boundary.dim
 * already set; the element loop then gets each element's material and temperature name, and the
 * node loop pairs valueposition, which says where to write, with normalcomponent, which says what.
 * Mesh nodes, selected nodes and value positions are separate 1-based numberings in which 0 means
 * absent.
 */
#include "meltingboundary.h"

#include <algorithm>

#include "defutils.h"
#include "messages.h"
#include "solverutils.h"

namespace varnholt {

void selectmeltingboundary(quarn::model_t& model, std::string_view caller, meltingboundary_t& boundary) {
    boundary.boundaryreorder.deallocate();
    boundary.boundarynormals.deallocate();
    boundary.boundarytangent1.deallocate();
    boundary.boundarytangent2.deallocate();
    boundary.bn = 0;
    quarn::checknormaltangentialboundary(model, "Basal Melting", boundary.bn, boundary.boundaryreorder,
                                         boundary.boundarynormals, boundary.boundarytangent1,
                                         boundary.boundarytangent2, boundary.dim);
    quarn::writemessage(
        {"Number of boundary nodes on boundaries associated with melting:", quarn::fmti(boundary.bn, 6)});
    quarn::info(caller, quarn::message, 3);
    if (boundary.bn > 0)
        quarn::averageboundarynormals(model, "Basal Melting", boundary.bn, boundary.boundaryreorder,
                                      boundary.boundarynormals, boundary.boundarytangent1,
                                      boundary.boundarytangent2, boundary.dim);
}

// Row i of heatflux goes with row r of the normals, so the two indices must not be swapped. With
// dim 2, flux (0.03, -0.05) and normal (0, -1) give 0.05: flux leaving through the boundary is
// positive.
double normalcomponent(const meltingboundary_t& boundary, const quarn::mat<double>& heatflux, int i) {
    const int r = i <= boundary.boundaryreorder.size() ? boundary.boundaryreorder(i) : 0;
    if (r < 1) return 0.0;
    double sum = 0.0;
    for (int j = 1; j <= boundary.dim; ++j) sum += heatflux(i, j) * boundary.boundarynormals(r, j);
    return sum;
}

int valueposition(const quarn::variable_t& variable, int i) {
    if (i < 1 || i > variable.perm.size()) return 0;
    const int position = variable.perm(i);
    if (position < 1) return 0;
    // Components of a node lie side by side: position 4 with 3 dofs gives 10, followed by 11 and
    // 12. Only the first is checked against the size here, so a caller reading more must check the
    // last itself.
    const int index = (position - 1) * variable.dofs + 1;
    return index <= variable.values.size() ? index : 0;
}

namespace {

// The element's place in the active list stands in 3 characters.
[[noreturn]] void fatalforelement(std::string_view caller, std::string_view text, int t) {
    quarn::writemessage({text, quarn::fmti(t, 3)});
    quarn::fatal(caller, quarn::message);
}

}  // namespace

elementmaterial_t activeelementmaterial(quarn::element_t* element, int t, std::string_view caller) {
    elementmaterial_t found;
    found.material = quarn::getmaterial();
    if (found.material == nullptr) fatalforelement(caller, "No Material found for boundary element no. ", t);
    bool present = false;
    found.material_id = quarn::getmaterialid(element, present);
    if (!present) fatalforelement(caller, "No Material ID found for boundary element no. ", t);

    const quarn::text_t tempname = quarn::getstring(found.material, "Temperature Name", &present);
    if (!present) quarn::fatal(caller, "No Temperature Name found in Material section");
    quarn::writemessage({"Variable Name for temperature: ", tempname.field()});
    quarn::info(caller, quarn::message, 21);
    // Callers append " Heat Conductivity" or " Internal Heat Flux" to this name, so trailing
    // blanks would end up inside the lookup key.
    found.tempname = std::string(tempname.trimmed());
    return found;
}

int meshnodecount(const quarn::model_t& model, const quarn::solver_t& solver) {
    const int modelnodes = model.mesh != nullptr ? model.mesh->numberofnodes : model.numberofnodes;
    const int solvernodes = solver.mesh != nullptr ? solver.mesh->numberofnodes : 0;
    return std::max(modelnodes, solvernodes);
}

}  // namespace varnholt
