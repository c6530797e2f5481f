// Assembly of element systems into the global system: scatter into the
// compressed rows, Dirichlet conditions, the implicit Euler step, and model
// problems whose finite-element solution converges to the closed form at the
// order of linear elements.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "defutils.h"
#include "elementdescription.h"
#include "integration.h"
#include "lists.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"

using namespace quarn;

namespace {

// Entry (r, c) of the global matrix; 0 outside the pattern.
double entry(const matrix_t& a, int r, int c) {
    // Row r owns the positions from rows(r) up to, but not including, rows(r + 1), so an empty row
    // skips the loop. The scan compares column numbers one by one and does not rely on their being
    // sorted.
    for (int p = a.rows(r); p < a.rows(r + 1); ++p) {
        if (a.cols(p) == c) return a.values(p);
    }
    return 0.0;
}

// One body, one equation activating solver 1, which solves for `name`.
solver_t& singlesolver(model_t& model, mesh_t mesh, const std::string& name, int dofs = 1) {
    // The variable's name and DOF count are entered as keywords before initsolver runs, and the
    // tests use solver.variable as soon as this helper returns. Keep that order when adding
    // further keywords that the set-up has to see.
    initmodel(model);
    setmesh(model, std::move(mesh));
    listaddinteger(*addbody(model, 1), "Equation", 1);
    listaddinteger(*addequation(model, 1), "Active Solvers", 1);
    solver_t& solver = addsolver(model, "Model Problem", nullptr);
    listaddstring(*solver.values, "Variable", name);
    listaddinteger(*solver.values, "Variable DOFs", dofs);
    initsolver(model, solver);
    // Calls such as defaultinitialize() and getactiveelement(t) are made without naming a solver,
    // so the one to work on is set here as the model's current solver.
    model.solver = &solver;
    return solver;
}

// -div(grad u) + b.grad u + c u = f, Galerkin with the element's basis.
struct problem {
    double bx = 0.0, by = 0.0, c = 0.0;
    std::function<double(double, double)> f;
};

// The return type has to stay void, because ASSERT_TRUE leaves the function with a plain return.
void assemble(model_t& model, solver_t& solver, const problem& p) {
    // The work arrays have the size of the largest element of the model and serve every element in
    // turn. An element with fewer nodes uses the leading n rows and columns.
    const int nmax = model.maxelementnodes;
    nodes_t nodes;
    nodes.allocate(nmax);
    vec<double> basis(nmax);
    mat<double> dbasisdx(nmax, 3);
    mat<double> stiff(nmax, nmax);
    vec<double> force(nmax);
    defaultinitialize();
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        // This also makes e the current element, which the calls below rely on:
        // getelementnofnodes, getelementnodes and defaultupdateequationsr are not given the
        // element.
        element_t* e = getactiveelement(t);
        const int n = getelementnofnodes();
        getelementnodes(nodes);
        // The quadrature loop adds to both arrays, so what the preceding element left has to be
        // cleared first.
        stiff.fill(0.0);
        force.fill(0.0);
        const gaussintegrationpoints_t& ip = gausspoints(*e);
        for (int k = 1; k <= ip.n; ++k) {
            double detj = 0.0;
            ASSERT_TRUE(elementinfo(*e, nodes, ip.u(k), ip.v(k), ip.w(k), detj, basis, dbasisdx));
            // The weight of the rule belongs to the reference element; multiplied by the metric it
            // becomes a piece of length or area in x and y.
            const double s = ip.s(k) * detj;
            // The source is a function of global coordinates, so the point is mapped with the same
            // basis that interpolates the solution.
            double x = 0.0, y = 0.0;
            for (int i = 1; i <= n; ++i) {
                x += basis(i) * nodes.x(i);
                y += basis(i) * nodes.y(i);
            }
            for (int i = 1; i <= n; ++i) {
                for (int j = 1; j <= n; ++j) {
                    // Index i is the test function and j the trial function. Just the x and y
                    // derivatives enter, so the problem has to lie in the xy plane or on the x
                    // axis.
                    const double diffusion = dbasisdx(i, 1) * dbasisdx(j, 1) + dbasisdx(i, 2) * dbasisdx(j, 2);
                    // The derivative falls on the trial function alone, which makes the matrix
                    // unsymmetric as soon as b is not zero. Exchanging i and j here would reverse
                    // the direction of the advection.
                    const double advection = basis(i) * (p.bx * dbasisdx(j, 1) + p.by * dbasisdx(j, 2));
                    stiff(i, j) += s * (diffusion + advection + p.c * basis(i) * basis(j));
                }
                force(i) += s * p.f(x, y) * basis(i);
            }
        }
        defaultupdateequationsr(stiff, force);
    }
    // The boundary conditions come last because they overwrite whole matrix rows and the load. An
    // element scattered after them would add to the finished rows and spoil the prescribed values.
    defaultfinishassembly();
    defaultdirichletbcs();
}

