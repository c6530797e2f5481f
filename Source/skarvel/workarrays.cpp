// The saved state and its work arrays: created on the first call, again
// whenever the mesh reports itself changed, and kept between calls so that
// each time step starts from the active set the previous one ended with.
#include <new>

#include "messages.h"
#include "skarvelstate.h"

namespace skarvel {

using namespace quarn;

savedstate_t state;

namespace {

// Element matrices hold the n bubble unknowns after the n nodal ones when
// residual-free bubbles are in force, so they need twice the node capacity.
void allocateelementarrays(int nmax, bool bubbles, savedstate_t& s) {
    s.nmax = nmax;
    s.nm = bubbles ? 2 * nmax : nmax;
    s.elementnodes.allocate(nmax);
    s.stiff.allocate(s.nm, s.nm);
    s.mass.allocate(s.nm, s.nm);
    s.force.allocate(s.nm);
    s.timeforce.allocate(s.nm);
    s.velo.allocate(3, nmax);
    s.flux.allocate(3, nmax);
    s.elemfreesurf.allocate(nmax);
    s.sourcefunc.allocate(nmax);
    s.work.basis.allocate(2 * nmax);
    s.work.dbasisdx.allocate(2 * nmax, 3);
    s.work.su.allocate(2 * nmax);
    s.work.sw.allocate(2 * nmax);
    s.work.advect.allocate(2 * nmax);
}

// Sized to n entries. The copies of the unconstrained system are written
// before they are read (a held row is kept before it is imposed), so arrays
// of the right size are kept as they are instead of being cleared anew.
void resize(vec<double>& v, int n) {
    if (v.size() != n) v.allocate(n);
}

void resize(vec<char>& v, int n) {
    if (v.size() != n) v.allocate(n);
}

// The residual and the product A h need one entry per system row only. The
// product is written whole before it is read; the held-row flags are
// cleared after every assembly and at the end of every call.
void allocatesystemcopies(const matrix_t& matrix, savedstate_t& s) {
    resize(s.oldvalues, matrix.values.size());
    resize(s.oldrhs, matrix.rhs.size());
    resize(s.residualvector, matrix.rhs.size());
    resize(s.stiffvector, matrix.rhs.size());
    resize(s.heldrows, matrix.numberofrows);
}

// The flags start cleared: no node bounded, held or released. A bound is
// read only at a node whose flag says it is given, and the assembly writes
// flag and bound together, so the bounds are kept as they are.
void allocatenodearrays(int m, savedstate_t& s) {
    resize(s.lowerlimit, m);
    resize(s.upperlimit, m);
    s.limitedsolution.allocate(m, 2);
    s.activenode.allocate(m, 2);
    s.releasedlower.allocate(m);
}

void allocationfailure(const callvalues_t& call) { fatal(call.solvername, "Memory allocation error, Aborting."); }

}  // namespace

void allocateworkarrays(model_t& model, solver_t& solver, const callvalues_t& call, savedstate_t& s) {
    const matrix_t& matrix = *solver.matrix;
    if (!s.allocationsdone || solver.mesh->changed) {
        try {
            allocateelementarrays(model.maxelementnodes, s.bubbles, s);
            allocatenodearrays(model.mesh->numberofnodes, s);
            allocatesystemcopies(matrix, s);
            if (call.needoldvalues)
                s.oldfreesurf.allocate(solver.variable->values.size());
            else
                s.oldfreesurf.deallocate();
        } catch (const std::bad_alloc&) {
            allocationfailure(call);
        }
        info(call.solvername, "Memory allocations done", 4);
        s.allocationsdone = true;
        s.inflowchecked = false;
        s.residualvector.fill(0.0);
        return;
    }
    // A switch to bubbles after the arrays were sized for streamline
    // upwinding needs the element arrays at twice the node capacity; the
    // active set and the bounds stay as they are.
    try {
        if (s.bubbles && s.nm < 2 * s.nmax) allocateelementarrays(s.nmax, true, s);
        if (s.oldvalues.size() != matrix.values.size() || s.oldrhs.size() != matrix.rhs.size())
            allocatesystemcopies(matrix, s);
    } catch (const std::bad_alloc&) {
        allocationfailure(call);
    }
}

// The host makes the system's pattern on the first assembly, so the copies
// of the unconstrained system take their sizes after it.
void ensuresystemcopies(const matrix_t& matrix, const callvalues_t& call, savedstate_t& s) {
    if (s.oldvalues.size() == matrix.values.size() && s.oldrhs.size() == matrix.rhs.size() &&
        s.residualvector.size() == matrix.rhs.size() && s.heldrows.size() == matrix.numberofrows)
        return;
    try {
        allocatesystemcopies(matrix, s);
    } catch (const std::bad_alloc&) {
        allocationfailure(call);
    }
}

// The start-of-call copy of the surface, also when relaxation or the
// displacement limit first appears on a later call than the one that
// created the other arrays.
void ensurestartcopy(const callvalues_t& call, savedstate_t& s) {
    const int size = call.surface->values.size();
    if (s.oldfreesurf.size() == size) return;
    try {
        s.oldfreesurf.allocate(size);
    } catch (const std::bad_alloc&) {
        allocationfailure(call);
    }
}

}  // namespace skarvel
