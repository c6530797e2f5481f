// Model building: sections, the mesh, variables, solvers with their active
// elements, positions and matrix pattern, time steps and solver calls, and
// the element access a running solver uses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "coordinatesystems.h"
#include "cputime.h"
#include "defutils.h"
#include "lists.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"
#include "spariterglobals.h"

using namespace quarn;

namespace {

// A rectangle of nx x ny unit squares whose bodies split at x = split:
// body 1 left of it, body 2 right of it; equation 1 (body 1) activates
// solver 1, equation 2 (body 2) activates nothing.
void splitrectangle(model_t& model, int nx, int ny, double split) {
    initmodel(model);
    mesh_t mesh = makerectanglemesh(nx, ny, 0.0, nx, 0.0, ny);
    // A split beyond nx, such as the 10.0 some tests pass, puts the whole rectangle in body 1.
    setbodies(mesh, [split](double x, double, double) { return x < split ? 1 : 2; });
    listaddinteger(*addbody(model, 1), "Equation", 1);
    listaddinteger(*addbody(model, 2), "Equation", 2);
    // The solver is named by its number, so the first one a test adds afterwards becomes the
    // active one.
    listaddrealarray(*addequation(model, 1), "Active Solvers", 1, 1, {1.0});
    addequation(model, 2);
    setmesh(model, std::move(mesh));
}

std::set<int> nodesofbody(const mesh_t& mesh, int body) {
    std::set<int> nodes;
    // Bulk elements come first in the element array. Element numbers start at 1 and the vector at
    // 0, hence the t - 1. Nodes shared by neighbouring cells enter the set once, and those on the
    // split line count for both bodies.
    for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
        const element_t& e = mesh.elements[static_cast<std::size_t>(t - 1)];
        if (e.bodyid == body) nodes.insert(e.nodeindexes.d.begin(), e.nodeindexes.d.end());
    }
    return nodes;
}

// recordingsolver is a plain function without state of its own, so it leaves what it saw here for
// the test to read. The next call overwrites it.
int recordeddt10 = 0;
bool recordedtransient = false;
solver_t* recordedsolver = nullptr;
bool recordedchanged = false;

void recordingsolver(model_t& model, solver_t& solver, double& dt, bool& transient) {
    // Rounding to whole tenths allows an exact integer comparison: a step of 0.3 is recorded as 3.
    recordeddt10 = static_cast<int>(std::lround(dt * 10));
    recordedtransient = transient;
    // The pointer is kept only if the model names this solver as the running one; otherwise null
    // is recorded and the test's comparison fails.
    recordedsolver = model.solver == &solver ? &solver : nullptr;
    recordedchanged = solver.mesh->changed;
}

}  // namespace