// L2 norm of u_h - u over the active elements, with a rule of high order.
double l2error(model_t& model, solver_t& solver, const std::function<double(double, double)>& exact) {
    // The integral of (u_h - u)^2 is summed element by element, and the root is taken once at the
    // end. The solution must already be in solver.variable, so defaultsolve comes before this
    // call.
    const int nmax = model.maxelementnodes;
    nodes_t nodes;
    nodes.allocate(nmax);
    vec<double> basis(nmax);
    mat<double> dbasisdx(nmax, 3);
    const variable_t& u = *solver.variable;
    double sum = 0.0;
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t* e = getactiveelement(t);
        const int n = getelementnofnodes();
        getelementnodes(nodes);
        // The 16 asks for another rule than the default one used in assemble, so that the
        // quadrature of the error does not cover up the error being measured.
        const gaussintegrationpoints_t& ip = gausspoints(*e, 16);
        for (int k = 1; k <= ip.n; ++k) {
            double detj = 0.0;
            elementinfo(*e, nodes, ip.u(k), ip.v(k), ip.w(k), detj, basis, dbasisdx);
            double x = 0.0, y = 0.0, uh = 0.0;
            for (int i = 1; i <= n; ++i) {
                x += basis(i) * nodes.x(i);
                y += basis(i) * nodes.y(i);
                // A node number is not itself an index into the values: perm turns it into the
                // position of the unknown.
                uh += basis(i) * u.values(u.perm(e->nodeindexes(i)));
            }
            sum += ip.s(k) * detj * (uh - exact(x, y)) * (uh - exact(x, y));
        }
    }
    return std::sqrt(sum);
}

struct linearsolver {
    const char* solver;
    const char* option;  // preconditioning or direct method
};

// Both convergence tests run through the whole table, so an entry added here is tested in one and
// two dimensions, with triangles and quadrilaterals.
const linearsolver linearsolvers[] = {
    {"Iterative", "Jacobi"}, {"Iterative", "ILU0"},    {"Iterative", "None"},
    {"Direct", "UMFPACK"},   {"Direct", "SparseLU"},
};

// The option goes under a different keyword for direct and iterative solvers. The tolerance and
// the iteration limit are set in either case.
void choose(solver_t& solver, const linearsolver& ls) {
    listaddstring(*solver.values, "Linear System Solver", ls.solver);
    listaddstring(*solver.values,
                  std::string(ls.solver) == "Direct" ? "Linear System Direct Method" : "Linear System Preconditioning",
                  ls.option);
    // The tolerance lies far below the discretization error, which is about 1.6e-4 for 32 elements
    // in one dimension. Otherwise the observed order would show the accuracy of the linear solver
    // instead of that of the elements.
    listaddreal(*solver.values, "Linear System Convergence Tolerance", 1e-12);
    listaddinteger(*solver.values, "Linear System Max Iterations", 5000);
}

