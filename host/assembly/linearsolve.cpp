// The linear solve of a solver's global system: preconditioned BiCGStab or a
// sparse LU factorisation (UMFPACK or Eigen's SparseLU), chosen by the
// solver's keywords.
//
// The compressed rows are handed to Eigen without copying the entries: a
// 0-based copy of the pattern is kept with the matrix (matrixstate_t) and
// rebuilt only when the pattern changes. The direct solvers need column
// storage; its pattern, the map from row to column storage and the symbolic
// analysis are kept there as well, so a new time step only refactorises, and
// a solve of entries equal bit for bit to those last factorised (a steady
// system, a nonlinear iteration that changed only the right-hand side)
// reuses the factors.
//
// Without keywords the solve is BiCGStab with Jacobi preconditioning, started
// from the variable's current values, to a relative residual |b - Ax| / |b|
// of 1e-10 in at most 1000 iterations: on advection systems at Courant
// number 1 it is tens to hundreds of times faster than either factorisation
// and faster than BiCGStab with ILU0 (fewer iterations do not pay for the
// triangular solves). ILU0 is the incomplete factorisation without fill-in,
// in the pattern of the matrix. A failed solve leaves the values as they were.
//
// A caller that knows every write to the system since its last solve lists
// the rows written (defaultsolvechangedrows): the incomplete factorisation
// then compares only those rows with the entries it was made from, where it
// would otherwise compare every row, and the start residual passes the rows
// not listed that it held to their value through. The lists of consecutive
// solves add up until a factorisation uses them; a solve without a list (or
// with a list out of the system's rows) makes the next factorisation compare
// every row again.
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#include <Eigen/UmfPackSupport>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crsmatrix.h"
#include "defutils.h"
#include "linearsolve.h"
#include "lists.h"
#include "matrixstate.h"
#include "messages.h"
#include "currentmodel.h"
#include "rowdistribution.h"

namespace quarn {

namespace {

using rowmatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using colmatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using rowmap = Eigen::Map<const rowmatrix>;
using vectormap = Eigen::Map<Eigen::VectorXd>;
using constvectormap = Eigen::Map<const Eigen::VectorXd>;

// The positions of the diagonal entries (0-based) of the system being solved.
struct diagonalpositions {
    const int* at = nullptr;
};

// Jacobi preconditioner from the stored diagonal positions; a zero diagonal
// entry is passed through unscaled.
class jacobipreconditioner {
public:
    using StorageIndex = int;
    enum { ColsAtCompileTime = Eigen::Dynamic, MaxColsAtCompileTime = Eigen::Dynamic };

    void setdiagonal(diagonalpositions d) { diag_ = d; }
    Eigen::Index rows() const { return inverse_.size(); }
    Eigen::Index cols() const { return inverse_.size(); }

    template <class M>
    jacobipreconditioner& analyzePattern(const M&) {
        return *this;
    }
    template <class M>
    jacobipreconditioner& factorize(const M& a) {
        const Eigen::Index n = a.rows();
        inverse_.resize(n);
        const double* v = a.valuePtr();
        for (Eigen::Index i = 0; i < n; ++i) {
            const double d = v[diag_.at[i]];
            inverse_[i] = d != 0.0 ? 1.0 / d : 1.0;
        }
        return *this;
    }
    template <class M>
    jacobipreconditioner& compute(const M& a) {
        return factorize(a);
    }
    template <class Rhs, class Dest>
    void _solve_impl(const Rhs& b, Dest& x) const {
        x = inverse_.array() * b.array();
    }
    template <class Rhs>
    const Eigen::Solve<jacobipreconditioner, Rhs> solve(const Eigen::MatrixBase<Rhs>& b) const {
        return Eigen::Solve<jacobipreconditioner, Rhs>(*this, b.derived());
    }
    Eigen::ComputationInfo info() const { return Eigen::Success; }

private:
    diagonalpositions diag_;
    Eigen::VectorXd inverse_;
};

// Incomplete LU factorisation without fill-in: L and U live in the pattern of
// the matrix (L unit lower, U upper with the diagonal), so the factors cost
// one copy of the entries and a triangular solve costs one product.
class ilu0preconditioner {
public:
    using StorageIndex = int;
    enum { ColsAtCompileTime = Eigen::Dynamic, MaxColsAtCompileTime = Eigen::Dynamic };

    void setdiagonal(diagonalpositions d) { diag_ = d; }
    Eigen::Index rows() const { return n_; }
    Eigen::Index cols() const { return n_; }
    // Row (0-based) of the first zero pivot, -1 when there is none.
    int zeropivot() const { return zeropivot_; }

    template <class M>
    ilu0preconditioner& analyzePattern(const M&) {
        return *this;
    }
    // The rows (0-based ranges first..last, in order) that may have changed
    // since the factors held were made, when that is known to be all of
    // them: the next factorisation compares and reworks those rows and the
    // rows they reach only. Without it (nullptr) every row is compared.
    void setchangedrows(const std::vector<std::pair<int, int>>* changed) { changed_ = changed; }

    // How many times the factors were made or confirmed.
    long factorisations() const { return factorisations_; }

