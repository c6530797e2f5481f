/*
 * Looks up built-in solvers in one constant table, by name to obtain the procedure and later by
 * that procedure to run its optional setup.
 */
#include "builtins.h"

#include "text.h"

namespace quarn::solvers {

namespace {

struct builtin_t {
    const char* name;
    usersolver_t procedure;
    // Stays null for rows that give no setup, which setupbuiltinsolver then skips.
    void (*setup)(model_t&, solver_t&) = nullptr;
};

const builtin_t builtinlist[] = {
    {"SetVariable", setvariable},
    {"EvaluateKeyword", evaluatekeyword},
    {"Depth", depthandsurfacegradient},
    {"ShallowIceVelocity", shallowicevelocity},
    {"Stokes", stokessolver},
    {"MeshUpdate", meshupdate},
    {"Temperature", temperaturesolver, declaretemperaturefields},
};

}  // namespace

usersolver_t builtinsolver(std::string_view name) {
    for (const builtin_t& b : builtinlist)
        if (samename(b.name, name)) return b.procedure;
    return nullptr;
}

// Matches on the procedure pointer, so a solver whose procedure is not in the table passes through
// unchanged.
void setupbuiltinsolver(model_t& model, solver_t& solver) {
    for (const builtin_t& b : builtinlist)
        if (b.procedure == solver.procedure && b.setup != nullptr) b.setup(model, solver);
}

std::vector<std::string> builtinsolvernames() {
    std::vector<std::string> out;
    for (const builtin_t& b : builtinlist) out.emplace_back(b.name);
    return out;
}

}  // namespace quarn::solvers
