// A global system held by PETSc: start and stop of PETSc, the system's
// layout and preallocation, element assembly, Dirichlet rows and the Krylov
// solve with defaults chosen by the solver's keywords.
#include "petscsystem.h"

#include <petscksp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "defutils.h"
#include "lists.h"
#include "messages.h"
#include "text.h"

namespace quarn {

namespace {

// Set by stoppetsc before PetscFinalize. From then on petscrunning is false, so release leaves
// PETSc handles alone, and petscinitialize refuses a second start.
bool stopped = false;

// MPI keeps (and at its stop loses track of) blocks of its own set-up that
// the leak checker of a sanitizer build would report; the host's and
// PETSc's own objects are checked as usual.
struct [[maybe_unused]] untrackedallocations {
#if defined(__SANITIZE_ADDRESS__)
    // Leak tracking stays off for the life of the object, so callers hold one in a scope that
    // encloses just the start or stop of PETSc and MPI.
    untrackedallocations() { __lsan_disable(); }
    ~untrackedallocations() { __lsan_enable(); }
#endif
};

// A PETSc error ends the run with the name of the call that failed.
void ok(PetscErrorCode code, const char* what) {
    if (code == 0) return;
    const char* text = nullptr;
    PetscErrorMessage(code, &text, nullptr);
    fatal("PETSc", std::string(what) + " failed: " + (text ? text : "unknown error"));
}

// Declared ahead because stoppetsc calls it; the body needs the complete petscsystem_t and follows
// that type.
void releaseall();

// Runs at process exit through std::atexit, registered by petscinitialize. It does nothing when
// PETSc is not running by then.
void stoppetsc() {
    PetscBool running = PETSC_FALSE;
    PetscInitialized(&running);
    if (running) {
        // Systems still held (by a solver's saved state) give their PETSc
        // objects back before PETSc stops.
        releaseall();
        // Must come after releaseall: release returns early once petscrunning is false, and the
        // systems would then keep their PETSc objects past the stop.
        stopped = true;
        [[maybe_unused]] untrackedallocations untracked;
        PetscFinalize();
    }
}

// False before the start and again once stoppetsc has set its flag, even while PetscFinalize is
// still under way.
bool petscrunning() {
    PetscBool running = PETSC_FALSE;
    PetscInitialized(&running);
    return running && !stopped;
}

// Options written without the solver's prefix ("-ksp_monitor") get it
// ("-stokes_ksp_monitor"); values (anything not starting with "-" and a
// letter) pass unchanged.
std::string prefixed(const std::string& options, const std::string& prefix) {
    // With the prefix "stokes_", "-ksp_rtol 1e-6 -pc_shift -3" becomes "-stokes_ksp_rtol 1e-6
    // -stokes_pc_shift -3 ": "-3" has a digit after the dash and counts as a value. The prefix is
    // added without looking for one already there, so the options must be written without it.
    std::istringstream in(options);
    std::string word, out;
    while (in >> word) {
        if (word.size() > 1 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1])))
            word = "-" + prefix + word.substr(1);
        out += word;
        out += ' ';
    }
    return out;
}

// Sets an option of the prefix unless the options database has it already.
void defaultoption(const std::string& prefix, const std::string& name, const char* value) {
    // The options database is shared by the whole process, so a default set for one system is
    // found again, and kept, by a later system with the same prefix. For "stokes_" and
    // "fieldsplit_p_pc_type" the name looked up is "-stokes_fieldsplit_p_pc_type".
    PetscBool has = PETSC_FALSE;
    const std::string full = "-" + prefix + name;
    ok(PetscOptionsHasName(nullptr, nullptr, full.c_str(), &has), "PetscOptionsHasName");
    if (!has) ok(PetscOptionsSetValue(nullptr, full.c_str(), value), "PetscOptionsSetValue");
}

}  // namespace

// Owns the PETSc objects of one global system and frees them in release. It cannot be copied,
// because two copies would destroy the same handles and the set of live systems holds its address.
struct petscsystem_t {
    std::string prefix;
    // Length of the layout's local numbering, counting ghosts, periodic images and unknowns with a
    // negative global index.
    PetscInt localdofs = 0;
    // Number of rows this process holds; the row distribution of the matrix and vectors follows
    // from it.
    PetscInt owned = 0;
    PetscInt globalsize = 0;
    int blocksize = 1;
    ISLocalToGlobalMapping map = nullptr;
    Mat matrix = nullptr;
    Vec rhs = nullptr, solution = nullptr;
    // Owned and ghost values of the solution at the local unknowns that take
    // part (valid: their local numbers).
    std::vector<PetscInt> valid;
    // Sequential vector in step with valid: its entry k is the value of local unknown valid[k],
    // filled through tolocal after a solve.
    Vec localvalues = nullptr;
    VecScatter tolocal = nullptr;
    KSP ksp = nullptr;
    // Set at the end of configure and cleared by petsc_setsplit, so that the next solve chooses
    // the method and preconditioner again.
    bool configured = false;
    bool direct = false;
    // Two-field split.
    bool split = false;
    IS first = nullptr, second = nullptr;
    MatNullSpace rigidbody = nullptr;
    // Shared ownership keeps the other system, whose matrix preconditions the Schur complement,
    // alive as long as this one may solve with it.
    std::shared_ptr<petscsystem_t> schurpreconditioner;

    petscsystem_t();
    ~petscsystem_t();
    petscsystem_t(const petscsystem_t&) = delete;
    petscsystem_t& operator=(const petscsystem_t&) = delete;

