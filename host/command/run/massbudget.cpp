#include "massbudget.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "atomicfile.h"
#include "communication.h"
#include "defutils.h"
#include "descriptionerror.h"
#include "resultfiles.h"
#include "elementdescription.h"
#include "integration.h"
#include "lists.h"
#include "loader.h"
#include "messages.h"
#include "parallelutils.h"
#include "spariterglobals.h"

namespace quarn::command {

namespace {

const char* const velocitykeyword[3] = {"Convection Velocity 1", "Convection Velocity 2", "Convection Velocity 3"};

// The value of the variable at a mesh node (0 where it has none).
double nodal(const variable_t& v, int k, int c = 1, const vec<double>* values = nullptr) {
    const int p = k <= v.perm.size() ? v.perm(k) : 0;
    if (p <= 0) return 0.0;
    return values ? (*values)((p - 1) * v.dofs + c) : v.values((p - 1) * v.dofs + c);
}

double previous(const variable_t& v, int k) {
    const int p = k <= v.perm.size() ? v.perm(k) : 0;
    if (p <= 0 || v.prevvalues.size(2) < 1) return nodal(v, k);
    return v.prevvalues(p, 1);
}

struct bounds_t {
    bool haslower = false, hasupper = false;
    double lower = 0.0, upper = 0.0;
};

// How the budget reads one real keyword of a body (a bound, the
// accumulation, a component of the accumulation flux or of a constant
// velocity). A plain value is read once; an expression, table or gridded
// field gives a value of the node alone (its coordinates, the time, the
// fields there), so it is evaluated once per node and call however many
// elements share the node; a procedure may look at the element it is called
// for (model_t::currentelement) and is called per element, as the surface
// solver calls it.
struct nodaltable_t;

struct budgetinput_t {
    enum { absent, constant, nodal, perelement } how = absent;
    valuelist_t* list = nullptr;
    const std::string* name = nullptr;
    double value = 0.0;             // constant
    nodaltable_t* table = nullptr;  // nodal
};

// A nodal input's values at the nodes of the free surface, entry k for mesh
// node k (bodies that share a section share its table), and the nodes still
// to be evaluated.
struct nodaltable_t {
    valuelist_t* list = nullptr;
    const std::string* name = nullptr;
    std::vector<double> atnode;
    std::vector<char> evaluated;
    std::vector<int> pending;
};

struct nodalvalues_t {
    std::map<const keyword_t*, nodaltable_t> tables;
};

budgetinput_t budgetinput(valuelist_t* list, const std::string& name, nodalvalues_t& nodal) {
    budgetinput_t in;
    const keyword_t* kw = listfind(list, name);
    if (kw == nullptr) return in;
    in.list = list;
    in.name = &name;
    if (listconstantvalue(list, name, in.value)) {
        in.how = budgetinput_t::constant;
    } else if (kw->kind == keywordkind::procedure) {
        in.how = budgetinput_t::perelement;
    } else {
        in.how = budgetinput_t::nodal;
        nodaltable_t& t = nodal.tables[kw];
        t.list = list;
        t.name = &name;
        in.table = &t;
    }
    return in;
}

// What the sections of one body give the budget, looked up on its first
// element in a call: the lists, how the accumulation and bound keywords are
// read, and how the surface equation gets its velocity there.
struct bodybudget_t {
    bool known = false;
    valuelist_t* material = nullptr;
    budgetinput_t bound[2];              // "Min NAME", "Max NAME"
    budgetinput_t rate;                  // "NAMEAccumulation"
    budgetinput_t flux[3];               // "NAME Accumulation Flux i"
    enum { none, constant, computed } convection = none;
    budgetinput_t velocity[3];           // constant: "Convection Velocity i"
    const variable_t* flow = nullptr;    // computed: the flow solution, if it serves
};

// The keyword names of the surface variable, joined once per call.
struct budgetnames_t {
    std::string bound[2], rate, flux[3], velocity[3];
    explicit budgetnames_t(const std::string& name) {
        bound[0] = "Min " + name;
        bound[1] = "Max " + name;
        rate = name + "Accumulation";
        for (int c = 1; c <= 3; ++c) {
            flux[c - 1] = name + " Accumulation Flux " + std::to_string(c);
            velocity[c - 1] = velocitykeyword[c - 1];
        }
    }
};

bodybudget_t& bodyof(model_t& model, element_t& e, int dim, const budgetnames_t& names,
                     std::vector<bodybudget_t>& bodies, nodalvalues_t& tables) {
    const std::size_t id = e.bodyid > 0 ? static_cast<std::size_t>(e.bodyid) : 0;
    if (bodies.size() <= id) bodies.resize(id + 1);
    bodybudget_t& b = bodies[id];
    if (b.known) return b;
    b.known = true;
    b.material = getmaterial(&e);
    for (int lim = 0; lim < 2; ++lim) b.bound[lim] = budgetinput(b.material, names.bound[lim], tables);
    if (valuelist_t* bodyforce = getbodyforce(&e)) {
        // The accumulation: a rate normal to the surface, else a flux vector.
        b.rate = budgetinput(bodyforce, names.rate, tables);
        if (b.rate.how == budgetinput_t::absent)
            for (int c = 0; c < dim; ++c) b.flux[c] = budgetinput(bodyforce, names.flux[c], tables);
    }
    valuelist_t* equation = getequation(&e);
    bool found = false;
    const std::string convection(trim(listgetstring(equation, "Convection", &found)));
    if (!found) return b;
    if (samename(convection, "constant")) {
        b.convection = bodybudget_t::constant;
        for (int c = 0; c < 3; ++c) b.velocity[c] = budgetinput(b.material, names.velocity[c], tables);
    } else if (samename(convection, "computed")) {
        b.convection = bodybudget_t::computed;
        std::string name(trim(listgetstring(equation, "Flow Solution Name", &found)));
        if (!found) name = "Flow Solution";
        const variable_t* flow = variableget(model.mesh->variables, name);
        if (flow != nullptr && flow->dofs >= dim) b.flow = flow;
    }
    return b;
}

// The keyword at the nodes t.pending, into its table.
void evaluatepending(nodaltable_t& t, vec<int>& nodes) {
    const int n = static_cast<int>(t.pending.size());
    if (n == 0) return;
    for (int i = 1; i <= n; ++i) nodes(i) = t.pending[static_cast<std::size_t>(i - 1)];
    const realvalues_t v = listgetreal(t.list, *t.name, n, nodes);
    for (int i = 1; i <= n; ++i) t.atnode[static_cast<std::size_t>(nodes(i))] = v(i);
    t.pending.clear();
}

// Evaluates every nodal input once at each node of the active elements of
// its bodies (in the order the elements first meet the nodes), a few
// thousand nodes per request so that the keyword's buffer stays small.
void evaluatenodalinputs(model_t& model, solver_t& solver, int dim, const budgetnames_t& names,
                         std::vector<bodybudget_t>& bodies, nodalvalues_t& nodal) {
    constexpr int piece = 4096;
    vec<int> nodes(piece);
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t& e = *getactiveelement(t, &solver);
        const bodybudget_t& body = bodyof(model, e, dim, names, bodies, nodal);
        const budgetinput_t* inputs[] = {&body.bound[0], &body.bound[1], &body.rate, &body.flux[0], &body.flux[1],
                                         &body.flux[2], &body.velocity[0], &body.velocity[1], &body.velocity[2]};
        for (const budgetinput_t* in : inputs) {
            if (in->how != budgetinput_t::nodal) continue;
            nodaltable_t& table = *in->table;
            if (table.evaluated.empty()) {
                const std::size_t size = static_cast<std::size_t>(model.numberofnodes) + 1;
                table.atnode.assign(size, 0.0);
                table.evaluated.assign(size, 0);
                table.pending.reserve(piece);
            }
            for (int i = 1; i <= e.type->numberofnodes; ++i) {
                const std::size_t k = static_cast<std::size_t>(e.nodeindexes(i));
                if (table.evaluated[k]) continue;
                table.evaluated[k] = 1;
                table.pending.push_back(static_cast<int>(k));
                if (static_cast<int>(table.pending.size()) == piece) evaluatepending(table, nodes);
            }
        }
    }
    for (auto& entry : nodal.tables) {
        evaluatepending(entry.second, nodes);
        entry.second.evaluated = std::vector<char>();
    }
}

// An input at the n nodes of the element, put(i, value) for its i-th node;
// returns whether the section gives it.
template <class Put>
bool readinput(const budgetinput_t& in, element_t& e, int n, Put put) {
    switch (in.how) {
        case budgetinput_t::absent:
            return false;
        case budgetinput_t::constant:
            for (int i = 1; i <= n; ++i) put(i, in.value);
            return true;
        case budgetinput_t::nodal:
            for (int i = 1; i <= n; ++i) put(i, in.table->atnode[static_cast<std::size_t>(e.nodeindexes(i))]);
            return true;
        case budgetinput_t::perelement: {
            const realvalues_t v = listgetreal(in.list, *in.name, n, e.nodeindexes);
            for (int i = 1; i <= n; ++i) put(i, v(i));
            return true;
        }
    }
    return false;
}

// Nodal velocity (v_1, v_2, v_3) of an element as the surface equation reads
// it: the flow solution ("Convection" = "computed") or the material's
// "Convection Velocity i" ("constant"); none otherwise.
void elementvelocity(const bodybudget_t& b, element_t& e, int n, int dim, mat<double>& velo) {
    velo.fill(0.0);
    if (b.convection == bodybudget_t::constant) {
        for (int c = 1; c <= 3; ++c) readinput(b.velocity[c - 1], e, n, [&](int i, double v) { velo(c, i) = v; });
    } else if (b.convection == bodybudget_t::computed && b.flow != nullptr) {
        for (int i = 1; i <= n; ++i)
            for (int c = 1; c <= dim; ++c) velo(c, i) = nodal(*b.flow, e.nodeindexes(i), c);
    }
}

std::string header() {
    return "step,time,dt,volume change,accumulation,vertical velocity,convection,lower limit,upper limit,bubbles,"
           "imbalance\n";
}

// Residual-free bubbles unless the section chooses streamline upwinding (an
// unknown text keeps the solver's choice, bubbles from the start).
bool usesbubbles(const solver_t& solver) {
    bool found = false;
    const std::string method(trim(listgetstring(solver.values, "Stabilization Method", &found)));
    return !(found && samename(method, "stabilized"));
}

// Solves the n x n system a x = b (row-major a) by Gaussian elimination with
// partial pivoting; false when it is singular.
bool solvesmall(int n, std::vector<double>& a, std::vector<double>& b) {
    auto at = [&a, n](int i, int j) -> double& { return a[static_cast<std::size_t>(i * n + j)]; };
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(at(i, k)) > std::fabs(at(p, k))) p = i;
        if (!(std::fabs(at(p, k)) > 0.0)) return false;
        if (p != k) {
            for (int j = 0; j < n; ++j) std::swap(at(k, j), at(p, j));
            std::swap(b[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(p)]);
        }
        for (int i = k + 1; i < n; ++i) {
            const double l = at(i, k) / at(k, k);
            for (int j = k; j < n; ++j) at(i, j) -= l * at(k, j);
            b[static_cast<std::size_t>(i)] -= l * b[static_cast<std::size_t>(k)];
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        double s = b[static_cast<std::size_t>(k)];
        for (int j = k + 1; j < n; ++j) s -= at(k, j) * b[static_cast<std::size_t>(j)];
        b[static_cast<std::size_t>(k)] = s / at(k, k);
    }
    return true;
}

