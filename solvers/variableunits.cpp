/*
 * Works out a unit string and a long name for each component of a solver's variable.
 * solverfieldunits first takes the defaults of a built-in solver, chosen by library and procedure,
 * then lets the units keyword of the solver section replace the unit strings, and last fills what
 * is still missing. An empty unit string means unknown, so a variable nobody describes still gets
 * entries of the right count. No state is kept between calls.
 */
#include "variableunits.h"


#include "lists.h"
#include "text.h"

namespace quarn::solvers {

namespace {

// The length test comes first because the subtraction would wrap around for a string shorter than
// the suffix.
bool endswith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "m {t}-1" with the time unit put in.
std::string withtime(std::string pattern, const std::string& t) {
    const std::string mark = "{t}";
    // Each search starts again from the front, so t must not contain the mark itself or the loop
    // would not end.
    for (std::size_t at = pattern.find(mark); at != std::string::npos; at = pattern.find(mark))
        pattern.replace(at, mark.size(), t);
    return pattern;
}

fieldunits_t same(int dofs, const std::string& units, const std::string& longname) {
    fieldunits_t f;
    for (int c = 1; c <= dofs; ++c) {
        f.units.push_back(units);
        f.longnames.push_back(dofs == 1 ? longname : longname + " " + std::to_string(c));
    }
    return f;
}

// A flow variable: velocity components, then a pressure.
fieldunits_t flow(const model_t& model, int dofs, const std::string& t, bool pressure) {
    static const char* axes[] = {"x", "y", "z"};
    fieldunits_t f;
    // Components beyond the space dimension are pressure. With 3 components in 2D, 1 and 2 are
    // velocities and 3 is "Pa"; with 2 components in 3D both are velocities.
    const int velocities = dofs > model.dimension ? model.dimension : dofs;
    for (int c = 1; c <= dofs; ++c) {
        if (c <= velocities) {
            f.units.push_back(withtime("m {t}-1", t));
            // The last velocity component is the vertical one and takes the model's last axis: y
            // in 2D, z in 3D, even when fewer components than dimensions are present.
            f.longnames.push_back(std::string(c == velocities ? "vertical" : "horizontal") + " ice velocity (" +
                                  axes[c == velocities ? model.dimension - 1 : c - 1] + ")");
        } else {
            f.units.push_back("Pa");
            f.longnames.push_back(pressure ? "ice pressure" : "pressure slot (unused: 0)");
        }
    }
    return f;
}

fieldunits_t builtinunits(const std::string& procedure, const model_t& model, solver_t& solver,
                          const variable_t& variable, int exported, const std::string& t) {
    // Lowercased so that the comparisons below, all in lower case, hold however the variable's
    // name is written.
    const std::string name = lowercase(trim(variable.name.str()));
    const int dofs = variable.dofs;
    if (procedure == "shallowicevelocity") return flow(model, dofs, t, false);
    if (procedure == "stokes") {
        // Tested before the solver's own variable, so the viscosity is recognised by name whatever
        // its export number.
        if (name == "effective viscosity") return same(dofs, withtime("Pa {t}", t), "effective ice viscosity");
        if (exported == 0) return flow(model, dofs, t, true);
    }
    if (procedure == "temperature") {
        if (exported == 0) return same(dofs, "K", "ice temperature");
        if (endswith(name, " homologous")) return same(dofs, "K", "temperature relative to the pressure melting point");
        if (endswith(name, " internal heat flux")) return same(dofs, withtime("J m-2 {t}-1", t), "internal heat flux");
    }
    if (procedure == "depth") {
        if (exported == 0) return same(dofs, "m", "depth below the ice surface");
        return same(dofs, "1", "surface slope");
    }
    if (procedure == "meshupdate") return same(dofs, "m", "mesh displacement");
    if (procedure == "skarvel") {
        if (exported == 0) return same(dofs, "m", "ice surface elevation");
        if (endswith(name, " residual"))
            return same(dofs, withtime(model.dimension >= 3 ? "m3 {t}-1" : "m2 {t}-1", t),
                        "free-surface residual (ice volume rate the bounds add per node)");
    }
    (void)solver;
    // A variable no branch recognises, such as a temperature residual, leaves both lists empty;
    // the caller then pads them.
    return {};
}

// "Variable Units" or "Exported Variable N Units": one string, or an array.
bool givenunits(solver_t& solver, int exported, int dofs, fieldunits_t& f) {
    const std::string key = exported == 0 ? "Variable Units" : "Exported Variable " + std::to_string(exported) + " Units";
    keyword_t* k = listfind(solver.values, key);
    // A keyword of another kind counts as not given, and the defaults stay.
    if (!k || k->kind != keywordkind::string) return false;
    const std::string text(trim(k->string.str()));
    // Components separated by commas: "m year-1, m year-1, Pa".
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Runs at least once, so an empty text still gives one part, which is empty.
    while (true) {
        const std::size_t comma = text.find(',', start);
        parts.emplace_back(trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // A single part serves every component. With several, components without a part stay empty and
    // surplus parts are dropped: "m, Pa" for 3 components gives "m", "Pa", "".
    f.units.assign(static_cast<std::size_t>(dofs), parts.size() == 1 ? parts[0] : std::string());
    if (parts.size() > 1)
        for (int c = 0; c < dofs && c < static_cast<int>(parts.size()); ++c)
            f.units[static_cast<std::size_t>(c)] = parts[static_cast<std::size_t>(c)];
    return true;
}

}  // namespace

std::string timeunitsymbol(std::string_view timeunit) {
    const std::string t = lowercase(trim(timeunit));
    if (t == "year" || t == "years" || t == "a" || t == "yr") return "year";
    // Any other text, the empty one included, counts as seconds.
    return "s";
}

fieldunits_t solverfieldunits(std::string_view library, std::string_view procedure, const model_t& model,
                              solver_t& solver, const variable_t& variable, int exported,
                              const std::string& timesymbol) {
    const std::string lib = lowercase(library);
    const std::string proc = lowercase(procedure);
    fieldunits_t f;
    // A plug-in procedure that shares a built-in solver's name must not inherit its units, hence
    // the test of the library too.
    if (lib == "quarn" || (lib == "skarvel" && proc == "skarvel"))
        f = builtinunits(proc, model, solver, variable, exported, timesymbol);
    fieldunits_t given;
    if (givenunits(solver, exported, variable.dofs, given)) {
        // Given units are taken as written, with no time unit put in; the default long names
        // survive when their count matches.
        f.units = given.units;
        if (f.longnames.size() != f.units.size()) f.longnames.clear();
    }
    const std::string name(trim(variable.name.str()));
    // From here both lists are brought to exactly one entry per component, which callers can index
    // without a check.
    f.units.resize(static_cast<std::size_t>(variable.dofs));
    if (f.longnames.size() != static_cast<std::size_t>(variable.dofs)) {
        f.longnames.clear();
        for (int c = 1; c <= variable.dofs; ++c) f.longnames.push_back(variable.dofs == 1 ? name : name + " " + std::to_string(c));
    }
    return f;
}

}  // namespace quarn::solvers