// -u'' = -exp(x) on [0, 1] with u(0) = 1, u(1) = e: u = exp(x).
double onedimensionalerror(int n, const linearsolver& ls) {
    model_t model;
    solver_t& solver = singlesolver(model, makelinemesh(n, 0.0, 1.0), "U");
    // Condition 1 holds the end x = 0 and condition 2 the end x = 1, in agreement with the closed
    // form exp(0) = 1 and exp(1) = e.
    listaddreal(*addboundarycondition(model, 1, {1}), "U", 1.0);
    listaddreal(*addboundarycondition(model, 2, {2}), "U", std::exp(1.0));
    choose(solver, ls);
    problem p;
    p.f = [](double x, double) { return -std::exp(x); };
    assemble(model, solver, p);
    defaultsolve();
    return l2error(model, solver, [](double x, double) { return std::exp(x); });
}

// -lap u + (1, 1/2).grad u + u = exp(x+y)/2 on the unit square with u =
// exp(x+y) on the boundary: u = exp(x+y).
double twodimensionalerror(int n, bool triangles, const linearsolver& ls) {
    model_t model;
    solver_t& solver = singlesolver(model, makerectanglemesh(n, n, 0.0, 1.0, 0.0, 1.0, triangles), "U");
    // All four sides take the exact solution as an expression, so its value varies from node to
    // node along each side.
    listaddexpression(*addboundarycondition(model, 1, {1, 2, 3, 4}), "U", "exp(x+y)");
    choose(solver, ls);
    problem p;
    p.bx = 1.0;
    p.by = 0.5;
    p.c = 1.0;
    // With u = exp(x+y) every derivative equals u: the terms give -2u + (1 + 0.5)u + u = 0.5u. If
    // bx, by or c changes, this factor has to follow.
    p.f = [](double x, double y) { return 0.5 * std::exp(x + y); };
    assemble(model, solver, p);
    defaultsolve();
    return l2error(model, solver, [](double x, double y) { return std::exp(x + y); });
}

}  // namespace