    // May run twice, from releaseall at exit and later from the destructor: PETSc's destroy calls
    // set the handle to null and accept a null one. Once PETSc has stopped, the handles must not
    // be touched, hence the early return.
    void release() {
        if (!petscrunning()) return;
        KSPDestroy(&ksp);
        MatNullSpaceDestroy(&rigidbody);
        ISDestroy(&first);
        ISDestroy(&second);
        VecScatterDestroy(&tolocal);
        VecDestroy(&localvalues);
        VecDestroy(&solution);
        VecDestroy(&rhs);
        MatDestroy(&matrix);
        ISLocalToGlobalMappingDestroy(&map);
    }
};

namespace {

// Kept for the life of the process (the stop at exit still needs it).
std::set<petscsystem_t*>& livesystems() {
    static auto* live = new std::set<petscsystem_t*>;
    return *live;
}

void releaseall() {
    // The systems stay registered here with null handles; their own destructors take them out of
    // the set later.
    const std::vector<petscsystem_t*> all(livesystems().begin(), livesystems().end());
    for (petscsystem_t* s : all) s->release();
}

}  // namespace

petscsystem_t::petscsystem_t() { livesystems().insert(this); }

// The reference to schurpreconditioner is dropped after this body, when the KSP that may use its
// matrix has already been destroyed.
petscsystem_t::~petscsystem_t() {
    release();
    livesystems().erase(this);
}

// Can be called any number of times; the functions below that need PETSc call it first. If PETSc
// is running already, whoever started it, nothing changes and no stop is registered. After
// stoppetsc a new start is fatal.
void petscinitialize() {
    PetscBool running = PETSC_FALSE;
    PetscInitialized(&running);
    if (running) return;
    if (stopped) fatal("PETSc", "PETSc was stopped already in this process");
    {
        [[maybe_unused]] untrackedallocations untracked;
        ok(PetscInitializeNoArguments(), "PetscInitialize");
    }
    // The host reports errors itself and leaves signals to the process.
    PetscPopSignalHandler();
    // With this handler a failing call just returns its error code, which ok turns into a fatal
    // message naming the call.
    PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
    // Registered after a successful start made here, so that this process stops PETSc once, at
    // exit.
    std::atexit(stoppetsc);
}

int petscsize() {
    petscinitialize();
    int size = 1;
    MPI_Comm_size(PETSC_COMM_WORLD, &size);
    return size;
}

int petscrank() {
    petscinitialize();
    int rank = 0;
    MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
    return rank;
}

// Global index of this process's first unknown, as the sum of the counts on the lower ranks:
// counts of 6, 9 and 3 give 0, 6 and 15. It is collective, so each process must call it, even with
// a count of zero.
long petscfirstowned(int owned) {
    petscinitialize();
    long mine = owned, before = 0;
    MPI_Exscan(&mine, &before, 1, MPI_LONG, MPI_SUM, PETSC_COMM_WORLD);
    // MPI_Exscan leaves the receive buffer of rank 0 undefined, so its zero is given explicitly.
    return petscrank() == 0 ? 0 : before;
}