// What one element's bubble unknowns took in the step. With residual-free
// bubbles the element system has n nodal and n bubble unknowns; static
// condensation eliminates the bubbles, whose values b solve the bubble rows
// of the implicit Euler step,
//   sum_q [int phi_p phi_q / dt + int phi_p v . grad phi_q] x_q
//     = int phi_p (v_D + a) + sum_{q nodal} int phi_p phi_q h0_q / dt,
// p over the bubbles, x = (h, b), the bubbles starting from 0 in every step.
// The nodal rows, whose test functions sum to one, then balance the nodal
// volume change against the sources less int b dA + dt int v . grad b dA:
// the volume the step left in the bubbles (discarded after the step) and its
// convection. This returns minus that, the bubbles' share of the budget.
struct elementdata_t {
    element_t* e = nullptr;
    nodes_t* plan = nullptr;
    int n = 0, dim = 0;
    bool cartesian = true, normalrate = false;
    const vec<double>*hn = nullptr, *h0 = nullptr, *a = nullptr;
    const mat<double>*flux = nullptr, *velo = nullptr;
};

// Scratch of the bubble part, made once per call and sized per element
// without giving memory back.
struct bubblework_t {
    std::vector<double> rows, rhs, volume, convected, kbb;
    vec<double> basis;
    mat<double> dbasisdx;
};