    template <class M>
    ilu0preconditioner& factorize(const M& a) {
        ++factorisations_;
        const std::vector<std::pair<int, int>>* changed = changed_;
        changed_ = nullptr;
        const int n = static_cast<int>(a.rows());
        const int nnz = a.outerIndexPtr()[n];
        const double* values = a.valuePtr();
        const bool samepattern = inpattern(a);
        // Told which rows may have changed since the factors held were made
        // (of every row, in this pattern), only those are looked at; none:
        // the factors held are those of these entries.
        if (changed != nullptr && samepattern && planned_ && zeropivot_ < 0 && factoredpattern_) {
            if (!changed->empty()) {
                zeropivot_ = -1;
                factoredpattern_ = false;
                eliminatelisted(values, *changed);
                factoredpattern_ = zeropivot_ < 0;
            }
            return *this;
        }
        // The factors of entries equal bit for bit to those factorised last,
        // in the same pattern, are the factors already held: a nonlinear
        // iteration whose held rows did not change, or a time step of the
        // same system, skips the factorisation.
        const std::size_t bytes = static_cast<std::size_t>(nnz) * sizeof(double);
        if (samepattern && std::memcmp(factored_.data(), values, bytes) == 0) return *this;
        if (!samepattern) {
            n_ = n;
            outer_ = a.outerIndexPtr();
            inner_ = a.innerIndexPtr();
            factoreddiag_ = diag_.at;
            factored_.resize(static_cast<std::size_t>(nnz));
            lu_.resize(static_cast<std::size_t>(nnz));
            held_.resize(static_cast<std::size_t>(n));
            renewed_.assign(static_cast<std::size_t>(n), 0);
            factoredpattern_ = false;
            makeplan();
        }
        // The factors held are those of every row (the last factorisation
        // met no zero pivot) in this pattern: only the rows they do not fit
        // any longer are factorised again.
        const bool renew = zeropivot_ < 0 && factoredpattern_;
        zeropivot_ = -1;
        factoredpattern_ = false;
        if (planned_) {
            eliminateplanned(values, renew);
        } else {
            copyrows(values, 0, n_);
            eliminate();
        }
        factoredpattern_ = zeropivot_ < 0;
        return *this;
    }
    template <class M>
    ilu0preconditioner& compute(const M& a) {
        return factorize(a);
    }
    // The two triangular solves. A row held to its value (diagonal 1, every
    // other entry +0: an imposed value) is its own solution in both, so it is
    // passed through without its products by zero. The entry next to the
    // diagonal, in the row just solved, is read from the value kept in a
    // register rather than from memory. The forward sweep sums in the stored
    // order; the backward sweep takes that entry last and multiplies by the
    // pivot's reciprocal (the same preconditioner to round-off).
    template <class Rhs, class Dest>
    void _solve_impl(const Rhs& rhs, Dest& dest) const {
        const double* b = rhs.derived().data();
        double* x = dest.derived().data();
        const double* lu = lu_.data();
        const int* diag = diag_.at;
        const char* held = held_.data();
        double previous = 0.0;
        for (int i = 0; i < n_; ++i) {
            double s = b[i];
            if (!held[i]) {
                int last = diag[i] - 1;
                const bool nextto = last >= outer_[i] && inner_[last] == i - 1;
                if (!nextto) ++last;
                for (int p = outer_[i]; p < last; ++p) s -= lu[p] * x[inner_[p]];
                if (nextto) s -= lu[last] * previous;
            }
            x[i] = s;
            previous = s;
        }
        for (int i = n_ - 1; i >= 0; --i) {
            if (held[i]) {
                previous = x[i];
                continue;
            }
            // The term of the row just solved comes last and the pivot's
            // reciprocal is formed aside, so that only one product, one
            // difference and one product wait for that row.
            double s = x[i];
            const int first = diag[i] + 1, end = outer_[i + 1];
            const bool nextto = first < end && inner_[first] == i + 1;
            for (int p = nextto ? first + 1 : first; p < end; ++p) s -= lu[p] * x[inner_[p]];
            if (nextto) s -= lu[first] * previous;
            previous = s * (1.0 / lu[diag[i]]);
            x[i] = previous;
        }
    }
    // Whether row i (0-based) is held to its value in the factorised system.
    const char* heldrows() const { return held_.data(); }
    // The same for the entries of a when the factors held are those of every
    // row of its pattern: then a row it was told has not changed since
    // (setchangedrows) is still held where it was; nullptr otherwise.
    template <class M>
    const char* heldrowsbefore(const M& a) const {
        const bool current = changed_ != nullptr && inpattern(a) && zeropivot_ < 0 && factoredpattern_;
        return current ? held_.data() : nullptr;
    }
    // The rows it was told may have changed since (0-based, first..last).
    const std::vector<std::pair<int, int>>* changedrows() const { return changed_; }
    template <class Rhs>
    const Eigen::Solve<ilu0preconditioner, Rhs> solve(const Eigen::MatrixBase<Rhs>& b) const {
        return Eigen::Solve<ilu0preconditioner, Rhs>(*this, b.derived());
    }
    Eigen::ComputationInfo info() const { return zeropivot_ < 0 ? Eigen::Success : Eigen::NumericalIssue; }

private:
    // Row i's elimination: for each entry l_ik left of the diagonal,
    //   l_ik = a_ik / u_kk,  a_ij -= l_ik u_kj  for the u_kj right of row k's
    // diagonal whose column j is in row i's pattern (no fill-in). Which
    // entries meet depends on the pattern alone, so the plan lists them once
    // per pattern: for each l_ik the number of updates, then per update the
    // offset of u_kj past row k's diagonal and of a_ij from row i's start, in
    // the order the search below finds them (the same arithmetic in the same
    // order, so the same factors bit for bit). Offsets fit a byte for rows of
    // up to 256 entries; a longer row leaves the search.
    void makeplan() {
        plan_.clear();
        planned_ = false;
        where_.assign(static_cast<std::size_t>(n_), -1);
        planstart_.assign(static_cast<std::size_t>(n_), 0);
        const int* diag = diag_.at;
        for (int i = 0; i < n_; ++i) {
            if (outer_[i + 1] - outer_[i] > 256) {
                plan_.clear();
                return;
            }
            planstart_[static_cast<std::size_t>(i)] = static_cast<int>(plan_.size());
            for (int p = outer_[i]; p < outer_[i + 1]; ++p) where_[static_cast<std::size_t>(inner_[p])] = p;
            for (int p = outer_[i]; p < diag[i]; ++p) {
                const int k = inner_[p];
                const std::size_t countat = plan_.size();
                plan_.push_back(0);
                int count = 0;
                for (int q = diag[k] + 1; q < outer_[k + 1]; ++q) {
                    const int at = where_[static_cast<std::size_t>(inner_[q])];
                    if (at < 0) continue;
                    if (q - diag[k] - 1 > 255) {
                        plan_.clear();
                        return;
                    }
                    plan_.push_back(static_cast<std::uint8_t>(q - diag[k] - 1));
                    plan_.push_back(static_cast<std::uint8_t>(at - outer_[i]));
                    ++count;
                }
                plan_[countat] = static_cast<std::uint8_t>(count);
            }
            for (int p = outer_[i]; p < outer_[i + 1]; ++p) where_[static_cast<std::size_t>(inner_[p])] = -1;
        }
        planned_ = true;
        where_.clear();
        where_.shrink_to_fit();
        // What a factorisation of listed rows needs to find the rows a row
        // reaches: marks beside a symmetric pattern, the last row reached
        // beside any other.
        symmetric_ = lowerinupper();
        mark_.assign(symmetric_ ? static_cast<std::size_t>(n_) : 0, 0);
        lastreach_.assign(symmetric_ ? 0 : static_cast<std::size_t>(n_), -1);
        if (!symmetric_)
            for (int i = 0; i < n_; ++i)
                for (int p = outer_[i]; p < diag[i]; ++p) {
                    int& reach = lastreach_[static_cast<std::size_t>(inner_[p])];
                    reach = std::max(reach, i);
                }
    }

