// Building and running a model: sections, mesh, variables, solvers, time.
#include "model.h"

#include <algorithm>
#include <memory>
#include <string>

#include "crsmatrix.h"
#include "lists.h"
#include "memorylimit.h"
#include "messages.h"
#include "spariterglobals.h"

namespace quarn {

namespace {

// The section with that number, the array growing to hold it; an existing
// section keeps its list, so that adding keywords to a body twice works.
valuelist_t* addsection(model_t& model, vec<section_t>& sections, int& count, int id, const char* kind) {
    if (id < 1) {
        writemessage({kind, " number must be at least 1, got ", fmti(id, 10)});
        fatal("addsection", message);
    }
    if (sections.size() < id) sections.d.resize(static_cast<std::size_t>(id));
    section_t& section = sections(id);
    if (section.values == nullptr) section.values = newlist(model);
    count = std::max(count, id);
    return section.values;
}

// A section number given as a real names that section only when it is the
// whole number itself (1.9 is not section 1; NaN and huge values name none).
bool names(double value, int number) { return value == static_cast<double>(number); }

// Whether any of the integers of the equation keyword "Active Solvers" is the
// solver's number. The keyword may be a single integer or real, or an array.
bool activates(valuelist_t* equation, int solvernumber) {
    keyword_t* k = listfind(equation, "Active Solvers");
    if (k == nullptr) return false;
    switch (k->kind) {
        case keywordkind::integer:
            return k->integer == solvernumber;
        case keywordkind::real:
            return names(k->real, solvernumber);
        case keywordkind::realarray:
            return std::any_of(k->array.begin(), k->array.end(), [&](double v) { return names(v, solvernumber); });
        default:
            return false;
    }
}

// Whether the body's equation activates the solver.
bool bodyactivates(const model_t& model, int bodyid, int solvernumber) {
    if (bodyid < 1 || bodyid > model.bodies.size()) return false;
    valuelist_t* body = model.bodies(bodyid).values;
    if (body == nullptr) return false;
    keyword_t* eq = listfind(body, "Equation");
    if (eq == nullptr) return false;
    int id = 0;
    if (eq->kind == keywordkind::integer) {
        id = eq->integer;
    } else if (eq->kind == keywordkind::real) {
        for (int e = 1; e <= model.equations.size() && id == 0; ++e)
            if (names(eq->real, e)) id = e;
    }
    if (id < 1 || id > model.equations.size()) return false;
    valuelist_t* equation = model.equations(id).values;
    return equation != nullptr && activates(equation, solvernumber);
}

bool istransient(const model_t& model, const solver_t& solver) {
    bool found = false;
    text_t own = listgetstring(solver.values, "Simulation Type", &found);
    if (found) return samename(own.trimmed(), "transient");
    if (solver.transient) return true;
    text_t sim = listgetstring(model.simulation, "Simulation Type", &found);
    return found && samename(sim.trimmed(), "transient");
}

// Restores the running solver when a solver procedure returns or ends the run.
struct runningsolver {
    model_t& model;
    solver_t* previous;
    runningsolver(model_t& m, solver_t& s) : model(m), previous(m.solver) { m.solver = &s; }
    ~runningsolver() { model.solver = previous; }
    runningsolver(const runningsolver&) = delete;
    runningsolver& operator=(const runningsolver&) = delete;
};

}  // namespace

void initmodel(model_t& model, int dimension, int coordinatesystem) {
    if (dimension != 2 && dimension != 3) {
        writemessage({"Coordinate dimension must be 2 or 3, got ", fmti(dimension, 10)});
        fatal("initmodel", message);
    }
    model.dimension = dimension;
    model.coordinatesystem = coordinatesystem;
    if (model.constants == nullptr) model.constants = newlist(model);
    if (model.simulation == nullptr) model.simulation = newlist(model);
    setcurrentmodel(&model);
}

valuelist_t* newlist(model_t& model) {
    model.liststore.emplace_back();
    return &model.liststore.back();
}

valuelist_t* addbody(model_t& model, int id) {
    return addsection(model, model.bodies, model.numberofbodies, id, "Body");
}
valuelist_t* addmaterial(model_t& model, int id) {
    return addsection(model, model.materials, model.numberofmaterials, id, "Material");
}
valuelist_t* addequation(model_t& model, int id) {
    return addsection(model, model.equations, model.numberofequations, id, "Equation");
}
valuelist_t* addbodyforce(model_t& model, int id) {
    return addsection(model, model.bodyforces, model.numberofbodyforces, id, "Body Force");
}
valuelist_t* addboundarycondition(model_t& model, int id, const std::vector<int>& targets) {
    valuelist_t* list =
        addsection(model, model.boundaryconditions, model.numberofboundaryconditions, id, "Boundary Condition");
    section_t& section = model.boundaryconditions(id);
    section.targets.allocate(static_cast<int>(targets.size()));
    for (std::size_t i = 0; i < targets.size(); ++i) section.targets(static_cast<int>(i) + 1) = targets[i];
    return list;
}
valuelist_t* addinitialcondition(model_t& model, int id) {
    return addsection(model, model.initialconditions, model.numberofinitialconditions, id, "Initial Condition");
}

void setmesh(model_t& model, mesh_t&& mesh) {
    // The element vector's storage moves with the mesh, so the parents'
    // addresses in boundaryinfo stay valid.
    model.meshstore = std::make_unique<mesh_t>(std::move(mesh));
    mesh_t& m = *model.meshstore;
    if (m.numberofnodes == 0) m.numberofnodes = m.nodes.x.size();
    model.mesh = &m;
    model.numberofnodes = m.numberofnodes;
    model.maxelementnodes = m.maxelementnodes;
    model.variables = &m.variables;
    // What solvers and the current element held referred to the old mesh:
    // each solver works on the new one once initsolver has run again.
    model.currentelement = nullptr;
    for (solver_t& s : model.solvers) {
        s.mesh = &m;
        s.variable = nullptr;
        s.matrix = nullptr;
        s.matrixstore.reset();
        s.patternpending = false;
        s.activeelements.deallocate();
        s.numberofactiveelements = 0;
    }
    m.changed = true;
    m.topologyversion += 1;
    assignboundarybodies(model);
}

void assignboundarybodies(model_t& model) {
    if (model.mesh == nullptr) return;
    mesh_t& mesh = *model.mesh;
    for (int b = 1; b <= model.boundaryconditions.size(); ++b) {
        const section_t& bc = model.boundaryconditions(b);
        if (bc.values == nullptr) continue;
        bool found = false;
        int body = listgetinteger(bc.values, "Body Id", &found);
        if (!found) continue;
        for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
            element_t& e = mesh.boundaryelement(t);
            if (e.boundaryinfo == nullptr) continue;
            const int constraint = e.boundaryinfo->constraint;
            for (int j = 1; j <= bc.targets.size(); ++j) {
                if (bc.targets(j) == constraint) {
                    e.bodyid = body;
                    break;
                }
            }
        }
    }
}