double bubblepart(const elementdata_t& d, double dt, bubblework_t& w) {
    const int n = d.n, nb = 2 * n, horizontal = d.dim - 1;
    std::vector<double>& rows = w.rows;
    std::vector<double>& rhs = w.rhs;
    std::vector<double>& volume = w.volume;
    std::vector<double>& convected = w.convected;
    rows.assign(static_cast<std::size_t>(n * nb), 0.0);
    rhs.assign(static_cast<std::size_t>(n), 0.0);
    volume.assign(static_cast<std::size_t>(n), 0.0);
    convected.assign(static_cast<std::size_t>(n), 0.0);
    if (w.basis.size() < nb) {
        w.basis.allocate(nb);
        w.dbasisdx.allocate(nb, 3);
    }
    vec<double>& basis = w.basis;
    mat<double>& dbasisdx = w.dbasisdx;
    const gaussintegrationpoints_t& ip = gausspoints(*d.e, d.e->type->gausspoints2);
    for (int t = 1; t <= ip.n; ++t) {
        double detj = 0.0;
        if (!elementinfo(*d.e, *d.plan, ip.u(t), ip.v(t), ip.w(t), detj, basis, dbasisdx, nullptr, false, true))
            continue;
        double s = ip.s(t) * detj;
        if (!d.cartesian) {
            double r = 0.0;
            for (int j = 1; j <= n; ++j) r += basis(j) * d.plan->x(j);
            s *= r;
        }
        double v[3] = {0.0, 0.0, 0.0}, f[3] = {0.0, 0.0, 0.0}, g[3] = {0.0, 0.0, 0.0};
        double rate = 0.0, previous = 0.0;
        for (int j = 1; j <= n; ++j) {
            for (int c = 1; c <= d.dim; ++c) {
                v[c - 1] += basis(j) * (*d.velo)(c, j);
                f[c - 1] += basis(j) * (*d.flux)(c, j);
            }
            for (int c = 1; c <= horizontal; ++c) g[c - 1] += dbasisdx(j, c) * (*d.h0)(j);
            rate += basis(j) * (*d.a)(j);
            previous += basis(j) * (*d.h0)(j);
        }
        g[d.dim - 1] = 1.0;
        double slope2 = 0.0, projected = 0.0;
        for (int c = 1; c <= horizontal; ++c) slope2 += g[c - 1] * g[c - 1];
        for (int c = 1; c <= d.dim; ++c) projected += g[c - 1] * f[c - 1];
        const double source = d.normalrate ? rate * std::sqrt(1.0 + slope2) : projected;
        for (int q = 1; q <= nb; ++q) {
            double advect = 0.0;
            for (int c = 1; c <= horizontal; ++c) advect += v[c - 1] * dbasisdx(q, c);
            for (int p = n + 1; p <= nb; ++p)
                rows[static_cast<std::size_t>((p - n - 1) * nb + q - 1)] +=
                    s * basis(p) * (basis(q) / dt + advect);
            if (q > n) {
                volume[static_cast<std::size_t>(q - n - 1)] += s * basis(q);
                convected[static_cast<std::size_t>(q - n - 1)] += s * advect;
            }
        }
        for (int p = n + 1; p <= nb; ++p)
            rhs[static_cast<std::size_t>(p - n - 1)] += s * basis(p) * (v[d.dim - 1] + source + previous / dt);
    }
    // K_bb b = f_b - K_bn h
    std::vector<double>& kbb = w.kbb;
    kbb.assign(static_cast<std::size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i) {
        for (int q = 1; q <= n; ++q) rhs[static_cast<std::size_t>(i)] -= rows[static_cast<std::size_t>(i * nb + q - 1)] * (*d.hn)(q);
        for (int j = 0; j < n; ++j)
            kbb[static_cast<std::size_t>(i * n + j)] = rows[static_cast<std::size_t>(i * nb + n + j)];
    }
    if (!solvesmall(n, kbb, rhs)) return 0.0;
    double part = 0.0;
    for (int j = 0; j < n; ++j)
        part -= (volume[static_cast<std::size_t>(j)] + dt * convected[static_cast<std::size_t>(j)]) *
                rhs[static_cast<std::size_t>(j)];
    return part;
}