// Element e has the local unknowns elementdofs[elementstart[e]] up to, but not including,
// elementdofs[elementstart[e + 1]], numbered from 0. The matrix gets its room from these couplings
// before any value is added, so later assembly must stay within them. The creation calls are
// collective over the processes.
std::shared_ptr<petscsystem_t> petsc_createsystem(const petsclayout_t& layout, const std::vector<int>& elementstart,
                                                  const std::vector<int>& elementdofs, std::string_view prefix) {
    petscinitialize();
    if (layout.owned.size() != layout.localtoglobal.size())
        fatal("petsc_createsystem", "The owned flags and the global indices differ in length");
    auto s = std::make_shared<petscsystem_t>();
    s->prefix = std::string(prefix);
    s->localdofs = static_cast<PetscInt>(layout.localtoglobal.size());
    s->blocksize = std::max(layout.blocksize, 1);
    for (char o : layout.owned) s->owned += o ? 1 : 0;

    std::vector<PetscInt> map(layout.localtoglobal.begin(), layout.localtoglobal.end());
    // Block size 1 makes the mapping work per unknown, not per node, so the functions below can
    // take plain local unknown numbers.
    ok(ISLocalToGlobalMappingCreate(PETSC_COMM_WORLD, 1, s->localdofs, map.data(), PETSC_COPY_VALUES, &s->map),
       "ISLocalToGlobalMappingCreate");

    // The couplings of the elements, recorded by a preallocator matrix.
    auto newmatrix = [&](MatType type, Mat* m) {
        ok(MatCreate(PETSC_COMM_WORLD, m), "MatCreate");
        ok(MatSetSizes(*m, s->owned, s->owned, PETSC_DETERMINE, PETSC_DETERMINE), "MatSetSizes");
        ok(MatSetType(*m, type), "MatSetType");
        if (s->blocksize > 1 && s->owned % s->blocksize == 0) ok(MatSetBlockSize(*m, s->blocksize), "MatSetBlockSize");
        ok(MatSetUp(*m), "MatSetUp");
        ok(MatSetLocalToGlobalMapping(*m, s->map, s->map), "MatSetLocalToGlobalMapping");
    };
    // No MatSetUp here, unlike in newmatrix: this matrix is preallocated below, from counts on one
    // process or from the recorded pattern on several.
    ok(MatCreate(PETSC_COMM_WORLD, &s->matrix), "MatCreate");
    ok(MatSetSizes(s->matrix, s->owned, s->owned, PETSC_DETERMINE, PETSC_DETERMINE), "MatSetSizes");
    ok(MatSetType(s->matrix, MATAIJ), "MatSetType");
    // PETSc needs the local size to be a multiple of the block size; otherwise the matrix stays
    // unblocked.
    if (s->blocksize > 1 && s->owned % s->blocksize == 0)
        ok(MatSetBlockSize(s->matrix, s->blocksize), "MatSetBlockSize");
    ok(MatSetLocalToGlobalMapping(s->matrix, s->map, s->map), "MatSetLocalToGlobalMapping");
    // The starts have one entry more than there are elements; an empty list means no elements.
    const std::size_t elements = elementstart.empty() ? 0 : elementstart.size() - 1;
    // Unknowns outside the local range or with a negative global index have no row and are left
    // out of the pattern.
    auto validdof = [&](int d) {
        return d >= 0 && d < s->localdofs && layout.localtoglobal[static_cast<std::size_t>(d)] >= 0;
    };
    if (petscsize() == 1) {
        // One process owns every row: count each row's couplings from the
        // node blocks the elements join (every unknown of a block coupled to
        // every unknown of the other), a few bytes per coupling.
        const int bs = s->blocksize;
        // Rounded up so that a last, partial block is counted: 10 unknowns in blocks of 4 give (10
        // + 3) / 4 = 3 blocks, the last with 2 rows.
        const PetscInt blocks = (s->owned + bs - 1) / bs;
        std::vector<PetscInt> count(static_cast<std::size_t>(blocks) + 1, 0), joined;
        // The distinct node blocks of element e, ascending. With blocks of 3, the global indices 0
        // to 5 reduce to the blocks 0 and 1, so a node counts once however many of its unknowns
        // the element lists.
        auto elementblocks = [&](std::size_t e, std::vector<PetscInt>& out) {
            out.clear();
            for (int k = elementstart[e]; k < elementstart[e + 1]; ++k) {
                const int d = elementdofs[static_cast<std::size_t>(k)];
                if (validdof(d)) out.push_back(map[static_cast<std::size_t>(d)] / bs);
            }
            std::sort(out.begin(), out.end());
            out.erase(std::unique(out.begin(), out.end()), out.end());
        };
        std::vector<PetscInt> b;
        for (std::size_t e = 0; e < elements; ++e) {
            elementblocks(e, b);
            // Counts go one place up so that the running sum below turns them into starts. Two
            // elements with blocks {0, 1} and {1, 2} give 0, 2, 4, 2 and then 0, 2, 6, 8: block 1
            // has entries 2 to 5 of joined, duplicates included.
            for (PetscInt i : b) count[static_cast<std::size_t>(i) + 1] += static_cast<PetscInt>(b.size());
        }
        for (PetscInt i = 0; i < blocks; ++i) count[static_cast<std::size_t>(i) + 1] += count[static_cast<std::size_t>(i)];
        joined.resize(static_cast<std::size_t>(count[static_cast<std::size_t>(blocks)]));
        // Write positions that move on as joined is filled; count keeps the starts for the pass
        // over the blocks below.
        std::vector<PetscInt> at(count.begin(), count.end() - 1);
        for (std::size_t e = 0; e < elements; ++e) {
            elementblocks(e, b);
            for (PetscInt i : b)
                for (PetscInt j : b) joined[static_cast<std::size_t>(at[static_cast<std::size_t>(i)]++)] = j;
        }
        std::vector<PetscInt> rows(static_cast<std::size_t>(s->owned), 0), offdiagonal(static_cast<std::size_t>(s->owned), 0);
        for (PetscInt i = 0; i < blocks; ++i) {
            auto first = joined.begin() + count[static_cast<std::size_t>(i)];
            auto last = joined.begin() + count[static_cast<std::size_t>(i) + 1];
            std::sort(first, last);
            // Neighbouring elements repeat shared blocks, so duplicates go before the row is
            // sized. In the example above block 1 collects 0, 1, 1, 2, which is 3 distinct blocks
            // and, with 3 unknowns each, 9 entries a row.
            const PetscInt distinct = static_cast<PetscInt>(std::unique(first, last) - first);
            // A block that no element touches still gets room for one block, which holds its
            // diagonal. The cap keeps a row no longer than the matrix is wide: 3 blocks of 4 in a
            // system of 10 unknowns give 10, not 12.
            for (PetscInt c = 0; c < bs && i * bs + c < s->owned; ++c)
                rows[static_cast<std::size_t>(i * bs + c)] = std::min(std::max(distinct, PetscInt(1)) * bs, s->owned);
        }
        // The swap gives the memory back before the matrix allocates its own; clear would keep the
        // capacity.
        std::vector<PetscInt>().swap(joined);
        // The counts are per row, hence block size 1. The off-diagonal counts are zero because a
        // single process owns every column.
        ok(MatXAIJSetPreallocation(s->matrix, 1, rows.data(), offdiagonal.data(), nullptr, nullptr),
           "MatXAIJSetPreallocation");
    } else {
        // The couplings of the elements, recorded by a preallocator matrix
        // (rows owned elsewhere included).
        Mat pattern = nullptr;
        newmatrix(MATPREALLOCATOR, &pattern);
        std::vector<PetscInt> dofs;
        std::vector<PetscScalar> zeros;
        for (std::size_t e = 0; e < elements; ++e) {
            dofs.clear();
            for (int k = elementstart[e]; k < elementstart[e + 1]; ++k) {
                const int d = elementdofs[static_cast<std::size_t>(k)];
                if (validdof(d)) dofs.push_back(d);
            }
            const PetscInt m = static_cast<PetscInt>(dofs.size());
            zeros.assign(static_cast<std::size_t>(m * m), 0.0);
            // The preallocator keeps positions and no values, so zeros will do. The local numbers
            // go through the mapping, and rows owned by other processes are accepted.
            ok(MatSetValuesLocal(pattern, m, dofs.data(), m, dofs.data(), zeros.data(), INSERT_VALUES),
               "MatSetValuesLocal");
        }
        // Every owned unknown keeps its diagonal (rows of unknowns no element
        // couples stay solvable as identity rows).
        for (PetscInt d = 0; d < s->localdofs; ++d) {
            if (!layout.owned[static_cast<std::size_t>(d)] || map[static_cast<std::size_t>(d)] < 0) continue;
            const PetscScalar zero = 0.0;
            ok(MatSetValuesLocal(pattern, 1, &d, 1, &d, &zero, INSERT_VALUES), "MatSetValuesLocal");
        }
        // Assembly sends the recorded positions of rows owned elsewhere to their owners, so it
        // must precede the preallocation.
        ok(MatAssemblyBegin(pattern, MAT_FINAL_ASSEMBLY), "MatAssemblyBegin");
        ok(MatAssemblyEnd(pattern, MAT_FINAL_ASSEMBLY), "MatAssemblyEnd");
        // PETSC_TRUE also fills the matrix with zeros at the recorded positions, so that the
        // entries exist before the first element is added.
        ok(MatPreallocatorPreallocate(pattern, PETSC_TRUE, s->matrix), "MatPreallocatorPreallocate");
        ok(MatDestroy(&pattern), "MatDestroy");
    }
    // An entry that needs memory beyond the preallocation becomes an error, which ok makes fatal,
    // in place of a slow reallocation during assembly.
    ok(MatSetOption(s->matrix, MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_TRUE), "MatSetOption");
    ok(MatGetSize(s->matrix, &s->globalsize, nullptr), "MatGetSize");

    // The first vector matches the columns of the matrix and the second its rows, so the order of
    // solution and rhs matters.
    ok(MatCreateVecs(s->matrix, &s->solution, &s->rhs), "MatCreateVecs");
    // VecSetValuesLocal needs the mapping on the vector itself; the one on the matrix is not
    // enough.
    ok(VecSetLocalToGlobalMapping(s->rhs, s->map), "VecSetLocalToGlobalMapping");
    ok(VecSetLocalToGlobalMapping(s->solution, s->map), "VecSetLocalToGlobalMapping");

    // Owned and ghost values back to the local unknowns.
    std::vector<PetscInt> from;
    // valid and from grow together, which ties entry k of localvalues to local unknown valid[k].
    // Ghosts and periodic images are included, so after a solve they receive the value of the
    // unknown they share.
    for (PetscInt d = 0; d < s->localdofs; ++d) {
        if (map[static_cast<std::size_t>(d)] < 0) continue;
        s->valid.push_back(d);
        from.push_back(map[static_cast<std::size_t>(d)]);
    }
    IS fromset = nullptr;
    ok(ISCreateGeneral(PETSC_COMM_SELF, static_cast<PetscInt>(from.size()), from.data(), PETSC_COPY_VALUES, &fromset),
       "ISCreateGeneral");
    ok(VecCreateSeq(PETSC_COMM_SELF, static_cast<PetscInt>(from.size()), &s->localvalues), "VecCreateSeq");
    // The null index set stands for the whole of localvalues in order, matching the order of from.
    ok(VecScatterCreate(s->solution, fromset, s->localvalues, nullptr, &s->tolocal), "VecScatterCreate");
    ok(ISDestroy(&fromset), "ISDestroy");

    ok(KSPCreate(PETSC_COMM_WORLD, &s->ksp), "KSPCreate");
    // configure builds its option names from the same prefix, so KSPSetFromOptions finds the
    // defaults set there.
    ok(KSPSetOptionsPrefix(s->ksp, s->prefix.c_str()), "KSPSetOptionsPrefix");
    return s;
}

