/*
 * Turns one TOML entry into a typed keyword of a section's list. addtomlkeyword refuses empty and
 * repeated names, asks for the kind the keyword's reader expects, and then lets that kind and the
 * form of the TOML value together choose a list builder. References to other sections are resolved
 * to numbers, and inline tables go on to the table, expression, procedure or NetCDF form. Each
 * refusal goes through a keywordcall_t, which puts file, line, keyword and section before the
 * reason and does not return, so code after a check may rely on it.
 */
#include "tomlkeyword.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

#include "choicekeywords.h"
#include "descriptionerror.h"
#include "lists.h"
#include "loader.h"
#include "messages.h"
#include "netcdfgrid.h"
#include "text.h"

namespace quarn::command {

namespace {

// What the helpers share while one keyword is read. It holds references to the caller's list, name
// and site, so it must not outlive the addtomlkeyword call that builds it.
struct keywordcall_t {
    valuelist_t& list;
    const std::string& name;
    const keywordsite_t& site;
    std::string origin;  // file:line of the keyword

    // Reports at the keyword's own position, for faults of the name; failat points at the value or
    // the inner element at fault, which may be lines further down in a long array.
    [[noreturn]] void fail(const std::string& text) const {
        descriptionerror(origin, "keyword \"" + name + "\" in " + site.section + ": " + text);
    }
    [[noreturn]] void failat(const toml::node& node, const std::string& text) const {
        descriptionerror(where(*site.file, node), "keyword \"" + name + "\" in " + site.section + ": " + text);
    }
    // Every entry that is added must pass through here: the message for a repeated keyword and
    // nonfinitenote both quote the origin.
    void mark(keyword_t& k) const { k.origin = origin; }
};

bool isnumber(const toml::node& node) { return node.is_integer() || node.is_floating_point(); }

// Call it only after isnumber has accepted the node: for other nodes as_floating_point gives null.
double numberof(const toml::node& node) {
    if (node.is_integer()) return static_cast<double>(node.as_integer()->get());
    return node.as_floating_point()->get();
}

// An integer written as 3 or 3.0.
bool integerof(const toml::node& node, int& value) {
    double v = 0.0;
    if (node.is_integer()) {
        const auto i = node.as_integer()->get();
        // TOML integers have 64 bits, so the range is tested before the cast: 3000000000 is
        // refused, not wrapped.
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) return false;
        value = static_cast<int>(i);
        return true;
    }
    if (!node.is_floating_point()) return false;
    v = node.as_floating_point()->get();
    // Finiteness comes first, and the bound of 2.0e9 lies within a 32-bit int, so the cast below
    // is defined. 3.0 gives 3, while 3.5 and nan are refused.
    if (!std::isfinite(v) || std::floor(v) != v || std::fabs(v) > 2.0e9) return false;
    value = static_cast<int>(v);
    return true;
}

// An array of numbers (a column) or of rows of numbers: rows x cols, row-major.
void arrayof(const keywordcall_t& call, const toml::array& array, int& rows, int& cols,
             std::vector<double>& rowmajor) {
    // The first element decides between the two forms, so it must exist before array[0] is looked
    // at.
    if (array.empty()) call.failat(array, "an array needs at least one number");
    rowmajor.clear();
    if (isnumber(array[0])) {
        for (const toml::node& el : array) {
            if (!isnumber(el)) call.failat(el, "an array of numbers holds " + describe(el));
            rowmajor.push_back(numberof(el));
        }
        rows = static_cast<int>(array.size());
        cols = 1;
        return;
    }
    if (!array[0].is_array()) call.failat(array[0], "an array holds numbers or rows of numbers, not " + describe(array[0]));
    rows = static_cast<int>(array.size());
    // -1 means no row has been seen yet; the first row then sets the width for the rest. [[1, 2,
    // 3], [4, 5, 6]] gives rows 2, cols 3 and the numbers 1 to 6 in that order.
    cols = -1;
    for (const toml::node& row : array) {
        if (!row.is_array()) call.failat(row, "every row of the array must be an array of numbers, not " + describe(row));
        const toml::array& r = *row.as_array();
        if (cols < 0) cols = static_cast<int>(r.size());
        // The test for zero refuses an empty first row, which would otherwise set a width of 0
        // that further empty rows match.
        if (static_cast<int>(r.size()) != cols || cols == 0)
            call.failat(row, "every row of the array must have the same number of entries (" + std::to_string(cols) + ")");
        for (const toml::node& el : r) {
            if (!isnumber(el)) call.failat(el, "an array of numbers holds " + describe(el));
            rowmajor.push_back(numberof(el));
        }
    }
}

// A missing member is reported at the table and one of the wrong type at the member itself.
std::string stringmember(const keywordcall_t& call, const toml::table& table, std::string_view member) {
    const toml::node* node = table.get(member);
    if (!node) call.failat(table, "the table needs `" + std::string(member) + " = \"...\"`");
    if (!node->is_string()) call.failat(*node, "`" + std::string(member) + "` must be a string, not " + describe(*node));
    return node->as_string()->get();
}

void addtable(const keywordcall_t& call, const toml::table& table) {
    const toml::node* rowsnode = table.get("table");
    // The node exists, because addvaluetable comes here only when the table contains `table`.
    if (!rowsnode->is_array()) call.failat(*rowsnode, "`table` must be an array of [x, y] rows");
    std::vector<double> x, y;
    for (const toml::node& row : *rowsnode->as_array()) {
        const toml::array* r = row.as_array();
        if (!r || r->size() != 2 || !isnumber((*r)[0]) || !isnumber((*r)[1]))
            call.failat(row, "every row of `table` must be [x, y], two numbers");
        const double xv = numberof((*r)[0]);
        // Written as a negated "greater than" so that a nan after the first row fails as well as
        // an equal or smaller abscissa: 0, 10, 10 stops at the third row.
        if (!x.empty() && !(xv > x.back()))
            call.failat(row, "the abscissae of `table` must increase strictly from row to row");
        x.push_back(xv);
        y.push_back(numberof((*r)[1]));
    }
    if (x.empty()) call.failat(*rowsnode, "`table` needs at least one row");
    const std::string variable = stringmember(call, table, "variable");
    call.mark(listaddtable(call.list, call.name, variable, x, y));
}

// An expression as a message quotes it: a long one only by its start.
std::string excerpt(const std::string& text) {
    constexpr std::size_t longest = 120;
    if (text.size() <= longest) return text;
    return text.substr(0, longest) + "... (" + std::to_string(text.size()) + " characters)";
}

void addexpression(const keywordcall_t& call, const toml::table& table) {
    const std::string text = stringmember(call, table, "expression");
    try {
        call.mark(listaddexpression(call.list, call.name, text));
    } catch (const fatal_error& e) {
        // The host's reason quotes the expression again: once is enough.
        std::string reason = e.text;
        // The same limit of 120 characters as in excerpt: a longer expression is cut in the
        // message, so its full copy inside the reason must go too, or the cut would gain nothing.
        const std::string quoted = "\"" + text + "\"";
        if (const auto at = reason.find(quoted); at != std::string::npos && text.size() > 120)
            reason.replace(at, quoted.size(), "it");
        call.failat(*table.get("expression"), "expression \"" + excerpt(text) + "\": " + reason);
    }
}

void addprocedure(const keywordcall_t& call, const toml::table& table) {
    const toml::node* p = table.get("procedure");
    const toml::array* a = p->as_array();
    if (!a || a->size() != 2 || !(*a)[0].is_string() || !(*a)[1].is_string())
        call.failat(*p, "`procedure` must be [\"Library\", \"function\"]");
    const std::string library = (*a)[0].as_string()->get();
    const std::string function = (*a)[1].as_string()->get();
    const std::string variable = stringmember(call, table, "variable");
    // Tested before binding, and in any letter case, so the command's own name is never looked up
    // as a plug-in library.
    if (samename(library, "quarn"))
        call.failat(*p, "the quarn command supplies solvers, not user functions; name a plug-in library");
    userfunction_t f = nullptr;
    try {
        // The loader does not know where the name was written, so its error is caught and raised
        // again with the position of the `procedure` entry.
        f = binduserfunction(library, function);
    } catch (const fatal_error& e) {
        call.failat(*p, e.text);
    }
    // Finish with this reference before adding another keyword: the list keeps its entries in a
    // vector, which may move them as it grows.
    keyword_t& k = listaddprocedure(call.list, call.name, f, variable);
    k.library = library;
    k.function = function;
    call.mark(k);
}

void addvaluetable(const keywordcall_t& call, const toml::table& table) {
    // Must come first: the NetCDF form has entries of its own, such as `scale` and `fill`, that
    // the check below would refuse as unknown.
    if (isnetcdftable(table)) {
        auto grid = netcdfgridfromtoml(*call.site.file, "keyword \"" + call.name + "\" in " + call.site.section, table);
        call.mark(listaddgridded(call.list, call.name, std::move(grid)));
        return;
    }
    int forms = 0;
    for (std::string_view form : {"table", "expression", "procedure"}) forms += table.contains(form) ? 1 : 0;
    // Unknown entries are looked for before the forms are counted, so a misspelt `expresion` is
    // named itself instead of giving the general message about exactly one form.
    for (auto&& [key, node] : table) {
        const std::string k(key.str());
        if (k != "table" && k != "expression" && k != "procedure" && k != "variable")
            call.failat(node, "unknown entry `" + k + "` (a keyword table has `table`, `expression` or `procedure`, "
                              "and `variable`; or `netcdf` and `variable`)");
    }
    if (forms != 1)
        call.failat(table, "a keyword table has exactly one of `table`, `expression`, `procedure` or `netcdf`");
    if (table.contains("table")) addtable(call, table);
    else if (table.contains("expression")) addexpression(call, table);
    else addprocedure(call, table);
}

// Stores the number of the section meant, counted from 1, whether the description gave a number or
// a name.
void addreference(const keywordcall_t& call, const toml::node& value, sectionkind target, bool many) {
    const auto names = call.site.names->names.find(target);
    const auto counts = call.site.names->counts.find(target);
    // A section kind without an entry counts as 0, so every number given for it is refused below.
    const int count = counts == call.site.names->counts.end() ? 0 : counts->second;
    const std::string section(sectiontablename(target));
    auto resolve = [&](const toml::node& v) -> int {
        int id = 0;
        if (integerof(v, id)) {
            if (id < 1 || id > count)
                call.failat(v, "there is no [[" + section + "]] number " + std::to_string(id) + " (there are " +
                                   std::to_string(count) + ")");
            return id;
        }
        if (v.is_string()) {
            // Only the wanted name is made lower case here, so the keys of the name map must
            // already be in lower case to match.
            const std::string want = lowercase(v.as_string()->get());
            if (names != call.site.names->names.end()) {
                const auto it = names->second.find(want);
                if (it != names->second.end()) return it->second;
            }
            std::string known;
            if (names != call.site.names->names.end())
                for (const auto& [n, i] : names->second) known += (known.empty() ? "" : ", ") + ("\"" + n + "\"");
            call.failat(v, "there is no [[" + section + "]] named \"" + v.as_string()->get() + "\"" +
                               (known.empty() ? std::string() : " (named ones: " + known + ")"));
        }
        // Reached by values that are neither whole numbers nor strings, such as 2.5 or true.
        // failat does not return, so the lambda needs no result here.
        call.failat(v, "expected " + std::string(kindname(many ? valuekind::references : valuekind::reference)) +
                           ", got " + describe(v));
    };
    if (!many) {
        call.mark(listaddinteger(call.list, call.name, resolve(value)));
        return;
    }
    std::vector<double> ids;
    // A single value counts as a list of one. The numbers are kept as a column of reals: two
    // solvers give a 2 x 1 array.
    if (const toml::array* a = value.as_array()) {
        for (const toml::node& el : *a) ids.push_back(resolve(el));
    } else {
        ids.push_back(resolve(value));
    }
    if (ids.empty()) call.failat(value, "name at least one solver");
    call.mark(listaddrealarray(call.list, call.name, static_cast<int>(ids.size()), 1, ids));
}

}  // namespace

