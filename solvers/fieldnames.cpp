/*
 * Looks a written name up among the mesh's variables, and maps a node and component to an address
 * in a variable's values. Both name tests build on that lookup, the wider one adding coordinates
 * and time. Nothing is kept between calls.
 */
#include "fieldnames.h"

#include <cctype>

#include "lists.h"
#include "text.h"

namespace quarn::solvers {

bool resolvefield(model_t& model, std::string_view name, fieldref_t& ref) {
    // Failing returns leave the reference empty, as it is filled only after the last check.
    ref = fieldref_t{};
    if (!model.mesh) return false;
    name = trim(name);
    if (variable_t* v = variableget(model.mesh->variables, name)) {
        ref.variable = v;
        ref.component = v->dofs == 1 ? 1 : 0;
        return true;
    }
    // "Name c": component c of a vector variable.
    const std::size_t blank = name.find_last_of(' ');
    if (blank == std::string_view::npos || blank + 1 >= name.size()) return false;
    const std::string_view digits = name.substr(blank + 1);
    int c = 0;
    for (char ch : digits) {
        // Testing the bound before adding a digit keeps c at 10009 or less, so long digit strings
        // cannot overflow it.
        if (!std::isdigit(static_cast<unsigned char>(ch)) || c > 1000) return false;
        c = 10 * c + (ch - '0');
    }
    variable_t* v = variableget(model.mesh->variables, trim(name.substr(0, blank)));
    if (!v || c < 1 || c > v->dofs) return false;
    ref.variable = v;
    ref.component = c;
    return true;
}

double* valueslot(variable_t& variable, int k, int c) {
    if (k < 1 || k > variable.perm.size()) return nullptr;
    const int p = variable.perm(k);
    if (p < 1) return nullptr;
    // A node's components lie side by side: with 3 dofs, position 2 and component 1 give slot 4.
    const int i = (p - 1) * variable.dofs + c;
    if (i < 1 || i > variable.values.size()) return nullptr;
    return &variable.values(i);
}

bool isvariablename(model_t& model, std::string_view name) {
    fieldref_t ref;
    return resolvefield(model, name, ref);
}

bool isfieldname(model_t& model, std::string_view name) {
    // Compared first, so these names are accepted even without a mesh.
    for (std::string_view f : {"Coordinate 1", "Coordinate 2", "Coordinate 3", "Time"})
        if (samename(f, name)) return true;
    return isvariablename(model, name);
}

std::string fieldnamelist(model_t& model) {
    std::string out;
    if (model.mesh) {
        for (const auto& v : model.mesh->variables.list) {
            out += (out.empty() ? "" : ", ") + v->name.str();
            if (v->dofs > 1) out += " (" + std::to_string(v->dofs) + " components)";
        }
    }
    return out.empty() ? "the mesh has no variables" : "variables: " + out;
}

}  // namespace quarn::solvers