TEST(Model, SectionsGrowToTheirNumbers) {
    model_t model;
    initmodel(model, 3);
    EXPECT_EQ(currentmodel(), &model);
    EXPECT_NE(model.constants, nullptr);
    EXPECT_NE(model.simulation, nullptr);
    EXPECT_EQ(coordinatesystemdimension(), 3);
    EXPECT_EQ(currentcoordinatesystem(), 1);

    // Asking for body 3 first creates three bodies at once. Body 2 exists from then on, but its
    // list stays null until it is asked for.
    valuelist_t* b3 = addbody(model, 3);
    valuelist_t* b1 = addbody(model, 1);
    EXPECT_EQ(model.numberofbodies, 3);
    EXPECT_EQ(model.bodies.size(), 3);
    EXPECT_EQ(model.bodies(3).values, b3);
    EXPECT_EQ(model.bodies(1).values, b1);
    EXPECT_EQ(model.bodies(2).values, nullptr);
    EXPECT_NE(b1, b3);
    // Asking again for an existing section gives its list.
    listaddreal(*b3, "Density", 910.0);
    EXPECT_EQ(addbody(model, 3), b3);

    // The last argument holds the mesh boundary numbers this condition applies to, which are
    // independent of the condition's own number 2.
    valuelist_t* bc = addboundarycondition(model, 2, {1, 3});
    EXPECT_EQ(model.numberofboundaryconditions, 2);
    EXPECT_EQ(model.boundaryconditions(2).values, bc);
    EXPECT_EQ(model.boundaryconditions(2).targets.d, (std::vector<int>{1, 3}));
    addmaterial(model, 2);
    addbodyforce(model, 1);
    addinitialcondition(model, 4);
    addequation(model, 1);
    EXPECT_EQ(model.numberofmaterials, 2);
    EXPECT_EQ(model.numberofbodyforces, 1);
    EXPECT_EQ(model.numberofinitialconditions, 4);
    EXPECT_EQ(model.numberofequations, 1);
    // Section numbers start at 1, so 0 is a fatal error and not a request for a new section.
    EXPECT_THROW(addmaterial(model, 0), fatal_error);

    model_t cylinder;
    // The coordinate queries take no model, so they answer for the most recent initmodel:
    // dimension 2 and system 3 replace the values set above.
    initmodel(cylinder, 2, 3);
    EXPECT_EQ(coordinatesystemdimension(), 2);
    EXPECT_EQ(currentcoordinatesystem(), 3);
    // The host program stands for a serial run: one process with rank 0.
    EXPECT_EQ(parenv.pes, 1);
    EXPECT_EQ(parenv.mype, 0);
}

TEST(Model, SetMeshLinksTheModel) {
    model_t model;
    initmodel(model);
    mesh_t mesh = makerectanglemesh(3, 2, 0.0, 3.0, 0.0, 2.0, true);
    const element_t* parent = mesh.boundaryelement(1).boundaryinfo->left;
    // Only the parent's number is kept across the move. Afterwards the boundary element's left
    // pointer has to lead to the element of that number in the mesh the model now holds, not to a
    // copy elsewhere.
    const int parentindex = parent->elementindex;
    setmesh(model, std::move(mesh));
    ASSERT_NE(model.mesh, nullptr);
    // 3 x 2 cells have 4 x 3 = 12 nodes. The last argument of makerectanglemesh asks for
    // triangles, hence at most 3 nodes per element.
    EXPECT_EQ(model.numberofnodes, 12);
    EXPECT_EQ(model.maxelementnodes, 3);
    EXPECT_EQ(model.variables, &model.mesh->variables);
    EXPECT_EQ(model.mesh->boundaryelement(1).boundaryinfo->left, &model.mesh->element(parentindex));

    variable_t* depth = addvariable(*model.mesh, "Depth");
    // The lookup ignores case: "depth" finds the variable added as "Depth".
    EXPECT_EQ(variableget(model.variables, "depth", true), depth);
    EXPECT_EQ(depth->values.size(), 12);
    // Without a permutation of its own, a variable has one position per node, equal to the node
    // number.
    EXPECT_EQ(depth->perm(7), 7);
    EXPECT_FALSE(depth->prevvalues.allocated());
    variable_t* velocity = addvariable(*model.mesh, "Velocity", 2, nullptr, 2);
    EXPECT_EQ(velocity->values.size(), 24);
    // Two components on 12 nodes give 24 rows, and the two requested previous levels are the
    // columns.
    EXPECT_EQ(velocity->prevvalues.n1, 24);
    EXPECT_EQ(velocity->prevvalues.n2, 2);
    // Redefining keeps the record where it is.
    EXPECT_EQ(addvariable(*model.mesh, "Depth", 3), depth);
    // The same record now holds 3 components on 12 nodes, so pointers handed out earlier stay
    // valid while the value array is resized.
    EXPECT_EQ(depth->values.size(), 36);
}

