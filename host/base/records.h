// The host's records, with the fields the plug-ins read and write.
//
// Plain structs over one-based arrays. The host owns every record and keeps it
// alive across plug-in calls; the plug-ins read them and write only variable
// values, their own solver's matrix and right-hand side, and
// model_t::currentelement.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "arrays.h"
#include "text.h"
#include "valuelist.h"

namespace quarn {

struct element_t;
struct solver_t;
struct model_t;
struct matrix_t;
struct rowdistribution_t;

// Element families. The family number is what getelementfamily returns.
enum elementfamily {
    family_point = 1,
    family_line = 2,
    family_triangle = 3,
    family_quadrilateral = 4,
    family_tetrahedron = 5,
    family_prism = 7,
    family_hexahedron = 8,
};

struct elementtype_t {
    int family = 0;         // see elementfamily
    int dimension = 0;      // dimension of the reference element (0..3)
    int numberofnodes = 0;  // n
    vec<double> nodeu, nodev, nodew;  // local coordinates of the nodes 1..n
    int gausspoints = 0;    // point count of the default rule
    int gausspoints2 = 0;   // point count of the enlarged rule (bubbles)
    std::string name;       // "line2", "tri3", "quad4", ...
};

struct boundaryinfo_t {
    element_t* left = nullptr;   // bulk neighbours sharing the boundary element
    element_t* right = nullptr;  // (either may be absent)
    int outbody = 0;             // body on the outer side, < 1 when none
    int constraint = 0;          // boundary number (maps to a boundary-condition section)
};

struct element_t {
    elementtype_t* type = nullptr;
    int bodyid = 0;                                 // body number, 0 for none
    vec<int> nodeindexes;                           // global node numbers, local order
    std::unique_ptr<boundaryinfo_t> boundaryinfo;   // boundary elements only
    int elementindex = 0;                           // element number (1-based, messages)
    int partindex = 0;                              // owning partition
};

struct nodes_t {
    vec<double> x, y, z;
    int numberofnodes = 0;
    void allocate(int n) {
        x.allocate(n);
        y.allocate(n);
        z.allocate(n);
        numberofnodes = n;
    }
};

struct variable_t {
    text_t name;
    int dofs = 1;           // values per node
    vec<int> perm;          // node number -> position, 0: no value
    vec<double> values;     // component c of node k at (perm(k)-1)*dofs + c
    mat<double> prevvalues; // earlier time levels, column 1: previous step
    double norm = 0.0;      // norm of the last solution
    bool output = true;     // written to result files
    solver_t* solver = nullptr;  // the solver that owns it, if any
};

// The field variables of a mesh, searched by name. Variables are never moved
// once added, so pointers to them stay valid.
struct variablelist_t {
    std::vector<std::unique_ptr<variable_t>> list;
};

// Global sparse system in compressed row storage, one-based.
struct matrix_t {
    int numberofrows = 0;
    vec<int> rows;        // 1..numberofrows+1: start of each row in cols/values
    vec<int> cols;        // column of each stored entry, sorted within a row
    vec<int> diag;        // position of the diagonal entry of each row
    vec<double> values;   // stored entries
    vec<double> rhs;      // right-hand side, one per row
    // Host-private solver state (preconditioner, factorisation, 0-based copy
    // of the pattern); rebuilt when the pattern changes.
    std::shared_ptr<void> solverdata;
    // Partitioned run: which partition owns each row, the rows shared with
    // neighbouring partitions and the distributed system (rowdistribution.h).
    std::shared_ptr<rowdistribution_t> distribution;
};

// A partition's piece of the mesh in a partitioned run: its own bulk
// elements (partindex = this partition), one layer of halo elements of the
// neighbouring partitions around them (those sharing a node with an own
// element) and the boundary elements on either. Nodes and elements are
// numbered locally, in the order of the whole mesh. Every node has one
// owning partition. An unpartitioned mesh has partitions = 0.
struct meshpartition_t {
    int partitions = 0;            // partitions of the run, 0: not partitioned
    int globalnodes = 0;           // node count of the whole mesh
    int globalbulkelements = 0;    // bulk element count of the whole mesh
    vec<int> globalnode;           // local node -> node number in the whole mesh
    vec<int> globalelement;        // local element -> element number in the whole mesh
    vec<int> owner;                // local node -> owning partition
    // Per local node, the other partitions whose own elements hold it:
    // sharers(sharerstart(k) .. sharerstart(k+1)-1), in increasing order.
    vec<int> sharerstart, sharers;
    // Exchange lists, each in increasing global node number: the nodes that
    // own elements of this and of neighbour sumneighbours[i] hold (their
    // contributions are summed); the nodes this partition owns that
    // neighbour sendneighbours[i] holds; the nodes neighbour
    // recvneighbours[i] owns that this partition holds.
    std::vector<int> sumneighbours, sendneighbours, recvneighbours;
    std::vector<std::vector<int>> sumnodes, sendnodes, recvnodes;
};

struct mesh_t {
    nodes_t nodes;
    int numberofnodes = 0;
    // Bulk elements 1..numberofbulkelements, then boundary elements
    // numberofbulkelements+1 .. numberofbulkelements+numberofboundaryelements.
    std::vector<element_t> elements;
    int numberofbulkelements = 0;
    int numberofboundaryelements = 0;
    int maxelementnodes = 0;
    bool changed = true;
    // Counts the changes of the topology (a new mesh, a solver set up on it):
    // a solver called for the first time since the last change sees
    // `changed` true, whichever solver ran before it.
    int topologyversion = 0;
    // Counts the moves of the node coordinates that keep the topology (a
    // mesh update following the free surface): whatever keeps values
    // computed from the coordinates between calls (normals, element
    // geometry) recomputes them when it differs from the count it saw.
    int coordinateversion = 0;
    variablelist_t variables;
    std::string name;
    meshpartition_t partition;

