#include "horizontalgradient.h"

#include <algorithm>

#include "communication.h"
#include "elementdescription.h"
#include "integration.h"
#include "spariterglobals.h"

namespace quarn::solvers {

namespace {

// Node coordinates of the element, flattened onto the x axis or the x-y plane.
void flatten(mesh_t& mesh, element_t& e, bool planview, nodes_t& nodes) {
    for (int i = 1; i <= e.type->numberofnodes; ++i) {
        const int k = e.nodeindexes(i);
        nodes.x(i) = mesh.nodes.x(k);
        nodes.y(i) = planview ? mesh.nodes.y(k) : 0.0;
        nodes.z(i) = 0.0;
    }
}

// The element loop both projections share: every Gauss point of the
// flattened elements, with the basis N_j and its gradients at the point and
// the weight s_p |J| of the point in the quadrature. Points where the
// element map is degenerate are skipped.
template <class Visit>
void foreachintegrationpoint(mesh_t& mesh, const std::vector<element_t*>& elements, bool planview,
                             Visit&& visit) {
    const int nmax = std::max(mesh.maxelementnodes, 1);
    nodes_t nodes;
    nodes.allocate(nmax);
    vec<double> basis(2 * nmax);
    mat<double> dbasisdx(2 * nmax, 3);

    const bool partitioned = mesh.partition.partitions > 1;
    for (element_t* e : elements) {
        // In a partitioned run each element counts once, in the partition
        // that owns it; the nodal sums are completed across partitions.
        if (partitioned && e->partindex != parenv.mype) continue;
        const int n = e->type->numberofnodes;
        flatten(mesh, *e, planview, nodes);
        const gaussintegrationpoints_t& ip = gausspoints(*e);
        for (int p = 1; p <= ip.n; ++p) {
            double detj = 0.0;
            if (!elementinfo(*e, nodes, ip.u(p), ip.v(p), ip.w(p), detj, basis, dbasisdx)) continue;
            visit(*e, n, basis, dbasisdx, ip.s(p) * detj);
        }
    }
}

}  // namespace

void horizontalgradient(mesh_t& mesh, const std::vector<element_t*>& elements, bool planview,
                        const vec<double>& f, vec<double>& gx, vec<double>& gy, vec<double>* weight) {
    const int m = mesh.numberofnodes;
    vec<double> sumx(m, 0.0), sumy(m, 0.0), mass(m, 0.0);
    // At each point: int N_i grad f_h dA and int N_i dA.
    auto accumulate = [&](const element_t& e, int n, const vec<double>& basis, const mat<double>& dbasisdx,
                          double weightp) {
        double dfdx = 0.0, dfdy = 0.0;
        for (int j = 1; j <= n; ++j) {
            const double fj = f(e.nodeindexes(j));
            dfdx += fj * dbasisdx(j, 1);
            dfdy += fj * dbasisdx(j, 2);
        }
        for (int i = 1; i <= n; ++i) {
            const int k = e.nodeindexes(i);
            sumx(k) += weightp * basis(i) * dfdx;
            sumy(k) += weightp * basis(i) * dfdy;
            mass(k) += weightp * basis(i);
        }
    };
    foreachintegrationpoint(mesh, elements, planview, accumulate);
    sumsharednodes(mesh, sumx);
    sumsharednodes(mesh, sumy);
    sumsharednodes(mesh, mass);
    gx.allocate(m, 0.0);
    gy.allocate(m, 0.0);
    for (int k = 1; k <= m; ++k) {
        if (mass(k) > 0.0) {
            gx(k) = sumx(k) / mass(k);
            gy(k) = planview ? sumy(k) / mass(k) : 0.0;
        }
    }
    if (weight) *weight = mass;
}

void horizontaldivergence(mesh_t& mesh, const std::vector<element_t*>& elements, bool planview,
                          const vec<double>& qx, const vec<double>& qy, vec<double>& div) {
    const int m = mesh.numberofnodes;
    vec<double> flux(m, 0.0), mass(m, 0.0);
    // At each point: -int grad N_i . q_h dA and int N_i dA.
    auto accumulate = [&](const element_t& e, int n, const vec<double>& basis, const mat<double>& dbasisdx,
                          double weightp) {
        double qxp = 0.0, qyp = 0.0;
        for (int j = 1; j <= n; ++j) {
            qxp += basis(j) * qx(e.nodeindexes(j));
            qyp += planview ? basis(j) * qy(e.nodeindexes(j)) : 0.0;
        }
        for (int i = 1; i <= n; ++i) {
            const int k = e.nodeindexes(i);
            flux(k) -= weightp * (dbasisdx(i, 1) * qxp + (planview ? dbasisdx(i, 2) * qyp : 0.0));
            mass(k) += weightp * basis(i);
        }
    };
    foreachintegrationpoint(mesh, elements, planview, accumulate);
    sumsharednodes(mesh, flux);
    sumsharednodes(mesh, mass);
    div.allocate(m, 0.0);
    for (int k = 1; k <= m; ++k)
        if (mass(k) > 0.0) div(k) = flux(k) / mass(k);
}

}  // namespace quarn::solvers