// Clears the values and keeps the nonzero pattern, so the next assembly needs no new
// preallocation.
void petsc_zerosystem(petscsystem_t& s) {
    ok(MatZeroEntries(s.matrix), "MatZeroEntries");
    ok(VecSet(s.rhs, 0.0), "VecSet");
}

// Adds one element's m x m matrix and, unless force is null, its load. PETSc reads stiff row by
// row: entry (i, j) is stiff[i * m + j]. Contributions to rows of other processes wait until
// petsc_finishassembly.
void petsc_addelement(petscsystem_t& s, int m, const int* localdofs, const double* stiff, const double* force) {
    // The host's int arrays are passed straight to PETSc as index arrays, here and in the
    // functions below, which holds just while both types have the same size.
    static_assert(sizeof(PetscInt) == sizeof(int), "PETSc built with 32-bit indices");
    ok(MatSetValuesLocal(s.matrix, m, localdofs, m, localdofs, stiff, ADD_VALUES), "MatSetValuesLocal");
    if (force) ok(VecSetValuesLocal(s.rhs, m, localdofs, force, ADD_VALUES), "VecSetValuesLocal");
}

// Adds to a single row, with columns in local numbers. The couplings must lie within the room that
// petsc_createsystem made from the elements.
void petsc_addrow(petscsystem_t& s, int localrow, int n, const int* localcols, const double* values, double force) {
    ok(MatSetValuesLocal(s.matrix, 1, &localrow, n, localcols, values, ADD_VALUES), "MatSetValuesLocal");
    ok(VecSetValuesLocal(s.rhs, 1, &localrow, &force, ADD_VALUES), "VecSetValuesLocal");
}

