// Full-Stokes flow of ice in a vertical section (x, z) or in three
// dimensions (x, y, z), the vertical the last coordinate:
//
//   -div(2 eta D(u)) + grad p = rho f,   div u = 0,
//
// D(u) the strain rate, eta the effective viscosity (rheology.cpp: Newtonian
// or Glen's law), rho the density and f the body force per unit mass
// (gravity). Equal-order linear elements with pressure stabilisation
// (bulkelement.cpp) on PETSc; boundary conditions in boundary.cpp.
//
// Variable: the solver's variable (normally "Flow Solution") holds per node
// the velocity components and then the pressure: (u, w, p) in 2D, (u, v, w,
// p) in 3D ("Variable DOFs" = dim + 1). The nodal effective viscosity of the
// last iteration goes to the variable "Effective Viscosity" (Pa s; made when
// missing), for strain heating.
//
// Material: "Viscosity" (a constant, an expression or a procedure such as
// getViscosityFactor over the temperature), "Viscosity Model", "Glen
// Exponent", "Critical Strain Rate" (rheology.cpp), "Density" (required).
// Body Force: "Flow BodyForce 1" .. "Flow BodyForce 3" (acceleration); when
// an element has none of them, gravity -g e_z with g the Constants' "Gravity"
// (default 9.81).
// Boundary condition: "Velocity 1" .. "Velocity 3" fix velocity components
// (in the normal-tangential frame when "Normal-Tangential Velocity" is true;
// no slip: all components 0); further keywords in boundary.cpp. A boundary
// with no condition is free of stress (the ice surface).
//
// Solver keywords: "Nonlinear System Max Iterations" (50), "Nonlinear System
// Convergence Tolerance" (1e-6: the relative change of the norm, as the
// free-surface solver measures it), "Nonlinear System Newton After
// Iterations" (Picard iterations before Newton's; default: by tolerance
// only), "Nonlinear System Newton After Tolerance" (Newton once the relative
// change is below it; default 1e-2), "Nonlinear System Relaxation Factor"
// (of Picard updates, 1), "Nonlinear System Abort Not Converged" (true: a
// call that does not converge ends the run; false: a warning), "Stabilization
// Parameter" (1/6), and the linear
// system keywords of petsc_solve (PETSc options prefix "stokes_"; by default
// MUMPS up to 100000 unknowns, FGMRES with a Schur-complement field split
// beyond: one BoomerAMG cycle on the velocity block (HMIS coarsening,
// l1-Gauss-Seidel sweeps), the diagonal of the pressure mass matrix scaled by 1/eta on
// the Schur complement).
//
// The norm is the root mean square of the velocity components over the
// nodes; every iteration reports it and its relative change
// 2 |N - N_prev| / (N + N_prev), and the solver stops once that falls below
// the tolerance. A start from rest under Glen's law begins with the velocity
// of the first (stiff, regularised) iteration scaled to the power law's
// strain rates, so that Picard's method starts near the solution.
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "builtins.h"
#include "communication.h"
#include "coordinatesystems.h"
#include "defutils.h"
#include "lists.h"
#include "messages.h"
#include "model.h"
#include "spariterglobals.h"
#include "stokes/stokes.h"

namespace quarn::solvers {

namespace {

using namespace stokes;

std::map<const solver_t*, flowsetup_t>& setups() {
    static std::map<const solver_t*, flowsetup_t> s;
    return s;
}

std::map<const solver_t*, callstatistics_t>& statistics() {
    static std::map<const solver_t*, callstatistics_t> s;
    return s;
}

int positionof(const variable_t& flow, int node) {
    return node >= 1 && node <= flow.perm.size() ? flow.perm(node) : 0;
}

// The bulk and boundary elements the solver assembles.
struct elements_t {
    std::vector<element_t*> bulk, boundary;
};

// In a partitioned run the bulk elements are the partition's own; the
// boundary elements are every boundary element at the nodes those hold, the
// halo's included (their nodes outside the own elements have no unknowns
// here), so that a node's prescriptions and frame are those of the whole
// mesh. Only the partition's own boundary elements add loads.
elements_t solverelements(solver_t& solver, int dim) {
    elements_t e;
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t* el = getactiveelement(t, &solver);
        if (el->type->dimension == dim) e.bulk.push_back(el);
    }
    const mesh_t& mesh = *solver.mesh;
    const bool partitioned = mesh.partition.partitions > 1;
    const std::vector<char> held = partitioned ? heldnodes(mesh) : std::vector<char>();
    auto active = [&](element_t* el) {
        if (!partitioned) return activeboundaryelement(el, &solver);
        bool any = false;
        for (int i = 1; i <= el->nodeindexes.size(); ++i) {
            const int k = el->nodeindexes(i);
            const bool position = positionof(*solver.variable, k) > 0;
            if (!position && held[static_cast<std::size_t>(k)]) return false;
            any = any || position;
        }
        return any;
    };
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
        element_t* el = getboundaryelement(t, &solver);
        if (el->type->dimension == dim - 1 && active(el) && getbc(el)) e.boundary.push_back(el);
    }
    return e;
}

