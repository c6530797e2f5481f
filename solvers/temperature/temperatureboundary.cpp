// Heat entering the ice through its boundaries, the natural boundary term of
// the heat equation:
//
//   int_boundary (q + q_f) N_i dS
//
// q: the boundary condition's NAME " Heat Flux" (W m^-2, positive into the
//    ice: the geothermal heat flux at the bed), the keyword Varnholt's basal
//    melting velocity reads as the external heat flux;
// q_f: the frictional heating of a sliding bed, with "Frictional Heating"
//    switched on, at boundaries with "Normal-Tangential Velocity" = true:
//    q_f = sum_d beta_d (u . t_d)^2, beta_d "Slip Coefficient d" (the linear
//    friction coefficient along tangent d of the host's averaged boundary
//    frame, as the flow solver applies it; "Slip Coefficient" for every
//    direction without its own), u the flow's velocity. A direction without
//    a friction coefficient slides freely and heats nothing.
//
// Dirichlet conditions (NAME = value) are the host's and replace these rows.
#include <cmath>
#include <string>

#include "coordinatesystems.h"
#include "defutils.h"
#include "elementdescription.h"
#include "integration.h"
#include "lists.h"
#include "messages.h"
#include "solverutils.h"
#include "temperaturesolver.h"

namespace quarn::solvers::thermal {

namespace {

// The averaged boundary frame of the sliding boundaries, made for one call.
struct slidingframe_t {
    int bn = 0;
    vec<int> reorder;
    mat<double> normals, tangent1, tangent2;
};

void makeframe(model_t& model, int dim, slidingframe_t& f) {
    checknormaltangentialboundary(model, "Normal-Tangential Velocity", f.bn, f.reorder, f.normals, f.tangent1,
                                  f.tangent2, dim);
    if (f.bn > 0)
        averageboundarynormals(model, "Normal-Tangential Velocity", f.bn, f.reorder, f.normals, f.tangent1,
                               f.tangent2, dim);
}

// beta_d at the element's nodes for tangent d (1..dim-1).
bool slipcoefficient(valuelist_t* bc, element_t& element, int d, realvalues_t& beta) {
    bool found = false;
    beta = getreal(bc, "Slip Coefficient " + std::to_string(d), &found, &element);
    if (!found) beta = getreal(bc, "Slip Coefficient", &found, &element);
    return found;
}

// q_f at the element's nodes into work.source.
void frictionalheat(model_t& model, solver_t& solver, element_t& element, valuelist_t* bc, int n,
                    const callsettings_t& call, const slidingframe_t& frame, elementwork_t& w) {
    const variable_t& flow = flowvariable(model, solver, nullptr, call);
    for (int i = 1; i <= n; ++i) w.source(i) = 0.0;
    for (int d = 1; d < call.dim; ++d) {
        realvalues_t beta;
        if (!slipcoefficient(bc, element, d, beta)) continue;
        for (int i = 1; i <= n; ++i) {
            const int k = element.nodeindexes(i);
            double u[3];
            if (!flowvelocityatnode(flow, k, call.dim, u)) continue;
            const int r = k <= frame.reorder.size() ? frame.reorder(k) : 0;
            if (r < 1) continue;
            const mat<double>& t = d == 1 ? frame.tangent1 : frame.tangent2;
            double ut = 0.0;
            for (int c = 1; c <= call.dim; ++c) ut += u[c - 1] * t(r, c);
            if (!(beta(i) >= 0.0) || !std::isfinite(beta(i))) {
                writemessage({"Keyword >Slip Coefficient ", std::to_string(d), "< is ", fmtg(beta(i)), " at node ",
                              std::to_string(k), ": a friction coefficient is not negative"});
                fatal(call.caller, message);
            }
            // beta_d (u . t_d)^2
            w.source(i) += beta(i) * ut * ut;
        }
    }
}

}  // namespace

void assembleboundaryloads(model_t& model, solver_t& solver, callsettings_t& call, elementwork_t& w) {
    mesh_t& mesh = *solver.mesh;
    const std::string fluxkey = call.name + " Heat Flux";
    slidingframe_t frame;
    bool framemade = false;
    // The frame is averaged over the partitions that share a boundary node:
    // every partition makes it, whether or not it has sliding elements.
    if (call.frictionalheating && mesh.partition.partitions > 1) {
        makeframe(model, call.dim, frame);
        framemade = true;
    }
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
        element_t& element = *getboundaryelement(t, &solver);
        if (element.type == nullptr || element.type->dimension != call.dim - 1) continue;
        if (!activeboundaryelement(&element, &solver)) continue;
        valuelist_t* bc = getbc(&element);
        if (bc == nullptr) continue;
        const bool hasflux = listcheckpresent(bc, fluxkey);
        bool found = false;
        const bool sliding =
            call.frictionalheating && listgetlogical(bc, "Normal-Tangential Velocity", &found) && found;
        if (!hasflux && !sliding) continue;

        const int n = element.type->numberofnodes;
        getelementnodes(w.nodes, &element, &solver);
        for (int i = 1; i <= n; ++i) w.heatflux(i) = 0.0;
        if (hasflux) {
            realvalues_t q = getreal(bc, fluxkey, &found, &element);
            for (int i = 1; i <= n; ++i) {
                if (!std::isfinite(q(i))) {
                    writemessage({"Keyword >", fluxkey, "< is not finite at node ",
                                  std::to_string(element.nodeindexes(i))});
                    fatal(call.caller, message);
                }
                w.heatflux(i) = q(i);
            }
        }
        if (sliding) {
            if (!framemade) {
                makeframe(model, call.dim, frame);
                framemade = true;
            }
            frictionalheat(model, solver, element, bc, n, call, frame, w);
            for (int i = 1; i <= n; ++i) w.heatflux(i) += w.source(i);
        }

        if (w.stiff.n1 != n) {
            w.stiff.allocate(n, n);
            w.mass.allocate(n, n);
            w.force.allocate(n);
        }
        w.stiff.fill(0.0);
        w.force.fill(0.0);
        const gaussintegrationpoints_t& ip = gausspoints(element);
        for (int q = 1; q <= ip.n; ++q) {
            double detj = 0.0;
            if (!elementinfo(element, w.nodes, ip.u(q), ip.v(q), ip.w(q), detj, w.basis, w.dbasisdx)) continue;
            double flux = 0.0;
            for (int i = 1; i <= n; ++i) flux += w.basis(i) * w.heatflux(i);
            // (q + q_f) N_i
            for (int i = 1; i <= n; ++i) w.force(i) += flux * w.basis(i) * detj * ip.s(q);
        }
        model.currentelement = &element;
        defaultupdateequationsr(w.stiff, w.force);
    }
}

}  // namespace quarn::solvers::thermal