// Section numbers written as reals: a whole number names its section; 1.9,
// NaN or 1e300 name none (and are not truncated into one).
TEST(Model, ActiveSolversAndEquationAsRealsNameOnlyWholeNumbers) {
    struct row {
        double active, equation;
        int elements;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Truncation would turn 1.9 into solver 1 and 1.5 into equation 1, and both rows would then
    // find 6 elements instead of 0. NaN and 1e300 fit no int, and converting them would be
    // undefined behaviour, so the value has to be checked before the conversion.
    for (const row& r : {row{1.0, 1.0, 6}, row{1.9, 1.0, 0}, row{nan, 1.0, 0}, row{1e300, 1.0, 0},
                         row{1.0, 1.5, 0}, row{1.0, nan, 0}, row{1.0, -1e300, 0}}) {
        model_t model;
        splitrectangle(model, 4, 2, 3.0);  // body 1: the 6 cells of x < 3
        // This replaces the integer that splitrectangle stored under the same keyword, so the
        // section number is now read from a real.
        listaddreal(*model.bodies(1).values, "Equation", r.equation);
        // The second entry, 7.0, is a whole number but names no existing solver; it must not
        // disturb the first entry.
        listaddrealarray(*model.equations(1).values, "Active Solvers", 2, 1, {r.active, 7.0});
        solver_t& solver = addsolver(model, "Heat", nullptr);
        listaddstring(*solver.values, "Variable", "Temperature");
        initsolver(model, solver);
        EXPECT_EQ(solver.numberofactiveelements, r.elements) << r.active << " " << r.equation;
    }
}

TEST(Model, SolverOnTheElementsOfItsBody) {
    model_t model;
    splitrectangle(model, 4, 2, 3.0);  // body 1: the cells of x < 3
    // A solver without a procedure can be set up and inspected, which is enough here; only
    // callsolver needs one.
    solver_t& solver = addsolver(model, "Heat", nullptr);
    EXPECT_EQ(solver.index, 1);
    listaddstring(*solver.values, "Variable", "Temperature");
    listaddstring(*solver.values, "Exported Variable 1", "Temperature Residual");
    listaddstring(*solver.values, "Exported Variable 2", "Heat Flux");
    // The number of components follows the exported variable's own keyword. The first one has no
    // such keyword and gets a single component.
    listaddinteger(*solver.values, "Exported Variable 2 DOFs", 2);
    // The flag is cleared first, so that finding it set afterwards can only be the work of
    // initsolver.
    model.mesh->changed = false;
    initsolver(model, solver);
    EXPECT_TRUE(model.mesh->changed);

    const mesh_t& mesh = *model.mesh;
    // Three of the four columns of cells lie left of the split, with two cells in each: 3 * 2 = 6.
    ASSERT_EQ(solver.numberofactiveelements, 6);
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        // activeelements holds element numbers counted from 1, not positions in the vector.
        const element_t& e = mesh.elements[static_cast<std::size_t>(solver.activeelements(t) - 1)];
        EXPECT_EQ(e.bodyid, 1);
    }
    ASSERT_NE(solver.variable, nullptr);
    variable_t& var = *solver.variable;
    EXPECT_EQ(var.name.trimmed(), "Temperature");
    EXPECT_EQ(var.solver, &solver);
    EXPECT_EQ(variableget(model.variables, "Temperature"), &var);

    // Positions: the nodes of body 1 (x <= 3) in increasing node order.
    const std::set<int> inside = nodesofbody(mesh, 1);
    // The nodes at x = 0, 1, 2 and 3 in three rows make 12 of the 15 nodes. The three at x = 4
    // belong to body 2 alone.
    EXPECT_EQ(inside.size(), 12u);
    // Positions are packed without gaps: the counter advances only at nodes of body 1, and the
    // others must show 0, meaning no value is stored there.
    int next = 0;
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        if (inside.count(k)) {
            EXPECT_EQ(var.perm(k), ++next);
        } else {
            EXPECT_EQ(var.perm(k), 0);
        }
    }
    EXPECT_EQ(var.values.size(), 12);
    EXPECT_EQ(var.prevvalues.n1, 12);
    EXPECT_GE(var.prevvalues.n2, 1);

    variable_t* residual = variableget(model.variables, "Temperature Residual");
    variable_t* flux = variableget(model.variables, "Heat Flux");
    ASSERT_NE(residual, nullptr);
    ASSERT_NE(flux, nullptr);
    // Exported variables share the solver's permutation, so one position serves them all. Their
    // arrays differ only by the number of components: 12 values for the residual, 2 * 12 = 24 for
    // the flux.
    EXPECT_EQ(residual->perm.d, var.perm.d);
    EXPECT_EQ(residual->values.size(), 12);
    EXPECT_EQ(flux->dofs, 2);
    EXPECT_EQ(flux->values.size(), 24);
    EXPECT_EQ(solver.exported, (std::vector<std::string>{"Temperature Residual", "Heat Flux"}));

    // Pattern of bilinear elements on a 3 x 2 grid of cells: a node couples
    // with the nodes of its 2x2 (edge) or 3x3 (interior) neighbourhood, so
    // (3*3+1) * (3*2+1) entries, made on the first assembly.
    ASSERT_NE(solver.matrix, nullptr);
    // initsolver leaves a matrix object without rows or entries; defaultinitialize below is what
    // creates its pattern.
    EXPECT_EQ(solver.matrix->numberofrows, 0);
    EXPECT_EQ(solver.matrix->values.size(), 0);
    defaultinitialize(&solver);
    const matrix_t& a = *solver.matrix;
    EXPECT_EQ(a.numberofrows, 12);
    // Along x the four node columns couple with 2 + 3 + 3 + 2 = 10 columns, along y the three rows
    // with 2 + 3 + 2 = 7, and the product counts the entries.
    EXPECT_EQ(a.values.size(), 10 * 7);
    EXPECT_EQ(a.rhs.size(), 12);
    // Row i occupies the entries from rows(i) up to, but not including, rows(i + 1). Columns
    // increase strictly inside a row, so there are no duplicates, and diag(i) is the index of the
    // entry on the diagonal.
    for (int i = 1; i <= a.numberofrows; ++i) {
        EXPECT_EQ(a.cols(a.diag(i)), i);
        for (int p = a.rows(i); p + 1 < a.rows(i + 1); ++p) EXPECT_LT(a.cols(p), a.cols(p + 1));
    }
}