// Adds like the functions above, so they can be mixed in any order before petsc_finishassembly;
// PETSc does not allow inserting and adding without an assembly in between.
void petsc_addforce(petscsystem_t& s, int localdof, double value) {
    ok(VecSetValuesLocal(s.rhs, 1, &localdof, &value, ADD_VALUES), "VecSetValuesLocal");
}

// Sends contributions to rows owned elsewhere and closes the matrix for use. It is collective and
// must come after the last addition and before petsc_dirichlet or petsc_solve.
void petsc_finishassembly(petscsystem_t& s) {
    ok(MatAssemblyBegin(s.matrix, MAT_FINAL_ASSEMBLY), "MatAssemblyBegin");
    ok(MatAssemblyEnd(s.matrix, MAT_FINAL_ASSEMBLY), "MatAssemblyEnd");
    ok(VecAssemblyBegin(s.rhs), "VecAssemblyBegin");
    ok(VecAssemblyEnd(s.rhs), "VecAssemblyEnd");
}

// Fixes unknowns while keeping a symmetric matrix symmetric. For the rows (2, -1) and (-1, 2), a
// zero right-hand side and the first unknown fixed at 3, the matrix becomes (1, 0), (0, 2) and the
// right-hand side (3, 3). It is collective, so a process with nothing to fix still calls it with
// empty lists.
void petsc_dirichlet(petscsystem_t& s, const std::vector<int>& localdofs, const std::vector<double>& values) {
    if (localdofs.size() != values.size()) fatal("petsc_dirichlet", "Unknowns and values differ in number");
    Vec fixed = nullptr;
    // The duplicate has the layout of the solution along with its local-to-global mapping, so
    // local numbers work in VecSetValuesLocal.
    ok(VecDuplicate(s.solution, &fixed), "VecDuplicate");
    ok(VecSet(fixed, 0.0), "VecSet");
    const PetscInt n = static_cast<PetscInt>(localdofs.size());
    ok(VecSetValuesLocal(fixed, n, localdofs.data(), values.data(), INSERT_VALUES), "VecSetValuesLocal");
    ok(VecAssemblyBegin(fixed), "VecAssemblyBegin");
    ok(VecAssemblyEnd(fixed), "VecAssemblyEnd");
    // Zeroes the rows and columns, puts 1 on their diagonals, moves the known column contributions
    // to the right-hand side and writes the fixed values into its own rows.
    ok(MatZeroRowsColumnsLocal(s.matrix, n, localdofs.data(), 1.0, fixed, s.rhs), "MatZeroRowsColumnsLocal");
    ok(VecDestroy(&fixed), "VecDestroy");
}

namespace {

// The owned global indices of the listed local unknowns, ascending.
IS ownedset(const petscsystem_t& s, const std::vector<int>& local, const std::vector<PetscInt>& map, int blocksize) {
    PetscInt start = 0, end = 0;
    ok(MatGetOwnershipRange(s.matrix, &start, &end), "MatGetOwnershipRange");
    std::vector<PetscInt> g;
    for (int d : local) {
        if (d < 0 || d >= s.localdofs) continue;
        const PetscInt i = map[static_cast<std::size_t>(d)];
        // Unknowns owned by other processes are dropped, since each process contributes its own
        // part of the index set. Periodic images share a global index, which the unique step below
        // reduces to one entry.
        if (i >= start && i < end) g.push_back(i);
    }
    std::sort(g.begin(), g.end());
    g.erase(std::unique(g.begin(), g.end()), g.end());
    IS is = nullptr;
    ok(ISCreateGeneral(PETSC_COMM_WORLD, static_cast<PetscInt>(g.size()), g.data(), PETSC_COPY_VALUES, &is),
       "ISCreateGeneral");
    if (blocksize > 1 && g.size() % static_cast<std::size_t>(blocksize) == 0)
        ok(ISSetBlockSize(is, blocksize), "ISSetBlockSize");
    return is;
}

}  // namespace

