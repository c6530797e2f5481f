// Net conductive heat flux through the melting boundaries: at each node of a
// boundary with "Basal Melting", the flux q = -kappa grad T of every active
// element containing the node, evaluated at the node with the node's own
// conductivity, averaged over those
// elements and projected on the averaged outward normal (W/m^2 for kappa in
// W/(m K)). All other nodes get 0.
//
// In a partitioned run each partition adds the fluxes of its own elements;
// at a node on a partition boundary the sums and element counts of the
// partitions holding it are added before the average, so that the node gets
// the average over every element of the mesh containing it, as in one
// process. Every partition takes part in that exchange, with or without
// melting-boundary nodes of its own.
#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "communication.h"
#include "coordinatesystems.h"
#include "defutils.h"
#include "elementdescription.h"
#include "lists.h"
#include "meltingboundary.h"
#include "messages.h"
#include "records.h"
#include "spariterglobals.h"

namespace varnholt {
namespace {

struct netfluxstate_t {
    bool allocationsdone = false;
    meltingboundary_t boundary;
    quarn::mat<double> heatflux;          // mesh node x component
    quarn::vec<int> contributedelements;  // per mesh node
    quarn::vec<double> heatconductivity, basis, temperature;  // per element node
    quarn::mat<double> dbasisdx;
    quarn::arr3<double> ddbasisddx;
    quarn::nodes_t nodes;
};

netfluxstate_t netflux;
quarn::text_t netfluxsolvername;

void allocateelementarrays(int n) {
    netflux.heatconductivity.allocate(n);
    netflux.basis.allocate(n);
    netflux.temperature.allocate(n);
    netflux.dbasisdx.allocate(n, 3);
    netflux.ddbasisddx.allocate(n, 3, 3);
    netflux.nodes.allocate(n);
}

void releasenetflux() {
    netflux.heatflux.deallocate();
    netflux.contributedelements.deallocate();
    netflux.heatconductivity.deallocate();
    netflux.basis.deallocate();
    netflux.temperature.deallocate();
    netflux.dbasisdx.deallocate();
    netflux.ddbasisddx.deallocate();
    netflux.nodes.allocate(0);
}

// Selection, normals and tables, made again when the mesh changes. Tables
// that cannot be had end the run instead of leaving the passes without room.
void setupnetflux(quarn::model_t& model, quarn::solver_t& solver, std::string_view caller) {
    netflux.boundary.dim = quarn::coordinatesystemdimension();
    const int n = solver.mesh->maxelementnodes;
    const int m = meshnodecount(model, solver);
    if (netflux.allocationsdone) releasenetflux();
    selectmeltingboundary(model, caller, netflux.boundary);
    try {
        netflux.heatflux.allocate(m, 3);
        netflux.contributedelements.allocate(m);
        allocateelementarrays(n);
    } catch (const std::bad_alloc&) {
        quarn::fatal(caller, "Allocations failed");
    }
    netflux.allocationsdone = true;
}

// The material of the t-th active element and the temperature field and
// conductivity it names; the conductivity lands in heatconductivity(1..n).
const quarn::variable_t& elementtemperature(quarn::solver_t& solver, quarn::element_t* element, int t, int n,
                                            std::string_view caller) {
    const elementmaterial_t found = activeelementmaterial(element, t, caller);
    const std::string& name = found.tempname;
    const quarn::variable_t* tempsol = quarn::variableget(solver.mesh->variables, name);
    if (tempsol == nullptr) {
        quarn::writemessage({"Could not find temperature field variable ", name});
        quarn::fatal(caller, quarn::message);
    }

    const std::string keyword = name + " Heat Conductivity";
    bool present = false;
    quarn::realvalues_t kappa = quarn::listgetreal(found.material, keyword, n, element->nodeindexes, &present);
    if (!present) {
        quarn::writemessage({"Keyword >", keyword, "< not found for element ", quarn::fmti(t, 5), " material ",
                             quarn::fmti(found.material_id, 5)});
        quarn::fatal(caller, quarn::message);
    }
    for (int k = 1; k <= std::min(n, kappa.size()); ++k) netflux.heatconductivity(k) = kappa(k);
    return *tempsol;
}

// Temperatures of the element's nodes. A node without a temperature value
// leaves the gradient undefined, so the run ends instead of reading another
// node's value in its place.
void elementnodetemperatures(const quarn::variable_t& tempsol, const quarn::element_t& element, int n,
                             quarn::vec<double>& temperature, std::string_view caller) {
    for (int k = 1; k <= n; ++k) {
        const int g = element.nodeindexes(k);
        const int index = valueposition(tempsol, g);
        if (index == 0) {
            quarn::writemessage({"Node no. ", quarn::fmti(g, 6), " has no value in temperature field variable ",
                                 tempsol.name.trimmed()});
            quarn::fatal(caller, quarn::message);
        }
        temperature(k) = tempsol.values(index);
    }
}

double localcoordinate(const quarn::vec<double>& coordinates, int i) {
    return i <= coordinates.size() ? coordinates(i) : 0.0;
}

// Adds, at each node i of the element, the Fourier flux there,
// -kappa_i grad T(x_i) = -kappa_i sum_k T_k grad N_k(x_i): the conductivity
// at the node times the gradient of the interpolated temperature. (Summing
// kappa_k T_k grad N_k instead would give grad(kappa T), which differs from
// kappa grad T by T grad kappa: with the conductivity 9.828 exp(-5.7e-3 T)
// of ice that term is larger than kappa grad T itself and of opposite sign.)
void addelementflux(quarn::element_t& element, int n, const quarn::vec<double>& temperature) {
    const int dim = netflux.boundary.dim;
    double detj = 0.0;
    for (int i = 1; i <= n; ++i) {
        const int gi = element.nodeindexes(i);
        quarn::elementinfo(element, netflux.nodes, localcoordinate(element.type->nodeu, i),
                           localcoordinate(element.type->nodev, i), localcoordinate(element.type->nodew, i), detj,
                           netflux.basis, netflux.dbasisdx, &netflux.ddbasisddx, false, false);
        for (int j = 1; j <= dim; ++j) {
            double gradient = 0.0;
            for (int k = 1; k <= n; ++k) gradient += netflux.dbasisdx(k, j) * temperature(k);
            netflux.heatflux(gi, j) -= netflux.heatconductivity(i) * gradient;
        }
        netflux.contributedelements(gi) += 1;
    }
}

void elementpass(quarn::model_t& model, quarn::solver_t& solver, std::string_view caller) {
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        quarn::element_t* element = quarn::getactiveelement(t);
        model.currentelement = element;
        const int n = element->type->numberofnodes;
        if (n > netflux.basis.size()) allocateelementarrays(n);
        quarn::getelementnodes(netflux.nodes);
        const quarn::variable_t& tempsol = elementtemperature(solver, element, t, n, caller);
        elementnodetemperatures(tempsol, *element, n, netflux.temperature, caller);
        addelementflux(*element, n, netflux.temperature);
    }
}

// Adds, at the nodes shared with other partitions, the flux sums and element
// counts of every partition whose own elements hold the node (in partition
// order, so that all of them get the same bits).
void sumsharedflux(const quarn::mesh_t& mesh) {
    const int dim = netflux.boundary.dim, components = dim + 1;
    const auto at = [components](int node, int c) {
        return static_cast<std::size_t>(node - 1) * static_cast<std::size_t>(components) +
               static_cast<std::size_t>(c - 1);
    };
    std::vector<double> nodal(static_cast<std::size_t>(mesh.numberofnodes) * static_cast<std::size_t>(components));
    for (int i = 1; i <= mesh.numberofnodes; ++i) {
        for (int j = 1; j <= dim; ++j) nodal[at(i, j)] = netflux.heatflux(i, j);
        nodal[at(i, components)] = netflux.contributedelements(i);
    }
    quarn::sumsharednodes(mesh, nodal, components);
    for (int i = 1; i <= mesh.numberofnodes; ++i) {
        for (int j = 1; j <= dim; ++j) netflux.heatflux(i, j) = nodal[at(i, j)];
        netflux.contributedelements(i) = static_cast<int>(nodal[at(i, components)]);
    }
}

// Nodes of the elements this partition owns (1-based, entry 0 unused): a
// node only halo elements hold is averaged by the partitions owning those.
std::vector<char> ownelementnodes(const quarn::mesh_t& mesh) {
    std::vector<char> held(static_cast<std::size_t>(mesh.numberofnodes) + 1, 0);
    for (const quarn::element_t& e : mesh.elements) {
        if (e.partindex != quarn::parenv.mype) continue;
        for (int k = 1; k <= e.nodeindexes.size(); ++k) held[static_cast<std::size_t>(e.nodeindexes(k))] = 1;
    }
    return held;
}

void nodepass(quarn::solver_t& solver, std::string_view caller) {
    quarn::variable_t& hfsol = *solver.variable;
    const bool partitioned = solver.mesh->partition.partitions > 1;
    std::vector<char> held;
    if (partitioned) held = ownelementnodes(*solver.mesh);
    for (int i = 1; i <= solver.mesh->numberofnodes; ++i) {
        const int position = valueposition(hfsol, i);
        if (partitioned && !held[static_cast<std::size_t>(i)]) continue;
        if (netflux.contributedelements(i) < 1) {
            quarn::writemessage({"Node no. ", quarn::fmti(i, 6), " appears not to be part of any element."});
            quarn::warn(caller, quarn::message);
            if (position > 0) hfsol.values(position) = 0.0;
            continue;
        }
        for (int j = 1; j <= netflux.boundary.dim; ++j)
            netflux.heatflux(i, j) /= netflux.contributedelements(i);
        if (position > 0) hfsol.values(position) = normalcomponent(netflux.boundary, netflux.heatflux, i);
    }
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] void getnetboundaryheatflux_(quarn::model_t& model, quarn::solver_t& solver,
                                                                      double&, bool&) {
    using namespace varnholt;
    netfluxsolvername = "Varnholt (getNetBoundaryHeatflux))";
    const std::string_view caller = netfluxsolvername.field();
    if (solver.variable == nullptr) quarn::fatal(caller, "No variable associated");
    solver.variable->values.fill(0.0);

    if (!netflux.allocationsdone || solver.mesh->changed) setupnetflux(model, solver, caller);
    netflux.contributedelements.fill(0);
    netflux.heatflux.fill(0.0);
    const bool partitioned = solver.mesh->partition.partitions > 1;
    if (netflux.boundary.bn <= 0 && !partitioned) return;

    elementpass(model, solver, caller);
    if (partitioned) sumsharedflux(*solver.mesh);
    if (netflux.boundary.bn > 0) nodepass(solver, caller);
}
