// Module lists: keyword getters, keyword builders and variable lookup.
//
// Getters take the list as a pointer: a null list behaves as an empty one.
// An absent keyword sets `found` false and gives zero, false or blanks; a
// getter called without `found` expects the keyword to exist and ends the run
// through fatal when it does not.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "arrays.h"
#include "records.h"
#include "text.h"
#include "valuelist.h"

namespace quarn {

// The n values a real getter returns, entry i for the i-th listed node. The
// storage is taken from a host pool and handed back when the object goes out
// of scope, so fetching a keyword at the nodes of an element allocates nothing
// once the pool is warm; nested evaluations (a procedure that itself fetches
// keywords) each get their own buffer.
class realvalues_t {
public:
    realvalues_t() = default;
    explicit realvalues_t(int n);
    realvalues_t(realvalues_t&& other) noexcept;
    realvalues_t& operator=(realvalues_t&& other) noexcept;
    realvalues_t(const realvalues_t&) = delete;
    realvalues_t& operator=(const realvalues_t&) = delete;
    ~realvalues_t();

    double operator()(int i) const { return buf_[static_cast<std::size_t>(i - 1)]; }
    double& operator()(int i) { return buf_[static_cast<std::size_t>(i - 1)]; }
    int size() const { return n_; }
    const double* data() const { return buf_; }
    double* data() { return buf_; }

private:
    // Storage for n values as the pool had it, for a getter that writes all n.
    struct unfilled_t {};
    realvalues_t(int n, unfilled_t);
    friend realvalues_t listgetreal(valuelist_t* list, std::string_view name, int n, const vec<int>& nodeindexes,
                                    bool* found, const double* lower, const double* upper);

    std::vector<double>* pool_ = nullptr;
    double* buf_ = nullptr;
    int n_ = 0;
};

// A view of rows x columns x nodes values that the host owns (listgetrealarray).
struct realarray_t {
    const double* data = nullptr;
    int n1 = 0, n2 = 0, n3 = 0;
    double operator()(int i, int j, int k) const {
        return data[static_cast<std::size_t>(i - 1) +
                    static_cast<std::size_t>(n1) * (static_cast<std::size_t>(j - 1) +
                                                    static_cast<std::size_t>(n2) * static_cast<std::size_t>(k - 1))];
    }
    int size(int dim) const { return dim == 1 ? n1 : (dim == 2 ? n2 : n3); }
    bool associated() const { return data != nullptr; }
    void clear() {
        data = nullptr;
        n1 = n2 = n3 = 0;
    }
};

// --- getters -----------------------------------------------------------------

// Integer keyword. With bounds given, a value outside [lower, upper] ends the
// run with a fatal message naming keyword and value.
int listgetinteger(valuelist_t* list, std::string_view name, bool* found = nullptr,
                   const int* lower = nullptr, const int* upper = nullptr);

// Real keyword at n nodes: entry i is the value at node nodeindexes(i). For a
// procedure the bound user function is called once per node with
// model_t::currentelement as the caller set it. With bounds given, values are
// checked as for listgetinteger.
realvalues_t listgetreal(valuelist_t* list, std::string_view name, int n, const vec<int>& nodeindexes,
                         bool* found = nullptr, const double* lower = nullptr, const double* upper = nullptr);

// Whether the keyword holds one value for every node and time (a real, an
// integer, the first entry of an array), and that value: a solver that reads
// it at every element can read it once instead. False (value 0) for an
// absent keyword and for tables, expressions, procedures and gridded fields.
bool listconstantvalue(valuelist_t* list, std::string_view name, double& value);

// One real: a constant, an expression or table evaluated at the origin and the
// current time, the first entry of an array.
double listgetconstreal(valuelist_t* list, std::string_view name, bool* found = nullptr);

// An array-valued keyword as rows x columns x n, the last index over the
// nodes. A scalar real keyword gives 1 x 1 x n. f points into storage the host
// owns, valid until the next request for the same keyword.
void listgetrealarray(valuelist_t* list, std::string_view name, realarray_t& f, int n,
                      const vec<int>& nodeindexes, bool* found = nullptr);

bool listgetlogical(valuelist_t* list, std::string_view name, bool* found = nullptr);
text_t listgetstring(valuelist_t* list, std::string_view name, bool* found = nullptr);
bool listcheckpresent(valuelist_t* list, std::string_view name);
// The keyword's entry, or null. No allocation, no case folding of the list.
keyword_t* listfind(valuelist_t* list, std::string_view name);
// Whether the keyword's value can change with the named variable: a table or
// procedure whose argument is the variable or one of its components, an
// expression that reads it. Constants, arrays and absent keywords depend on
// nothing. (A procedure is taken to read only its argument.)
bool listdependson(valuelist_t* list, std::string_view name, std::string_view variable);

// The variable of that name, or null. A name such as "Flow Solution 2" that
// names no variable of its own is not resolved here (see fieldvalueatnode).
// The flag carries no meaning for this host and is accepted for the callers.
variable_t* variableget(variablelist_t* list, std::string_view name, bool flag = false);
inline variable_t* variableget(variablelist_t& list, std::string_view name, bool flag = false) {
    return variableget(&list, name, flag);
}

// Value at node k of a named field as keywords use it as an argument:
// "Coordinate 1..3", "Time", a variable of one component, or component c of a
// vector variable written "Name c". found false when there is no such field
// or the node has no position in it (the value is then 0).
double fieldvalueatnode(model_t& model, std::string_view name, int k, bool* found = nullptr);

// --- builders ----------------------------------------------------------------
// Each adds the keyword, replacing an earlier one of the same name.

keyword_t& listaddreal(valuelist_t& list, std::string_view name, double value);
keyword_t& listaddinteger(valuelist_t& list, std::string_view name, int value);
keyword_t& listaddlogical(valuelist_t& list, std::string_view name, bool value);
keyword_t& listaddstring(valuelist_t& list, std::string_view name, std::string_view value);
// rows x cols constants given row by row (as written in a model description).
keyword_t& listaddrealarray(valuelist_t& list, std::string_view name, int rows, int cols,
                            const std::vector<double>& rowmajor);
// Piecewise-linear table over the argument field; x strictly increasing.
// Outside the table the end values are held.
keyword_t& listaddtable(valuelist_t& list, std::string_view name, std::string_view argument,
                        const std::vector<double>& x, const std::vector<double>& y);
// Arithmetic expression in x, y, z, t (simulated time) and variables; a
// variable name with blanks is written with underscores (Flow_Solution_1).
// A malformed expression ends the run with a fatal message.
keyword_t& listaddexpression(valuelist_t& list, std::string_view name, std::string_view expression);
// Procedure: user function called per node with the argument field's value.
keyword_t& listaddprocedure(valuelist_t& list, std::string_view name, userfunction_t function,
                            std::string_view argument);
// Gridded field (griddedfield.h) at each node's horizontal position and the
// current time. A node outside the grid, or one whose value would need a
// missing grid value, ends the run naming the node, unless the field has a
// fill value.
keyword_t& listaddgridded(valuelist_t& list, std::string_view name, std::shared_ptr<const griddedfield_t> grid);
void listremove(valuelist_t& list, std::string_view name);

// Empties the list's memory of recent lookups. Needed only after renaming an
// entry in place by hand; the builders and listremove keep it right.
void listforgetlookups(valuelist_t& list);

}  // namespace quarn
