// The linear solve of a global system with every solver option, its norm,
// its start from the current values and its failures; the matrix product and
// the row edits of the compressed rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "crsmatrix.h"
#include "defutils.h"
#include "linearsolve.h"
#include "lists.h"
#include "messages.h"
#include "parallelutils.h"
#include "solverutils.h"

using namespace quarn;

namespace {

using dense = std::vector<std::vector<double>>;

// A solver with its own variable and system, outside any model.
struct linearsystem {
    solver_t solver;
    variable_t variable;
    matrix_t matrix;
    valuelist_t list;
};

// The compressed rows of a dense matrix: its nonzero entries and the diagonal.
void setmatrix(matrix_t& a, const dense& m) {
    const int n = static_cast<int>(m.size());
    std::vector<int> rows{1}, cols, diag;
    std::vector<double> values;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double v = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            if (v == 0.0 && i != j) continue;
            if (i == j) diag.push_back(static_cast<int>(cols.size()) + 1);
            cols.push_back(j + 1);
            values.push_back(v);
        }
        rows.push_back(static_cast<int>(cols.size()) + 1);
    }
    a.numberofrows = n;
    a.rows.d = rows;
    a.cols.d = cols;
    a.diag.d = diag;
    a.values.d = values;
    a.rhs.allocate(n);
}

void setup(linearsystem& s, const dense& m, const std::vector<double>& b) {
    setmatrix(s.matrix, m);
    s.matrix.rhs.d = b;
    s.variable.name = "X";
    s.variable.perm.allocate(static_cast<int>(b.size()));
    for (int k = 1; k <= s.variable.perm.size(); ++k) s.variable.perm(k) = k;
    s.variable.values.allocate(static_cast<int>(b.size()));
    s.solver.name = "Linear Test";
    s.solver.values = &s.list;
    s.solver.variable = &s.variable;
    s.solver.matrix = &s.matrix;
}

struct option {
    const char* solver;
    const char* choice;
};

const option options[] = {
    {"Iterative", "Jacobi"}, {"Iterative", "ILU0"},    {"Iterative", "None"},
    {"Direct", "UMFPACK"},   {"Direct", "SparseLU"},
};

void choose(linearsystem& s, const option& o) {
    listaddstring(s.list, "Linear System Solver", o.solver);
    listaddstring(s.list, std::string(o.solver) == "Direct" ? "Linear System Direct Method" : "Linear System Preconditioning",
                  o.choice);
    listaddreal(s.list, "Linear System Convergence Tolerance", 1e-13);
}

std::string name(const option& o) { return std::string(o.solver) + " " + o.choice; }