void elementlocaldofs(const element_t& e, const variable_t& flow, int bs, std::vector<int>& dofs) {
    dofs.clear();
    for (int i = 1; i <= e.nodeindexes.size(); ++i) {
        const int p = positionof(flow, e.nodeindexes(i));
        for (int c = 0; c < bs; ++c) dofs.push_back(p > 0 ? (p - 1) * bs + c : -1);
    }
}

// Layout, PETSc systems and the field split, made again when the mesh changes.
void buildsetup(flowsetup_t& s, model_t& model, solver_t& solver, variable_t& flow, const elements_t& elements) {
    s = flowsetup_t();
    s.mesh = solver.mesh;
    s.dim = coordinatesystemdimension();
    s.bs = s.dim + 1;
    s.positions = flow.values.size() / s.bs;
    s.partitioned = solver.mesh->partition.partitions > 1;
    periodicimages(model, solver, flow, s);
    const petsclayout_t layout = petsc_variablelayout(*solver.mesh, flow, s.imagenode);
    s.elementstart.push_back(0);
    std::vector<int> dofs;
    for (const element_t* e : elements.bulk) {
        elementlocaldofs(*e, flow, s.bs, dofs);
        s.elementdofs.insert(s.elementdofs.end(), dofs.begin(), dofs.end());
        s.elementstart.push_back(static_cast<int>(s.elementdofs.size()));
    }
    s.system = petsc_createsystem(layout, s.elementstart, s.elementdofs, "stokes_");
    s.owned.assign(static_cast<std::size_t>(s.positions), 0);
    for (int p = 1; p <= s.positions; ++p)
        s.owned[static_cast<std::size_t>(p - 1)] = layout.owned[static_cast<std::size_t>((p - 1) * s.bs)];
    s.iterative = petsc_iterative(solver.values, petsc_globalsize(*s.system));
    if (!s.iterative) return;

    // The pressure space of the Schur-complement preconditioner: node blocks
    // interlace, so the pressure of global node g is unknown g.
    petsclayout_t pressure;
    pressure.localtoglobal.resize(static_cast<std::size_t>(s.positions));
    pressure.owned.resize(static_cast<std::size_t>(s.positions));
    for (int p = 0; p < s.positions; ++p) {
        const long g = layout.localtoglobal[static_cast<std::size_t>(p * s.bs + s.dim)];
        pressure.localtoglobal[static_cast<std::size_t>(p)] = g < 0 ? -1 : g / s.bs;
        pressure.owned[static_cast<std::size_t>(p)] = layout.owned[static_cast<std::size_t>(p * s.bs + s.dim)];
    }
    std::vector<int> pstart{0}, pdofs;
    for (const element_t* e : elements.bulk) {
        for (int i = 1; i <= e->nodeindexes.size(); ++i) pdofs.push_back(positionof(flow, e->nodeindexes(i)) - 1);
        pstart.push_back(static_cast<int>(pdofs.size()));
    }
    s.schur = petsc_createsystem(pressure, pstart, pdofs, "stokes_pressure_");

    petscsplit_t split;
    split.firstblocksize = s.dim;
    split.coordinates.assign(static_cast<std::size_t>(s.positions) * s.dim, 0.0);
    const mesh_t& mesh = *solver.mesh;
    for (int k = 1; k <= flow.perm.size(); ++k) {
        const int p = flow.perm(k);
        if (p < 1) continue;
        const double x[3] = {mesh.nodes.x(k), mesh.nodes.y(k), mesh.nodes.z(k)};
        for (int a = 0; a < s.dim; ++a) split.coordinates[static_cast<std::size_t>((p - 1) * s.dim + a)] = x[a];
    }
    for (int p = 0; p < s.positions; ++p) {
        for (int a = 0; a < s.dim; ++a) split.first.push_back(p * s.bs + a);
        split.second.push_back(p * s.bs + s.dim);
    }
    split.schurpreconditioner = s.schur;
    petsc_setsplit(*s.system, split);
}