variable_t* addvariable(mesh_t& mesh, std::string_view name, int dofs, const vec<int>* perm, int timelevels) {
    if (dofs < 1) {
        writemessage({"Variable ", name, " needs at least one component, got ", fmti(dofs, 10)});
        fatal("addvariable", message);
    }
    // A variable of the same name is redefined in place, so that pointers to
    // it (a solver's primary variable) stay valid.
    variable_t* var = variableget(mesh.variables, name);
    if (var == nullptr) {
        mesh.variables.list.push_back(std::make_unique<variable_t>());
        var = mesh.variables.list.back().get();
    }
    var->name = name;
    var->dofs = dofs;
    int positions = 0;
    if (perm != nullptr) {
        var->perm = *perm;
        for (int k = 1; k <= var->perm.size(); ++k) positions = std::max(positions, var->perm(k));
    } else {
        var->perm.allocate(mesh.numberofnodes);
        for (int k = 1; k <= mesh.numberofnodes; ++k) var->perm(k) = k;
        positions = mesh.numberofnodes;
    }
    // Unknowns and their earlier time levels, checked before they are allocated.
    const long double unknowns = static_cast<long double>(positions) * dofs;
    checkindexrange("addvariable", unknowns, "Variable " + std::string(name) + " of " + std::to_string(positions) +
                                                 " nodes and " + std::to_string(dofs) + " components");
    checkmemory("addvariable", static_cast<double>(unknowns * sizeof(double) * (1 + std::max(timelevels, 0))),
                "Variable " + std::string(name));
    var->values.allocate(positions * dofs, 0.0);
    if (timelevels > 0) {
        var->prevvalues.allocate(positions * dofs, timelevels, 0.0);
    } else {
        var->prevvalues.deallocate();
    }
    var->norm = 0.0;
    return var;
}

solver_t& addsolver(model_t& model, std::string_view name, usersolver_t procedure) {
    model.solvers.emplace_back();
    solver_t& s = model.solvers.back();
    s.name = name;
    s.procedure = procedure;
    s.values = newlist(model);
    s.mesh = model.mesh;
    s.index = static_cast<int>(model.solvers.size());
    return s;
}

