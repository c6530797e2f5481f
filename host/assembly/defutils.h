// Module defutils: the element's sections, one-value getters, element access
// and the default assembly and solve steps of a solver.
//
// An omitted (null) element means model_t::currentelement of the current
// model; an omitted solver the running one (model_t::solver).
#pragma once

#include <string_view>
#include <vector>

#include "arrays.h"
#include "lists.h"
#include "records.h"
#include "text.h"

namespace quarn {

// --- sections of an element ------------------------------------------------
// The keyword list of the element's body's material, equation or body force
// (through the body keywords "Material", "Equation", "Body Force"), or null.
valuelist_t* getmaterial(element_t* element = nullptr, bool* found = nullptr);
valuelist_t* getequation(element_t* element = nullptr, bool* found = nullptr);
valuelist_t* getbodyforce(element_t* element = nullptr, bool* found = nullptr);
// The boundary condition list of a boundary element (through its boundary
// number and the sections' target boundaries), or null.
valuelist_t* getbc(element_t* element = nullptr);
int getmaterialid(element_t* element, bool& found);
// The running solver's keyword list.
valuelist_t* getsolverparams(solver_t* solver = nullptr);

// --- getters ---------------------------------------------------------------
// One real per node of the element, in node order (the element is current
// while the values are evaluated, and the previous current element restored).
realvalues_t getreal(valuelist_t* list, std::string_view name, bool* found = nullptr, element_t* element = nullptr);
double getconstreal(valuelist_t* list, std::string_view name, bool* found = nullptr);
double getcreal(valuelist_t* list, std::string_view name, bool* found = nullptr);
int getinteger(valuelist_t* list, std::string_view name, bool* found = nullptr);
bool getlogical(valuelist_t* list, std::string_view name, bool* found = nullptr);
text_t getstring(valuelist_t* list, std::string_view name, bool* found = nullptr);

// --- elements ----------------------------------------------------------------
// The solver's t-th active element (1-based), made current.
element_t* getactiveelement(int t, solver_t* solver = nullptr);
// The t-th boundary element of the solver's mesh (1-based), made current.
element_t* getboundaryelement(int t, solver_t* solver = nullptr);
// A boundary element belongs to the solver when all its nodes have a position
// in the solver's variable.
bool activeboundaryelement(element_t* element = nullptr, solver_t* solver = nullptr);
int getelementfamily(element_t* element = nullptr);
int getelementnofnodes(element_t* element = nullptr);
// Node coordinates of the element (from the solver's mesh) into x, y, z 1..n.
void getelementnodes(nodes_t& nodes, element_t* element = nullptr, solver_t* solver = nullptr);
// Values 1..n of the named one-component field at the element's nodes
// (0 where a node has no position, or when the field does not exist).
void getscalarlocalsolution(vec<double>& values, std::string_view name, element_t* element = nullptr,
                            solver_t* solver = nullptr);

// --- assembly and solve --------------------------------------------------------
// Clears the global matrix and right-hand side.
void defaultinitialize(solver_t* solver = nullptr);
// Turns the element system M du/dt + K u = f into the time step's system in
// place, implicit Euler from the variable's previous time level:
// K <- M/dt + K, f <- f + (M/dt) u_prev. It works on the whole arrays; rows
// and columns beyond the element's nodes (bubbles) have previous values 0.
void default1stordertimer(mat<double>& mass, mat<double>& stiff, vec<double>& force);
// Adds the leading element block (n x n, n the current element's node count
// times the variable's dofs) into the global system at the nodes' positions.
void defaultupdateequationsr(mat<double>& stiff, vec<double>& force);
void defaultfinishassembly(solver_t* solver = nullptr);
// A boundary condition that gives the variable's name as a keyword fixes the
// variable at its boundary's nodes to that value.
void defaultdirichletbcs(solver_t* solver = nullptr);
// Solves the global system into the solver variable's values and returns the
// new norm: the root mean square of the solution values,
// sqrt(sum x_i^2 / N). The variable's norm holds the previous norm until then.
// The solver keywords "Linear System Solver" ("Iterative" or "Direct"),
// "Linear System Iterative Method" ("BiCGStab"), "Linear System
// Preconditioning" ("Jacobi", "ILU0", "None"), "Linear System Direct Method"
// ("UMFPACK", "SparseLU"), "Linear System Convergence Tolerance" and
// "Linear System Max Iterations" choose how. A solve that does not converge,
// or a singular matrix, ends the run through fatal.
double defaultsolve(solver_t* solver = nullptr);
// Rows first..last (1-based) of a global system; none while last < first.
struct rowrange_t {
    int first = 1, last = 0;
};
// defaultsolve for a system of which at most the rows listed changed since
// its last solve (the caller knows every write since). The incomplete
// factorisation then compares and reworks only those rows and the rows they
// reach, where it would otherwise compare every row, and the start residual
// skips the products by zero of the rows it holds that were not listed; the
// solution is the same bit for bit. Only the rows listed are looked at for a
// row without a nonzero entry, once a solve has found every row with one. A
// range outside the system's rows makes it compare and look at every row.
double defaultsolvechangedrows(solver_t* solver, const std::vector<rowrange_t>& changed);

}  // namespace quarn
