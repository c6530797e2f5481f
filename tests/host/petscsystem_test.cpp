// The PETSc system: linear elements for -u'' = f on [0, 1] assembled element
// by element, solved by every solver choice against the closed form; a
// periodic pair joined through the global indices; the options keyword; a
// solve that does not converge ends the run.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lists.h"
#include "messages.h"
#include "petscsystem.h"

using namespace quarn;

namespace {

struct poisson_t {
    std::shared_ptr<petscsystem_t> system;
    std::vector<double> x;  // node coordinates
};

// n linear elements on [0, 1]; node k at local unknown k. -u'' + c u = f
// with f given at the nodes (element load by the mass matrix). With
// `periodic` the last node is the image of the first (same global index).
poisson_t assemble(int n, double c, double (*f)(double), bool periodic) {
    poisson_t p;
    const int nodes = n + 1;
    petsclayout_t layout;
    for (int k = 0; k < nodes; ++k) {
        p.x.push_back(static_cast<double>(k) / n);
        const bool image = periodic && k == n;
        layout.localtoglobal.push_back(image ? 0 : k);
        layout.owned.push_back(image ? 0 : 1);
    }
    std::vector<int> start{0}, dofs;
    for (int e = 0; e < n; ++e) {
        dofs.push_back(e);
        dofs.push_back(e + 1);
        start.push_back(static_cast<int>(dofs.size()));
    }
    p.system = petsc_createsystem(layout, start, dofs, "poisson_");
    petsc_zerosystem(*p.system);
    for (int e = 0; e < n; ++e) {
        const double h = p.x[static_cast<std::size_t>(e + 1)] - p.x[static_cast<std::size_t>(e)];
        // (u', v') + c (u, v) = (f, v), f linear between the nodes
        const double k[4] = {1.0 / h + c * h / 3.0, -1.0 / h + c * h / 6.0, -1.0 / h + c * h / 6.0,
                             1.0 / h + c * h / 3.0};
        const double f0 = f(p.x[static_cast<std::size_t>(e)]), f1 = f(p.x[static_cast<std::size_t>(e + 1)]);
        const double load[2] = {h * (2.0 * f0 + f1) / 6.0, h * (f0 + 2.0 * f1) / 6.0};
        const int local[2] = {e, e + 1};
        petsc_addelement(*p.system, 2, local, k, load);
    }
    petsc_finishassembly(*p.system);
    return p;
}

double one(double) { return 1.0; }
double cosine(double x) { return std::cos(2.0 * M_PI * x); }

}  // namespace

// -u'' = 1, u(0) = u(1) = 0: linear elements are exact at the nodes,
// u = x (1 - x) / 2.
TEST(PetscSystem, EverySolverGivesTheNodalExactSolution) {
    struct choice {
        const char* solver;
        const char* method;
        const char* preconditioning;
    };
    for (const choice& ch : {choice{"Direct", "MUMPS", ""}, choice{"Direct", "LU", ""}, choice{"Iterative", "CG", "AMG"},
                             choice{"Iterative", "GMRES", "ILU"}, choice{"Iterative", "BiCGStab", "Jacobi"}}) {
        SCOPED_TRACE(std::string(ch.solver) + " " + ch.method + " " + ch.preconditioning);
        const int n = 40;
        poisson_t p = assemble(n, 0.0, one, false);
        petsc_dirichlet(*p.system, {0, n}, {0.0, 0.0});
        valuelist_t params;
        listaddstring(params, "Linear System Solver", ch.solver);
        if (std::string(ch.solver) == "Direct") {
            listaddstring(params, "Linear System Direct Method", ch.method);
        } else {
            listaddstring(params, "Linear System Iterative Method", ch.method);
            listaddstring(params, "Linear System Preconditioning", ch.preconditioning);
            listaddreal(params, "Linear System Convergence Tolerance", 1e-12);
        }
        std::vector<double> u(static_cast<std::size_t>(n + 1), 0.0);
        const petscsolveresult_t r = petsc_solve(*p.system, &params, u, "test");
        EXPECT_EQ(r.direct, std::string(ch.solver) == "Direct");
        for (int k = 0; k <= n; ++k) {
            const double x = p.x[static_cast<std::size_t>(k)];
            EXPECT_NEAR(u[static_cast<std::size_t>(k)], x * (1.0 - x) / 2.0, 1e-10) << "node " << k;
        }
    }
}

// -u'' + u = cos(2 pi x), periodic: u = cos(2 pi x) / (1 + 4 pi^2); the two
// ends share one unknown, and the error falls as h^2.
TEST(PetscSystem, PeriodicImagesShareTheirUnknown) {
    double errors[2];
    for (int level = 0; level < 2; ++level) {
        const int n = 32 << level;
        poisson_t p = assemble(n, 1.0, cosine, true);
        EXPECT_EQ(petsc_globalsize(*p.system), n);
        valuelist_t params;
        std::vector<double> u(static_cast<std::size_t>(n + 1), 0.0);
        petsc_solve(*p.system, &params, u, "test");
        EXPECT_EQ(u[0], u[static_cast<std::size_t>(n)]);
        double e = 0.0;
        for (int k = 0; k <= n; ++k)
            e = std::max(e, std::abs(u[static_cast<std::size_t>(k)] - cosine(p.x[static_cast<std::size_t>(k)]) /
                                                                        (1.0 + 4.0 * M_PI * M_PI)));
        errors[level] = e;
    }
    EXPECT_LT(errors[0], 5e-3 / (1.0 + 4.0 * M_PI * M_PI));
    EXPECT_NEAR(std::log2(errors[0] / errors[1]), 2.0, 0.1);
}

// Further options reach the solver under its prefix: one iteration is not
// enough, and the run ends with the reason.
TEST(PetscSystem, OptionsKeywordAndNonConvergenceAreFatal) {
    const int n = 64;
    poisson_t p = assemble(n, 0.0, one, false);
    petsc_dirichlet(*p.system, {0, n}, {0.0, 0.0});
    valuelist_t params;
    listaddstring(params, "Linear System Solver", "Iterative");
    listaddstring(params, "Linear System Preconditioning", "None");
    listaddstring(params, "Linear System PETSc Options", "-ksp_max_it 1 -ksp_rtol 1e-12");
    std::vector<double> u(static_cast<std::size_t>(n + 1), 0.0);
    try {
        petsc_solve(*p.system, &params, u, "test");
        FAIL() << "no fatal";
    } catch (const fatal_error& e) {
        EXPECT_NE(e.text.find("did not converge"), std::string::npos) << e.text;
    }
}

TEST(PetscSystem, UnknownSolverNamesAreFatal) {
    for (const char* keyword : {"Linear System Solver", "Linear System Iterative Method",
                                "Linear System Preconditioning"}) {
        poisson_t p = assemble(4, 0.0, one, false);
        valuelist_t params;
        if (std::string(keyword) != "Linear System Solver") listaddstring(params, "Linear System Solver", "Iterative");
        listaddstring(params, keyword, "Magic");
        std::vector<double> u(5, 0.0);
        EXPECT_THROW(petsc_solve(*p.system, &params, u, "test"), fatal_error) << keyword;
    }
}
