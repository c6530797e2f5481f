// Shallow-ice stress on marked boundaries.
//
// In the shallow-ice approximation the stress at depth d below the free
// surface s is the overburden p = -rho g d on the diagonal and the shear
// stresses s1 = p ds/dx, s2 = p ds/dy coupling the vertical with the
// horizontal directions. At the nodes of the boundaries marked "Calc SIA" the
// solver's variable receives the traction S = sigma nu on the boundary, nu
// the averaged outward normal there; every other node gets 0.
#include <algorithm>

#include "coordinatesystems.h"
#include "lists.h"
#include "messages.h"
#include "records.h"
#include "solverutils.h"
#include "surface/iceweight.h"
#include "surface/nodeposition.h"
#include "text.h"

namespace varnholt {
namespace {

using quarn::mesh_t;
using quarn::model_t;
using quarn::solver_t;
using quarn::variable_t;

// The selection of "Calc SIA" nodes and their averaged normals, made on the
// first call and again when the mesh changes.
struct siastate_t {
    quarn::text_t solvername;
    bool firsttimearound = true;
    int dim = 0;
    int bn = 0;
    quarn::vec<int> boundaryreorder;
    quarn::mat<double> boundarynormals, boundarytangent1, boundarytangent2;
};

siastate_t state;

void selectsianodes(model_t& model) {
    state.dim = quarn::coordinatesystemdimension();
    state.boundaryreorder.deallocate();
    state.boundarynormals.deallocate();
    state.boundarytangent1.deallocate();
    state.boundarytangent2.deallocate();
    quarn::checknormaltangentialboundary(model, "Calc SIA", state.bn, state.boundaryreorder, state.boundarynormals,
                                         state.boundarytangent1, state.boundarytangent2, state.dim);
    quarn::writemessage(
        {"Number of boundary nodes on boundaries associated with SIA stresses:", quarn::fmti(state.bn, 6)});
    quarn::info(state.solvername, quarn::message, 3);
    quarn::averageboundarynormals(model, "Calc SIA", state.bn, state.boundaryreorder, state.boundarynormals,
                                  state.boundarytangent1, state.boundarytangent2, state.dim);
}

struct siafields_t {
    variable_t* depthsol = nullptr;
    variable_t* surfsol1 = nullptr;
    variable_t* surfsol2 = nullptr;  // three dimensions only
};

siafields_t findsiafields(mesh_t& mesh) {
    siafields_t fields;
    fields.depthsol = quarn::variableget(mesh.variables, "Depth");
    if (fields.depthsol == nullptr) quarn::fatal(state.solvername, "Could not find Depth field variable ");
    fields.surfsol1 = quarn::variableget(mesh.variables, "FreeSurfGrad1");
    if (fields.surfsol1 == nullptr)
        quarn::fatal(state.solvername, "Could not find Surface Gradient 1 field variable ");
    if (state.dim > 2) {
        fields.surfsol2 = quarn::variableget(mesh.variables, "FreeSurfGrad2");
        if (fields.surfsol2 == nullptr)
            quarn::fatal(state.solvername, "Could not find Surface Gradient 2 field variable ");
    }
    return fields;
}

// Traction at mesh node i, selected node j. A selected node without a
// position in the solver's variable or in one of the fields ends the run
// naming both. Only the components the variable holds per node are written,
// so that a variable of too few components never spills into the next
// node's values.
void setnodestress(int i, int j, variable_t& siasol, const siafields_t& fields) {
    const int k = requiredposition(siasol, i, state.solvername);
    const int kd = requiredposition(*fields.depthsol, i, state.solvername);
    const int k1 = requiredposition(*fields.surfsol1, i, state.solvername);
    const int k2 = state.dim > 2 ? requiredposition(*fields.surfsol2, i, state.solvername) : 1;

    const double d = fields.depthsol->values(kd);
    const double hydrostaticpressure = -(d * iceweightperdepth);
    double siastress[2];
    siastress[0] = fields.surfsol1->values(k1) * hydrostaticpressure;
    siastress[1] = state.dim > 2 ? fields.surfsol2->values(k2) * hydrostaticpressure : 0.0;

    const double p = hydrostaticpressure;
    double s[3] = {0.0, 0.0, 0.0};
    if (state.dim > 2) {
        const double nu1 = state.boundarynormals(j, 1);
        const double nu2 = state.boundarynormals(j, 2);
        const double nu3 = state.boundarynormals(j, 3);
        s[0] = p * nu1 + siastress[0] * nu3;
        s[1] = p * nu2 + siastress[1] * nu3;
        s[2] = p * nu3 + siastress[0] * nu1 + siastress[1] * nu2;
    } else {
        const double nu1 = state.boundarynormals(j, 1);
        const double nu2 = state.boundarynormals(j, 2);
        s[0] = p * nu1 + siastress[0] * nu2;
        s[1] = p * nu2 + siastress[0] * nu1;
    }
    const int siadofs = siasol.dofs;
    const int ncomponents = std::min(state.dim, siadofs);
    for (int c = 1; c <= ncomponents; ++c) siasol.values((k - 1) * siadofs + c) = s[c - 1];
}

void getsiastress(model_t& model, solver_t& solver) {
    state.solvername = "molbrek (getSIAstress))";
    variable_t* siasol = solver.variable;
    if (siasol == nullptr) quarn::fatal(state.solvername, "No variable associated");
    mesh_t& mesh = *solver.mesh;

    // Every call recomputes the stresses from the current depth and surface
    // gradients; only the node selection and the normals are kept while the
    // mesh stays the same.
    siasol->values.fill(0.0);
    if (state.firsttimearound || mesh.changed) selectsianodes(model);
    const siafields_t fields = findsiafields(mesh);

    for (int i = 1; i <= mesh.numberofnodes; ++i) {
        const int j = nodeposition(state.boundaryreorder, i);
        if (j > 0) setnodestress(i, j, *siasol, fields);
    }
    state.firsttimearound = false;
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] void getsiastress_(quarn::model_t& model, quarn::solver_t& solver,
                                                               double& /*timestep*/, bool& /*transientsimulation*/) {
    varnholt::getsiastress(model, solver);
}