// -u'' with Dirichlet ends on n interior points, scaled by h^2: tridiagonal
// (-1, 2, -1), condition number about 4 n^2 / pi^2.
dense laplacian(int n) {
    dense m(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
    for (int i = 0; i < n; ++i) {
        m[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = 2.0;
        if (i > 0) m[static_cast<std::size_t>(i)][static_cast<std::size_t>(i - 1)] = -1.0;
        if (i + 1 < n) m[static_cast<std::size_t>(i)][static_cast<std::size_t>(i + 1)] = -1.0;
    }
    return m;
}

// Runs the solve and returns the fatal error it must raise.
fatal_error expectfatal(linearsystem& s) {
    try {
        defaultsolve(&s.solver);
    } catch (const fatal_error& e) {
        return e;
    }
    ADD_FAILURE() << "the solve did not end the run";
    return fatal_error("", "");
}

}  // namespace

TEST(LinearSolve, EveryOptionSolvesAnUnsymmetricSystem) {
    // Solution (1, -2, 3): b = A x worked out by hand.
    const dense a = {{4.0, -1.0, 0.0}, {2.0, 5.0, 1.0}, {0.0, -3.0, 6.0}};
    const std::vector<double> b = {4.0 + 2.0, 2.0 - 10.0 + 3.0, 6.0 + 18.0};
    for (const option& o : options) {
        SCOPED_TRACE(name(o));
        linearsystem s;
        setup(s, a, b);
        choose(s, o);
        s.variable.norm = 42.0;
        const double norm = defaultsolve(&s.solver);
        EXPECT_NEAR(s.variable.values(1), 1.0, 1e-11);
        EXPECT_NEAR(s.variable.values(2), -2.0, 1e-11);
        EXPECT_NEAR(s.variable.values(3), 3.0, 1e-11);
        EXPECT_NEAR(norm, std::sqrt(14.0 / 3.0), 1e-11);
        EXPECT_DOUBLE_EQ(s.variable.norm, norm);
        // The system is left as it was.
        EXPECT_EQ(s.matrix.rhs.d, b);
    }
}

TEST(LinearSolve, RepeatedSolvesFollowNewValuesAndPatterns) {
    for (const option& o : options) {
        SCOPED_TRACE(name(o));
        linearsystem s;
        const dense a = {{2.0, 1.0}, {1.0, 3.0}};
        setup(s, a, {3.0, 4.0});  // x = (1, 1)
        choose(s, o);
        defaultsolve(&s.solver);
        EXPECT_NEAR(s.variable.values(1), 1.0, 1e-11);
        EXPECT_NEAR(s.variable.values(2), 1.0, 1e-11);
        // Same pattern, new entries: [[4, 1], [1, 3]] x = (9, 5) at x = (2, 1).
        s.matrix.values(1) = 4.0;
        s.matrix.rhs.d = {9.0, 5.0};
        defaultsolve(&s.solver);
        EXPECT_NEAR(s.variable.values(1), 2.0, 1e-11);
        EXPECT_NEAR(s.variable.values(2), 1.0, 1e-11);
        // A new pattern of three rows: diag(1, 2, 4) x = (1, 1, 1).
        setmatrix(s.matrix, {{1.0, 0.0, 0.0}, {0.0, 2.0, 0.0}, {0.0, 0.0, 4.0}});
        s.matrix.rhs.d = {1.0, 1.0, 1.0};
        s.variable.values.allocate(3);
        defaultsolve(&s.solver);
        EXPECT_NEAR(s.variable.values(1), 1.0, 1e-12);
        EXPECT_NEAR(s.variable.values(2), 0.5, 1e-12);
        EXPECT_NEAR(s.variable.values(3), 0.25, 1e-12);
    }
}

TEST(LinearSolve, IterationStartsFromTheCurrentValues) {
    const dense a = laplacian(50);
    std::vector<double> x(50), b(50, 0.0);
    for (int i = 0; i < 50; ++i) x[static_cast<std::size_t>(i)] = std::sin(0.1 * i);
    for (int i = 0; i < 50; ++i) {
        for (int j = 0; j < 50; ++j) b[static_cast<std::size_t>(i)] += a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
    }
    linearsystem s;
    setup(s, a, b);
    listaddreal(s.list, "Linear System Convergence Tolerance", 1e-8);
    listaddinteger(s.list, "Linear System Max Iterations", 0);
    // Already the solution: no iteration is needed.
    s.variable.values.d = x;
    defaultsolve(&s.solver);
    EXPECT_EQ(s.variable.values.d, x);
    // From zero, no iteration allowed: the run ends and the values stay.
    s.variable.values.fill(0.0);
    const fatal_error e = expectfatal(s);
    EXPECT_EQ(trim(e.caller), "Linear Test");
    EXPECT_NE(e.text.find("did not converge"), std::string::npos);
    for (double v : s.variable.values.d) EXPECT_EQ(v, 0.0);
}

// The five-point Laplacian on an n x n grid: no preconditioner here solves it
// exactly, so a single iteration leaves a large residual.
dense laplacian2d(int n) {
    const int m = n * n;
    dense a(static_cast<std::size_t>(m), std::vector<double>(static_cast<std::size_t>(m), 0.0));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const std::size_t r = static_cast<std::size_t>(j * n + i);
            a[r][r] = 4.0;
            if (i > 0) a[r][r - 1] = -1.0;
            if (i + 1 < n) a[r][r + 1] = -1.0;
            if (j > 0) a[r][r - static_cast<std::size_t>(n)] = -1.0;
            if (j + 1 < n) a[r][r + static_cast<std::size_t>(n)] = -1.0;
        }
    }
    return a;
}