    // The entries of rows first..last-1, into the factors and the record of
    // what they were made from.
    void copyrows(const double* values, int first, int last) {
        for (int p = outer_[first]; p < outer_[last]; ++p) {
            const double v = values[p];
            factored_[static_cast<std::size_t>(p)] = v;
            lu_[static_cast<std::size_t>(p)] = v;
        }
        for (int i = first; i < last; ++i) held_[static_cast<std::size_t>(i)] = heldrow(values, i);
    }

    // A row with 1 on the diagonal and +0 everywhere else (bit for bit): its
    // factors are the row itself (every l_ik is a zero, every update
    // subtracts a zero), so its elimination is skipped.
    bool heldrow(const double* values, int i) const {
        const int d = diag_.at[i];
        if (values[d] != 1.0) return false;
        for (int p = outer_[i]; p < outer_[i + 1]; ++p) {
            std::uint64_t bits;
            std::memcpy(&bits, values + p, sizeof bits);
            if (p != d && bits != 0) return false;
        }
        return true;
    }

    // Each row is copied in just before its elimination, so that it is
    // eliminated while in cache (the rows it reads were eliminated just
    // before); the rows after a zero pivot are copied as they are.
    //
    // Row i's factors are made from its own entries and the factors of the
    // rows k of its entries left of the diagonal, nothing else. So when the
    // factors held are those of a whole earlier factorisation in this
    // pattern (`renew`), a row whose entries are those it was factorised
    // from, bit for bit, and none of whose rows k was factorised again, keeps
    // its factors: they would come out the same. Between two active-set
    // iterations only the rows of nodes joining or leaving the set and the
    // free rows after them that they reach are factorised again; a held row
    // stops the reach (its factors are the row itself, whatever the others),
    // and so does a row whose factors come out bit for bit as they were.
    void eliminateplanned(const double* values, bool renew) {
        nextgeneration();
        for (int i = 0; i < n_; ++i) {
            const bool changed = !renew || !sameentries(values, i);
            if (!changed && !reached(i)) continue;
            if (!eliminaterow(values, i, changed, renew)) return;
        }
    }

    // The same when the rows that may have changed are listed (0-based
    // ranges first..last): only the rows listed are compared, and only those
    // that changed and the rows they reach are worked, in order. The rows a
    // worked row reaches are the columns right of its diagonal where the
    // pattern is symmetric (as an element mesh makes it); otherwise every
    // row up to the last one it reaches is looked at.
    void eliminatelisted(const double* values, const std::vector<std::pair<int, int>>& changed) {
        nextgeneration();
        if (!symmetric_) {
            eliminatelistedscan(values, changed);
            return;
        }
        // mark_: 1 listed, 2 reached; all clear between factorisations.
        char* mark = mark_.data();
        int last = -1, first = n_;
        for (const auto& r : changed) {
            for (int i = r.first; i <= r.second; ++i) mark[i] |= 1;
            first = std::min(first, r.first);
            last = std::max(last, r.second);
        }
        const int* diag = diag_.at;
        for (int i = first; i <= last; ++i) {
            const char m = mark[i];
            if (m == 0) continue;
            mark[i] = 0;
            const bool rowchanged = (m & 1) && !sameentries(values, i);
            if (!rowchanged && !(m & 2)) continue;
            if (!eliminaterow(values, i, rowchanged, true)) {
                std::fill(mark + i + 1, mark + std::max(i + 1, last + 1), 0);
                return;
            }
            if (renewed_[static_cast<std::size_t>(i)] != generation_) continue;
            for (int p = diag[i] + 1; p < outer_[i + 1]; ++p) {
                mark[inner_[p]] |= 2;
                last = std::max(last, inner_[p]);
            }
        }
    }