void initsolver(model_t& model, solver_t& solver) {
    if (model.mesh == nullptr) fatal(solver.name, "The model has no mesh: set it before initialising solvers");
    mesh_t& mesh = *model.mesh;
    solver.mesh = &mesh;

    // Active elements: bulk and boundary elements whose body's equation
    // lists this solver.
    const int nelements = static_cast<int>(mesh.elements.size());
    std::vector<int> active;
    // In a partitioned run a solver works on the elements its partition
    // owns; the halo elements of the neighbours are theirs.
    const bool partitioned = mesh.partition.partitions > 1;
    for (int t = 1; t <= nelements; ++t) {
        if (partitioned && mesh.element(t).partindex != parenv.mype) continue;
        if (bodyactivates(model, mesh.element(t).bodyid, solver.index)) active.push_back(t);
    }
    solver.activeelements.allocate(static_cast<int>(active.size()));
    for (std::size_t i = 0; i < active.size(); ++i) solver.activeelements(static_cast<int>(i) + 1) = active[i];
    solver.numberofactiveelements = static_cast<int>(active.size());

    // Positions: the nodes of the active elements in increasing node order.
    vec<int> perm(mesh.numberofnodes, 0);
    for (int t : active) {
        const element_t& e = mesh.element(t);
        for (int i = 1; i <= e.nodeindexes.size(); ++i) perm(e.nodeindexes(i)) = 1;
    }
    int positions = 0;
    for (int k = 1; k <= perm.size(); ++k) {
        if (perm(k) != 0) perm(k) = ++positions;
    }

    bool found = false;
    text_t varname = listgetstring(solver.values, "Variable", &found);
    if (!found || varname.trimmed().empty()) return;
    int dofs = listgetinteger(solver.values, "Variable DOFs", &found);
    if (!found) dofs = 1;

    variable_t* var = variableget(mesh.variables, varname.trimmed());
    if (var == nullptr) var = addvariable(mesh, varname.trimmed(), dofs, &perm, 1);
    if (var->prevvalues.n2 < 1 || var->prevvalues.n1 != var->values.size()) {
        var->prevvalues.allocate(var->values.size(), std::max(1, var->prevvalues.n2));
        for (int c = 1; c <= var->prevvalues.n2; ++c) {
            for (int i = 1; i <= var->values.size(); ++i) var->prevvalues(i, c) = var->values(i);
        }
    }
    var->solver = &solver;
    solver.variable = var;

    solver.exported.clear();
    for (int n = 1;; ++n) {
        const std::string key = "Exported Variable " + std::to_string(n);
        text_t exported = listgetstring(solver.values, key, &found);
        if (!found) break;
        const std::string_view ename = exported.trimmed();
        int edofs = listgetinteger(solver.values, key + " DOFs", &found);
        if (!found) edofs = 1;
        if (variableget(mesh.variables, ename) == nullptr) addvariable(mesh, ename, edofs, &perm, 0);
        solver.exported.emplace_back(ename);
    }

    // The system's storage exists from now on, its pattern only once the
    // solver assembles (a pattern of a 4-component variable on 10^6 nodes is
    // about 1.7 GB, and several solvers never assemble at all).
    if (!solver.matrixstore) solver.matrixstore = std::make_unique<matrix_t>();
    *solver.matrixstore = matrix_t{};
    solver.matrix = solver.matrixstore.get();
    solver.patternpending = true;
    mesh.changed = true;
    mesh.topologyversion += 1;
}

void starttimestep(model_t& model, double dt) {
    model.time += dt;
    model.timestep += 1;
    for (solver_t& s : model.solvers) {
        s.dt = dt;
        s.transient = istransient(model, s);
        if (!s.transient || s.variable == nullptr) continue;
        variable_t& v = *s.variable;
        if (v.prevvalues.n1 != v.values.size() || v.prevvalues.n2 < 1) {
            v.prevvalues.allocate(v.values.size(), std::max(1, v.prevvalues.n2));
        }
        for (int c = v.prevvalues.n2; c >= 2; --c) {
            for (int i = 1; i <= v.prevvalues.n1; ++i) v.prevvalues(i, c) = v.prevvalues(i, c - 1);
        }
        for (int i = 1; i <= v.prevvalues.n1; ++i) v.prevvalues(i, 1) = v.values(i);
    }
}

void callsolver(model_t& model, solver_t& solver) {
    if (solver.procedure == nullptr) fatal(solver.name, "The solver has no procedure to call");
    setcurrentmodel(&model);
    // The plug-ins rebuild their saved state when they see the mesh changed:
    // every solver must see it on its first call after the change, not only
    // the first solver called.
    mesh_t* mesh = solver.mesh;
    if (mesh != nullptr && solver.meshversionseen != mesh->topologyversion) mesh->changed = true;
    {
        runningsolver running(model, solver);
        double dt = solver.dt;
        bool transient = solver.transient;
        solver.procedure(model, solver, dt, transient);
    }
    if (mesh != nullptr) {
        solver.meshversionseen = mesh->topologyversion;
        mesh->changed = false;
    }
}

}  // namespace quarn