TEST(Model, ANewMeshNeedsTheSolversInitialisedAgain) {
    model_t model;
    splitrectangle(model, 2, 2, 10.0);
    solver_t& solver = addsolver(model, "Heat", nullptr);
    listaddstring(*solver.values, "Variable", "Temperature");
    initsolver(model, solver);
    ASSERT_EQ(solver.numberofactiveelements, 4);
    // This points into the mesh about to be replaced, so setmesh has to clear it or it would be
    // left dangling.
    model.currentelement = &model.mesh->element(1);
    setmesh(model, makerectanglemesh(3, 1, 0.0, 3.0, 0.0, 1.0));
    EXPECT_EQ(model.currentelement, nullptr);
    // What was built from the old mesh is gone: variable, matrix and active elements. The solver
    // itself and its keywords stay, so initsolver can be run again without adding anything.
    EXPECT_EQ(solver.variable, nullptr);
    EXPECT_EQ(solver.matrix, nullptr);
    EXPECT_EQ(solver.numberofactiveelements, 0);
    EXPECT_EQ(solver.mesh, model.mesh);
    initsolver(model, solver);
    // The new mesh has 3 cells and 4 x 2 = 8 nodes. The body and equation sections were kept and
    // still select the solver.
    EXPECT_EQ(solver.numberofactiveelements, 3);
    EXPECT_EQ(solver.variable->values.size(), 8);
    defaultinitialize(&solver);
    EXPECT_EQ(solver.matrix->numberofrows, 8);
}