// The test scatters the same element system from every element and repeats the sum by hand in a
// dense matrix. The two must agree entry by entry, including the zeros where two nodes share no
// element.
TEST(Assembly, ScattersElementSystemsIntoRows) {
    model_t model;
    solver_t& solver = singlesolver(model, makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0), "T");
    mat<double> stiff(4, 4);
    vec<double> force(4);
    // Unsymmetric element entries that tell rows from columns.
    for (int i = 1; i <= 4; ++i) {
        force(i) = i;
        // For example stiff(2, 3) = 23 and stiff(3, 2) = 32, so a transposed scatter cannot pass
        // unnoticed.
        for (int j = 1; j <= 4; ++j) stiff(i, j) = 10.0 * i + j;
    }
    defaultinitialize();
    // Size 7 leaves index 0 unused, so node numbers 1 to 6 serve directly as indices. The
    // comparison below takes matrix row and node number to be the same, which holds for this
    // solver on the whole mesh.
    std::vector<std::vector<double>> dense(7, std::vector<double>(7, 0.0));
    std::vector<double> rhs(7, 0.0);
    for (int t = 1; t <= solver.numberofactiveelements; ++t) {
        element_t* e = getactiveelement(t);
        defaultupdateequationsr(stiff, force);
        for (int i = 1; i <= 4; ++i) {
            rhs[static_cast<std::size_t>(e->nodeindexes(i))] += force(i);
            for (int j = 1; j <= 4; ++j) {
                dense[static_cast<std::size_t>(e->nodeindexes(i))][static_cast<std::size_t>(e->nodeindexes(j))] +=
                    stiff(i, j);
            }
        }
    }
    defaultfinishassembly();
    const matrix_t& a = *solver.matrix;
    for (int r = 1; r <= 6; ++r) {
        EXPECT_DOUBLE_EQ(a.rhs(r), rhs[static_cast<std::size_t>(r)]);
        for (int c = 1; c <= 6; ++c) EXPECT_DOUBLE_EQ(entry(a, r, c), dense[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
    }
    // Node 2 (bottom middle) lies in both elements: its local numbers are 2
    // in the first (nodes 1 2 5 4) and 1 in the second (nodes 2 3 6 5).
    EXPECT_DOUBLE_EQ(entry(a, 2, 5), (10.0 * 2 + 3) + (10.0 * 1 + 4));
    // Row 2 of the load receives force(2) = 2 from the first element and force(1) = 1 from the
    // second.
    EXPECT_DOUBLE_EQ(a.rhs(2), 2.0 + 1.0);
    // A second initialization has to clear the values and the load while the matrix stays in
    // place. Without that, a later time step would add to the sums of the step before.
    defaultinitialize();
    for (int p = 1; p <= a.values.size(); ++p) EXPECT_EQ(a.values(p), 0.0);
    for (int r = 1; r <= 6; ++r) EXPECT_EQ(a.rhs(r), 0.0);
}

// Elements 1 and 3 are active and couple nodes 1-2 and 3-4. All four nodes therefore have an
// unknown, but the pattern has no place for the pair 2-3, which the middle element tries to fill.
TEST(Assembly, CouplingOutsideThePatternEndsTheRun) {
    model_t model;
    initmodel(model);
    mesh_t mesh = makelinemesh(3, 0.0, 3.0);
    mesh.element(2).bodyid = 2;  // the middle element is not the solver's
    setmesh(model, std::move(mesh));
    listaddinteger(*addbody(model, 1), "Equation", 1);
    listaddinteger(*addbody(model, 2), "Equation", 2);
    listaddinteger(*addequation(model, 1), "Active Solvers", 1);
    // Equation 2 activates no solver, which keeps body 2 out of the pattern.
    addequation(model, 2);
    solver_t& solver = addsolver(model, "Split", nullptr);
    listaddstring(*solver.values, "Variable", "U");
    initsolver(model, solver);
    model.solver = &solver;
    ASSERT_EQ(solver.numberofactiveelements, 2);
    EXPECT_EQ(solver.variable->values.size(), 4);
    mat<double> stiff(2, 2, 1.0);
    vec<double> force(2, 1.0);
    // The middle element is not among the active ones, so getactiveelement cannot deliver it and
    // it is made current by hand.
    model.currentelement = &model.mesh->element(2);
    try {
        defaultupdateequationsr(stiff, force);
        FAIL() << "expected fatal";
    } catch (const fatal_error& e) {
        EXPECT_EQ(trim(e.caller), "Split");
        EXPECT_NE(e.text.find("outside the matrix pattern"), std::string::npos);
    }
}

TEST(Assembly, DirichletRowsFromBoundaryConditions) {
    model_t model;
    solver_t& solver = singlesolver(model, makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0), "T");
    listaddexpression(*addboundarycondition(model, 1, {2}), "T", "10*y + 7");
    // A condition for another variable name must leave the rows of its side untouched; the loop
    // below expects them to keep 2.0 and 3.0.
    listaddreal(*addboundarycondition(model, 2, {4}), "Other", 1.0);
    defaultinitialize(&solver);  // the pattern is made on the first assembly
    matrix_t& a = *solver.matrix;
    // Uniform values that no condition produces make any row that was changed by mistake stand
    // out.
    a.values.fill(2.0);
    a.rhs.fill(3.0);
    defaultdirichletbcs();
    // Boundary 2 is the side x = 2: nodes 3 (y = 0) and 6 (y = 1).
    for (int r = 1; r <= 6; ++r) {
        const bool fixed = r == 3 || r == 6;
        // The expression is evaluated at the node itself: 10*0 + 7 = 7 at node 3 and 10*1 + 7 = 17
        // at node 6.
        EXPECT_DOUBLE_EQ(a.rhs(r), r == 3 ? 7.0 : r == 6 ? 17.0 : 3.0);
        for (int p = a.rows(r); p < a.rows(r + 1); ++p) {
            // A fixed row becomes a row of the identity. The columns of fixed nodes keep their 2.0
            // in the other rows, so the conditions do not preserve the symmetry of a matrix.
            const double expected = !fixed ? 2.0 : (a.cols(p) == r ? 1.0 : 0.0);
            EXPECT_DOUBLE_EQ(a.values(p), expected);
        }
    }
}