// Velocity prescriptions of one call: per position and component, the value
// in the Cartesian frame or in the normal-tangential frame.
struct prescription_t {
    std::vector<double> cartesian, normaltangential;
    std::vector<char> hascartesian, hasnormaltangential;
};

prescription_t gatherprescriptions(const flowsetup_t& s, const elements_t& elements, const variable_t& flow) {
    prescription_t d;
    const std::size_t size = static_cast<std::size_t>(s.positions) * s.dim;
    d.cartesian.assign(size, 0.0);
    d.normaltangential.assign(size, 0.0);
    d.hascartesian.assign(size, 0);
    d.hasnormaltangential.assign(size, 0);
    for (element_t* e : elements.boundary) {
        valuelist_t* bc = getbc(e);
        bool found = false;
        const bool nt = getlogical(bc, "Normal-Tangential Velocity", &found) && found;
        for (int c = 1; c <= s.dim; ++c) {
            realvalues_t v = getreal(bc, "Velocity " + std::to_string(c), &found, e);
            if (!found && !(nt && c == 1)) continue;  // the normal velocity defaults to 0
            for (int i = 1; i <= e->nodeindexes.size(); ++i) {
                const int p = positionof(flow, e->nodeindexes(i));
                if (p < 1) continue;
                const std::size_t at = static_cast<std::size_t>((p - 1) * s.dim + c - 1);
                const double value = found ? v(i) : 0.0;
                if (nt) {
                    d.normaltangential[at] = value;
                    d.hasnormaltangential[at] = 1;
                } else {
                    d.cartesian[at] = value;
                    d.hascartesian[at] = 1;
                }
            }
        }
    }
    return d;
}

// Rotated positions: those with a frame and no Cartesian prescription (a
// Cartesian condition on a neighbouring boundary wins at shared nodes).
void chooserotated(flowsetup_t& s, const prescription_t& d) {
    s.rotated.assign(static_cast<std::size_t>(s.positions), 0);
    for (int p = 0; p < s.positions; ++p) {
        if (!s.hasframe[static_cast<std::size_t>(p)]) continue;
        bool cartesian = false;
        for (int c = 0; c < s.dim; ++c) cartesian = cartesian || d.hascartesian[static_cast<std::size_t>(p * s.dim + c)];
        s.rotated[static_cast<std::size_t>(p)] = cartesian ? 0 : 1;
    }
}

// u -> R u (forward) or R^T u at the rotated positions of a local vector.
void rotatevector(const flowsetup_t& s, std::vector<double>& u, bool forward) {
    const int dim = s.dim;
    for (int p = 0; p < s.positions; ++p) {
        if (!s.rotated[static_cast<std::size_t>(p)]) continue;
        const double* r = s.frame.data() + static_cast<std::size_t>(p) * dim * dim;
        double v[3], w[3] = {0.0, 0.0, 0.0};
        for (int a = 0; a < dim; ++a) v[a] = u[static_cast<std::size_t>(p * s.bs + a)];
        for (int a = 0; a < dim; ++a)
            for (int b = 0; b < dim; ++b) w[a] += (forward ? r[a * dim + b] : r[b * dim + a]) * v[b];
        for (int a = 0; a < dim; ++a) u[static_cast<std::size_t>(p * s.bs + a)] = w[a];
    }
}

struct parameters_t {
    int maxiterations = 50;
    double tolerance = 1e-6;
    int newtonafteriterations = -1;
    double newtonaftertolerance = 1e-2;
    double relaxation = 1.0;
    bool abortnotconverged = true;
    double alpha = 1.0 / 6.0;
    double gravity = 9.81;
};