TEST(Model, VectorVariablePattern) {
    model_t model;
    initmodel(model);
    setmesh(model, makelinemesh(3, 0.0, 3.0));
    listaddinteger(*addbody(model, 1), "Equation", 1);
    // A single integer is accepted here as well as the real arrays used in other tests.
    listaddinteger(*addequation(model, 1), "Active Solvers", 1);
    solver_t& solver = addsolver(model, "Flow", nullptr);
    listaddstring(*solver.values, "Variable", "Flow Solution");
    listaddinteger(*solver.values, "Variable DOFs", 2);
    initsolver(model, solver);
    ASSERT_NE(solver.variable, nullptr);
    EXPECT_EQ(solver.variable->dofs, 2);
    // Three line elements have 4 nodes, and two components on each give 8 values.
    EXPECT_EQ(solver.variable->values.size(), 8);
    defaultinitialize(&solver);
    const matrix_t& a = *solver.matrix;
    // Nodes couple with their neighbours: 2 + 3 + 3 + 2 node pairs, 4 entries each.
    EXPECT_EQ(a.numberofrows, 8);
    EXPECT_EQ(a.values.size(), 40);
    // Row of node 2, component 2: nodes 1..3, both components each.
    std::vector<int> cols;
    // Rows are numbered 2 * (node - 1) + component, so component 2 of node 2 is row 4, and the
    // columns of nodes 1 to 3 are 1 to 6.
    for (int p = a.rows(4); p < a.rows(5); ++p) cols.push_back(a.cols(p));
    EXPECT_EQ(cols, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(a.cols(a.diag(4)), 4);
}

TEST(Model, PatternOnlyForSolversThatAssemble) {
    // Two solvers of one variable layout: one fills its variable by hand and
    // never assembles, the other assembles; a new initsolver drops the pattern
    // until the next assembly.
    model_t model;
    splitrectangle(model, 3, 2, 10.0);
    // Replaces the one-entry list from splitrectangle. The numbers follow the order of the
    // addsolver calls below: 1 is the diagnostic solver, 2 the heat solver.
    listaddrealarray(*model.equations(1).values, "Active Solvers", 1, 2, {1.0, 2.0});
    solver_t& diagnostic = addsolver(model, "Diagnostic", [](model_t&, solver_t& s, double&, bool&) {
        s.variable->values.fill(1.0);
    });
    listaddstring(*diagnostic.values, "Variable", "Depth");
    solver_t& heat = addsolver(model, "Heat", [](model_t&, solver_t& s, double&, bool&) {
        defaultinitialize(&s);
    });
    listaddstring(*heat.values, "Variable", "Temperature");
    initsolver(model, diagnostic);
    initsolver(model, heat);
    callsolver(model, diagnostic);
    callsolver(model, heat);
    // Running a procedure is not enough to create the pattern; it takes the defaultinitialize
    // call, which this solver does not make.
    EXPECT_EQ(diagnostic.matrix->values.size(), 0);
    EXPECT_EQ(diagnostic.matrix->numberofrows, 0);
    EXPECT_EQ(heat.matrix->numberofrows, 12);
    // 3 x 2 cells give 4 x 3 nodes, so the count is the same 10 * 7 as for a grid of that size
    // elsewhere.
    EXPECT_EQ(heat.matrix->values.size(), 10 * 7);
    // A repeated initsolver discards the pattern, since the layout it was made for may have
    // changed. The next call that assembles builds it again.
    initsolver(model, heat);
    EXPECT_EQ(heat.matrix->values.size(), 0);
    callsolver(model, heat);
    EXPECT_EQ(heat.matrix->values.size(), 10 * 7);
}

TEST(Model, SolverWithoutVariable) {
    model_t model;
    splitrectangle(model, 2, 2, 10.0);
    // Without a "Variable" keyword there is nothing to solve for, yet the solver still gets its
    // active elements and can loop over them.
    solver_t& solver = addsolver(model, "Diagnostics", nullptr);
    initsolver(model, solver);
    EXPECT_EQ(solver.variable, nullptr);
    EXPECT_EQ(solver.numberofactiveelements, 4);
}

TEST(Model, SolverOnABoundaryWithABodyOfItsOwn) {
    model_t model;
    initmodel(model);
    setmesh(model, makerectanglemesh(4, 3, 0.0, 4.0, 0.0, 3.0));
    listaddinteger(*addbody(model, 1), "Equation", 1);
    listaddinteger(*addbody(model, 2), "Equation", 2);
    // Equation 1 names no solvers, so the bulk cells of body 1 stay inactive. Body 2 has no bulk
    // cells and gains elements only through the boundary condition below.
    addequation(model, 1);
    listaddrealarray(*addequation(model, 2), "Active Solvers", 1, 2, {2.0, 1.0});
    listaddinteger(*addboundarycondition(model, 1, {3}), "Body Id", 2);
    addboundarycondition(model, 2, {2});
    // This must come after the mesh and the boundary conditions are in place and before
    // initsolver, which picks elements by the equation of their body.
    assignboundarybodies(model);

    solver_t& other = addsolver(model, "Other", nullptr);
    solver_t& surface = addsolver(model, "Free Surface", nullptr);
    listaddstring(*surface.values, "Variable", "Zs");
    initsolver(model, other);
    initsolver(model, surface);

    // Both solvers work on the top boundary (y = 3), nothing else.
    for (solver_t* s : {&other, &surface}) {
        ASSERT_EQ(s->numberofactiveelements, 4);
        for (int t = 1; t <= s->numberofactiveelements; ++t) {
            // The solver is passed explicitly, since model.solver is not set up to this point.
            // Fetching an element also makes it the model's current one.
            element_t* e = getactiveelement(t, s);
            EXPECT_EQ(model.currentelement, e);
            EXPECT_EQ(e->boundaryinfo->constraint, 3);
            EXPECT_EQ(e->bodyid, 2);
        }
    }
    const variable_t& zs = *surface.variable;
    EXPECT_EQ(zs.values.size(), 5);
    for (int k = 1; k <= model.mesh->numberofnodes; ++k) {
        // Nodes are numbered row by row, five to a row, so the top row holds nodes 16 to 20 and
        // gets positions 1 to 5.
        EXPECT_EQ(zs.perm(k), k >= 16 ? k - 15 : 0);
    }
    defaultinitialize(&surface);
    EXPECT_EQ(surface.matrix->numberofrows, 5);
    // The five nodes form a line: each end couples with 2 nodes and the three between with 3,
    // which makes 13 entries.
    EXPECT_EQ(surface.matrix->values.size(), 2 + 3 * 3 + 2);

    // A boundary element belongs to the solver when all its nodes have a
    // position: the top edges do, the right side's top edge does not.
    model.solver = &surface;
    int top = 0, right = 0;
    for (int t = 1; t <= model.mesh->numberofboundaryelements; ++t) {
        element_t* e = getboundaryelement(t);
        EXPECT_EQ(model.currentelement, e);
        const bool active = activeboundaryelement();
        if (e->boundaryinfo->constraint == 3) {
            EXPECT_TRUE(active);
            ++top;
        } else {
            EXPECT_FALSE(active);
            // The comparison adds 1 for an edge on the right side and 0 for the others. With three
            // rows of cells, 3 such edges are expected.
            right += e->boundaryinfo->constraint == 2;
        }
    }
    EXPECT_EQ(top, 4);
    EXPECT_EQ(right, 3);
    // The solver has 4 active elements, so 5 lies just past the end. Element numbers start at 1,
    // so 0 is out of range in the next line.
    EXPECT_THROW(getactiveelement(5), fatal_error);
    EXPECT_THROW(getboundaryelement(0), fatal_error);
}

TEST(Model, ElementNodesAndLocalSolution) {
    model_t model;
    splitrectangle(model, 2, 2, 1.0);  // body 1: the cells with x < 1
    solver_t& solver = addsolver(model, "Heat", nullptr);
    listaddstring(*solver.values, "Variable", "Temperature");
    initsolver(model, solver);
    variable_t& var = *solver.variable;
    for (int k = 1; k <= model.mesh->numberofnodes; ++k) {
        // Values are reached through the permutation. Nodes with position 0 have no storage and
        // must be skipped, while the rest carry 100 plus their node number and can be recognised
        // later.
        if (var.perm(k) > 0) var.values(var.perm(k)) = 100.0 + k;
    }
    variable_t* velocity = addvariable(*model.mesh, "Velocity", 2);
    // The components of a node are stored next to each other, so component c of node k holds the
    // value 2 * (k - 1) + c.
    for (int i = 1; i <= velocity->values.size(); ++i) velocity->values(i) = i;

    model.solver = &solver;
    // Element 2: the cell [1,2] x [0,1], nodes 2, 3, 6, 5, outside body 1
    // except nodes 2 and 5.
    element_t& e = model.mesh->element(2);
    // The element queries below take no element argument and work on this one.
    model.currentelement = &e;
    EXPECT_EQ(getelementfamily(), family_quadrilateral);
    EXPECT_EQ(getelementnofnodes(), 4);
    nodes_t nodes;
    getelementnodes(nodes);
    EXPECT_EQ(nodes.x.d, (std::vector<double>{1.0, 2.0, 2.0, 1.0}));
    EXPECT_EQ(nodes.y.d, (std::vector<double>{0.0, 0.0, 1.0, 1.0}));
    EXPECT_EQ(nodes.z.d, (std::vector<double>{0.0, 0.0, 0.0, 0.0}));

    // The array is longer than the element's 4 nodes, and the -1 entries show that nothing beyond
    // the fourth is written.
    vec<double> local(6, -1.0);
    getscalarlocalsolution(local, "Temperature", &e);
    // Nodes 3 and 6 lie at x = 2 and have no position, so they read as zero; nodes 2 and 5 give
    // 102 and 105.
    EXPECT_EQ(local.d, (std::vector<double>{102.0, 0.0, 0.0, 105.0, -1.0, -1.0}));
    getscalarlocalsolution(local, "Velocity", &e);  // first component of nodes 2, 3, 6, 5
    EXPECT_EQ(local.d, (std::vector<double>{3.0, 5.0, 11.0, 9.0, -1.0, -1.0}));
    // An unknown name is no error: the four node entries are set to zero, so values left from the
    // previous call cannot be mistaken for the field.
    getscalarlocalsolution(local, "No Such Field", &e);
    EXPECT_EQ(local.d, (std::vector<double>{0.0, 0.0, 0.0, 0.0, -1.0, -1.0}));
}

TEST(Model, TimeStepsShiftPreviousValues) {
    model_t model;
    initmodel(model);
    setmesh(model, makelinemesh(2, 0.0, 1.0));
    listaddinteger(*addbody(model, 1), "Equation", 1);
    listaddrealarray(*addequation(model, 1), "Active Solvers", 1, 2, {1.0, 2.0});
    solver_t& transient = addsolver(model, "Transient", nullptr);
    listaddstring(*transient.values, "Variable", "H");
    solver_t& steady = addsolver(model, "Steady", nullptr);
    listaddstring(*steady.values, "Variable", "S");
    // The solver's own simulation type takes precedence over the transient one set for the whole
    // simulation on the next line.
    listaddstring(*steady.values, "Simulation Type", "Steady State");
    listaddstring(*model.simulation, "Simulation Type", "Transient");
    initsolver(model, transient);
    initsolver(model, steady);
    variable_t& h = *transient.variable;
    // Allocated by hand after initsolver, which sizes the array itself, so that the shift from
    // level 1 to level 2 can be observed.
    h.prevvalues.allocate(3, 2);  // two kept levels
    variable_t& s = *steady.variable;

    for (int step = 1; step <= 3; ++step) {
        for (int i = 1; i <= 3; ++i) {
            h.values(i) = 10.0 * step + i;
            s.values(i) = -h.values(i);
        }
        // Older levels must move before the current values are copied into level 1. For node 1 in
        // step 2 the current value is 21, so level 1 becomes 21 and level 2 the 11 from step 1. In
        // the other order both would be 21.
        starttimestep(model, 0.5);
        EXPECT_TRUE(transient.transient);
        EXPECT_FALSE(steady.transient);
        EXPECT_DOUBLE_EQ(transient.dt, 0.5);
        for (int i = 1; i <= 3; ++i) {
            EXPECT_DOUBLE_EQ(h.prevvalues(i, 1), 10.0 * step + i);
            // In the first step level 2 has no earlier step to come from, so it is not compared.
            if (step > 1) {
                EXPECT_DOUBLE_EQ(h.prevvalues(i, 2), 10.0 * (step - 1) + i);
            }
            // The steady solver's current values change in each pass, but its previous values are
            // left at zero.
            EXPECT_DOUBLE_EQ(s.prevvalues(i, 1), 0.0);
        }
    }
    EXPECT_DOUBLE_EQ(model.time, 1.5);
    EXPECT_EQ(model.timestep, 3);
}

TEST(Model, CallSolverRunsTheProcedure) {
    model_t model;
    initmodel(model);
    setmesh(model, makelinemesh(2, 0.0, 1.0));
    solver_t& solver = addsolver(model, "Recorder", recordingsolver);
    solver_t& nothing = addsolver(model, "Nothing", nullptr);
    // Set directly, as no simulation type keyword is given here; the procedure is expected to
    // receive true.
    solver.transient = true;
    initsolver(model, solver);
    starttimestep(model, 0.3);
    callsolver(model, solver);
    EXPECT_EQ(recordeddt10, 3);
    EXPECT_TRUE(recordedtransient);
    EXPECT_EQ(recordedsolver, &solver);
    EXPECT_TRUE(recordedchanged);
    // The procedure saw the flag set, and it is cleared once the call has returned, so the second
    // call sees an unchanged mesh.
    EXPECT_FALSE(model.mesh->changed);
    // The running solver is registered only for the duration of the call.
    EXPECT_EQ(model.solver, nullptr);
    callsolver(model, solver);
    EXPECT_FALSE(recordedchanged);
    // initsolver was not run for this solver, but the missing procedure alone is enough for the
    // fatal error.
    EXPECT_THROW(callsolver(model, nothing), fatal_error);
}

// Two solvers set up on one mesh: the second one called also sees the mesh
// changed on its first call (a plug-in's saved state from an earlier model
// would otherwise be reused on this one), and neither sees it afterwards.
TEST(Model, EverySolverSeesTheChangedMeshOnItsFirstCall) {
    model_t model;
    initmodel(model);
    setmesh(model, makelinemesh(2, 0.0, 1.0));
    solver_t& first = addsolver(model, "First", recordingsolver);
    solver_t& second = addsolver(model, "Second", recordingsolver);
    initsolver(model, first);
    initsolver(model, second);
    starttimestep(model, 1.0);
    callsolver(model, first);
    EXPECT_TRUE(recordedchanged);
    // The first solver's call has already ended here, so the flag cannot simply be cleared for
    // everybody after one call; it has to be tracked per solver.
    callsolver(model, second);
    EXPECT_TRUE(recordedchanged);
    callsolver(model, first);
    EXPECT_FALSE(recordedchanged);
    callsolver(model, second);
    EXPECT_FALSE(recordedchanged);
    EXPECT_FALSE(model.mesh->changed);
}

TEST(Model, ProcessorTimeAdvances) {
    const double start = cputime();
    EXPECT_GE(start, 0.0);
    // The volatile variable forces the loop to do its work, which the compiler could otherwise
    // remove. The clock may be too coarse to show a difference, so the test asks only that time
    // does not run backwards.
    volatile double sink = 0.0;
    for (int i = 0; i < 2000000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
    EXPECT_GE(cputime(), start);
}