// Names the two fields of the system for the Schur preconditioner, in local unknowns. Calling it
// again replaces the earlier sets and modes, and the next petsc_solve configures the solver anew.
void petsc_setsplit(petscsystem_t& s, petscsplit_t split) {
    const PetscInt* indices = nullptr;
    ok(ISLocalToGlobalMappingGetIndices(s.map, &indices), "ISLocalToGlobalMappingGetIndices");
    // Copied so that the mapping's own array can be handed back at once.
    std::vector<PetscInt> map(indices, indices + s.localdofs);
    ok(ISLocalToGlobalMappingRestoreIndices(s.map, &indices), "ISLocalToGlobalMappingRestoreIndices");
    ISDestroy(&s.first);
    ISDestroy(&s.second);
    MatNullSpaceDestroy(&s.rigidbody);
    s.first = ownedset(s, split.first, map, split.firstblocksize);
    s.second = ownedset(s, split.second, map, 1);
    s.schurpreconditioner = split.schurpreconditioner;
    s.split = true;
    s.configured = false;

    // Rigid-body modes of the first field from the coordinates of its owned
    // nodes (one node per block of firstblocksize owned unknowns).
    const int bs = split.firstblocksize;
    if (!split.coordinates.empty() && bs > 1) {
        PetscInt start = 0, end = 0;
        ok(MatGetOwnershipRange(s.matrix, &start, &end), "MatGetOwnershipRange");
        std::vector<std::pair<PetscInt, std::size_t>> nodes;  // first owned unknown of a node, its block
        // Looks at the first unknown of each block; k / bs is the block's place in the
        // coordinates. With bs = 3, k = 6 is block 2, whose coordinates are entries 6 to 8.
        for (std::size_t k = 0; k < split.first.size(); k += static_cast<std::size_t>(bs)) {
            const int d = split.first[k];
            if (d < 0 || d >= s.localdofs) continue;
            const PetscInt i = map[static_cast<std::size_t>(d)];
            if (i >= start && i < end) nodes.emplace_back(i, k / static_cast<std::size_t>(bs));
        }
        // Ascending global order matches the order of s.first, so each row of the modes belongs to
        // the right unknown. Nodes met twice, such as periodic images, are kept once.
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    nodes.end());
        PetscInt firstsize = 0;
        ok(ISGetLocalSize(s.first, &firstsize), "ISGetLocalSize");
        // Modes are built when whole nodes account for each owned unknown of the first field;
        // otherwise the coordinate vector would not fit the index set.
        if (static_cast<PetscInt>(nodes.size()) * bs == firstsize) {
            Vec coordinates = nullptr;
            ok(VecCreate(PETSC_COMM_WORLD, &coordinates), "VecCreate");
            ok(VecSetSizes(coordinates, firstsize, PETSC_DETERMINE), "VecSetSizes");
            ok(VecSetBlockSize(coordinates, bs), "VecSetBlockSize");
            ok(VecSetType(coordinates, VECSTANDARD), "VecSetType");
            PetscScalar* c = nullptr;
            ok(VecGetArray(coordinates, &c), "VecGetArray");
            for (std::size_t j = 0; j < nodes.size(); ++j)
                for (int k = 0; k < bs; ++k)
                    c[j * static_cast<std::size_t>(bs) + static_cast<std::size_t>(k)] =
                        split.coordinates[nodes[j].second * static_cast<std::size_t>(bs) + static_cast<std::size_t>(k)];
            ok(VecRestoreArray(coordinates, &c), "VecRestoreArray");
            ok(MatNullSpaceCreateRigidBody(coordinates, &s.rigidbody), "MatNullSpaceCreateRigidBody");
            ok(VecDestroy(&coordinates), "VecDestroy");
            // The field split passes a near null space composed with an index set on to that
            // field's matrix block, where algebraic multigrid can use it. The composition takes
            // its own reference, so s.rigidbody is still destroyed separately.
            ok(PetscObjectCompose(reinterpret_cast<PetscObject>(s.first), "nearnullspace",
                                  reinterpret_cast<PetscObject>(s.rigidbody)),
               "PetscObjectCompose");
        }
    }
}

