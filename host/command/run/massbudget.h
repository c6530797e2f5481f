// The mass budget of every free surface of a transient run: where the
// volume of ice that a time step added or removed came from.
//
// A free surface h (the variable of a solver bound to Skarvel's `skarvel`)
// obeys dh/dt + v_h . grad h = v_D + a on the plan view of its elements. Over
// one step of size dt, with h0 the surface at the start of the step,
//
//   volume change  int (h - h0) dA
//   accumulation   dt int a sqrt(1 + |grad h0|^2) dA   (a rate normal to the
//                  surface; a flux vector F: dt int (F_D + grad h0 . F_h) dA)
//   vertical velocity    dt int v_D dA
//   convection    -dt int v_h . grad h dA
//   lower limit    dt * sum of the residual "<h> Residual" at the nodes held
//                  at the lower bound ("Min <h>"): the ice the limit added
//   upper limit    dt * the same at the nodes held at the upper bound
//                  ("Max <h>"): negative, the ice the limit removed
//
//   bubbles        with residual-free bubbles (the default "Stabilization
//                  Method"): -(int b dA + dt int v_h . grad b dA), b the
//                  bubble part of the step's solution, which static
//                  condensation eliminates and the next step starts again
//                  from zero: the volume the step put into the bubbles
//                  (where a bound holds the nodes, most of the ablation over
//                  a held element) and its convection; 0 under streamline
//                  upwinding ("stabilized")
//
// and the discrete equation makes the volume change equal to the sum of the
// other six up to the nonlinear tolerance of the solve (the nodal test
// functions sum to one); the last column, the imbalance, is the
// difference. The bubble values are recomputed from the bubble rows of each
// element's implicit Euler system with the nodal solution. dA is the area element
// of the plan view (a length in a flowline model, so that volumes are per
// unit width).
// The integrals use the elements' default Gauss rule over the nodal values,
// as the surface equation itself does. The velocity is the one at the end of
// the step (a "Velocity Implicity" other than 1 weights it otherwise).
//
// One CSV file per free surface in the output folder,
// "<name>_budget.csv" (name: the variable's name in lower case, blanks as
// underscores), one line per time step.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <memory>

#include "checkedfile.h"
#include "run.h"

namespace quarn::command {

struct budgetline_t {
    double volumechange = 0.0;
    double accumulation = 0.0;
    double verticalvelocity = 0.0;
    double convection = 0.0;
    double lowerlimit = 0.0;
    double upperlimit = 0.0;
    double bubbles = 0.0;
    double imbalance() const {
        return volumechange - (accumulation + verticalvelocity + convection + lowerlimit + upperlimit + bubbles);
    }
};

// The budget of the step just completed (the solver's variable against its
// previous time level), for a time step of size dt.
budgetline_t computemassbudget(model_t& model, solver_t& solver, double dt);

struct budgetfile_t {
    solver_t* solver = nullptr;
    std::unique_ptr<checkedfile_t> file;  // every line checked as it is appended
};

struct massbudgets_t {
    std::vector<budgetfile_t> files;
};

// The free-surface solvers of the run; in a transient run their budget files
// are started in `dir` (with a header). When the run continues from step
// `continuefrom` > 0, the lines of the earlier run up to that step are kept.
void startmassbudgets(run_t& run, const std::string& dir, massbudgets_t& budgets, int continuefrom = 0);

// Appends the line of time step `step` (of size dt) to every budget file.
void recordmassbudgets(run_t& run, massbudgets_t& budgets, int step, double dt);

// "FreeSurf" -> "freesurf_budget.csv".
std::string budgetfilename(const std::string& variablename);

// The free-surface solvers of the run (those that keep a budget).
std::vector<const solverplan_t*> freesurfacesolvers(const run_t& run);

// Ends the run (a description error at the solver's procedure) when the
// variable of a free-surface solver gives no plain file name for its budget
// (a '/', a leading '.', a control character: see plainfilename).
void checkbudgetnames(const run_t& run);

}  // namespace quarn::command