TEST(Assembly, DirichletOnOneComponent) {
    model_t model;
    solver_t& solver = singlesolver(model, makelinemesh(2, 0.0, 1.0), "V", 2);
    // The name with a component number addresses one unknown of the node. Unknowns are numbered
    // node by node, so component 2 of node 3 is 2*(3 - 1) + 2 = 6.
    listaddreal(*addboundarycondition(model, 1, {2}), "V 2", -4.0);
    defaultinitialize(&solver);
    matrix_t& a = *solver.matrix;
    a.values.fill(1.0);
    a.rhs.fill(0.5);
    defaultdirichletbcs();
    // Node 3 carries unknowns 5 and 6; only the second component is fixed.
    for (int r = 1; r <= 6; ++r) {
        EXPECT_DOUBLE_EQ(a.rhs(r), r == 6 ? -4.0 : 0.5);
        for (int p = a.rows(r); p < a.rows(r + 1); ++p) {
            EXPECT_DOUBLE_EQ(a.values(p), r != 6 ? 1.0 : (a.cols(p) == 6 ? 1.0 : 0.0));
        }
    }
}

TEST(Assembly, DirichletValueThatCannotBeReadEndsTheRunAndRestoresTheElement) {
    model_t model;
    singlesolver(model, makerectanglemesh(2, 1, 0.0, 2.0, 0.0, 1.0), "T");
    listaddstring(*addboundarycondition(model, 1, {2}), "T", "warm");
    // Any element will do as the caller's current one. Setting the conditions visits other
    // elements, and the pointer has to come back even when an exception ends the visit.
    element_t* caller = &model.mesh->element(2);
    model.currentelement = caller;
    EXPECT_THROW(defaultdirichletbcs(), fatal_error);
    EXPECT_EQ(model.currentelement, caller);
}

TEST(Assembly, ImplicitEulerOnTheWholeElementArrays) {
    model_t model;
    solver_t& solver = singlesolver(model, makelinemesh(3, 0.0, 3.0), "H");
    variable_t& h = *solver.variable;
    for (int i = 1; i <= 4; ++i) h.prevvalues(i, 1) = 1.0 + i;  // node k: k + 1
    solver.dt = 0.5;
    // Element 2 (nodes 2, 3) with two bubble unknowns beyond its nodes.
    getactiveelement(2);
    // The arrays are larger than the two nodes need. Bubble unknowns have no stored previous
    // value, so they count as zero in the load, yet their rows and columns still receive mass /
    // dt.
    mat<double> mass(4, 4), stiff(4, 4);
    vec<double> force(4);
    for (int i = 1; i <= 4; ++i) {
        force(i) = 0.25 * i;
        for (int j = 1; j <= 4; ++j) {
            // The mass is unsymmetric, so multiplying the previous values by the transposed matrix
            // would give another load.
            mass(i, j) = i + 2.0 * j;
            stiff(i, j) = i == j ? 1.0 : 0.0;
        }
    }
    default1stordertimer(mass, stiff, force);
    const double previous[4] = {3.0, 4.0, 0.0, 0.0};
    for (int i = 1; i <= 4; ++i) {
        double expectedforce = 0.25 * i;
        for (int j = 1; j <= 4; ++j) {
            // For i = j = 1 this is 1 + 3/0.5 = 7. The load of row 1 is 0.25 + (3*3 + 5*4)/0.5 =
            // 58.25.
            EXPECT_DOUBLE_EQ(stiff(i, j), (i == j ? 1.0 : 0.0) + (i + 2.0 * j) / 0.5);
            expectedforce += (i + 2.0 * j) / 0.5 * previous[j - 1];
        }
        EXPECT_DOUBLE_EQ(force(i), expectedforce);
    }
    // The step size is a divisor, so zero must end the run instead of filling the arrays with
    // infinities.
    solver.dt = 0.0;
    EXPECT_THROW(default1stordertimer(mass, stiff, force), fatal_error);
}