    void eliminatelistedscan(const double* values, const std::vector<std::pair<int, int>>& ranges) {
        std::size_t r = 0;
        int horizon = -1;
        int i = 0;
        while (i < n_) {
            while (r < ranges.size() && ranges[r].second < i) ++r;
            const bool listed = r < ranges.size() && ranges[r].first <= i;
            if (!listed && i > horizon) {
                if (r == ranges.size()) return;
                i = ranges[r].first;
                continue;
            }
            const bool rowchanged = listed && !sameentries(values, i);
            if (rowchanged || reached(i)) {
                if (!eliminaterow(values, i, rowchanged, true)) return;
                if (renewed_[static_cast<std::size_t>(i)] == generation_)
                    horizon = std::max(horizon, lastreach_[static_cast<std::size_t>(i)]);
            }
            ++i;
        }
    }

    // Row i factorised again from its entries (changed: they are not those
    // it was factorised from); false at a zero pivot, the rows after it
    // then copied as they are.
    bool eliminaterow(const double* values, int i, bool changed, bool renew) {
        double* lu = lu_.data();
        const int* diag = diag_.at;
        const std::size_t row = static_cast<std::size_t>(i);
        // The factors held for the row, to tell afterwards whether they
        // came out otherwise (a planned row has at most 256 entries).
        const int length = outer_[i + 1] - outer_[i];
        double before[256];
        if (renew) std::copy(lu + outer_[i], lu + outer_[i + 1], before);
        copyrows(values, i, i + 1);
        if (held_[row]) {
            if (changed) renewed_[row] = generation_;
            return true;
        }
        const std::uint8_t* w = plan_.data() + planstart_[row];
        double* entries = lu + outer_[i];
        for (int p = outer_[i]; p < diag[i]; ++p) {
            const int k = inner_[p];
            lu[p] /= lu[diag[k]];
            const double lik = lu[p];
            const double* right = lu + diag[k] + 1;
            const int count = *w++;
            for (int c = 0; c < count; ++c, w += 2) entries[w[1]] -= lik * right[w[0]];
        }
        // Factors that came out as they were do not reach further: away
        // from a change its effect on the factors falls below the last
        // bit within a few rows on a diagonally dominant system.
        if (!renew || std::memcmp(before, entries, static_cast<std::size_t>(length) * sizeof(double)) != 0)
            renewed_[row] = generation_;
        if (lu[diag[i]] == 0.0 || !std::isfinite(lu[diag[i]])) {
            zeropivot_ = i;
            copyrows(values, i + 1, n_);
            return false;
        }
        return true;
    }

    // A new mark for the rows the coming factorisation works again.
    void nextgeneration() {
        if (++generation_ == 0) {
            std::fill(renewed_.begin(), renewed_.end(), std::uint16_t{0});
            generation_ = 1;
        }
    }

    // Whether the factors held, and the entries they were made from, are in
    // the pattern of a.
    template <class M>
    bool inpattern(const M& a) const {
        const int n = static_cast<int>(a.rows());
        return n == n_ && a.outerIndexPtr() == outer_ && a.innerIndexPtr() == inner_ && diag_.at == factoreddiag_ &&
               factored_.size() == static_cast<std::size_t>(a.outerIndexPtr()[n]);
    }

    // Whether every entry (j, i) left of row j's diagonal has its entry
    // (i, j) right of row i's diagonal in the pattern.
    bool lowerinupper() const {
        const int* diag = diag_.at;
        for (int j = 0; j < n_; ++j)
            for (int p = outer_[j]; p < diag[j]; ++p) {
                const int i = inner_[p];
                bool found = false;
                for (int q = diag[i] + 1; q < outer_[i + 1] && !found; ++q) found = inner_[q] == j;
                if (!found) return false;
            }
        return true;
    }

    // Whether row i's entries are those it was factorised from, bit for bit
    // (a -0 for a 0, or another NaN, is a change).
    bool sameentries(const double* values, int i) const {
        for (int p = outer_[i]; p < outer_[i + 1]; ++p) {
            std::uint64_t now, then;
            std::memcpy(&now, values + p, sizeof now);
            std::memcpy(&then, factored_.data() + p, sizeof then);
            if (now != then) return false;
        }
        return true;
    }

    // Whether a row that row i is eliminated with was factorised again.
    bool reached(int i) const {
        for (int p = outer_[i]; p < diag_.at[i]; ++p)
            if (renewed_[static_cast<std::size_t>(inner_[p])] == generation_) return true;
        return false;
    }

    void eliminate() {
        where_.assign(static_cast<std::size_t>(n_), -1);
        double* lu = lu_.data();
        const int* diag = diag_.at;
        for (int i = 0; i < n_; ++i) {
            for (int p = outer_[i]; p < outer_[i + 1]; ++p) where_[static_cast<std::size_t>(inner_[p])] = p;
            for (int p = outer_[i]; p < diag[i]; ++p) {
                const int k = inner_[p];
                lu[p] /= lu[diag[k]];
                const double lik = lu[p];
                for (int q = diag[k] + 1; q < outer_[k + 1]; ++q) {
                    const int at = where_[static_cast<std::size_t>(inner_[q])];
                    if (at >= 0) lu[at] -= lik * lu[q];
                }
            }
            for (int p = outer_[i]; p < outer_[i + 1]; ++p) where_[static_cast<std::size_t>(inner_[p])] = -1;
            if (lu[diag[i]] == 0.0 || !std::isfinite(lu[diag[i]])) {
                zeropivot_ = i;
                return;
            }
        }
    }