    element_t& element(int t) { return elements[static_cast<std::size_t>(t - 1)]; }
    element_t& boundaryelement(int t) {
        return elements[static_cast<std::size_t>(numberofbulkelements + t - 1)];
    }
};

// A section of the model description (body, material, equation, body force,
// boundary condition, initial condition) and its keyword list.
struct section_t {
    valuelist_t* values = nullptr;  // none: the section does not exist
    std::string name;               // the section's name in the model description
    vec<int> targets;               // boundary condition: the boundary numbers it applies to
};

using userfunction_t = double (*)(model_t&, int&, double&);
using usersolver_t = void (*)(model_t&, solver_t&, double&, bool&);

struct solver_t {
    text_t name;                     // procedure name, for messages
    variable_t* variable = nullptr;  // primary variable
    std::unique_ptr<matrix_t> matrixstore;
    matrix_t* matrix = nullptr;      // global system over variable positions
    mesh_t* mesh = nullptr;
    int meshversionseen = -1;        // mesh_t::topologyversion at its last call
    valuelist_t* values = nullptr;   // the solver's keyword list
    vec<int> activeelements;         // element numbers (in mesh_t::elements) it works on
    int numberofactiveelements = 0;
    usersolver_t procedure = nullptr;
    double dt = 0.0;                 // time step size of the current step
    bool transient = false;
    int index = 0;                   // solver number in the model
    // The matrix's sparse pattern is made on the first assembly (see
    // makesystempattern), not when the solver is set up: a solver that never
    // assembles holds no pattern.
    bool patternpending = false;
    std::vector<std::string> exported;  // names of exported variables
};

struct gaussintegrationpoints_t {
    int n = 0;
    vec<double> u, v, w, s;
};

struct parenv_t {
    int pes = 1;   // number of partitions
    int mype = 0;  // this process's partition
};

struct model_t {
    element_t* currentelement = nullptr;
    solver_t* solver = nullptr;      // the running solver

    vec<section_t> bodies, materials, equations, bodyforces, boundaryconditions, initialconditions;
    int numberofbodies = 0, numberofmaterials = 0, numberofequations = 0;
    int numberofbodyforces = 0, numberofboundaryconditions = 0, numberofinitialconditions = 0;
    valuelist_t* constants = nullptr;
    valuelist_t* simulation = nullptr;

    variablelist_t* variables = nullptr;  // the mesh's variables
    int maxelementnodes = 0;
    int numberofnodes = 0;
    mesh_t* mesh = nullptr;

    std::deque<solver_t> solvers;
    int coordinatesystem = 1;   // 1 Cartesian, 3 cylindrically symmetric
    int dimension = 2;          // coordinate dimension, 2 or 3
    double time = 0.0;          // simulated time
    int timestep = 0;           // time step number

    // Storage the records above point into.
    std::deque<valuelist_t> liststore;
    std::unique_ptr<mesh_t> meshstore;
};

}  // namespace quarn