parameters_t readparameters(model_t& model, valuelist_t* params) {
    parameters_t p;
    bool found = false;
    const int maxit = getinteger(params, "Nonlinear System Max Iterations", &found);
    if (found) p.maxiterations = maxit;
    const double tol = getconstreal(params, "Nonlinear System Convergence Tolerance", &found);
    if (found) p.tolerance = tol;
    const int after = getinteger(params, "Nonlinear System Newton After Iterations", &found);
    if (found) p.newtonafteriterations = after;
    const double aftertol = getconstreal(params, "Nonlinear System Newton After Tolerance", &found);
    if (found) p.newtonaftertolerance = aftertol;
    const double relax = getconstreal(params, "Nonlinear System Relaxation Factor", &found);
    if (found) p.relaxation = relax;
    const bool abort = getlogical(params, "Nonlinear System Abort Not Converged", &found);
    if (found) p.abortnotconverged = abort;
    const double alpha = getconstreal(params, "Stabilization Parameter", &found);
    if (found) p.alpha = alpha;
    const double g = listgetconstreal(model.constants, "Gravity", &found);
    if (found) p.gravity = g;
    if (p.maxiterations < 1) fatal(caller, ">Nonlinear System Max Iterations< must be at least 1");
    if (!(p.tolerance > 0.0)) fatal(caller, ">Nonlinear System Convergence Tolerance< must be positive");
    if (!(p.relaxation > 0.0 && p.relaxation <= 1.0))
        fatal(caller, ">Nonlinear System Relaxation Factor< must lie in (0, 1]");
    if (!(p.alpha > 0.0) || !std::isfinite(p.alpha)) fatal(caller, ">Stabilization Parameter< must be positive");
    return p;
}