namespace {

// Chooses the Krylov method and preconditioner from the solver keywords,
// once per system: the defaults go into the options database under the
// solver's prefix unless present, so that "Linear System PETSc Options" and
// the command line win.
void configure(petscsystem_t& s, valuelist_t* params, std::string_view caller) {
    bool found = false;
    bool gotsolver = false;
    std::string solver = getstring(params, "Linear System Solver", &gotsolver).str();
    // Without the keyword the size decides, by the same rule that petsc_iterative gives to other
    // callers.
    if (!gotsolver) solver = petsc_iterative(params, s.globalsize) ? "Iterative" : "Direct";

    KSP ksp = s.ksp;
    PC pc = nullptr;
    ok(KSPGetPC(ksp, &pc), "KSPGetPC");
    const std::string& p = s.prefix;
    if (samename(solver, "Direct")) {
        text_t method = getstring(params, "Linear System Direct Method", &found);
        std::string m = found ? method.str() : "MUMPS";
        // KSPPREONLY applies the preconditioner once, so with a full LU factorisation that single
        // application is the solve.
        ok(KSPSetType(ksp, KSPPREONLY), "KSPSetType");
        ok(PCSetType(pc, PCLU), "PCSetType");
        if (samename(m, "MUMPS")) {
            ok(PCFactorSetMatSolverType(pc, MATSOLVERMUMPS), "PCFactorSetMatSolverType");
        } else if (!samename(m, "LU")) {
            fatal(caller, "Unknown >Linear System Direct Method< " + m + " (MUMPS or LU)");
        }
        s.direct = true;
    } else if (samename(solver, "Iterative")) {
        text_t methodname = getstring(params, "Linear System Iterative Method", &found);
        // A split system defaults to the flexible method, which allows the preconditioner to
        // change from one iteration to the next, as it does when a field is solved by inner
        // iterations.
        std::string method = found ? methodname.str() : (s.split ? "FGMRES" : "GMRES");
        if (samename(method, "FGMRES")) ok(KSPSetType(ksp, KSPFGMRES), "KSPSetType");
        else if (samename(method, "GMRES")) ok(KSPSetType(ksp, KSPGMRES), "KSPSetType");
        else if (samename(method, "CG")) ok(KSPSetType(ksp, KSPCG), "KSPSetType");
        else if (samename(method, "BiCGStab")) ok(KSPSetType(ksp, KSPBCGS), "KSPSetType");
        else fatal(caller, "Unknown >Linear System Iterative Method< " + method + " (FGMRES, GMRES, CG, BiCGStab)");
        // Affects the GMRES variants; the other Krylov methods ignore it.
        ok(KSPGMRESSetRestart(ksp, 200), "KSPGMRESSetRestart");
        text_t precname = getstring(params, "Linear System Preconditioning", &found);
        std::string prec = found ? precname.str() : (s.split ? "Schur" : "AMG");
        if (samename(prec, "Schur")) {
            if (!s.split) fatal(caller, ">Linear System Preconditioning< Schur needs a system of two fields");
            ok(PCSetType(pc, PCFIELDSPLIT), "PCSetType");
            // The names "u" and "p" become part of the option names, so the fieldsplit_u_ and
            // fieldsplit_p_ defaults below depend on them.
            ok(PCFieldSplitSetIS(pc, "u", s.first), "PCFieldSplitSetIS");
            ok(PCFieldSplitSetIS(pc, "p", s.second), "PCFieldSplitSetIS");
            ok(PCFieldSplitSetType(pc, PC_COMPOSITE_SCHUR), "PCFieldSplitSetType");
            // The upper factor solves for the Schur complement first and then once for the first
            // field, where the full factorisation needs the first field more than once.
            ok(PCFieldSplitSetSchurFactType(pc, PC_FIELDSPLIT_SCHUR_FACT_UPPER), "PCFieldSplitSetSchurFactType");
            if (s.schurpreconditioner)
                ok(PCFieldSplitSetSchurPre(pc, PC_FIELDSPLIT_SCHUR_PRE_USER, s.schurpreconditioner->matrix),
                   "PCFieldSplitSetSchurPre");
            // One algebraic multigrid cycle (BoomerAMG; a strong threshold
            // of 0.7 suits the vector Laplacian of thin 3D elements) on the
            // first field, the diagonal of the scaled pressure mass matrix
            // on the Schur complement.
            defaultoption(p, "fieldsplit_u_ksp_type", "preonly");
            defaultoption(p, "fieldsplit_u_pc_type", "hypre");
            defaultoption(p, "fieldsplit_u_pc_hypre_type", "boomeramg");
            defaultoption(p, "fieldsplit_u_pc_hypre_boomeramg_strong_threshold", "0.7");
            // The parallel HMIS coarsening, aggressive on the finest level,
            // with extended+i interpolation of at most 4 entries a row: on
            // the hexahedral vector operator the hierarchy stays sparse
            // (the default Falgout coarsening with classical interpolation
            // gives an operator complexity near 2.5 with rows of 200-600
            // entries on the coarse levels). One forward l1-Gauss-Seidel
            // sweep down and up (Gauss-Seidel within a partition, the
            // coupling to the others taken into the diagonal, so that it
            // stays convergent on any partitioning) costs less than the
            // symmetric hybrid sweeps. Together a Krylov iteration costs
            // about a quarter as much, for about 1.5 times as many
            // iterations; the count stays the same on 1 to 8 partitions and
            // from elements flatter than tall to elements taller than wide.
            // (Coarsening the components together, node by node, is cheaper
            // still on flat elements but loses the Krylov count on tall
            // ones.)
            defaultoption(p, "fieldsplit_u_pc_hypre_boomeramg_coarsen_type", "HMIS");
            defaultoption(p, "fieldsplit_u_pc_hypre_boomeramg_interp_type", "ext+i");
            defaultoption(p, "fieldsplit_u_pc_hypre_boomeramg_P_max", "4");
            defaultoption(p, "fieldsplit_u_pc_hypre_boomeramg_agg_nl", "1");
            defaultoption(p, "fieldsplit_u_pc_hypre_boomeramg_relax_type_down", "l1-Gauss-Seidel");
            defaultoption(p, "fieldsplit_u_pc_hypre_boomeramg_relax_type_up", "l1-Gauss-Seidel");
            defaultoption(p, "fieldsplit_p_ksp_type", "preonly");
            defaultoption(p, "fieldsplit_p_pc_type", "jacobi");
        } else if (samename(prec, "AMG")) {
            ok(PCSetType(pc, PCGAMG), "PCSetType");
        } else if (samename(prec, "ILU")) {
            ok(PCSetType(pc, PCILU), "PCSetType");
        } else if (samename(prec, "Jacobi")) {
            ok(PCSetType(pc, PCJACOBI), "PCSetType");
        } else if (samename(prec, "None")) {
            ok(PCSetType(pc, PCNONE), "PCSetType");
        } else {
            fatal(caller, "Unknown >Linear System Preconditioning< " + prec + " (Schur, AMG, ILU, Jacobi, None)");
        }
        double tolerance = getconstreal(params, "Linear System Convergence Tolerance", &found);
        if (!found) tolerance = 1e-8;
        int maxiterations = getinteger(params, "Linear System Max Iterations", &found);
        if (!found) maxiterations = 1000;
        // Written as a negation so that a tolerance that is not a number is rejected too.
        if (!(tolerance > 0.0) || maxiterations < 1)
            fatal(caller, ">Linear System Convergence Tolerance< and >Linear System Max Iterations< must be positive");
        ok(KSPSetTolerances(ksp, tolerance, PETSC_DEFAULT, PETSC_DEFAULT, maxiterations), "KSPSetTolerances");
        // Makes the solve start from the values petsc_solve puts in the solution vector. It is set
        // on the iterative path alone, because KSPPREONLY does not work with a nonzero guess.
        ok(KSPSetInitialGuessNonzero(ksp, PETSC_TRUE), "KSPSetInitialGuessNonzero");
        s.direct = false;
    } else {
        fatal(caller, "Unknown >Linear System Solver< " + solver + " (Direct or Iterative)");
    }
    text_t options = getstring(params, "Linear System PETSc Options", &found);
    // Inserted after the defaults, so it replaces them where both name an option, and before
    // KSPSetFromOptions, which reads the database.
    if (found) ok(PetscOptionsInsertString(nullptr, prefixed(options.str(), p).c_str()), "PetscOptionsInsertString");
    ok(KSPSetFromOptions(ksp), "KSPSetFromOptions");
    s.configured = true;
}

}  // namespace