    diagonalpositions diag_;
    int n_ = 0;
    const int* outer_ = nullptr;
    const int* inner_ = nullptr;
    std::vector<double> lu_;
    std::vector<char> held_;  // rows held to their value, per row
    // The rows the last factorisation worked again: those marked with the
    // present generation.
    std::vector<std::uint16_t> renewed_;
    std::uint16_t generation_ = 0;
    std::vector<int> planstart_;  // where row i's updates start in the plan
    std::vector<int> lastreach_;  // the last row with an entry in row i's column left of its diagonal (-1: none)
    const std::vector<std::pair<int, int>>* changed_ = nullptr;
    bool symmetric_ = false;  // the pattern has (i, j) right of the diagonal for each (j, i) left of it
    std::vector<char> mark_;  // rows to look at in a factorisation of listed rows
    long factorisations_ = 0;
    bool factoredpattern_ = false;  // the factors of every row of this pattern are held
    std::vector<int> where_;
    std::vector<std::uint8_t> plan_;
    bool planned_ = false;
    int zeropivot_ = -1;
    // The entries and diagonal positions the factors were made from.
    std::vector<double> factored_;
    const int* factoreddiag_ = nullptr;
};

// The vectors of a BiCGStab solve: r the residual, r0 the shadow residual,
// p and v the search direction and its image, y and z the preconditioned
// directions, s and t the half-step residual and its image.
struct bicgstabwork {
    Eigen::VectorXd r, r0, p, v, y, z, s, t;
};

// What is kept with a matrix between solves.
struct solverstate {
    int n = 0;
    int nnz = 0;
    std::vector<int> outer, inner, diag;  // 0-based copy of the pattern

    std::unique_ptr<jacobipreconditioner> jacobi;
    std::unique_ptr<ilu0preconditioner> ilu0;
    Eigen::IdentityPreconditioner plain;

    // Column storage for the factorisations: colmat's entry tocol[p] is the
    // row storage's entry p.
    colmatrix colmat;
    std::vector<int> tocol;
    std::unique_ptr<Eigen::UmfPackLU<colmatrix>> umfpack;
    std::unique_ptr<Eigen::SparseLU<colmatrix, Eigen::COLAMDOrdering<int>>> sparselu;
    // Whether the factors held are those of the entries now in colmat (the
    // last numeric factorisation succeeded and no entry changed since).
    bool factored = false;
    std::string directmethod;
    factorisationcounts_t counts;