// Sum over all processes.
double globalsum(double v) {
    double out = v;
    MPI_Allreduce(&v, &out, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return out;
}

struct assembly_t {
    std::vector<double> etaweight, weight;  // per position, lumped effective viscosity
    double strainrate2 = 0.0, volume = 0.0;
    bool glen = false;
    double glenexponent = 3.0;
    double critical = 1e-10;
    double seconds = 0.0;
};

assembly_t assemble(model_t& model, solver_t& solver, flowsetup_t& s, const elements_t& elements,
                    const variable_t& flow, const std::vector<double>& u, const parameters_t& par, bool newton) {
    const auto started = std::chrono::steady_clock::now();
    const int dim = s.dim, bs = s.bs;
    assembly_t a;
    a.etaweight.assign(static_cast<std::size_t>(s.positions), 0.0);
    a.weight.assign(static_cast<std::size_t>(s.positions), 0.0);
    petsc_zerosystem(*s.system);
    if (s.schur) petsc_zerosystem(*s.schur);

    std::map<const valuelist_t*, rheology_t> rheologies;
    double stiff[32 * 32], force[32], mass[8 * 8], velocity[32], bodyforce[24];
    double etaweight[8], weight[8];
    std::vector<int> dofs, pdofs;
    for (std::size_t t = 0; t < elements.bulk.size(); ++t) {
        element_t& e = *elements.bulk[t];
        model.currentelement = &e;
        const int n = e.type->numberofnodes;
        if (n > 8) fatal(caller, "Elements of more than 8 nodes are not supported");
        valuelist_t* material = getmaterial(&e);
        if (!material) {
            writemessage({"No material for element ", fmti(e.elementindex, 10)});
            fatal(caller, message);
        }
        auto found_r = rheologies.find(material);
        if (found_r == rheologies.end()) found_r = rheologies.emplace(material, elementrheology(material, solver.values, e)).first;
        bulkinput_t in;
        in.mesh = s.mesh;
        in.rheology = found_r->second;
        in.alpha = par.alpha;
        in.newton = newton && in.rheology.glen;
        if (in.rheology.glen) {
            a.glen = true;
            a.glenexponent = in.rheology.n;
            a.critical = in.rheology.critical;
        }
        bool found = false;
        realvalues_t factor = getreal(material, "Viscosity", &found, &e);
        if (!found) {
            writemessage({"No >Viscosity< in the material of element ", fmti(e.elementindex, 10)});
            fatal(caller, message);
        }
        for (int i = 1; i <= n; ++i)
            if (!(factor(i) > 0.0) || !std::isfinite(factor(i))) {
                writemessage({"The >Viscosity< must be positive, got ", fmtg(factor(i)), " at node ",
                              fmti(e.nodeindexes(i), 10)});
                fatal(caller, message);
            }
        realvalues_t density = getreal(material, "Density", &found, &e);
        if (!found) {
            writemessage({"No >Density< in the material of element ", fmti(e.elementindex, 10)});
            fatal(caller, message);
        }
        valuelist_t* bf = getbodyforce(&e);
        bool anyforce = false;
        for (int c = 0; c < dim; ++c) {
            realvalues_t fc = bf ? getreal(bf, "Flow BodyForce " + std::to_string(c + 1), &found, &e) : realvalues_t();
            const bool given = bf && found;
            anyforce = anyforce || given;
            for (int i = 0; i < n; ++i) bodyforce[i * dim + c] = given ? fc(i + 1) : 0.0;
        }
        if (!anyforce)
            for (int i = 0; i < n; ++i) bodyforce[i * dim + dim - 1] = -par.gravity;
        elementlocaldofs(e, flow, bs, dofs);
        for (int k = 0; k < n * bs; ++k) velocity[k] = dofs[static_cast<std::size_t>(k)] >= 0 ? u[static_cast<std::size_t>(dofs[static_cast<std::size_t>(k)])] : 0.0;
        in.factor = factor.data();
        in.density = density.data();
        in.force = bodyforce;
        in.velocity = velocity;
        bulkdiagnostics_t diag{etaweight, weight};
        bulkelement(e, in, dim, stiff, force, s.schur ? mass : nullptr, diag);
        a.strainrate2 += diag.strainrate2;
        a.volume += diag.volume;
        for (int i = 0; i < n; ++i) {
            const int p = positionof(flow, e.nodeindexes(i + 1));
            if (p < 1) continue;
            a.etaweight[static_cast<std::size_t>(p - 1)] += etaweight[i];
            a.weight[static_cast<std::size_t>(p - 1)] += weight[i];
        }
        rotateelement(s, e, flow, stiff, force);
        petsc_addelement(*s.system, n * bs, dofs.data(), stiff, force);
        if (s.schur) {
            pdofs.clear();
            for (int i = 1; i <= n; ++i) pdofs.push_back(positionof(flow, e.nodeindexes(i)) - 1);
            petsc_addelement(*s.schur, n, pdofs.data(), mass, nullptr);
        }
    }
    for (element_t* e : elements.boundary) {
        if (s.partitioned && e->partindex != parenv.mype) continue;  // the halo's loads are its owner's
        model.currentelement = e;
        valuelist_t* bc = getbc(e);
        if (!boundaryelement(*e, bc, s, flow, stiff, force)) continue;
        rotateelement(s, *e, flow, stiff, force);
        elementlocaldofs(*e, flow, bs, dofs);
        petsc_addelement(*s.system, e->type->numberofnodes * bs, dofs.data(), stiff, force);
    }
    petsc_finishassembly(*s.system);
    if (s.schur) petsc_finishassembly(*s.schur);
    if (s.partitioned) a.glen = maxoverpartitions(a.glen ? 1.0 : 0.0) > 0.5;
    a.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return a;
}

void applydirichlet(flowsetup_t& s, const prescription_t& d) {
    std::vector<int> dofs;
    std::vector<double> values;
    for (int p = 0; p < s.positions; ++p) {
        const bool rotated = s.rotated[static_cast<std::size_t>(p)];
        for (int c = 0; c < s.dim; ++c) {
            const std::size_t at = static_cast<std::size_t>(p * s.dim + c);
            if (rotated ? !d.hasnormaltangential[at] : !d.hascartesian[at]) continue;
            dofs.push_back(p * s.bs + c);
            values.push_back(rotated ? d.normaltangential[at] : d.cartesian[at]);
        }
    }
    petsc_dirichlet(*s.system, dofs, values);
}

double velocitynorm(const flowsetup_t& s, const std::vector<double>& u) {
    double sum = 0.0, count = 0.0;
    for (int p = 0; p < s.positions; ++p) {
        if (!s.owned[static_cast<std::size_t>(p)]) continue;
        for (int c = 0; c < s.dim; ++c) sum += u[static_cast<std::size_t>(p * s.bs + c)] * u[static_cast<std::size_t>(p * s.bs + c)];
        count += s.dim;
    }
    sum = globalsum(sum);
    count = globalsum(count);
    return count > 0.0 ? std::sqrt(sum / count) : 0.0;
}

void exportviscosity(solver_t& solver, const variable_t& flow, assembly_t& a) {
    const mesh_t& mesh = *solver.mesh;
    if (mesh.partition.partitions > 1) {
        // The lumped projection's sums over the partitions sharing a node.
        std::vector<double> sums(static_cast<std::size_t>(mesh.numberofnodes) * 2, 0.0);
        for (int k = 1; k <= flow.perm.size() && k <= mesh.numberofnodes; ++k) {
            const int p = flow.perm(k);
            if (p < 1) continue;
            sums[static_cast<std::size_t>(k - 1) * 2] = a.etaweight[static_cast<std::size_t>(p - 1)];
            sums[static_cast<std::size_t>(k - 1) * 2 + 1] = a.weight[static_cast<std::size_t>(p - 1)];
        }
        sumsharednodes(mesh, sums, 2);
        for (int k = 1; k <= flow.perm.size() && k <= mesh.numberofnodes; ++k) {
            const int p = flow.perm(k);
            if (p < 1) continue;
            a.etaweight[static_cast<std::size_t>(p - 1)] = sums[static_cast<std::size_t>(k - 1) * 2];
            a.weight[static_cast<std::size_t>(p - 1)] = sums[static_cast<std::size_t>(k - 1) * 2 + 1];
        }
    }
    variable_t* eta = variableget(solver.mesh->variables, "Effective Viscosity");
    if (!eta) eta = addvariable(*solver.mesh, "Effective Viscosity", 1, &flow.perm, 0);
    if (eta->dofs != 1) fatal(caller, "The variable >Effective Viscosity< must have one component");
    for (int k = 1; k <= flow.perm.size() && k <= eta->perm.size(); ++k) {
        const int p = flow.perm(k), q = eta->perm(k);
        if (p < 1 || q < 1) continue;
        const double w = a.weight[static_cast<std::size_t>(p - 1)];
        eta->values(q) = w > 0.0 ? a.etaweight[static_cast<std::size_t>(p - 1)] / w : 0.0;
    }
}

}  // namespace