void addtomlkeyword(valuelist_t& list, const std::string& name, const toml::node& value,
                    const toml::source_region& keysource, const keywordsite_t& site) {
    const keywordcall_t call{list, name, site, where(*site.file, keysource)};
    if (trim(name).empty()) call.fail("a keyword needs a name");
    // Runs before any builder touches the list, so "gravity" after "Gravity" ends here and the
    // earlier entry's origin can still be quoted.
    if (const keyword_t* earlier = listfind(&list, name))
        call.fail("given twice (also at " + earlier->origin + "; names match without regard to case)");

    const valuekind kind = expectedkind(site.kind, name);
    // Does not come back, since failat throws; the lines after each call below handle fitting
    // kinds only.
    auto wrongkind = [&]() {
        call.failat(value, "expected " + std::string(kindname(kind)) + ", got " + describe(value));
    };

    // References leave before the switch, whose kind tests know nothing of them and would refuse a
    // section name given as a string.
    if (kind == valuekind::reference || kind == valuekind::references) {
        addreference(call, value, referencetarget(name), kind == valuekind::references);
        return;
    }

    switch (value.type()) {
        case toml::node_type::boolean:
            if (kind != valuekind::any && kind != valuekind::logical) wrongkind();
            call.mark(listaddlogical(list, name, value.as_boolean()->get()));
            return;
        case toml::node_type::integer:
        case toml::node_type::floating_point: {
            if (kind == valuekind::logical || kind == valuekind::string) wrongkind();
            int i = 0;
            if (kind == valuekind::integer) {
                // Goes by the value and not its spelling: 3.0 is accepted for an integer keyword,
                // 3.5 is not.
                if (!integerof(value, i)) wrongkind();
                call.mark(listaddinteger(list, name, i));
            } else if (kind == valuekind::any && value.is_integer() && integerof(value, i)) {
                // Written as an integer and read by someone we do not know:
                // the host's getters read an integer keyword as a real too.
                call.mark(listaddinteger(list, name, i));
            } else if (kind == valuekind::realarray) {
                call.mark(listaddrealarray(list, name, 1, 1, {numberof(value)}));
            } else {
                // Besides real keywords this takes unlisted ones written with a decimal point, and
                // integers too large for an int: 3000000000 is kept as a real.
                call.mark(listaddreal(list, name, numberof(value)));
            }
            return;
        }
        case toml::node_type::string: {
            if (kind != valuekind::any && kind != valuekind::string) wrongkind();
            const std::string refused = refusedchoice(site.kind, name, value.as_string()->get());
            if (!refused.empty()) call.failat(value, refused);
            call.mark(listaddstring(list, name, value.as_string()->get()));
            return;
        }
        case toml::node_type::array: {
            // A real keyword may be an array too, giving one value per node.
            if (kind != valuekind::any && kind != valuekind::real && kind != valuekind::realarray) wrongkind();
            int rows = 0, cols = 0;
            std::vector<double> rowmajor;
            arrayof(call, *value.as_array(), rows, cols, rowmajor);
            call.mark(listaddrealarray(list, name, rows, cols, rowmajor));
            return;
        }
        case toml::node_type::table:
            // Integer, logical and string keywords have no table form, and a realarray keyword
            // must list its numbers directly.
            if (kind != valuekind::any && kind != valuekind::real) wrongkind();
            addvaluetable(call, *value.as_table());
            return;
        default:
            call.failat(value, "dates and times are not keyword values");
    }
}

}  // namespace quarn::command