// The element's share of the volume change, accumulation, vertical velocity
// and convection columns over its default Gauss rule, for N nodes in a model
// of dimension DIM (0: as the element has them); the sums run in the same
// order whatever the instance.
template <int N, int DIM>
void sumelementterms(const elementdata_t& in, double dt, vec<double>& basis, mat<double>& dbasisdx,
                     budgetline_t& line) {
    const int n = N > 0 ? N : in.n;
    const int dim = DIM > 0 ? DIM : in.dim;
    const int horizontal = dim - 1;
    const vec<double>& hn = *in.hn;
    const vec<double>& h0 = *in.h0;
    const vec<double>& a = *in.a;
    const mat<double>& flux = *in.flux;
    const mat<double>& velo = *in.velo;
    const gaussintegrationpoints_t& ip = gausspoints(*in.e);
    for (int p = 1; p <= ip.n; ++p) {
        double detj = 0.0;
        if (!elementinfo(*in.e, *in.plan, ip.u(p), ip.v(p), ip.w(p), detj, basis, dbasisdx)) continue;
        double s = ip.s(p) * detj;
        if (!in.cartesian) {
            double r = 0.0;
            for (int j = 1; j <= n; ++j) r += basis(j) * in.plan->x(j);
            s *= r;
        }
        double dh = 0.0, gradh[2] = {0.0, 0.0}, grad0[2] = {0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
        double rate = 0.0, f[3] = {0.0, 0.0, 0.0};
        for (int j = 1; j <= n; ++j) {
            dh += basis(j) * (hn(j) - h0(j));
            for (int c = 1; c <= horizontal; ++c) {
                gradh[c - 1] += dbasisdx(j, c) * hn(j);
                grad0[c - 1] += dbasisdx(j, c) * h0(j);
            }
            for (int c = 1; c <= dim; ++c) v[c - 1] += basis(j) * velo(c, j);
        }
        // Only the form of the accumulation the body gives.
        if (in.normalrate) {
            for (int j = 1; j <= n; ++j) rate += basis(j) * a(j);
        } else {
            for (int j = 1; j <= n; ++j)
                for (int c = 1; c <= dim; ++c) f[c - 1] += basis(j) * flux(c, j);
        }
        double slope2 = 0.0, advect = 0.0, projected = f[dim - 1];
        for (int c = 1; c <= horizontal; ++c) {
            slope2 += grad0[c - 1] * grad0[c - 1];
            advect += v[c - 1] * gradh[c - 1];
            projected += grad0[c - 1] * f[c - 1];
        }
        line.volumechange += s * dh;
        line.accumulation += dt * s * (in.normalrate ? rate * std::sqrt(1.0 + slope2) : projected);
        line.verticalvelocity += dt * s * v[dim - 1];
        line.convection -= dt * s * advect;
    }
}

// Fixed sizes for the usual surface elements (flowline lines, plan-view
// triangles and quadrilaterals), so that the node loops unroll.
void addelementterms(const elementdata_t& in, double dt, vec<double>& basis, mat<double>& dbasisdx,
                     budgetline_t& line) {
    if (in.n == 2 && in.dim == 2) return sumelementterms<2, 2>(in, dt, basis, dbasisdx, line);
    if (in.n == 3 && in.dim == 3) return sumelementterms<3, 3>(in, dt, basis, dbasisdx, line);
    if (in.n == 4 && in.dim == 3) return sumelementterms<4, 3>(in, dt, basis, dbasisdx, line);
    sumelementterms<0, 0>(in, dt, basis, dbasisdx, line);
}

// Whether this partition counts node k of the free surface in the budget:
// it holds a position there and owns that row of the surface system.
bool ownsnoderow(const solver_t& solver, const variable_t& h, int k) {
    const int p = k <= h.perm.size() ? h.perm(k) : 0;
    return p > 0 && solver.matrix != nullptr && parallelownsrow(*solver.matrix, p);
}

std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

budgetline_t computemassbudget(model_t& model, solver_t& solver, double dt) {
    budgetline_t line;
    if (solver.variable == nullptr || solver.mesh == nullptr) return line;
    variable_t& h = *solver.variable;
    const std::string name = h.name.str();
    const variable_t* residual = variableget(solver.mesh->variables, name + " Residual");
    const int dim = model.dimension;
    const bool cartesian = model.coordinatesystem == 1;
    const bool bubbles = usesbubbles(solver);
    element_t* saved = model.currentelement;
    std::vector<bounds_t> bounds(static_cast<std::size_t>(model.numberofnodes) + 1);

    // Keyword names, the sections of each body and the element scratch are
    // made once per call, not per element; the inputs that vary from node
    // to node are evaluated once per node.
    const budgetnames_t names(name);
    std::vector<bodybudget_t> bodies;
    nodalvalues_t nodalinputs;
    evaluatenodalinputs(model, solver, dim, names, bodies, nodalinputs);
    const int nmax = std::max(model.maxelementnodes, 1);
    nodes_t plan;
    plan.allocate(nmax);
    vec<double> hn(nmax), h0(nmax), a(nmax);
    mat<double> flux(3, nmax), velo(3, nmax);
    vec<double> basis(2 * nmax);
    mat<double> dbasisdx(2 * nmax, 3);
    bubblework_t bubblework;

    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t& e = *getactiveelement(t, &solver);
        model.currentelement = &e;
        const int n = e.type->numberofnodes;
        if (n > plan.x.size()) fatal("quarn", "An element of the free surface has more nodes than the mesh's largest");
        const bodybudget_t& body = bodyof(model, e, dim, names, bodies, nodalinputs);
        // The element in plan view.
        for (int i = 1; i <= n; ++i) {
            const int k = e.nodeindexes(i);
            plan.x(i) = model.mesh->nodes.x(k);
            plan.y(i) = dim == 3 ? model.mesh->nodes.y(k) : 0.0;
            plan.z(i) = 0.0;
        }
        a.fill(0.0);
        flux.fill(0.0);
        for (int i = 1; i <= n; ++i) {
            hn(i) = nodal(h, e.nodeindexes(i));
            h0(i) = previous(h, e.nodeindexes(i));
        }

        for (int lim = 0; lim < 2; ++lim) {
            readinput(body.bound[lim], e, n, [&](int i, double value) {
                bounds_t& nb = bounds[static_cast<std::size_t>(e.nodeindexes(i))];
                (lim == 0 ? nb.haslower : nb.hasupper) = true;
                (lim == 0 ? nb.lower : nb.upper) = value;
            });
        }
        const bool normalrate = readinput(body.rate, e, n, [&](int i, double value) { a(i) = value; });
        if (!normalrate)
            for (int c = 1; c <= dim; ++c)
                readinput(body.flux[c - 1], e, n, [&](int i, double value) { flux(c, i) = value; });
        elementvelocity(body, e, n, dim, velo);
        elementdata_t d;
        d.e = &e, d.plan = &plan, d.n = n, d.dim = dim, d.cartesian = cartesian, d.normalrate = normalrate;
        d.hn = &hn, d.h0 = &h0, d.a = &a, d.flux = &flux, d.velo = &velo;
        if (bubbles && dt > 0.0) line.bubbles += bubblepart(d, dt, bubblework);
        addelementterms(d, dt, basis, dbasisdx, line);
    }
    model.currentelement = saved;

    // A held node carries the residual of the unconstrained system there; a
    // free node carries zero. Which bound holds it: the one it stands at.
    // In a partitioned run each element counts in its own partition (the
    // active elements) and each node in the one partition that owns its row
    // of the surface system: one of those whose own surface elements hold
    // the node (the owner of the node in the mesh may hold it by bulk
    // elements only, and has neither its residual nor its bounds). The
    // partitions' sums are added.
    const bool partitioned = model.mesh->partition.partitions > 1;
    if (residual != nullptr) {
        for (int k = 1; k <= model.numberofnodes; ++k) {
            if (partitioned && !ownsnoderow(solver, h, k)) continue;
            const double r = nodal(*residual, k);
            if (r == 0.0) continue;
            const bounds_t& b = bounds[static_cast<std::size_t>(k)];
            const double hk = nodal(h, k);
            const bool atlower =
                b.haslower && (!b.hasupper || std::fabs(hk - b.lower) <= std::fabs(hk - b.upper));
            if (atlower)
                line.lowerlimit += dt * r;
            else if (b.hasupper)
                line.upperlimit += dt * r;
        }
    }
    if (partitioned) {
        double* terms[] = {&line.volumechange, &line.accumulation, &line.verticalvelocity, &line.convection,
                           &line.lowerlimit,   &line.upperlimit,   &line.bubbles};
        std::vector<double> sums;
        for (double* t : terms) sums.push_back(*t);
        sumoverpartitions(sums);
        for (std::size_t i = 0; i < sums.size(); ++i) *terms[i] = sums[i];
    }
    return line;
}

