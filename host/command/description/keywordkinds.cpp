/*
 * Holds the keywords known for each kind of section together with the kind of value each one
 * takes, and answers questions about them. A check of the description asks for the expected kind
 * by section and name; for reference keywords a second function tells which kind of section the
 * number or name points to. Names are compared through samename, so letter case and trailing
 * blanks do not matter. Some names follow a pattern, such as numbered exported variables, and are
 * recognised in code instead of being listed.
 */
#include "keywordkinds.h"

#include <array>
#include <cctype>
#include <utility>

#include "text.h"

namespace quarn::command {

namespace {

struct knownkeyword_t {
    // A view of a string literal, so it stays valid for the whole program and may be handed out
    // freely.
    std::string_view name;
    valuekind kind;
};

// The size in the type must follow the list: one entry too many does not compile, while one too
// few leaves a last entry with an empty name. This holds for all the tables below.
constexpr std::array<knownkeyword_t, 9> simulationkeywords{{
    {"Time Unit", valuekind::string},
    {"Coordinate System", valuekind::string},
    {"Simulation Type", valuekind::string},
    {"Timestep Sizes", valuekind::realarray},
    {"Timestep Intervals", valuekind::realarray},
    {"Output Intervals", valuekind::realarray},
    {"Steady State Max Iterations", valuekind::integer},
    {"Steady State Convergence Tolerance", valuekind::real},
    {"Max Output Level", valuekind::integer},
}};

constexpr std::array<knownkeyword_t, 2> constantkeywords{{
    {"Gas Constant", valuekind::real},
    {"Gravity", valuekind::real},
}};

// A reference names another section by number or name. A new reference keyword also needs its
// target in referencetarget, which otherwise answers "body".
constexpr std::array<knownkeyword_t, 4> bodykeywords{{
    {"Material", valuekind::reference},
    {"Equation", valuekind::reference},
    {"Body Force", valuekind::reference},
    {"Initial Condition", valuekind::reference},
}};

// "Min ..." and "Max ..." names are missing here on purpose: they contain a variable's name, and
// expectedkind recognises them by their first word.
constexpr std::array<knownkeyword_t, 22> materialkeywords{{
    {"Clausius Clapeyron", valuekind::real},
    {"Conductivity Exponent Factor", valuekind::real},
    {"Conductivity Factor", valuekind::real},
    {"Reference Capacity", valuekind::real},
    {"Capacity Temperature Gradient", valuekind::real},
    {"Activation Energies", valuekind::real},
    {"Arrhenius Factors", valuekind::real},
    {"Enhancement Factor", valuekind::real},
    {"Limit Temperature", valuekind::real},
    {"Viscosity Exponent", valuekind::real},
    {"Temperature Name", valuekind::string},
    {"Latent Heat", valuekind::real},
    {"Density", valuekind::real},
    {"Convection Velocity 1", valuekind::real},
    {"Convection Velocity 2", valuekind::real},
    {"Convection Velocity 3", valuekind::real},
    {"Rate Factor", valuekind::real},
    {"Bedrock Elevation", valuekind::real},
    {"Viscosity Factor", valuekind::real},
    {"Fluidity", valuekind::real},
    {"Heat Capacity", valuekind::real},
    {"Heat Conductivity", valuekind::real},
}};

// "Active Solvers" is the one keyword in these tables that takes several references, all to solver
// sections.
constexpr std::array<knownkeyword_t, 3> equationkeywords{{
    {"Active Solvers", valuekind::references},
    {"Convection", valuekind::string},
    {"Flow Solution Name", valuekind::string},
}};

constexpr std::array<knownkeyword_t, 9> boundarykeywords{{
    {"Body Id", valuekind::reference},
    {"Basal Melting", valuekind::logical},
    {"Mass Balance", valuekind::logical},
    {"Calc SIA", valuekind::logical},
    {"Temperate Slip Coefficient", valuekind::real},
    {"Thermal Coefficient", valuekind::real},
    {"Max Slip Coefficient", valuekind::real},
    {"Basal Melting Offset", valuekind::real},
    {"Slip Coefficient", valuekind::real},
}};

// "Exported Variable" stands here without a number; the numbered forms are handled by
// exportedvariablekey.
constexpr std::array<knownkeyword_t, 30> solverkeywords{{
    {"Variable Units", valuekind::string},
    {"Variable", valuekind::string},
    {"Variable DOFs", valuekind::integer},
    {"Exec Solver", valuekind::string},
    {"Linear System Solver", valuekind::string},
    {"Linear System Iterative Method", valuekind::string},
    {"Linear System Preconditioning", valuekind::string},
    {"Linear System Direct Method", valuekind::string},
    {"Linear System Convergence Tolerance", valuekind::real},
    {"Linear System Max Iterations", valuekind::integer},
    {"Nonlinear System Convergence Tolerance", valuekind::real},
    {"Nonlinear System Max Iterations", valuekind::integer},
    {"Velocity Implicity", valuekind::real},
    {"Maximum Displacement", valuekind::real},
    {"Relaxation Factor", valuekind::real},
    {"Apply Dirichlet", valuekind::logical},
    {"Stabilization Method", valuekind::string},
    {"Transient", valuekind::logical},
    {"Keyword", valuekind::string},
    {"Section", valuekind::string},
    {"Glen Exponent", valuekind::real},
    {"Surface Variable", valuekind::string},
    {"Exported Variable", valuekind::string},
    {"Vertical Direction", valuekind::integer},
    {"Minimum Thickness", valuekind::real},
    {"Strain Heating", valuekind::logical},
    {"Frictional Heating", valuekind::logical},
    {"Nonlinear System Abort Not Converged", valuekind::logical},
    {"Effective Viscosity Name", valuekind::string},
    {"Convection", valuekind::string},
}};

// On a miss, kind keeps the value the caller gave it, so expectedkind can set its default
// beforehand and ignore the result. It is a template because each table's length is part of its
// type.
template <std::size_t N>
bool lookup(const std::array<knownkeyword_t, N>& table, std::string_view name, valuekind& kind) {
    for (const auto& k : table) {
        if (samename(k.name, name)) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

// Compares letter case exactly: callers pass s in lower case, and the prefix must be in lower case
// too.
bool startswith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// "Exported Variable 3": a numbered exported variable of a solver.
bool exportedvariablekey(std::string_view name) {
    const std::string s = lowercase(trim(name));
    const std::string_view prefix = "exported variable ";
    // The prefix ends in a blank, so plain "Exported Variable" does not match and is left to the
    // table. "Exported Variable 12" passes, and "Exported Variable 1a" fails at the "a" in the
    // loop below.
    if (!startswith(s, prefix) || s.size() == prefix.size()) return false;
    for (std::size_t i = prefix.size(); i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

}  // namespace

std::string_view sectiontablename(sectionkind kind) {
    // Without a default case a compiler can warn when a new section kind is not handled. The
    // return after the switch is for a value outside the enumeration.
    switch (kind) {
        case sectionkind::simulation: return "simulation";
        case sectionkind::constants: return "constants";
        case sectionkind::body: return "body";
        case sectionkind::material: return "material";
        case sectionkind::equation: return "equation";
        case sectionkind::bodyforce: return "body_force";
        case sectionkind::initialcondition: return "initial_condition";
        case sectionkind::boundarycondition: return "boundary_condition";
        case sectionkind::solver: return "solver";
    }
    return "";
}

// Starts from "any" and narrows it when the name is known, so a name no table or pattern covers is
// accepted with a value of whatever kind. Only the simulation section reports such a name through
// unknown, which may be null when the caller does not need it.
valuekind expectedkind(sectionkind section, std::string_view name, bool* unknown) {
    valuekind kind = valuekind::any;
    if (unknown) *unknown = false;
    switch (section) {
        case sectionkind::simulation:
            if (!lookup(simulationkeywords, name, kind) && unknown) *unknown = true;
            break;
        case sectionkind::constants: lookup(constantkeywords, name, kind); break;
        case sectionkind::body: lookup(bodykeywords, name, kind); break;
        case sectionkind::material:
            if (!lookup(materialkeywords, name, kind)) {
                // "Min FreeSurf", "Max FreeSurf": the bounds of a free surface.
                const std::string s = lowercase(trim(name));
                // Tried only after the table has missed. The blank is part of the prefix, so "Min
                // FreeSurf" is a real keyword while a name such as "Minimum" is not taken for a
                // bound.
                if (startswith(s, "min ") || startswith(s, "max ")) kind = valuekind::real;
            }
            break;
        case sectionkind::equation: lookup(equationkeywords, name, kind); break;
        // Without a table of names, a body force keyword stays at "any".
        case sectionkind::bodyforce: break;
        // Every keyword here gives the value of a variable, so its name does not matter for the
        // kind.
        case sectionkind::initialcondition: kind = valuekind::real; break;
        case sectionkind::boundarycondition: lookup(boundarykeywords, name, kind); break;
        case sectionkind::solver:
            if (exportedvariablekey(name)) kind = valuekind::string;
            else lookup(solverkeywords, name, kind);
            break;
    }
    return kind;
}

// Expects a name whose kind is reference or references. Any other name also ends in the last line
// and gives "body", so the caller has to check the kind first.
sectionkind referencetarget(std::string_view name) {
    if (samename(name, "Material")) return sectionkind::material;
    if (samename(name, "Equation")) return sectionkind::equation;
    if (samename(name, "Body Force")) return sectionkind::bodyforce;
    if (samename(name, "Initial Condition")) return sectionkind::initialcondition;
    if (samename(name, "Active Solvers")) return sectionkind::solver;
    return sectionkind::body;  // "Body Id"
}

// Each phrase carries its own article, so that it can stand directly in a sentence of a message.
std::string_view kindname(valuekind kind) {
    switch (kind) {
        case valuekind::any: return "a value";
        case valuekind::real: return "a number, a table, an expression, a procedure or a NetCDF field";
        case valuekind::realarray: return "an array of numbers";
        case valuekind::integer: return "an integer";
        case valuekind::logical: return "a logical (true or false)";
        case valuekind::string: return "a string";
        case valuekind::reference: return "a section number or name";
        case valuekind::references: return "an array of solver numbers or names";
    }
    return "";
}

// Gives the table names in their order and spelling there. Names recognised by pattern are not
// included, and body forces and initial conditions give an empty list; an empty result therefore
// does not mean that such a section takes no keywords.
std::vector<std::string_view> knownkeywordnames(sectionkind section) {
    std::vector<std::string_view> out;
    // Takes auto because tables of different length are different types.
    auto add = [&out](const auto& table) {
        for (const auto& k : table) out.push_back(k.name);
    };
    switch (section) {
        case sectionkind::simulation: add(simulationkeywords); break;
        case sectionkind::constants: add(constantkeywords); break;
        case sectionkind::body: add(bodykeywords); break;
        case sectionkind::material: add(materialkeywords); break;
        case sectionkind::equation: add(equationkeywords); break;
        case sectionkind::bodyforce: break;
        case sectionkind::initialcondition: break;
        case sectionkind::boundarycondition: add(boundarykeywords); break;
        case sectionkind::solver: add(solverkeywords); break;
    }
    return out;
}

}  // namespace quarn::command
