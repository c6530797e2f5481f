// The fields the basal functions read from the temperature solver:
//
//   NAME " Homologous"          T - T_pm, T_pm the upper limit at the node
//                                (273.16 K where the material gives none);
//                                what the basal slip law reads
//   NAME " Internal Heat Flux"  q = -kappa grad T at the nodes (W m^-2), dim
//                                components; each element's gradient taken at
//                                its nodes and averaged over the elements
//                                sharing a node; what the normal heat flux
//                                solver projects on the bed's normal;
//                                in a partitioned run the elements' sums and
//                                counts at a shared node are summed over the
//                                partitions before dividing
#include <string>
#include <vector>

#include "communication.h"
#include "defutils.h"
#include "elementdescription.h"
#include "messages.h"
#include "temperaturesolver.h"

namespace quarn::solvers::thermal {

void computehomologous(const callsettings_t& call, const limitstate_t& limits) {
    variable_t* h = call.homologous;
    if (h == nullptr) return;
    const variable_t& t = *call.temperature;
    constexpr double triplepoint = 273.16;
    for (int k = 1; k <= t.perm.size() && k <= h->perm.size(); ++k) {
        const int p = t.perm(k), q = h->perm(k);
        if (p <= 0 || q <= 0) continue;
        const double melting = k <= limits.haslimit.size() && limits.haslimit(k) ? limits.upper(k) : triplepoint;
        h->values(q) = t.values(p) - melting;
    }
}

namespace {

// The sums of -kappa grad T and the element counts at the nodes shared with
// other partitions, summed over them.
void sumsharedflux(const mesh_t& mesh, variable_t& flux, vec<int>& count) {
    const int dofs = flux.dofs, components = dofs + 1;
    std::vector<double> nodal(static_cast<std::size_t>(mesh.numberofnodes) * static_cast<std::size_t>(components), 0.0);
    auto at = [&](int k, int c) -> double& {
        return nodal[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(components) + static_cast<std::size_t>(c - 1)];
    };
    for (int k = 1; k <= mesh.numberofnodes && k <= flux.perm.size(); ++k) {
        const int p = flux.perm(k);
        if (p <= 0) continue;
        for (int d = 1; d <= dofs; ++d) at(k, d) = flux.values((p - 1) * dofs + d);
        at(k, components) = count(k);
    }
    sumsharednodes(mesh, nodal, components);
    for (int k = 1; k <= mesh.numberofnodes && k <= flux.perm.size(); ++k) {
        const int p = flux.perm(k);
        if (p <= 0) continue;
        for (int d = 1; d <= dofs; ++d) flux.values((p - 1) * dofs + d) = at(k, d);
        count(k) = static_cast<int>(at(k, components));
    }
}

}  // namespace

void computeinternalheatflux(model_t&, solver_t& solver, callsettings_t& call, elementwork_t& w) {
    variable_t* flux = call.internalflux;
    if (flux == nullptr) return;
    const int dim = call.dim;
    const int dofs = flux->dofs;
    flux->values.fill(0.0);
    vec<int> count(solver.mesh->numberofnodes, 0);
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t& element = *getactiveelement(t, &solver);
        if (element.type == nullptr || element.type->dimension != dim) continue;
        const int n = element.type->numberofnodes;
        gatherconductivity(solver, element, call, w);
        for (int i = 1; i <= n; ++i) {
            const int k = element.nodeindexes(i);
            const int p = k <= flux->perm.size() ? flux->perm(k) : 0;
            if (p <= 0) continue;
            double detj = 0.0;
            if (!elementinfo(element, w.nodes, element.type->nodeu(i), element.type->nodev(i),
                             element.type->nodew(i), detj, w.basis, w.dbasisdx))
                continue;
            // -kappa_i sum_j T_j grad N_j at node i
            for (int d = 1; d <= dim && d <= dofs; ++d) {
                double g = 0.0;
                for (int j = 1; j <= n; ++j) g += w.temperature(j) * w.dbasisdx(j, d);
                flux->values((p - 1) * dofs + d) -= w.conductivity(i) * g;
            }
            ++count(k);
        }
    }
    if (solver.mesh->partition.partitions > 1) sumsharedflux(*solver.mesh, *flux, count);
    for (int k = 1; k <= count.size() && k <= flux->perm.size(); ++k) {
        const int p = flux->perm(k);
        if (p <= 0 || count(k) == 0) continue;
        for (int d = 1; d <= dofs; ++d) flux->values((p - 1) * dofs + d) /= count(k);
    }
}

}  // namespace quarn::solvers::thermal
