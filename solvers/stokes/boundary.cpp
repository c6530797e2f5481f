// Boundary conditions of the Stokes solver that enter the element systems:
// prescribed tractions, an external normal pressure, linear friction in the
// normal-tangential frame, the rotation into that frame, and the periodic
// images of opposite boundaries.
//
// Keywords of a boundary condition:
//   "Surface Traction 1" .. "Surface Traction 3": the traction vector
//       sigma n applied to the ice (Pa; getSIAStress's variable or
//       stressSIA/invStressSIA may give it);
//   "External Pressure": a pressure p_e acting on the boundary from outside,
//       traction -p_e n (water at a calving front);
//   "Normal-Tangential Velocity" = true: the velocity at the boundary's nodes
//       is taken in the frame of the averaged outward normal n and the
//       tangents t1 (, t2); "Velocity 1" is then the normal velocity (default
//       0: no flow through the boundary), "Velocity 2", "Velocity 3" fix the
//       tangential components; "Slip Coefficient 1", "Slip Coefficient 2"
//       (default both "Slip Coefficient") give the linear friction
//       beta (u.t_k) along each tangent: the basal shear stress is -beta u_t
//       (Pa s/m in SI units; basalSlip may give it);
//   "Periodic BC" = k: the boundary repeats boundary k translated (the
//       translation between the two boundaries' node centroids); each node
//       shares its unknowns with its image there.
#include <cmath>
#include <limits>
#include <string>

#include "defutils.h"
#include "elementdescription.h"
#include "integration.h"
#include "lists.h"
#include "messages.h"
#include "solverutils.h"
#include "stokes.h"

