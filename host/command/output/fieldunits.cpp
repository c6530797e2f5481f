/*
 * Gathers the units and long names of a run's variables into one table and turns it into text for
 * the result files. unitsofrun fills the table from the solvers, keyed by trimmed lower-case
 * variable name, and the lookups build the same key, so case and outer blanks don't matter.
 * unitscsv is handed the table, while vtuunitsfielddata reads it through the pointer that
 * setvtuunits stores, and gives empty text while that is null.
 */
#include "fieldunits.h"

#include <sstream>

#include "lists.h"
#include "text.h"
#include "xmltext.h"

namespace quarn::command {

namespace {

// Not owned: the table must outlive its use here, or the pointer be set back to null first.
const rununits_t* vtuunits = nullptr;

// Quotes a field only when a comma, quote or newline would break the row, doubling inner quotes:
// a"b becomes "a""b".
std::string csvfield(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

std::string rununits_t::units(const variable_t& v, int c) const {
    const auto it = byvariable.find(lowercase(trim(v.name.str())));
    // Components count from 1, so with two units stored, c = 0 or c = 3 gives empty text.
    if (it == byvariable.end() || c < 1 || c > static_cast<int>(it->second.units.size())) return {};
    return it->second.units[static_cast<std::size_t>(c - 1)];
}

std::string rununits_t::longname(const variable_t& v, int c) const {
    const auto it = byvariable.find(lowercase(trim(v.name.str())));
    if (it != byvariable.end() && c >= 1 && c <= static_cast<int>(it->second.longnames.size()))
        return it->second.longnames[static_cast<std::size_t>(c - 1)];
    const std::string name(trim(v.name.str()));
    // Without a stored long name, component 2 of a three-component "Flow" is called "Flow 2".
    return v.dofs == 1 ? name : name + " " + std::to_string(c);
}

rununits_t unitsofrun(run_t& run) {
    rununits_t out;
    out.timesymbol = solvers::timeunitsymbol(run.timeunit);
    model_t& model = *run.model;
    for (const solverplan_t& plan : run.solvers) {
        solver_t& solver = *plan.solver;
        auto take = [&](const variable_t* v, int exported) {
            if (!v) return;
            const std::string key = lowercase(trim(v->name.str()));
            if (out.byvariable.count(key)) return;  // the first solver that makes it names its units
            out.byvariable[key] =
                solvers::solverfieldunits(plan.library, plan.procedure, model, solver, *v, exported, out.timesymbol);
        };
        // The solver's own variable goes in as 0, its exported ones as 1, 2, ... in list order.
        take(solver.variable, 0);
        for (std::size_t i = 0; i < solver.exported.size(); ++i)
            take(variableget(model.mesh->variables, solver.exported[i]), static_cast<int>(i + 1));
    }
    return out;
}

std::string unitscsv(model_t& model, const rununits_t& units) {
    std::ostringstream out;
    out << "variable,component,units,long name\n";
    out << "time,1," << units.timesymbol << ",simulated time\n";
    for (const char* c : {"x", "y", "z"}) out << c << ",1,m,node coordinate " << c << "\n";
    for (const auto& v : model.mesh->variables.list) {
        if (!v->output) continue;
        for (int c = 1; c <= v->dofs; ++c)
            out << csvfield(std::string(trim(v->name.str()))) << ',' << c << ',' << csvfield(units.units(*v, c)) << ','
                << csvfield(units.longname(*v, c)) << '\n';
    }
    return out.str();
}

void setvtuunits(const rununits_t* units) { vtuunits = units; }

std::string vtuunitsfielddata(model_t& model) {
    if (!vtuunits || !model.mesh) return {};
    std::ostringstream out;
    for (const auto& v : model.mesh->variables.list) {
        if (!v->output) continue;
        std::string text;
        // The comma stays when a unit is unknown, so position still tells the component: "m,,m"
        // lacks the second.
        for (int c = 1; c <= v->dofs; ++c) text += (c > 1 ? "," : "") + vtuunits->units(*v, c);
        // A VTK string array: each string as its character codes, ended by 0.
        out << "      <Array type=\"String\" Name=\"" << xmlescaped(std::string(trim(v->name.str()))) + " units"
            << "\" NumberOfTuples=\"1\" format=\"ascii\">";
        // Read as unsigned, bytes of 128 and above print as positive codes; "m" gives "109 0".
        for (unsigned char ch : text) out << static_cast<int>(ch) << ' ';
        out << "0</Array>\n";
    }
    return out.str();
}

}  // namespace quarn::command
