// The surface mass balance diagnostic on a moving section mesh: with a given
// ice flow, Skarvel moves the free surface, the mesh follows it, Depth takes
// the slope of the new surface and Varnholt's computeMassBalance evaluates
// u ds/dx - w there. The kinematic condition ds/dt + u ds/dx = w + a makes
// Skarvel's own change of the surface, (s^n+1 - s^n)/dt - a, the negative of
// that diagnostic, node by node up to the discretisation of the slope.
//
// In a vertical section the flow has the components (u, w, p), the
// vertical velocity the second; the second surface gradient is 0 there.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "fieldnames.h"
#include "lists.h"
#include "modelfixture.h"

namespace {

std::string sectionmodel() {
    return "[simulation]\n\"Coordinate System\" = \"Cartesian 2D\"\n\"Simulation Type\" = \"Transient\"\n"
           "\"Timestep Sizes\" = [2.0]\n\"Timestep Intervals\" = [3]\n"
           "[mesh]\nkind = \"rectangle\"\nx = [0.0, 5000.0]\ndivisions = [100, 4]\nbed = \"1000 - 0.1*x\"\n"
           "surface = \"1300 - 0.1*x - 0.00002*(x - 2500)^2\"\n"
           "[[body]]\nname = \"ice\"\n\"Equation\" = \"ice\"\n\"Material\" = \"ice\"\n"
           "[[body]]\nname = \"surface\"\n\"Equation\" = \"surface\"\n\"Material\" = \"ice\"\n"
           "\"Body Force\" = \"climate\"\n\"Initial Condition\" = \"mesh top\"\n"
           "[[equation]]\nname = \"ice\"\n\"Active Solvers\" = [\"flow\", \"mesh\", \"depth\"]\n"
           "\"Convection\" = \"computed\"\n\"Flow Solution Name\" = \"Flow Solution\"\n"
           "[[equation]]\nname = \"surface\"\n\"Active Solvers\" = [\"free surface\", \"mass balance\"]\n"
           "\"Convection\" = \"computed\"\n\"Flow Solution Name\" = \"Flow Solution\"\n"
           "[[material]]\nname = \"ice\"\n\"Min FreeSurf\" = { expression = \"1010 - 0.1*x\" }\n"
           "[[body_force]]\nname = \"climate\"\n\"FreeSurfAccumulation\" = { expression = \"1.5 - 0.0004*x\" }\n"
           "[[initial_condition]]\nname = \"mesh top\"\n\"FreeSurf\" = { expression = \"y\" }\n"
           "[[boundary_condition]]\nboundaries = [\"surface\"]\n\"Body Id\" = \"surface\"\n\"Mass Balance\" = true\n"
           "[[boundary_condition]]\nboundaries = [\"left\"]\n\"FreeSurf\" = 1175.0\n"
           // A flow that speeds up down-glacier and sinks into the ice.
           "[[solver]]\nname = \"flow\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Flow Solution\"\n"
           "\"Variable DOFs\" = 3\n\"Flow Solution 1\" = { expression = \"20 + 0.006*x\" }\n"
           "\"Flow Solution 2\" = { expression = \"-1 + 0.3*sin(x/800)\" }\n"
           "[[solver]]\nname = \"free surface\"\nprocedure = [\"Skarvel\", \"Skarvel\"]\n\"Variable\" = \"FreeSurf\"\n"
           "\"Exported Variable 1\" = \"FreeSurf Residual\"\n\"Linear System Solver\" = \"Direct\"\n"
           "\"Linear System Convergence Tolerance\" = 1.0e-9\n\"Nonlinear System Max Iterations\" = 10\n"
           "\"Nonlinear System Convergence Tolerance\" = 1.0e-10\n\"Apply Dirichlet\" = true\n"
           "\"Stabilization Method\" = \"stabilized\"\n"
           "[[solver]]\nname = \"mesh\"\nprocedure = [\"quarn\", \"MeshUpdate\"]\n\"Minimum Thickness\" = 5.0\n"
           "[[solver]]\nname = \"depth\"\nprocedure = [\"quarn\", \"Depth\"]\n\"Variable\" = \"Depth\"\n"
           "\"Exported Variable 1\" = \"FreeSurfGrad1\"\n\"Exported Variable 2\" = \"FreeSurfGrad2\"\n"
           "[[solver]]\nname = \"mass balance\"\nprocedure = [\"Varnholt\", \"computeMassBalance\"]\n"
           "\"Variable\" = \"Surface Mass Balance\"\n"
           "[output]\nvtu = false\n";
}

TEST(MassBalanceDiagnostic, AgreesWithTheFreeSurfaceChangeOnAMovingMesh) {
    auto r = quarntest::runmodeltext("massbalancediagnostic", sectionmodel());
    quarn::model_t& m = *r.run->model;
    quarn::variable_t* h = quarn::variableget(m.mesh->variables, "FreeSurf");
    ASSERT_NE(h, nullptr);
    const double dt = 2.0;
    double sum2 = 0.0, diff2 = 0.0;
    int nodes = 0;
    for (int k = 1; k <= m.numberofnodes; ++k) {
        const int p = h->perm(k);
        if (p == 0) continue;
        const double x = m.mesh->nodes.x(k);
        if (x < 200.0 || x > 4800.0) continue;  // away from the held inflow node and the outflow end
        // The mesh top is the surface.
        EXPECT_NEAR(m.mesh->nodes.y(k), h->values(p), 1e-9);
        const double change = (h->values(p) - h->prevvalues(p, 1)) / dt - (1.5 - 0.0004 * x);
        const double mb = quarntest::valueat(m, "Surface Mass Balance", k);
        // u ds/dx - w from the given flow and the slope of the new surface.
        const double u = 20.0 + 0.006 * x, w = -1.0 + 0.3 * std::sin(x / 800.0);
        EXPECT_NEAR(mb, u * quarntest::valueat(m, "FreeSurfGrad1", k) - w, 1e-9) << x;
        sum2 += mb * mb;
        diff2 += (change + mb) * (change + mb);
        EXPECT_NEAR(change, -mb, 0.02 * 3.0) << "x = " << x;
        ++nodes;
    }
    ASSERT_GT(nodes, 80);
    // Relative to the size of the mass balance (several m/a).
    EXPECT_LT(std::sqrt(diff2 / sum2), 0.002);
}

}  // namespace