namespace quarn::solvers::stokes {

namespace {

int positionof(const variable_t& flow, int node) {
    return node >= 1 && node <= flow.perm.size() ? flow.perm(node) : 0;
}

// Outward unit normal of a boundary element (constant: exact for straight
// lines and planar faces), pointing away from its parent bulk element.
void elementnormal(const mesh_t& mesh, const element_t& e, int dim, double normal[3]) {
    const int n = e.type->numberofnodes;
    auto x = [&](int i, int c) {
        const int k = e.nodeindexes(i);
        return c == 0 ? mesh.nodes.x(k) : c == 1 ? mesh.nodes.y(k) : mesh.nodes.z(k);
    };
    normal[0] = normal[1] = normal[2] = 0.0;
    if (dim == 2) {
        normal[0] = x(2, 1) - x(1, 1);
        normal[1] = -(x(2, 0) - x(1, 0));
    } else {
        double a[3], b[3];
        for (int c = 0; c < 3; ++c) {
            a[c] = n >= 4 ? x(3, c) - x(1, c) : x(2, c) - x(1, c);
            b[c] = n >= 4 ? x(4, c) - x(2, c) : x(3, c) - x(1, c);
        }
        normal[0] = a[1] * b[2] - a[2] * b[1];
        normal[1] = a[2] * b[0] - a[0] * b[2];
        normal[2] = a[0] * b[1] - a[1] * b[0];
    }
    const double len = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    if (!(len > 0.0)) {
        writemessage({"Degenerate boundary element ", fmti(e.elementindex, 10)});
        fatal(caller, message);
    }
    for (int c = 0; c < 3; ++c) normal[c] /= len;
    const element_t* parent = e.boundaryinfo ? (e.boundaryinfo->left ? e.boundaryinfo->left : e.boundaryinfo->right)
                                             : nullptr;
    if (!parent) return;
    double out = 0.0;
    for (int c = 0; c < dim; ++c) {
        double centre = 0.0, pc = 0.0;
        for (int i = 1; i <= n; ++i) centre += x(i, c) / n;
        const int pn = parent->type->numberofnodes;
        for (int i = 1; i <= pn; ++i) {
            const int k = parent->nodeindexes(i);
            pc += (c == 0 ? mesh.nodes.x(k) : c == 1 ? mesh.nodes.y(k) : mesh.nodes.z(k)) / pn;
        }
        out += normal[c] * (centre - pc);
    }
    if (out < 0.0)
        for (int c = 0; c < 3; ++c) normal[c] = -normal[c];
}

}  // namespace

bool boundaryelement(element_t& element, valuelist_t* bc, const flowsetup_t& setup, const variable_t& flow,
                     double* stiff, double* force) {
    const int dim = setup.dim, bs = setup.bs;
    const int n = element.type->numberofnodes;
    const int m = n * bs;
    bool found = false;
    realvalues_t traction[3];
    bool anytraction = false;
    for (int a = 0; a < dim; ++a) {
        traction[a] = getreal(bc, "Surface Traction " + std::to_string(a + 1), &found, &element);
        if (!found) traction[a] = realvalues_t();
        anytraction = anytraction || found;
    }
    realvalues_t pressure = getreal(bc, "External Pressure", &found, &element);
    const bool external = found;
    const bool normaltangential = getlogical(bc, "Normal-Tangential Velocity", &found) && found;
    realvalues_t slip[2];
    bool anyslip = false, hasslip[2] = {false, false};
    realvalues_t common = getreal(bc, "Slip Coefficient", &found, &element);
    const bool hascommon = found;
    for (int k = 0; k < dim - 1; ++k) {
        slip[k] = getreal(bc, "Slip Coefficient " + std::to_string(k + 1), &found, &element);
        hasslip[k] = found || hascommon;
        if (!found && hascommon) {
            slip[k] = realvalues_t(n);
            for (int i = 1; i <= n; ++i) slip[k](i) = common(i);
        }
        anyslip = anyslip || hasslip[k];
    }
    if (anyslip && !normaltangential) {
        writemessage({"A >Slip Coefficient< needs >Normal-Tangential Velocity< = true (boundary element ",
                      fmti(element.elementindex, 10), ")"});
        fatal(caller, message);
    }
    for (int k = 0; k < dim - 1; ++k) {
        getreal(bc, "Velocity " + std::to_string(k + 2), &found, &element);
        if (found && hasslip[k]) {
            writemessage({"Boundary element ", fmti(element.elementindex, 10), " has both >Velocity ",
                          fmti(k + 2, 1), "< and a slip coefficient for the same tangential direction"});
            fatal(caller, message);
        }
    }
    if (!anytraction && !external && !anyslip) return false;

    for (int k = 0; k < m * m; ++k) stiff[k] = 0.0;
    for (int k = 0; k < m; ++k) force[k] = 0.0;
    const mesh_t& mesh = *setup.mesh;
    double normal[3];
    elementnormal(mesh, element, dim, normal);

    static thread_local nodes_t nodes;
    static thread_local vec<double> basis;
    static thread_local mat<double> dbasis;
    if (nodes.numberofnodes < n) nodes.allocate(n);
    if (basis.size() < n) {
        basis.allocate(2 * n);
        dbasis.allocate(2 * n, 3);
    }
    for (int i = 1; i <= n; ++i) {
        const int k = element.nodeindexes(i);
        nodes.x(i) = mesh.nodes.x(k);
        nodes.y(i) = mesh.nodes.y(k);
        nodes.z(i) = mesh.nodes.z(k);
    }
    // Tangents of the nodes' frames (zero where a node has none).
    double tangent[8][2][3] = {};
    if (anyslip) {
        for (int i = 0; i < n && i < 8; ++i) {
            const int p = positionof(flow, element.nodeindexes(i + 1));
            if (p < 1 || !setup.hasframe[static_cast<std::size_t>(p - 1)]) continue;
            const double* r = setup.frame.data() + static_cast<std::size_t>(p - 1) * dim * dim;
            for (int k = 0; k < dim - 1; ++k)
                for (int a = 0; a < dim; ++a) tangent[i][k][a] = r[(k + 1) * dim + a];
        }
    }

    const gaussintegrationpoints_t& ip = gausspoints(element);
    for (int t = 1; t <= ip.n; ++t) {
        double detj = 0.0;
        if (!elementinfo(element, nodes, ip.u(t), ip.v(t), ip.w(t), detj, basis, dbasis)) {
            writemessage({"Degenerate boundary element ", fmti(element.elementindex, 10)});
            fatal(caller, message);
        }
        const double w = ip.s(t) * detj;
        double load[3] = {0.0, 0.0, 0.0}, beta[2] = {0.0, 0.0};
        for (int i = 1; i <= n; ++i) {
            const double phi = basis(i);
            for (int a = 0; a < dim; ++a) {
                if (traction[a].size() > 0) load[a] += phi * traction[a](i);
                if (external) load[a] -= phi * pressure(i) * normal[a];
            }
            for (int k = 0; k < dim - 1; ++k)
                if (hasslip[k]) beta[k] += phi * slip[k](i);
        }
        for (int i = 0; i < n; ++i) {
            const double phii = basis(i + 1);
            // (t, v) on the boundary
            for (int a = 0; a < dim; ++a) force[i * bs + a] += w * load[a] * phii;
            if (!anyslip) continue;
            for (int j = 0; j < n; ++j) {
                const double phij = basis(j + 1);
                // beta_k (u.t_k)(v.t_k), with each node's own tangents
                for (int k = 0; k < dim - 1; ++k) {
                    if (!hasslip[k]) continue;
                    for (int b = 0; b < dim; ++b)
                        for (int a = 0; a < dim; ++a)
                            stiff[(i * bs + b) * m + j * bs + a] +=
                                w * beta[k] * phii * phij * tangent[i][k][b] * tangent[j][k][a];
                }
            }
        }
    }
    return true;
}

}  // namespace quarn::solvers::stokes