std::string budgetfilename(const std::string& variablename) {
    std::string s;
    for (char c : variablename) s += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s + "_budget.csv";
}

std::vector<const solverplan_t*> freesurfacesolvers(const run_t& run) {
    std::vector<const solverplan_t*> out;
    usersolver_t freesurface = nullptr;
    try {
        freesurface = bindusersolver("Skarvel", "skarvel");
    } catch (const fatal_error&) {
        return out;  // no free-surface plug-in, no free surface
    }
    for (const solverplan_t& plan : run.solvers)
        if (plan.solver->procedure == freesurface && plan.solver->variable != nullptr) out.push_back(&plan);
    return out;
}

void checkbudgetnames(const run_t& run) {
    if (!run.transient) return;
    for (const solverplan_t* plan : freesurfacesolvers(run)) {
        const std::string name = plan->solver->variable->name.str();
        if (!plainfilename(budgetfilename(name)))
            descriptionerror(plan->origin, "solver \"" + plan->name + "\": its variable \"" + name +
                                               "\" names its mass budget file, and a file name may hold no '/', "
                                               "'\\', control character or leading '.'");
    }
}

void startmassbudgets(run_t& run, const std::string& dir, massbudgets_t& budgets, int continuefrom) {
    if (!run.transient) return;
    for (const solverplan_t* plan : freesurfacesolvers(run)) {
        solver_t& solver = *plan->solver;
        const std::string name = budgetfilename(solver.variable->name.str());
        if (!plainfilename(name)) fatal("quarn", "No plain file name for the mass budget of " + solver.variable->name.str());
        budgetfile_t f;
        f.solver = &solver;
        // Every partition computes its part; partition 0 writes the file.
        if (parenv.mype != 0) {
            budgets.files.push_back(std::move(f));
            continue;
        }
        const std::string path = dir + "/" + name;
        // Lines of the earlier run up to the step this one continues from.
        std::string kept = header();
        if (continuefrom > 0) {
            std::ifstream in(path);
            std::string l;
            std::getline(in, l);
            while (std::getline(in, l)) {
                if (l.empty()) continue;
                if (std::atoi(l.c_str()) > continuefrom) break;
                kept += l + "\n";
            }
        }
        writefileatomically(path, kept);
        f.file = std::make_unique<checkedfile_t>();
        f.file->open(path, checkedfile_t::mode::append);
        budgets.files.push_back(std::move(f));
    }
}

void recordmassbudgets(run_t& run, massbudgets_t& budgets, int step, double dt) {
    model_t& model = *run.model;
    for (budgetfile_t& f : budgets.files) {
        const budgetline_t b = computemassbudget(model, *f.solver, dt);
        const std::string l = std::to_string(step) + "," + number(model.time) + "," + number(dt) + "," +
                              number(b.volumechange) + "," + number(b.accumulation) + "," +
                              number(b.verticalvelocity) + "," + number(b.convection) + "," + number(b.lowerlimit) +
                              "," + number(b.upperlimit) + "," + number(b.bubbles) + "," + number(b.imbalance()) +
                              "\n";
        // Each line reaches the file whole before the next step starts.
        if (f.file) f.file->write(l);
    }
}

}  // namespace quarn::command