    // The values before the solve, put back when it fails.
    Eigen::VectorXd start;
    // The rows (0-based, first..last) that may have changed since the
    // incomplete factorisation was made, when they are known.
    std::vector<std::pair<int, int>> changedsince;
    bool changesknown = false;
    // Every row had a nonzero entry at the last solve.
    bool rowschecked = false;
    // The vectors of the BiCGStab iteration, kept between solves so that a
    // solve neither allocates nor touches fresh pages.
    bicgstabwork work;
};

// The linear solver's part of the matrix's state, made for its pattern.
solverstate& stateof(matrix_t& a) {
    matrixstate_t& owner = matrixstate(a);
    auto state = std::static_pointer_cast<solverstate>(owner.linearsolver);
    if (state) return *state;
    state = std::make_shared<solverstate>();
    const int n = a.numberofrows;
    const int nnz = a.values.size();
    state->n = n;
    state->nnz = nnz;
    state->outer.resize(static_cast<std::size_t>(n) + 1);
    state->inner.resize(static_cast<std::size_t>(nnz));
    state->diag.resize(static_cast<std::size_t>(n));
    for (int i = 0; i <= n; ++i) state->outer[static_cast<std::size_t>(i)] = a.rows(i + 1) - 1;
    for (int p = 0; p < nnz; ++p) state->inner[static_cast<std::size_t>(p)] = a.cols(p + 1) - 1;
    for (int i = 0; i < n; ++i) state->diag[static_cast<std::size_t>(i)] = a.diag(i + 1) - 1;
    owner.linearsolver = state;
    return *state;
}

// Column storage of the pattern and the map to it, made on first use.
void makecolumnstorage(solverstate& s) {
    if (!s.tocol.empty() || s.nnz == 0) return;
    std::vector<int> colstart(static_cast<std::size_t>(s.n) + 1, 0);
    for (int p = 0; p < s.nnz; ++p) ++colstart[static_cast<std::size_t>(s.inner[static_cast<std::size_t>(p)]) + 1];
    for (int j = 0; j < s.n; ++j) colstart[static_cast<std::size_t>(j) + 1] += colstart[static_cast<std::size_t>(j)];
    std::vector<int> rowindex(static_cast<std::size_t>(s.nnz));
    std::vector<int> fill(colstart.begin(), colstart.end() - 1);
    s.tocol.resize(static_cast<std::size_t>(s.nnz));
    for (int i = 0; i < s.n; ++i) {
        for (int p = s.outer[static_cast<std::size_t>(i)]; p < s.outer[static_cast<std::size_t>(i) + 1]; ++p) {
            const int at = fill[static_cast<std::size_t>(s.inner[static_cast<std::size_t>(p)])]++;
            rowindex[static_cast<std::size_t>(at)] = i;
            s.tocol[static_cast<std::size_t>(p)] = at;
        }
    }
    s.colmat = colmatrix(s.n, s.n);
    s.colmat.resizeNonZeros(s.nnz);
    std::copy(colstart.begin(), colstart.end(), s.colmat.outerIndexPtr());
    std::copy(rowindex.begin(), rowindex.end(), s.colmat.innerIndexPtr());
    std::fill(s.colmat.valuePtr(), s.colmat.valuePtr() + s.nnz, 0.0);
}

// Copies the entries into column storage; the held factors stay valid only
// when every entry is equal bit for bit to the one factorised (a negative
// zero for a zero, or a different NaN, counts as a change).
void copytocolumns(solverstate& s, const matrix_t& a) {
    makecolumnstorage(s);
    double* v = s.colmat.valuePtr();
    const double* source = a.values.data();
    bool same = true;
    for (int p = 0; p < s.nnz; ++p) {
        double& target = v[s.tocol[static_cast<std::size_t>(p)]];
        if (same && std::memcmp(&target, source + p, sizeof(double)) != 0) same = false;
        target = source[p];
    }
    if (!same) s.factored = false;
}

// Numeric factorisation of colmat unless the factors held are of exactly
// these entries; the symbolic analysis (ordering, elimination tree) is made
// once per pattern. Returns whether the factorisation succeeded.
template <class F>
bool factorise(solverstate& s, std::unique_ptr<F>& solver) {
    if (!solver) {
        solver = std::make_unique<F>();
        solver->analyzePattern(s.colmat);
        ++s.counts.symbolic;
        s.factored = false;
    }
    if (s.factored) return true;
    solver->factorize(s.colmat);
    ++s.counts.numeric;
    s.factored = solver->info() == Eigen::Success;
    return s.factored;
}

std::string lower(std::string_view s) {
    std::string r(trim(s));
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// A choice keyword as written (for messages) and in lower case (to compare).
struct choice {
    std::string written;
    std::string key;
};

choice keywordtext(valuelist_t* list, std::string_view name, std::string_view otherwise) {
    bool found = false;
    text_t value = listgetstring(list, name, &found);
    const std::string written(found ? value.trimmed() : otherwise);
    return {written, lower(written)};
}

// A row without a nonzero entry makes the system singular whatever the
// method; iterative methods would otherwise wander without a message. Rows
// first..last (1-based).
void checkemptyrows(const matrix_t& a, std::string_view caller, int first, int last) {
    for (int i = first; i <= last; ++i) {
        bool nonzero = a.values(a.diag(i)) != 0.0;
        for (int p = a.rows(i); p < a.rows(i + 1) && !nonzero; ++p) nonzero = a.values(p) != 0.0;
        if (!nonzero) {
            writemessage({"Singular linear system: row ", fmti(i, 10), " has no nonzero entry"});
            fatal(caller, message);
        }
    }
}

// The outcome of a BiCGStab solve.
struct bicgstabresult {
    bool converged = false;
    int iterations = 0;
    double error = 0.0;  // |b - A x| / |b| at the end
};

// y = A x row by row, each row's sum in storage order from +0 (the sums of
// Eigen's product, bit for bit). A row held to its value gives x_i + 0 (its
// products by zero would add zeros: only a -0 becomes +0).
template <class X>
void product(const rowmap& a, const X& x, Eigen::VectorXd& y, const char* held) {
    const int n = static_cast<int>(a.rows());
    const int* outer = a.outerIndexPtr();
    const int* inner = a.innerIndexPtr();
    const double* values = a.valuePtr();
    const double* in = x.data();
    double* out = y.data();
    for (int i = 0; i < n; ++i) {
        if (held != nullptr && held[i]) {
            out[i] = in[i] + 0.0;
            continue;
        }
        double sum = 0.0;
        for (int p = outer[i]; p < outer[i + 1]; ++p) sum += values[p] * in[inner[p]];
        out[i] = sum;
    }
}

// The rows a preconditioner found held to their value (none known but to
// the incomplete factorisation).
template <class P>
const char* heldrowsof(const P&) {
    return nullptr;
}
const char* heldrowsof(const ilu0preconditioner& p) { return p.heldrows(); }

// r = b - A x, the product formed in r itself (each row's sum as before,
// then subtracted from b).
void startresidual(const rowmap& a, const constvectormap& b, const vectormap& x, Eigen::VectorXd& r) {
    r.resize(a.rows());
    product(a, x, r, nullptr);
    r = b - r;
}

// The start residual where the rows held at the last factorisation are
// known for every row not listed as changed since (the incomplete
// factorisation told the rows a caller changed): such a row, still held to
// its value, gives b_i - (x_i + 0), as its products by zero would; the
// others are summed as the product sums them.
template <class P>
void startresidualof(P&, const rowmap& a, const constvectormap& b, const vectormap& x, Eigen::VectorXd& r) {
    startresidual(a, b, x, r);
}
void startresidualof(ilu0preconditioner& precond, const rowmap& a, const constvectormap& b, const vectormap& x,
                     Eigen::VectorXd& r) {
    const char* held = precond.heldrowsbefore(a);
    if (held == nullptr) {
        startresidual(a, b, x, r);
        return;
    }
    const std::vector<std::pair<int, int>>& sorted = *precond.changedrows();
    const int n = static_cast<int>(a.rows());
    r.resize(n);
    const int* outer = a.outerIndexPtr();
    const int* inner = a.innerIndexPtr();
    const double* values = a.valuePtr();
    const double* in = x.data();
    const double* rhs = b.data();
    double* out = r.data();
    std::size_t k = 0;
    for (int i = 0; i < n; ++i) {
        while (k < sorted.size() && sorted[k].second < i) ++k;
        const bool listed = k < sorted.size() && sorted[k].first <= i;
        if (held[i] && !listed) {
            out[i] = rhs[i] - (in[i] + 0.0);
            continue;
        }
        double sum = 0.0;
        for (int p = outer[i]; p < outer[i + 1]; ++p) sum += values[p] * in[inner[p]];
        out[i] = rhs[i] - sum;
    }
}

template <class P>
void makepreconditioner(P& precond, const rowmap& a, std::string_view caller, const std::string& method) {
    precond.compute(a);
    if (precond.info() != Eigen::Success) {
        writemessage({method, " cannot be formed: the incomplete factorisation meets a zero pivot"});
        fatal(caller, message);
    }
}

// Preconditioned BiCGStab (van der Vorst 1992), step for step and sum for sum
// the iteration of Eigen's BiCGSTAB, so the same iterates bit for bit, with
// two differences in what is done, not in what is computed: the residual of
// the start is formed once, tested before the preconditioner is made (a start
// that already meets |b - A x| <= tolerance |b|, as the confirming solve of
// an active-set iteration does, returns without a factorisation) and then
// carried into the first iteration; and the vectors are the kept ones.
template <class P>
bicgstabresult bicgstab(const rowmap& a, const constvectormap& b, vectormap& x, P& precond, double tolerance,
                        int maxiterations, bicgstabwork& w, std::string_view caller, const std::string& method) {
    bicgstabresult result;
    const Eigen::Index n = a.cols();
    startresidualof(precond, a, b, x, w.r);
    const double rhs2 = b.squaredNorm();
    if (rhs2 == 0.0) {
        // The solution of a zero right-hand side (the preconditioner is
        // still made, so that a zero pivot is reported as for any other).
        makepreconditioner(precond, a, caller, method);
        x.setZero();
        result.converged = true;
        return result;
    }
    const double tol2 = tolerance * tolerance * rhs2;
    double r2 = w.r.squaredNorm();
    if (r2 <= tol2) {
        result.error = std::sqrt(r2 / rhs2);
        result.converged = result.error <= tolerance;
        if (result.converged) return result;
    }
    makepreconditioner(precond, a, caller, method);
    const char* held = heldrowsof(precond);
    w.r0 = w.r;
    double r0sq = r2;
    double rho = 1.0, alpha = 1.0, omega = 1.0;
    w.v.setZero(n);
    w.p.setZero(n);
    w.y.resize(n);
    w.z.resize(n);
    w.s.resize(n);
    w.t.resize(n);
    const double eps2 = Eigen::NumTraits<double>::epsilon() * Eigen::NumTraits<double>::epsilon();
    int i = 0;
    int restarts = 0;
    while (r2 > tol2 && i < maxiterations) {
        const double rhoold = rho;
        rho = w.r0.dot(w.r);
        if (std::abs(rho) < eps2 * r0sq) {
            // The residual became too nearly orthogonal to the shadow
            // residual: restart from the residual of the present iterate.
            startresidual(a, b, x, w.r);
            w.r0 = w.r;
            rho = r0sq = w.r.squaredNorm();
            if (restarts++ == 0) i = 0;
        }
        const double beta = (rho / rhoold) * (alpha / omega);
        w.p = w.r + beta * (w.p - omega * w.v);
        w.y = precond.solve(w.p);
        product(a, w.y, w.v, held);
        alpha = rho / w.r0.dot(w.v);
        w.s = w.r - alpha * w.v;
        w.z = precond.solve(w.s);
        product(a, w.z, w.t, held);
        const double tt = w.t.squaredNorm();
        omega = tt > 0.0 ? w.t.dot(w.s) / tt : 0.0;
        x += alpha * w.y + omega * w.z;
        w.r = w.s - omega * w.t;
        ++i;
        r2 = w.r.squaredNorm();
    }
    result.iterations = i;
    result.error = std::sqrt(r2 / rhs2);
    result.converged = result.error <= tolerance;
    return result;
}

template <class P>
void iterate(P& precond, const rowmap& a, const constvectormap& b, vectormap& x, double tolerance, int maxiterations,
             std::string_view caller, const std::string& method, bicgstabwork& work) {
    const bicgstabresult r = bicgstab(a, b, x, precond, tolerance, maxiterations, work, caller, method);
    if (!std::isfinite(r.error)) {
        writemessage({method, " breaks down after ", fmti(r.iterations, 10),
                      " iterations: the residual is not finite, the matrix is singular or not a number"});
        fatal(caller, message);
    }
    if (!r.converged) {
        writemessage({"Linear system did not converge: ", method, " after ", fmti(r.iterations, 10),
                      " iterations, relative residual ", fmte(r.error, 13, 6), " above tolerance ",
                      fmte(tolerance, 13, 6)});
        fatal(caller, message);
    }
}

}  // namespace

factorisationcounts_t factorisationcounts(matrix_t& matrix) {
    auto state = std::static_pointer_cast<solverstate>(matrixstate(matrix).linearsolver);
    return state ? state->counts : factorisationcounts_t{};
}

namespace {

// What the solve knows of the rows changed since the incomplete
// factorisation was last made: rows (0-based ranges, in order) that may have
// changed, known to be all of them while every solve since listed what it
// changed. Returns whether this list is one to go by (every range within the
// system's rows).
bool notechanges(solverstate& state, int n, const std::vector<rowrange_t>* changed) {
    bool valid = changed != nullptr;
    if (valid)
        for (const rowrange_t& r : *changed) valid = valid && (r.last < r.first || (r.first >= 1 && r.last <= n));
    if (!valid) {
        state.changesknown = false;
        state.changedsince.clear();
        return false;
    }
    if (!state.changesknown) return true;
    for (const rowrange_t& r : *changed)
        if (r.first <= r.last) state.changedsince.emplace_back(r.first - 1, r.last - 1);
    std::sort(state.changedsince.begin(), state.changedsince.end());
    return true;
}

// Every row with a nonzero entry, or the run ends: after a solve that found
// them so, a solve that lists the rows written since looks at those alone.
void checkrows(solverstate& state, const matrix_t& a, std::string_view caller, bool listed,
               const std::vector<rowrange_t>* changed) {
    const bool known = listed && state.rowschecked;
    state.rowschecked = false;
    if (known) {
        for (const rowrange_t& r : *changed) checkemptyrows(a, caller, r.first, r.last);
    } else {
        checkemptyrows(a, caller, 1, a.numberofrows);
    }
    state.rowschecked = true;
}

// The solve with the incomplete factorisation, told the rows that changed
// where they are known; once it has made (or confirmed) its factors, they
// are those of the present entries, and the changes are counted from there.
void iterateilu0(solverstate& state, const rowmap& matrix, const constvectormap& b, vectormap& x, double tolerance,
                 int maxiterations, std::string_view caller) {
    ilu0preconditioner& ilu = *state.ilu0;
    const long made = ilu.factorisations();
    ilu.setchangedrows(state.changesknown ? &state.changedsince : nullptr);
    struct untold {
        solverstate& state;
        ilu0preconditioner& ilu;
        bool done = false;
        ~untold() {
            ilu.setchangedrows(nullptr);
            if (!done) {
                state.changesknown = false;
                state.changedsince.clear();
            }
        }
    } guard{state, ilu};
    iterate(ilu, matrix, b, x, tolerance, maxiterations, caller, "BiCGStab with ILU0", state.work);
    guard.done = true;
    if (ilu.factorisations() != made) {
        state.changesknown = true;
        state.changedsince.clear();
    }
}

double solve(solver_t* solver, const std::vector<rowrange_t>* changed) {
    model_t* model = currentmodel();
    solver_t* s = solver != nullptr ? solver : (model != nullptr ? model->solver : nullptr);
    if (s == nullptr) fatal("defaultsolve", "No running solver");
    const std::string_view caller = s->name.trimmed().empty() ? std::string_view("defaultsolve") : s->name.field();
    if (s->variable == nullptr || s->matrix == nullptr) fatal(caller, "The solver has no variable or no matrix");
    makesystempattern(*s);
    variable_t& var = *s->variable;
    matrix_t& a = *s->matrix;
    const int n = a.numberofrows;
    if (var.values.size() < n) fatal(caller, "The solver variable has fewer values than the system has rows");
    if (a.distribution) {
        // A partitioned run: every partition takes part, with or without rows.
        const double norm = distributedsolve(*s, a, var.values);
        var.norm = norm;
        return norm;
    }
    if (n == 0) {
        var.norm = 0.0;
        return 0.0;
    }

    valuelist_t* params = s->values;
    const choice kind = keywordtext(params, "Linear System Solver", "Iterative");
    bool found = false;
    double tolerance = listgetconstreal(params, "Linear System Convergence Tolerance", &found);
    if (!found) tolerance = 1e-10;
    int maxiterations = listgetinteger(params, "Linear System Max Iterations", &found);
    if (!found) maxiterations = 1000;

    solverstate& state = stateof(a);
    const bool listed = notechanges(state, n, changed);
    checkrows(state, a, caller, listed, changed);
    const rowmap matrix(n, n, state.nnz, state.outer.data(), state.inner.data(), a.values.data());
    const constvectormap b(a.rhs.data(), n);
    vectormap x(var.values.data(), n);
    state.start = x;
    struct restoreonfailure {
        vectormap& x;
        const Eigen::VectorXd& start;
        bool done = false;
        ~restoreonfailure() {
            if (!done) x = start;
        }
    } restore{x, state.start};

    if (kind.key == "iterative") {
        const choice method = keywordtext(params, "Linear System Iterative Method", "BiCGStab");
        if (method.key != "bicgstab") {
            writemessage({"Unknown iterative method: ", method.written, " (available: BiCGStab)"});
            fatal(caller, message);
        }
        const choice precond = keywordtext(params, "Linear System Preconditioning", "Jacobi");
        const diagonalpositions diag{state.diag.data()};
        if (precond.key == "jacobi" || precond.key == "diagonal") {
            if (!state.jacobi) state.jacobi = std::make_unique<jacobipreconditioner>();
            state.jacobi->setdiagonal(diag);
            iterate(*state.jacobi, matrix, b, x, tolerance, maxiterations, caller, "BiCGStab with Jacobi",
                    state.work);
        } else if (precond.key == "ilu0" || precond.key == "ilu") {
            if (!state.ilu0) state.ilu0 = std::make_unique<ilu0preconditioner>();
            state.ilu0->setdiagonal(diag);
            iterateilu0(state, matrix, b, x, tolerance, maxiterations, caller);
        } else if (precond.key == "none") {
            iterate(state.plain, matrix, b, x, tolerance, maxiterations, caller, "BiCGStab", state.work);
        } else {
            writemessage({"Unknown preconditioning: ", precond.written, " (available: Jacobi, ILU0, None)"});
            fatal(caller, message);
        }
    } else if (kind.key == "direct") {
        const choice method = keywordtext(params, "Linear System Direct Method", "UMFPACK");
        copytocolumns(state, a);
        // A switch between the two methods on one matrix factorises afresh.
        if (method.key != state.directmethod) state.factored = false;
        state.directmethod = method.key;
        if (method.key == "umfpack") {
            if (!factorise(state, state.umfpack)) fatal(caller, "Singular linear system: UMFPACK factorisation failed");
            x = state.umfpack->solve(b);
        } else if (method.key == "sparselu") {
            if (!factorise(state, state.sparselu)) {
                writemessage({"Singular linear system: SparseLU factorisation failed: ",
                              state.sparselu->lastErrorMessage()});
                fatal(caller, message);
            }
            x = state.sparselu->solve(b);
        } else {
            writemessage({"Unknown direct method: ", method.written, " (available: UMFPACK, SparseLU)"});
            fatal(caller, message);
        }
    } else {
        writemessage({"Unknown linear system solver: ", kind.written, " (available: Iterative, Direct)"});
        fatal(caller, message);
    }

    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += x[i] * x[i];
    if (!std::isfinite(sum)) fatal(caller, "Linear system solution is not finite: the matrix is singular");
    restore.done = true;
    const double norm = std::sqrt(sum / n);
    var.norm = norm;
    return norm;
}

}  // namespace

double defaultsolve(solver_t* solver) { return solve(solver, nullptr); }

double defaultsolvechangedrows(solver_t* solver, const std::vector<rowrange_t>& changed) {
    return solve(solver, &changed);
}

}  // namespace quarn