// The 5-point Laplacian of an n x n grid plus an upwinded advection along
// the grid lines: unsymmetric values in a symmetric pattern.
dense upwindedlaplacian(int n) {
    dense a = laplacian2d(n);
    for (int r = 0; r < n * n; ++r) {
        const std::size_t k = static_cast<std::size_t>(r);
        a[k][k] += 1.5;
        if (r % n > 0) a[k][k - 1] -= 1.5;
    }
    return a;
}

std::vector<double> cosines(int m) {
    std::vector<double> b(static_cast<std::size_t>(m));
    for (int r = 0; r < m; ++r) b[static_cast<std::size_t>(r)] = std::cos(0.2 * r);
    return b;
}

// Rows (0-based) held at 0.5, as an active set holds them.
void hold(linearsystem& s, const std::vector<int>& rows) {
    for (int r : rows) {
        zerorow(s.matrix, r + 1);
        setmatrixelement(s.matrix, r + 1, r + 1, 1.0);
        s.matrix.rhs(r + 1) = 0.5;
    }
}

TEST(LinearSolve, NonConvergenceEndsTheRun) {
    for (const char* precond : {"Jacobi", "ILU0", "None"}) {
        SCOPED_TRACE(precond);
        linearsystem s;
        setup(s, laplacian2d(20), std::vector<double>(400, 1.0));
        listaddstring(s.list, "Linear System Preconditioning", precond);
        listaddreal(s.list, "Linear System Convergence Tolerance", 1e-10);
        listaddinteger(s.list, "Linear System Max Iterations", 1);
        s.variable.values.fill(0.5);
        const fatal_error e = expectfatal(s);
        EXPECT_EQ(trim(e.caller), "Linear Test");
        EXPECT_NE(e.text.find("did not converge"), std::string::npos);
        EXPECT_NE(e.text.find("BiCGStab"), std::string::npos);
        for (double v : s.variable.values.d) EXPECT_EQ(v, 0.5);
    }
}

TEST(LinearSolve, SingularSystemsEndTheRun) {
    struct singular {
        const char* what;
        dense a;
        std::vector<double> b;
    };
    const singular cases[] = {
        {"empty row", {{1.0, 2.0}, {0.0, 0.0}}, {1.0, 1.0}},
        {"equal rows, inconsistent", {{1.0, 1.0}, {1.0, 1.0}}, {1.0, 2.0}},
        {"not a number", {{1.0, std::numeric_limits<double>::quiet_NaN()}, {0.0, 1.0}}, {1.0, 1.0}},
    };
    for (const singular& c : cases) {
        for (const option& o : options) {
            SCOPED_TRACE(std::string(c.what) + ", " + name(o));
            linearsystem s;
            setup(s, c.a, c.b);
            choose(s, o);
            const fatal_error e = expectfatal(s);
            EXPECT_EQ(trim(e.caller), "Linear Test");
        }
    }
    linearsystem s;
    setup(s, {{1.0, 2.0}, {0.0, 0.0}}, {1.0, 1.0});
    const fatal_error e = expectfatal(s);
    EXPECT_NE(e.text.find("row          2 has no nonzero entry"), std::string::npos);
}