TEST(Assembly, ImplicitEulerReadsThePreviousLevelThroughPositions) {
    // A surface solver on the top edge (nodes 7..9) of a 2 x 2 rectangle: its
    // positions are 1..3, so the previous values are found through perm.
    model_t model;
    initmodel(model);
    setmesh(model, makerectanglemesh(2, 2, 0.0, 2.0, 0.0, 2.0));
    listaddinteger(*addbody(model, 1), "Equation", 1);
    listaddinteger(*addbody(model, 2), "Equation", 2);
    addequation(model, 1);
    listaddinteger(*addequation(model, 2), "Active Solvers", 1);
    // The boundary elements of side 3 get body 2 by way of this keyword. assignboundarybodies has
    // to run before initsolver, which must find these elements to give the surface variable its
    // three positions.
    listaddinteger(*addboundarycondition(model, 1, {3}), "Body Id", 2);
    assignboundarybodies(model);
    solver_t& solver = addsolver(model, "Surface", nullptr);
    listaddstring(*solver.values, "Variable", "Zs");
    initsolver(model, solver);
    model.solver = &solver;
    variable_t& zs = *solver.variable;
    ASSERT_EQ(zs.values.size(), 3);
    for (int p = 1; p <= 3; ++p) zs.prevvalues(p, 1) = 10.0 * p;  // node 6 + p
    solver.dt = 2.0;
    element_t* e = getactiveelement(2);  // nodes 8 and 9
    ASSERT_EQ(e->nodeindexes.d, (std::vector<int>{8, 9}));
    mat<double> mass(2, 2, 1.0), stiff(2, 2, 0.0);
    vec<double> force(2, 0.0);
    default1stordertimer(mass, stiff, force);
    // Each mass entry is 1, so a row gives (20 + 30)/2 = 25 from the positions 2 and 3 of nodes 8
    // and 9. Indexing the previous values by node number would run past their three entries.
    EXPECT_DOUBLE_EQ(force(1), (20.0 + 30.0) / 2.0);
    EXPECT_DOUBLE_EQ(force(2), (20.0 + 30.0) / 2.0);
    EXPECT_DOUBLE_EQ(stiff(1, 2), 0.5);
    defaultinitialize();
    defaultupdateequationsr(stiff, force);
    // Position 1 is node 7, which this element does not touch. Local rows 1 and 2 go to matrix
    // rows 2 and 3, so the scatter uses perm as well.
    EXPECT_DOUBLE_EQ(solver.matrix->rhs(1), 0.0);
    EXPECT_DOUBLE_EQ(solver.matrix->rhs(2), 25.0);
    EXPECT_DOUBLE_EQ(entry(*solver.matrix, 3, 2), 0.5);
}

