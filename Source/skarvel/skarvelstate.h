// The free-surface solver's records: the values of one call and the state it
// keeps between calls, and the procedures of its steps.
//
// The solver advances the surface elevation h of a glacier over one time step,
//   dh/dt + v_1 dh/dx_1 (+ v_2 dh/dx_2) = v_D + a,
// on the surface elements seen in plan view, with per-node bounds on h held by
// an active set (typically the bedrock below, so that an ice-free area rests on
// the bed instead of sinking through it).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "arrays.h"
#include "defutils.h"
#include "records.h"
#include "text.h"

namespace skarvel {

using quarn::mat;
using quarn::vec;

// A node-wise keyword that holds one plain value (a real, an integer, an
// array's first entry): read once per body and call, not at every element.
struct constantinput_t {
    bool constant = false;
    double value = 0.0;
};

// What the sections of one body give the element inputs, looked up once per
// call: keyword values that do not vary over the nodes, and which of the
// node-wise keywords the lists hold at all (an absent one reads as zero).
struct bodyinputs_t {
    bool known = false;            // sections and keyword presence
    bool convectionknown = false;  // "Convection" and the flow variable
    quarn::valuelist_t* equation = nullptr;
    quarn::valuelist_t* material = nullptr;
    quarn::valuelist_t* bodyforce = nullptr;
    bool hasmin = false, hasmax = false, hasaccumulation = false;
    bool hasvelocity[3] = {false, false, false};
    bool hasflux[3] = {false, false, false};
    constantinput_t min, max, accumulation, velocity[3], flux[3];
    enum { noconvection, constantconvection, computedconvection } convection = noconvection;
    bool flowsolnamefound = false;
    bool defaultwarned = false;  // the default-name warnings of the current element were given
    quarn::text_t flowsolname;
    quarn::variable_t* flowsol = nullptr;
};

// Values read or derived afresh on every call.
struct callvalues_t {
    std::string variablename;  // solver variable's name, trailing blanks removed
    quarn::text_t solvername;  // caller name of every message
    int dim = 0;               // coordinate dimension
    double cv = 1.0;           // velocity implicity
    double lineartol = 0.0;    // threshold of the release test
    double nonlineartol = 0.0; // convergence threshold on the relative change of the norm
    int nonlineariter = 1;
    double maxdisp = 0.0;      // largest change of h per call, when limitdisp
    bool limitdisp = false;
    double relax = 1.0;        // may shrink during the call under the displacement limit
    bool needoldvalues = false;
    bool transient = false;
    quarn::matrix_t* systemmatrix = nullptr;
    quarn::variable_t* surface = nullptr;   // freesurf, freesurfperm, prefreesurf
    quarn::variable_t* residual = nullptr;  // the surface residual variable

    // Keyword names joined with the variable name, built once per call.
    std::string minname, maxname, accumulationname;
    std::string fluxname[3];

    std::vector<bodyinputs_t> bodies;  // by body number, filled as elements are visited
};

// Scratch of the element matrix routine, sized for twice the node capacity so
// that one size serves both stabilisations.
struct localwork_t {
    vec<double> basis;
    mat<double> dbasisdx;
    vec<double> su, sw, advect;
    // The element geometry at all points of a rule: metric, basis (row,
    // point) and gradients (row, direction, point); sized on first use.
    vec<double> pointdetj;
    mat<double> pointbasis;
    quarn::arr3<double> pointdbasisdx;
};

// Edges of the plan view seen while assembling: how many active elements
// share each (a pair of node numbers; an end node of a flowline is a pair of
// itself) and the outward normal velocity there.
struct inflowedge_t {
    int a = 0, b = 0;  // node numbers, a <= b
    // v . n < 0 beyond rounding (-1e-12 of the horizontal speed), n the
    // outward normal of the element it was seen in
    bool inward = false;
};
// One entry per element edge as seen (a shared edge twice); grouped by node
// pair when the warning is made, which is far cheaper than a search tree
// on 10^6 elements.
struct inflowedges_t {
    std::vector<inflowedge_t> seen;
    // Some element's edges were noted while assembling: its body's velocity
    // is read per element. The elements of bodies with a plain-value velocity
    // are noted after the assembly, from the mesh and that value.
    bool noteddirectly = false;
};

// The outcome of the last inflow check: the nodes of the inflow edges
// (ascending, before the Dirichlet nodes are taken out) and a 64-bit digest
// of everything they follow from: the active elements' connectivity and
// bodies, the node coordinates in plan view and the bodies' velocities. A
// mesh reported changed whose digest is the same gives the same nodes
// without noting and grouping every edge again.
struct inflowcache_t {
    bool valid = false;
    std::uint64_t digest = 0;
    std::vector<int> nodes;
};

// State kept for the life of the loaded library.
struct savedstate_t {
    bool allocationsdone = false;
    bool bubbles = true;            // residual-free bubbles, else streamline upwinding
    bool applydirichlet = false;
    bool normalflux = true;         // accumulation given as a rate normal to the surface
    bool substantialsurface = true; // element without body force: no accumulation
    bool inflowchecked = false;     // the inflow edges of this mesh were checked
    bool singleiterationwarned = false;

    int nmax = 0;  // element node capacity of the element arrays
    int nm = 0;    // row count of the element matrices (2 nmax with bubbles)

    quarn::nodes_t elementnodes;    // flattened coordinates (z = 0; y = 0 in 2D)
    mat<double> stiff, mass;        // nm x nm
    vec<double> force, timeforce;   // nm
    mat<double> velo, flux;         // 3 x nmax, component first
    vec<double> elemfreesurf;       // surface whose slope enters the accumulation
    vec<double> sourcefunc;         // accumulation rate at the element's nodes
    localwork_t work;