// A solve that lists the rows changed since the last one looks for an empty
// row among those (the others were found with a nonzero entry then), and
// among every row again once a solve has ended on one.
TEST(LinearSolve, ListedRowsAreCheckedForAnEmptyRow) {
    for (const option& o : options) {
        SCOPED_TRACE(name(o));
        linearsystem s;
        setup(s, {{4.0, 1.0, 0.0}, {1.0, 4.0, 1.0}, {0.0, 1.0, 4.0}}, {1.0, 2.0, 3.0});
        choose(s, o);
        defaultsolve(&s.solver);
        zerorow(s.matrix, 3);
        auto message = [&](const std::vector<rowrange_t>& changed) -> std::string {
            try {
                defaultsolvechangedrows(&s.solver, changed);
            } catch (const fatal_error& e) {
                return e.text;
            }
            return "solved";
        };
        EXPECT_NE(message({{2, 3}}).find("row          3 has no nonzero entry"), std::string::npos);
        EXPECT_NE(message({}).find("row          3 has no nonzero entry"), std::string::npos);
        setmatrixelement(s.matrix, 3, 3, 4.0);
        EXPECT_EQ(message({{3, 3}}), "solved");
    }
}

TEST(LinearSolve, DirectFactorsReusedForUnchangedEntries) {
    // [[2, 1], [1, 3]]: x = (1, 1) for b = (3, 4), x = (-1, 2) for b = (0, 5).
    for (const char* method : {"UMFPACK", "SparseLU"}) {
        SCOPED_TRACE(method);
        linearsystem s;
        setup(s, {{2.0, 1.0}, {1.0, 3.0}}, {3.0, 4.0});
        choose(s, {"Direct", method});
        defaultsolve(&s.solver);
        EXPECT_EQ(factorisationcounts(s.matrix).symbolic, 1);
        EXPECT_EQ(factorisationcounts(s.matrix).numeric, 1);
        // Same entries, new right-hand side: the factors are reused.
        s.matrix.rhs.d = {0.0, 5.0};
        defaultsolve(&s.solver);
        EXPECT_NEAR(s.variable.values(1), -1.0, 1e-14);
        EXPECT_NEAR(s.variable.values(2), 2.0, 1e-14);
        EXPECT_EQ(factorisationcounts(s.matrix).numeric, 1);
        // One changed entry refactorises (the analysis stays):
        // [[4, 1], [1, 3]] x = (9, 5) at x = (2, 1).
        s.matrix.values(1) = 4.0;
        s.matrix.rhs.d = {9.0, 5.0};
        defaultsolve(&s.solver);
        EXPECT_NEAR(s.variable.values(1), 2.0, 1e-14);
        EXPECT_NEAR(s.variable.values(2), 1.0, 1e-14);
        EXPECT_EQ(factorisationcounts(s.matrix).symbolic, 1);
        EXPECT_EQ(factorisationcounts(s.matrix).numeric, 2);
        // A stored zero turned into a negative zero is a change of bits:
        // [[4, 0], [1, 3]] x = (4, 4) at x = (1, 1).
        s.matrix.values(2) = 0.0;
        s.matrix.rhs.d = {4.0, 4.0};
        defaultsolve(&s.solver);
        EXPECT_EQ(factorisationcounts(s.matrix).numeric, 3);
        s.matrix.values(2) = -0.0;
        defaultsolve(&s.solver);
        EXPECT_EQ(factorisationcounts(s.matrix).numeric, 4);
        EXPECT_NEAR(s.variable.values(1), 1.0, 1e-14);
        EXPECT_NEAR(s.variable.values(2), 1.0, 1e-14);
    }
}

TEST(LinearSolve, FailedFactorisationIsNotReused) {
    // Singular, then mended in place: the second solve factorises again.
    linearsystem s;
    setup(s, {{1.0, 1.0}, {1.0, 1.0}}, {1.0, 2.0});
    choose(s, {"Direct", "UMFPACK"});
    expectfatal(s);
    s.matrix.values(4) = 2.0;  // [[1, 1], [1, 2]] x = (1, 2): x = (0, 1)
    defaultsolve(&s.solver);
    EXPECT_NEAR(s.variable.values(1), 0.0, 1e-14);
    EXPECT_NEAR(s.variable.values(2), 1.0, 1e-14);
}

