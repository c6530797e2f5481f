// Rheology of ice for the Stokes solver.
//
// "Viscosity Model" = "Newtonian": eta = V, the material's "Viscosity" (Pa s
// in SI units, or the model's stress and time units).
//
// "Viscosity Model" = "Glen" (the default): Glen's flow law D = A tau_e^(n-1)
// tau' with the effective stress tau_e^2 = 1/2 tau':tau' and the effective
// strain rate eps_e^2 = 1/2 D:D gives tau' = 2 eta D with
//
//   eta = 1/2 A^(-1/n) eps_e^((1-n)/n).
//
// The material's "Viscosity" V is the viscosity factor 2 (2 E A)^(-1/n)
// (what getViscosityFactor returns, E the enhancement factor and A the rate
// factor), and the solver takes the strain-rate measure 2 eps_e =
// sqrt(2 D:D):
//
//   eta = 1/2 V (2 eps_e)^((1-n)/n) = 1/2 (E A)^(-1/n) eps_e^((1-n)/n),
//
// so that binding "Viscosity" to getViscosityFactor is Glen's law with the
// rate factor E A(T). To keep eta finite where the ice does not deform, the
// square of the effective strain rate is regularised with the "Critical
// Strain Rate" eps_c (default 1e-10 per unit time):
//
//   eps_e^2 -> eps_e^2 + eps_c^2.
//
// "Glen Exponent" n (default 3) is read from the material, else from the
// solver section.
#include <cmath>
#include <string>

#include "defutils.h"
#include "messages.h"
#include "stokes.h"

namespace quarn::solvers::stokes {

viscosity_t effectiveviscosity(const rheology_t& r, double factor, double strainrate2) {
    viscosity_t v;
    if (!r.glen) {
        v.eta = factor;
        return v;
    }
    const double e2 = strainrate2 + r.critical * r.critical;
    const double exponent = (1.0 - r.n) / r.n;
    // 1/2 V (2 sqrt(e2))^((1-n)/n) = 1/2 V (4 e2)^((1-n)/(2n))
    v.eta = 0.5 * factor * std::pow(4.0 * e2, 0.5 * exponent);
    v.deta = v.eta * 0.5 * exponent / e2;
    return v;
}

rheology_t elementrheology(valuelist_t* material, valuelist_t* params, const element_t& element) {
    rheology_t r;
    bool found = false;
    const std::string model = getstring(material, "Viscosity Model", &found).str();
    if (found && samename(model, "Newtonian")) {
        r.glen = false;
        return r;
    }
    if (found && !samename(model, "Glen")) {
        writemessage({"Unknown >Viscosity Model< ", model, " in the material of element ", fmti(element.elementindex, 10),
                      " (Newtonian or Glen)"});
        fatal(caller, message);
    }
    r.n = getconstreal(material, "Glen Exponent", &found);
    if (!found) r.n = getconstreal(params, "Glen Exponent", &found);
    if (!found) r.n = 3.0;
    if (!(r.n > 0.0) || !std::isfinite(r.n)) {
        writemessage({"The >Glen Exponent< must be positive, got ", fmtg(r.n), " in the material of element ",
                      fmti(element.elementindex, 10)});
        fatal(caller, message);
    }
    r.critical = getconstreal(material, "Critical Strain Rate", &found);
    if (!found) r.critical = getconstreal(params, "Critical Strain Rate", &found);
    if (!found) r.critical = 1e-10;
    if (!(r.critical > 0.0) || !std::isfinite(r.critical)) {
        writemessage({"The >Critical Strain Rate< must be positive, got ", fmtg(r.critical),
                      " in the material of element ", fmti(element.elementindex, 10)});
        fatal(caller, message);
    }
    return r;
}

}  // namespace quarn::solvers::stokes