const callstatistics_t& stokes::laststatistics(const solver_t& solver) { return statistics()[&solver]; }

void stokessolver(model_t& model, solver_t& solver, double&, bool&) {
    variable_t* flow = solver.variable;
    const int dim = coordinatesystemdimension();
    if (!flow) {
        fatal(caller, "The solver has no variable: give \"Variable\" = \"Flow Solution\" and \"Variable DOFs\"");
    }
    if (flow->dofs != dim + 1) {
        writemessage({"The flow variable >", flow->name.str(), "< needs ", fmti(dim + 1, 1),
                      " components in ", fmti(dim, 1), " dimensions (velocity components, then pressure), not ",
                      fmti(flow->dofs, 3)});
        fatal(caller, message);
    }
    valuelist_t* params = getsolverparams(&solver);
    const parameters_t par = readparameters(model, params);
    const elements_t elements = solverelements(solver, dim);
    if (elements.bulk.empty()) fatal(caller, "The solver has no bulk elements");

    flowsetup_t& s = setups()[&solver];
    if (!s.system || s.mesh != solver.mesh || solver.mesh->changed ||
        s.positions != flow->values.size() / (dim + 1))
        buildsetup(s, model, solver, *flow, elements);
    normaltangentialframes(model, s, *flow);
    const prescription_t prescribed = gatherprescriptions(s, elements, *flow);
    chooserotated(s, prescribed);
    bool anyprescribed = false;
    for (std::size_t k = 0; k < prescribed.cartesian.size(); ++k)
        anyprescribed = anyprescribed || (prescribed.hascartesian[k] && prescribed.cartesian[k] != 0.0) ||
                        (prescribed.hasnormaltangential[k] && prescribed.normaltangential[k] != 0.0);

    std::vector<double> u(flow->values.d.begin(), flow->values.d.end());
    bool fromrest = true;
    for (int p = 0; p < s.positions && fromrest; ++p)
        for (int c = 0; c < dim; ++c) fromrest = fromrest && u[static_cast<std::size_t>(p * s.bs + c)] == 0.0;
    if (s.partitioned) {
        // Every partition takes the same path: at rest and unforced only if all are.
        fromrest = minoverpartitions(fromrest ? 1.0 : 0.0) > 0.5;
        anyprescribed = maxoverpartitions(anyprescribed ? 1.0 : 0.0) > 0.5;
    }

    callstatistics_t& stats = statistics()[&solver];
    stats = callstatistics_t();
    stats.unknowns = petsc_globalsize(*s.system);
    double prevnorm = velocitynorm(s, u);
    double change = 1.0;
    bool converged = false;
    assembly_t last;
    bool newton = false;  // once taken, Newton's method stays
    for (int iter = 1; iter <= par.maxiterations; ++iter) {
        newton = newton || (iter > 1 && ((par.newtonafteriterations >= 0 && iter > par.newtonafteriterations) ||
                                         change < par.newtonaftertolerance));
        writemessage({"Non-linear Iteration ", fmti(iter, 4), " out of max. ", fmti(par.maxiterations, 4),
                      newton ? " (Newton)" : " (Picard)"});
        info(caller, message, 4);
        last = assemble(model, solver, s, elements, *flow, u, par, newton);
        {
            // The prescribed rows and columns belong to the system's assembly.
            const auto started = std::chrono::steady_clock::now();
            applydirichlet(s, prescribed);
            last.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
        std::vector<double> x = u;
        rotatevector(s, x, true);
        const petscsolveresult_t r = petsc_solve(*s.system, params, x, caller);
        rotatevector(s, x, false);
        if (!newton && par.relaxation < 1.0 && iter > 1)
            for (std::size_t k = 0; k < x.size(); ++k) x[k] = u[k] + par.relaxation * (x[k] - u[k]);
        if (iter == 1 && fromrest && last.glen && !anyprescribed && last.glenexponent != 1.0) {
            // The first iterate felt the viscosity of the critical strain
            // rate eps_c; a power law driven by the same forces deforms at
            // eps ~ eps_1^n / eps_c^(n-1), eps_1 the first iterate's rms
            // effective strain rate: velocities scale by (eps_1/eps_c)^(n-1).
            const assembly_t first = assemble(model, solver, s, elements, *flow, x, par, false);
            last.seconds += first.seconds;  // counted with the iteration's assembly
            const double e1 = std::sqrt(globalsum(first.strainrate2) / std::max(globalsum(first.volume), 1e-300));
            const double scale = std::pow(e1 / last.critical, last.glenexponent - 1.0);
            if (e1 > 0.0 && std::isfinite(scale)) {
                for (int p = 0; p < s.positions; ++p)
                    for (int c = 0; c < dim; ++c) x[static_cast<std::size_t>(p * s.bs + c)] *= scale;
                writemessage({"Start from rest: first velocity scaled by ", fmte(scale, 13, 6)});
                info(caller, message, 4);
            }
        }
        u.swap(x);
        const double norm = velocitynorm(s, u);
        if (!std::isfinite(norm)) fatal(caller, "The velocity is not a number: the nonlinear iteration diverged");
        change = prevnorm + norm != 0.0 ? 2.0 * std::abs(prevnorm - norm) / (prevnorm + norm) : 0.0;
        prevnorm = norm;
        stats.iterations.push_back({newton, last.seconds, r.seconds, r.direct ? 0 : r.iterations, norm, change});
        writemessage({"Assembly: (s)", fmtf(last.seconds, 8, 2), " Solve: (s)", fmtf(r.seconds, 8, 2),
                      r.direct ? "  direct" : "  Krylov iterations:", r.direct ? "" : fmti(r.iterations, 6)});
        info(caller, message, 4);
        writemessage({"Result Norm   : ", fmtg(norm)});
        info(caller, message, 4);
        writemessage({"Relative Change : ", fmtg(change)});
        info(caller, message, 4);
        std::copy(u.begin(), u.end(), flow->values.d.begin());
        if (change < par.tolerance) {
            writemessage({"Converged after", fmti(iter, 10), " iterations"});
            info(caller, message, 1);
            converged = true;
            stats.converged = true;
            break;
        }
    }
    flow->norm = prevnorm;
    if (!converged) {
        writemessage({"Did not converge in ", fmti(par.maxiterations, 6), " iterations (relative change ",
                      fmtg(change), ")"});
        if (par.abortnotconverged) fatal(caller, message);
        warn(caller, message);
    }
    exportviscosity(solver, *flow, last);
}

}  // namespace quarn::solvers