TEST(LinearSolve, ZeroPivotOfTheIncompleteFactorisation) {
    // Regular, but its first pivot is zero: ILU0 cannot be formed, the
    // unfactorised methods solve it.
    const dense a = {{0.0, 1.0}, {1.0, 0.0}};
    linearsystem s;
    setup(s, a, {2.0, 3.0});
    choose(s, {"Iterative", "ILU0"});
    const fatal_error e = expectfatal(s);
    EXPECT_NE(e.text.find("zero pivot"), std::string::npos);
    choose(s, {"Direct", "UMFPACK"});
    defaultsolve(&s.solver);
    EXPECT_NEAR(s.variable.values(1), 3.0, 1e-14);
    EXPECT_NEAR(s.variable.values(2), 2.0, 1e-14);
}

// A start that already meets the tolerance is the solution as it is: BiCGStab
// stops before its first iteration, so the preconditioner is not formed and
// its zero pivot is never met. The same matrix as above at x = (3, 2),
// exactly and within the tolerance 1e-13 (|b - A x| / |b| = 1e-14 / sqrt(13)).
TEST(LinearSolve, StartMeetingTheToleranceNeedsNoPreconditioner) {
    const dense a = {{0.0, 1.0}, {1.0, 0.0}};
    for (const double off : {0.0, 1e-14}) {
        SCOPED_TRACE(off);
        linearsystem s;
        setup(s, a, {2.0, 3.0});
        choose(s, {"Iterative", "ILU0"});
        s.variable.values(1) = 3.0 + off;
        s.variable.values(2) = 2.0;
        defaultsolve(&s.solver);
        EXPECT_EQ(s.variable.values(1), 3.0 + off);
        EXPECT_EQ(s.variable.values(2), 2.0);
        // Beyond the tolerance the factorisation is needed, and fails.
        s.variable.values(1) = 3.1;
        const fatal_error e = expectfatal(s);
        EXPECT_NE(e.text.find("zero pivot"), std::string::npos);
    }
}

// An arrow matrix (diagonal, last row and last column full) has no fill-in:
// its incomplete factorisation is its LU factorisation, so preconditioned
// BiCGStab meets the tolerance in one iteration. Its last row is longer
// than the 256 entries of a row whose elimination is planned once per
// pattern at 300 unknowns, shorter at 100: both ways factorise the same.
TEST(LinearSolve, IncompleteFactorisationWithoutFillInIsExact) {
    for (int n : {100, 300}) {
        SCOPED_TRACE(n);
        dense a(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
        std::vector<double> x(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n), 0.0);
        const std::size_t last = static_cast<std::size_t>(n - 1);
        for (std::size_t i = 0; i < last; ++i) {
            a[i][i] = 4.0 + static_cast<double>(i % 3);
            a[i][last] = 1.0;
            a[last][i] = -1.0 / (1.0 + static_cast<double>(i));
        }
        a[last][last] = 2.0 * n;
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.0 + static_cast<double>(i % 5);
        for (std::size_t i = 0; i < x.size(); ++i)
            for (std::size_t j = 0; j < x.size(); ++j) b[i] += a[i][j] * x[j];
        linearsystem s;
        setup(s, a, b);
        choose(s, {"Iterative", "ILU0"});
        listaddreal(s.list, "Linear System Convergence Tolerance", 1e-12);
        listaddinteger(s.list, "Linear System Max Iterations", 1);
        defaultsolve(&s.solver);
        for (int i = 1; i <= n; ++i) EXPECT_NEAR(s.variable.values(i), x[static_cast<std::size_t>(i - 1)], 1e-11);
    }
}