TEST(Assembly, TransientReactionFollowsImplicitEuler) {
    // du/dt = -lambda u + s with u(0) = 2 everywhere: the element system is
    // mass M, stiffness lambda M, load s M 1, and every node follows the
    // implicit Euler recurrence u <- (u + dt s) / (1 + lambda dt).
    const double lambda = 3.0, source = 0.7, dt = 0.1;
    model_t model;
    solver_t& solver = singlesolver(model, makerectanglemesh(3, 2, 0.0, 3.0, 0.0, 2.0, true), "U");
    listaddstring(*model.simulation, "Simulation Type", "Transient");
    variable_t& u = *solver.variable;
    // Just the current level is set here. starttimestep has to carry it over to the previous
    // level, from which default1stordertimer builds its load.
    u.values.fill(2.0);
    const int nmax = model.maxelementnodes;
    nodes_t nodes;
    nodes.allocate(nmax);
    vec<double> basis(nmax), force(nmax);
    mat<double> dbasisdx(nmax, 3), mass(nmax, nmax), stiff(nmax, nmax);
    double expected = 2.0;
    for (int step = 1; step <= 5; ++step) {
        starttimestep(model, dt);
        ASSERT_TRUE(solver.transient);
        defaultinitialize();
        for (int t = 1; t <= solver.numberofactiveelements; ++t) {
            element_t* e = getactiveelement(t);
            getelementnodes(nodes);
            mass.fill(0.0);
            force.fill(0.0);
            const gaussintegrationpoints_t& ip = gausspoints(*e);
            for (int k = 1; k <= ip.n; ++k) {
                double detj = 0.0;
                elementinfo(*e, nodes, ip.u(k), ip.v(k), ip.w(k), detj, basis, dbasisdx);
                for (int i = 1; i <= 3; ++i) {
                    for (int j = 1; j <= 3; ++j) mass(i, j) += ip.s(k) * detj * basis(i) * basis(j);
                    force(i) += ip.s(k) * detj * source * basis(i);
                }
            }
            // The whole array is assigned anew, because default1stordertimer adds mass / dt to
            // stiff and would otherwise pile up from element to element.
            for (int i = 1; i <= nmax; ++i) {
                for (int j = 1; j <= nmax; ++j) stiff(i, j) = lambda * mass(i, j);
            }
            default1stordertimer(mass, stiff, force);
            defaultupdateequationsr(stiff, force);
        }
        defaultfinishassembly();
        defaultdirichletbcs();
        defaultsolve();
        // The first step gives (2 + 0.07)/1.3 = 1.5923. The recurrence runs on from its own value,
        // not from the computed one, so an error in any step stays visible later.
        expected = (expected + dt * source) / (1.0 + lambda * dt);
        for (int i = 1; i <= u.values.size(); ++i) EXPECT_NEAR(u.values(i), expected, 1e-9);
    }
}

TEST(Assembly, OneDimensionalProblemConvergesAtSecondOrder) {
    for (const linearsolver& ls : linearsolvers) {
        SCOPED_TRACE(std::string(ls.solver) + " " + ls.option);
        const double e1 = onedimensionalerror(8, ls);
        const double e2 = onedimensionalerror(16, ls);
        const double e3 = onedimensionalerror(32, ls);
        // In one dimension the solution is the nodal interpolant, whose L2
        // error tends to h^2/sqrt(120) |u''|_L2, |exp|_L2 = sqrt((e^2-1)/2).
        const double interpolation = std::sqrt((std::exp(2.0) - 1.0) / 2.0) / std::sqrt(120.0);
        // The factor is about 0.163, so eight elements should give an error near 0.163/64 =
        // 2.5e-3. The formula is a limit for small h, hence 3 % here and 1 % with 32 elements.
        EXPECT_NEAR(e1 / interpolation, 1.0 / 64.0, 0.03 / 64.0);
        EXPECT_NEAR(e3 / interpolation, 1.0 / 1024.0, 0.01 / 1024.0);
        // Halving h divides an error of order h^2 by 4, and log2(4) = 2.
        EXPECT_NEAR(std::log2(e1 / e2), 2.0, 0.1);
        EXPECT_NEAR(std::log2(e2 / e3), 2.0, 0.1);
    }
}

TEST(Assembly, TwoDimensionalProblemConvergesAtSecondOrder) {
    for (bool triangles : {false, true}) {
        for (const linearsolver& ls : linearsolvers) {
            SCOPED_TRACE(std::string(triangles ? "triangles " : "quadrilaterals ") + ls.solver + " " + ls.option);
            const double e1 = twodimensionalerror(8, triangles, ls);
            const double e2 = twodimensionalerror(16, triangles, ls);
            const double e3 = twodimensionalerror(32, triangles, ls);
            // The ratios below would also hold for a large error that shrinks at the right rate,
            // so the size is bounded too.
            EXPECT_LT(e1, 2e-2);
            // The coarser pair is further from the limit and gets the wider tolerance.
            EXPECT_NEAR(std::log2(e1 / e2), 2.0, 0.15);
            EXPECT_NEAR(std::log2(e2 / e3), 2.0, 0.1);
        }
    }
}