// Solves the assembled system. On entry solution holds the initial guess in local numbering, on
// return the result; local unknowns without a global index keep their values. It is collective,
// and a failed or unconverged solve is fatal.
petscsolveresult_t petsc_solve(petscsystem_t& s, valuelist_t* params, std::vector<double>& solution,
                               std::string_view caller) {
    if (static_cast<PetscInt>(solution.size()) != s.localdofs)
        fatal(caller, "The solution vector does not match the system's local unknowns");
    const double started = MPI_Wtime();
    // Repeated for each solve so that PETSc notices changed matrix values and renews the
    // preconditioner or factorisation.
    ok(KSPSetOperators(s.ksp, s.matrix, s.matrix), "KSPSetOperators");
    // The keywords are read at the first solve and after petsc_setsplit; changing them in between
    // has no effect on this system.
    if (!s.configured) configure(s, params, caller);

    // Initial guess from the local values of the owned unknowns.
    ok(VecSet(s.solution, 0.0), "VecSet");
    {
        std::vector<PetscScalar> guess(s.valid.size());
        for (std::size_t k = 0; k < s.valid.size(); ++k) guess[k] = solution[static_cast<std::size_t>(s.valid[k])];
        // Ghosts and periodic images are inserted as well and travel to the owner, so local copies
        // of one unknown should agree, or the guess depends on which arrives last.
        ok(VecSetValuesLocal(s.solution, static_cast<PetscInt>(s.valid.size()), s.valid.data(), guess.data(),
                             INSERT_VALUES),
           "VecSetValuesLocal");
        ok(VecAssemblyBegin(s.solution), "VecAssemblyBegin");
        ok(VecAssemblyEnd(s.solution), "VecAssemblyEnd");
    }
    // Checked by hand, not through ok, so that the message carries the caller's name.
    const PetscErrorCode code = KSPSolve(s.ksp, s.rhs, s.solution);
    if (code != 0) {
        const char* text = nullptr;
        PetscErrorMessage(code, &text, nullptr);
        fatal(caller, std::string("The linear solve failed: ") + (text ? text : "PETSc error"));
    }
    KSPConvergedReason reason = KSP_CONVERGED_ITERATING;
    ok(KSPGetConvergedReason(s.ksp, &reason), "KSPGetConvergedReason");
    PetscInt iterations = 0;
    ok(KSPGetIterationNumber(s.ksp, &iterations), "KSPGetIterationNumber");
    // Negative reasons mean failure, including reaching the iteration limit and a factorisation
    // that broke down, so this check matters for the direct solver too.
    if (reason < 0) {
        const char* why = nullptr;
        KSPGetConvergedReasonString(s.ksp, &why);
        writemessage({"The linear solve did not converge (", why ? why : "unknown reason", ") after ",
                      fmti(iterations, 6), " iterations"});
        fatal(caller, message);
    }
    ok(VecScatterBegin(s.tolocal, s.solution, s.localvalues, INSERT_VALUES, SCATTER_FORWARD), "VecScatterBegin");
    ok(VecScatterEnd(s.tolocal, s.solution, s.localvalues, INSERT_VALUES, SCATTER_FORWARD), "VecScatterEnd");
    const PetscScalar* values = nullptr;
    ok(VecGetArrayRead(s.localvalues, &values), "VecGetArrayRead");
    // Gathered over the whole loop so that the array is given back to PETSc before the run is
    // ended.
    bool finite = true;
    for (std::size_t k = 0; k < s.valid.size(); ++k) {
        finite = finite && std::isfinite(values[k]);
        solution[static_cast<std::size_t>(s.valid[k])] = values[k];
    }
    ok(VecRestoreArrayRead(s.localvalues, &values), "VecRestoreArrayRead");
    if (!finite) fatal(caller, "The linear solve gave values that are not numbers");

    petscsolveresult_t result;
    result.iterations = static_cast<int>(iterations);
    result.direct = s.direct;
    // Wall-clock time of this process, including the configuration, the set-up of the
    // preconditioner and the copying of values.
    result.seconds = MPI_Wtime() - started;
    return result;
}

// An explicit solver keyword decides, whatever the size. Without it a system is iterative above
// the limit: with the default, 100000 unknowns are still solved directly and 100001 iteratively.
bool petsc_iterative(valuelist_t* params, long globalsize) {
    bool found = false;
    const std::string solver = getstring(params, "Linear System Solver", &found).str();
    if (found) return samename(solver, "Iterative");
    double limit = getconstreal(params, "Linear System Direct Limit", &found);
    if (!found) limit = 100000.0;
    return static_cast<double>(globalsize) > limit;
}

long petsc_globalsize(const petscsystem_t& s) { return static_cast<long>(s.globalsize); }

// Entries in use over all processes, as a double because the sum can exceed the range of int. It
// is collective, and zero means the query failed or nothing is stored.
double petsc_storedentries(const petscsystem_t& s) {
    MatInfo info;
    if (MatGetInfo(s.matrix, MAT_GLOBAL_SUM, &info) != 0) return 0.0;
    return info.nz_used;
}

}  // namespace quarn