// Rows held to a value, as an active set or a Dirichlet condition holds them
// (the row zeroed in its pattern, 1 on the diagonal, the value on the right),
// in an unsymmetric tridiagonal matrix with a full last row and column. Its
// incomplete factorisation has no fill-in with or without held rows, so it is
// the exact LU factorisation and one preconditioned iteration meets the
// tolerance: a fault in the factors or the triangular solves of held rows, or
// of rows next to them, ends the run. Every unknown comes out as the
// manufactured solution, the held ones as their value.
TEST(LinearSolve, HeldRowsKeepTheIncompleteFactorisationExact) {
    const int n = 60;
    const std::size_t last = static_cast<std::size_t>(n - 1);
    dense a(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
    for (std::size_t i = 0; i < last; ++i) {
        a[i][i] = 4.0 + static_cast<double>(i % 3);
        if (i > 0) a[i][i - 1] = -1.5;
        a[i][i + 1] = -0.5;
        a[i][last] = 0.25;
        a[last][i] = -1.0 / (1.0 + static_cast<double>(i));
    }
    a[last][last] = 2.0 * n;
    std::vector<double> x(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.3 * static_cast<double>(i)) + 0.5;
    std::vector<double> b(x.size(), 0.0);
    for (std::size_t i = 0; i < b.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) b[i] += a[i][j] * x[j];
    struct heldset {
        const char* what;
        bool (*held)(int row);
    };
    const heldset sets[] = {
        {"none", [](int) { return false; }},
        {"first row", [](int r) { return r == 0; }},
        {"last row", [](int r) { return r == n - 1; }},
        {"a run in the middle", [](int r) { return r >= 20 && r < 35; }},
        {"every other row", [](int r) { return r % 2 == 1; }},
        {"every row", [](int) { return true; }},
    };
    for (const heldset& set : sets) {
        SCOPED_TRACE(set.what);
        linearsystem s;
        setup(s, a, b);
        choose(s, {"Iterative", "ILU0"});
        listaddreal(s.list, "Linear System Convergence Tolerance", 1e-12);
        listaddinteger(s.list, "Linear System Max Iterations", 1);
        for (int r = 0; r < n; ++r) {
            if (!set.held(r)) continue;
            zerorow(s.matrix, r + 1);
            setmatrixelement(s.matrix, r + 1, r + 1, 1.0);
            s.matrix.rhs(r + 1) = x[static_cast<std::size_t>(r)];
        }
        defaultsolve(&s.solver);
        for (int r = 0; r < n; ++r)
            EXPECT_NEAR(s.variable.values(r + 1), x[static_cast<std::size_t>(r)], 1e-11) << "row " << r;
    }
}

// A factorisation after an earlier one of the same pattern works again only
// the rows that changed and those they reach; the factors must be those of a
// factorisation from scratch all the same. Rows are held and released in
// turn, as an active set changes between iterations, in an unsymmetric 2D
// operator whose incomplete factors are not exact (so a stale factor changes
// the iterates); after each change the solution from the kept factors equals,
// bit for bit, the solution of a fresh copy of the system from the same start.
TEST(LinearSolve, RefactorisingChangedRowsGivesTheFactorsFromScratch) {
    const int n = 12, m = n * n;
    const dense a = upwindedlaplacian(n);
    const std::vector<double> b = cosines(m);
    struct step {
        const char* what;
        std::vector<int> held;
    };
    std::vector<int> lefthalf, lefthalfbutone;
    for (int r = 0; r < m; ++r)
        if (r % n < n / 2) lefthalf.push_back(r);
    lefthalfbutone = lefthalf;
    lefthalfbutone.erase(lefthalfbutone.begin() + 7);
    const step steps[] = {
        {"nothing held", {}},
        {"left half held", lefthalf},
        {"one node of it released", lefthalfbutone},
        {"the first row held besides", [&] { auto h = lefthalfbutone; h.push_back(0); return h; }()},
        {"a late row alone held", {m - 3}},
        {"unchanged", {m - 3}},
    };
    linearsystem kept;
    setup(kept, a, b);
    choose(kept, {"Iterative", "ILU0"});
    listaddreal(kept.list, "Linear System Convergence Tolerance", 1e-10);
    // The entries as assembled, put back in place before each change (the
    // pattern, and with it what the solve keeps, stays the same).
    const std::vector<double> assembled = kept.matrix.values.d;
    for (const step& st : steps) {
        SCOPED_TRACE(st.what);
        std::copy(assembled.begin(), assembled.end(), kept.matrix.values.d.begin());
        std::copy(b.begin(), b.end(), kept.matrix.rhs.d.begin());
        hold(kept, st.held);
        linearsystem fresh;
        setup(fresh, a, b);
        choose(fresh, {"Iterative", "ILU0"});
        listaddreal(fresh.list, "Linear System Convergence Tolerance", 1e-10);
        hold(fresh, st.held);
        for (int r = 1; r <= m; ++r) kept.variable.values(r) = fresh.variable.values(r) = 0.1 * (r % 7);
        defaultsolve(&kept.solver);
        defaultsolve(&fresh.solver);
        for (int r = 1; r <= m; ++r) ASSERT_EQ(kept.variable.values(r), fresh.variable.values(r)) << "row " << r;
    }
}

// A caller that lists the rows it changed since the last solve: the
// factorisation then compares and reworks only those rows and the rows they
// reach, and the start residual passes the rows still held through. Each
// step's solution must equal, bit for bit, a fresh system's, on a symmetric
// pattern (the rows reached found through the columns right of the
// diagonal) and an unsymmetric one (every row up to the last reached looked
// at), also when a step's list is not what changed since the last
// factorisation alone: a solve that met its tolerance at the start (nothing
// factorised, its list kept for the next), a solve without a list (the next
// list is not trusted), and a list out of the system's rows.
TEST(LinearSolve, ListedChangedRowsGiveTheFactorsFromScratch) {
    const int n = 12, m = n * n;
    const dense symmetric = upwindedlaplacian(n);
    dense unsymmetric = symmetric;
    for (int r = 0; r + n + 1 < m; r += 5)
        unsymmetric[static_cast<std::size_t>(r + n + 1)][static_cast<std::size_t>(r)] = -0.25;
    const std::vector<double> b = cosines(m);
    enum how { listed, unlisted, atstart, outside };
    struct step {
        const char* what;
        std::vector<int> held;
        how solve;
    };
    std::vector<int> lefthalf, lefthalfbutone, withfirst;
    for (int r = 0; r < m; ++r)
        if (r % n < n / 2) lefthalf.push_back(r);
    lefthalfbutone = lefthalf;
    lefthalfbutone.erase(lefthalfbutone.begin() + 7);
    withfirst = lefthalfbutone;
    withfirst.push_back(n - 1);
    const step steps[] = {
        {"nothing held", {}, unlisted},
        {"left half held", lefthalf, listed},
        {"one node of it released", lefthalfbutone, listed},
        {"the end of the first line held besides, met at the start", withfirst, atstart},
        {"a late row held besides", [&] { auto h = withfirst; h.push_back(m - 3); return h; }(), listed},
        {"unchanged", [&] { auto h = withfirst; h.push_back(m - 3); return h; }(), listed},
        {"the late row alone, unlisted", {m - 3}, unlisted},
        {"a middle row besides", {m - 3, m / 2}, listed},
        {"the left half again, listed out of range", lefthalf, outside},
        {"nothing held", {}, listed},
    };
    const std::vector<const dense*> patterns = {&symmetric, &unsymmetric};
    for (const dense* a : patterns) {
        SCOPED_TRACE(a == &symmetric ? "symmetric pattern" : "unsymmetric pattern");
        linearsystem kept;
        setup(kept, *a, b);
        choose(kept, {"Iterative", "ILU0"});
        const std::vector<double> assembled = kept.matrix.values.d;
        std::vector<char> held(static_cast<std::size_t>(m), 0);
        for (const step& st : steps) {
            SCOPED_TRACE(st.what);
            std::vector<char> now(static_cast<std::size_t>(m), 0);
            for (int r : st.held) now[static_cast<std::size_t>(r)] = 1;
            // The rows whose holding changed, as stretches, put back or held.
            std::vector<rowrange_t> changed;
            for (int r = 0; r < m; ++r) {
                const std::size_t k = static_cast<std::size_t>(r);
                if (now[k] == held[k]) continue;
                if (!changed.empty() && changed.back().last == r)
                    changed.back().last = r + 1;
                else
                    changed.push_back({r + 1, r + 1});
                if (!now[k]) {
                    const int first = kept.matrix.rows(r + 1) - 1, last = kept.matrix.rows(r + 2) - 1;
                    std::copy(assembled.begin() + first, assembled.begin() + last,
                              kept.matrix.values.d.begin() + first);
                    kept.matrix.rhs(r + 1) = b[k];
                }
            }
            hold(kept, st.held);
            held = now;
            if (st.solve == outside) changed.push_back({m, m + 1});
            listaddreal(kept.list, "Linear System Convergence Tolerance", st.solve == atstart ? 1e10 : 1e-10);
            for (int r = 1; r <= m; ++r) kept.variable.values(r) = 0.1 * (r % 7);
            if (st.solve == unlisted)
                defaultsolve(&kept.solver);
            else
                defaultsolvechangedrows(&kept.solver, changed);
            if (st.solve == atstart) continue;

            linearsystem fresh;
            setup(fresh, *a, b);
            choose(fresh, {"Iterative", "ILU0"});
            listaddreal(fresh.list, "Linear System Convergence Tolerance", 1e-10);
            hold(fresh, st.held);
            for (int r = 1; r <= m; ++r) fresh.variable.values(r) = 0.1 * (r % 7);
            defaultsolve(&fresh.solver);
            for (int r = 1; r <= m; ++r) ASSERT_EQ(kept.variable.values(r), fresh.variable.values(r)) << "row " << r;
        }
    }
}

TEST(LinearSolve, UnknownChoicesEndTheRun) {
    const char* keys[][2] = {{"Linear System Solver", "Multigrid"},
                             {"Linear System Iterative Method", "GMRES"},
                             {"Linear System Preconditioning", "ILU7"},
                             {"Linear System Direct Method", "MUMPS"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k[1]);
        linearsystem s;
        setup(s, {{1.0}}, {1.0});
        if (std::string(k[0]) == "Linear System Direct Method") listaddstring(s.list, "Linear System Solver", "Direct");
        listaddstring(s.list, k[0], k[1]);
        const fatal_error e = expectfatal(s);
        EXPECT_NE(e.text.find(k[1]), std::string::npos);
    }
}

TEST(CompressedRows, ProductAndRowEdits) {
    matrix_t a;
    setmatrix(a, {{1.0, 2.0, 0.0}, {0.0, 3.0, 4.0}, {5.0, 0.0, 6.0}});
    vec<double> u(3), v(4, -1.0);
    u.d = {1.0, 10.0, 100.0};
    crs_matrixvectormultiply(a, u, v);
    EXPECT_EQ(v.d, (std::vector<double>{21.0, 430.0, 605.0, -1.0}));
    vec<double> y(3);
    parallelmatrixvector(a, u, y, true);
    EXPECT_EQ(y.d, (std::vector<double>{21.0, 430.0, 605.0}));
    vec<double> r(3, 7.0);
    parallelinitsolve(a, u, y, r);
    parallelsumvector(a, r);
    EXPECT_EQ(r.d, (std::vector<double>{7.0, 7.0, 7.0}));

    zerorow(a, 2);
    setmatrixelement(a, 2, 2, 1.0);
    setmatrixelement(a, 3, 1, -5.0);
    crs_matrixvectormultiply(a, u, v);
    EXPECT_EQ(v.d, (std::vector<double>{21.0, 10.0, 595.0, -1.0}));
    EXPECT_THROW(setmatrixelement(a, 1, 3, 1.0), fatal_error);
    EXPECT_THROW(zerorow(a, 4), fatal_error);
    vec<double> shortvector(2);
    EXPECT_THROW(crs_matrixvectormultiply(a, shortvector, v), fatal_error);
}