    vec<double> lowerlimit, upperlimit;  // by global node number
    mat<char> limitedsolution;           // (node, 1) lower bound given, (node, 2) upper
    mat<char> activenode;                // (node, 1) held at lower bound, (node, 2) at upper
    vec<char> releasedlower;             // released from the lower bound earlier in this call

    vec<double> residualvector, stiffvector;  // one entry per system row
    vec<double> oldvalues;                    // unconstrained matrix entries
    vec<double> oldrhs;                       // unconstrained right-hand side
    vec<char> heldrows;                       // system rows holding their node now: 1 at its lower bound, 2 upper
    std::vector<quarn::rowrange_t> changedrows;  // the rows the last hold changed in the system
    vec<double> oldfreesurf;                  // surface at the start of the call

    inflowcache_t inflow;
};

extern savedstate_t state;

// The node-wise bounds as plain arrays, 0-based (a store through a char
// pointer could otherwise be any of the records' fields, read again after
// each): held at the lower or the upper bound (the columns of activenode),
// the bound given (of limitedsolution), and the bounds.
struct boundarrays_t {
    char* lowerheld;
    char* upperheld;
    const char* lowergiven;
    const char* uppergiven;
    const double* lower;
    const double* upper;
};
inline boundarrays_t boundarraysof(savedstate_t& s) {
    char* held = s.activenode.data();
    const char* given = s.limitedsolution.data();
    return {held, held + s.activenode.size(1), given, given + s.limitedsolution.size(1), s.lowerlimit.data(),
            s.upperlimit.data()};
}

// Call set-up: parameters, stabilisation choice, variable views.
void readparameters(quarn::solver_t& solver, bool transientsimulation, callvalues_t& call, savedstate_t& s);
void takevariables(quarn::model_t& model, quarn::solver_t& solver, callvalues_t& call, savedstate_t& s);

// Creates the saved arrays when none exist or the mesh changed, and grows the
// ones that a later call needs larger.
void allocateworkarrays(quarn::model_t& model, quarn::solver_t& solver, const callvalues_t& call, savedstate_t& s);
void ensurestartcopy(const callvalues_t& call, savedstate_t& s);
void ensuresystemcopies(const quarn::matrix_t& matrix, const callvalues_t& call, savedstate_t& s);

// Geometry, bounds, velocity and accumulation of one active element.
void gatherelementinputs(quarn::solver_t& solver, quarn::element_t& element, int n, callvalues_t& call,
                         savedstate_t& s);

// Element stiffness, mass and load of the kinematic surface equation.
void localmatrix(mat<double>& stiff, mat<double>& mass, vec<double>& force, const vec<double>& sourcefunc,
                 const vec<double>& oldfreesurf, const mat<double>& velo, quarn::element_t& element, int ncoord,
                 quarn::nodes_t& nodes, bool transientsimulation, const mat<double>& flux, bool normalflux,
                 bool substantialsurface, int dim, bool bubbles, localwork_t& work);

// Ends the run when the bubble block of the element system is singular, so
// that condensation cannot eliminate the bubbles.
void checkbubbleblock(int n, const mat<double>& stiff, const quarn::element_t& element, const callvalues_t& call);

// The nonlinear (active-set) iteration of one call.
void nonlinearloop(quarn::model_t& model, quarn::solver_t& solver, callvalues_t& call, savedstate_t& s);

// Limits: the held nodes as Dirichlet rows, the residual of the unconstrained
// system, the active-set update, and displacement limit with relaxation.
void imposeactiveset(quarn::model_t& model, const callvalues_t& call, savedstate_t& s);
// Serial runs: the rows of the active set held in the system in place, and
// every held row put back (heldrows.cpp). The hold lists the rows it
// changed (changedrows).
void holdrowsinplace(quarn::model_t& model, const callvalues_t& call, savedstate_t& s);
void putbackheldrows(const callvalues_t& call, savedstate_t& s);
void computeresidual(const callvalues_t& call, savedstate_t& s);
// With residualbyrow the residual is formed from the rows held in place
// (rowresidual.h) at the nodes that read it, else read from the
// residual vector. Without exportnow the exported residual is not written;
// exportresidual writes it after the update.
bool updateactiveset(quarn::model_t& model, int iter, const callvalues_t& call, savedstate_t& s,
                     bool residualbyrow, bool exportnow);
void exportresidual(quarn::model_t& model, int iter, const callvalues_t& call, savedstate_t& s);
void limitandrelax(quarn::model_t& model, callvalues_t& call, savedstate_t& s);

// Inflow edges of the plan view without a Dirichlet value of the surface:
// noted element by element during an assembly (or after it, for elements
// whose velocity is a plain value of their body), then one warning.
void noteelementedges(inflowedges_t& edges, const quarn::element_t& element, int dim, const quarn::nodes_t& flat,
                      const mat<double>& velo);
// Whether the velocity of every element of the body is known without reading
// the element: no convection, or constant convection given by plain values.
bool plainvelocity(const bodyinputs_t& b);
void warnunsetinflow(quarn::model_t& model, quarn::solver_t& solver, const callvalues_t& call,
                     inflowedges_t& edges, savedstate_t& s);

// The bounds of the last assembly into the variables "<h> Lower Limit" and
// "<h> Upper Limit" where they exist (NaN at nodes without that bound).
void exportbounds(quarn::model_t& model, const callvalues_t& call, const savedstate_t& s);

// Ends the run when the surface is no longer finite or leaves every
// possible elevation.
void checksurfacerange(quarn::model_t& model, const callvalues_t& call);

}  // namespace skarvel
