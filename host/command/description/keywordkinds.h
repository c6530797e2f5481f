// The value kinds of the keywords whose readers are known: the host's own,
// the plug-ins' and the quarn command's. A known keyword given a value of
// another kind is refused when the description is read, so that a typing
// slip shows at once with its line instead of deep inside a run. Keywords
// not listed here (variable names, keywords of other plug-ins) take the
// kind their value is written in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::command {

enum class sectionkind { simulation, constants, body, material, equation, bodyforce, initialcondition,
                         boundarycondition, solver };

enum class valuekind {
    any,        // whatever the value is written as
    real,       // a number, a table, an expression, a procedure or a NetCDF field (also an array: values per node)
    realarray,  // an array of numbers (or one number)
    integer,
    logical,
    string,
    reference,   // a section number or name (body, material, equation, ...)
    references,  // a list of solver numbers or names ("Active Solvers")
};

// The section kind's name as written in the description ("material", ...).
std::string_view sectiontablename(sectionkind kind);

// The expected kind of keyword `name` in a section of that kind. In the
// Simulation section every keyword is the command's own, and an unknown one
// gives `unknown` true.
valuekind expectedkind(sectionkind section, std::string_view name, bool* unknown = nullptr);

// For a reference keyword: the section kind it refers to.
sectionkind referencetarget(std::string_view name);

std::string_view kindname(valuekind kind);

// The names of the known keywords of a section kind (for suggestions).
std::vector<std::string_view> knownkeywordnames(sectionkind section);

}  // namespace quarn::command
