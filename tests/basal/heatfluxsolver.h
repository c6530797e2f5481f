// A boundary heat flux solver of the plug-in, activated by equation 1 on the
// bodies that name it, with its own variable.
#pragma once

#include "basalfixture.h"

namespace basaltest {

class HeatFluxSolver : public BasalModel {
public:
    quarn::solver_t* solver = nullptr;
    valuelist_t* equation = nullptr;
    bool initialised = false;  // set by hand for a solver built without initsolver

    // The solver bound from the plug-in, writing `variable` (no variable when
    // empty); equation 1 activates it.
    void makesolver(const std::string& function, const std::string& variable) {
        solver = &quarn::addsolver(model, function, quarn::bindusersolver("Varnholt", function));
        if (!variable.empty()) quarn::listaddstring(*solver->values, "Variable", variable);
        equation = quarn::addequation(model, 1);
        quarn::listaddrealarray(*equation, "Active Solvers", 1, 1, {static_cast<double>(solver->index)});
    }
    // Body b with material m (none when 0) and equation 1 (none when false).
    valuelist_t* makebody(int b, int m, bool active = true) {
        valuelist_t* body = quarn::addbody(model, b);
        if (m > 0) quarn::listaddinteger(*body, "Material", m);
        if (active) quarn::listaddinteger(*body, "Equation", 1);
        return body;
    }
    valuelist_t* makematerial(int m, const std::string& tempname = "Temperature") {
        valuelist_t* material = quarn::addmaterial(model, m);
        if (!tempname.empty()) quarn::listaddstring(*material, "Temperature Name", tempname);
        return material;
    }
    // Boundary condition 1 on the boundaries, with "Basal Melting" set true
    // (or not given when melting is false).
    void meltingboundaries(const std::vector<int>& boundaries, bool melting = true) {
        valuelist_t* bc = quarn::addboundarycondition(model, 1, boundaries);
        if (melting) quarn::listaddlogical(*bc, "Basal Melting", true);
    }
    void run() {
        if (!initialised) quarn::initsolver(model, *solver);
        initialised = true;
        quarn::callsolver(model, *solver);
    }
    // The solver's value at mesh node k (NaN when the node has no position).
    double valueat(int k) {
        const variable_t& v = *solver->variable;
        if (k > v.perm.size() || v.perm(k) < 1) return std::nan("");
        return v.values(v.perm(k));
    }
    std::string countmessage(int bn) {
        return "Number of boundary nodes on boundaries associated with melting:" + quarn::fmti(bn, 6);
    }
};

}  // namespace basaltest
