#include "lists.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include <muParser.h>

#include "griddedfield.h"
#include "messages.h"
#include "currentmodel.h"

namespace quarn {

// Whether a variable's name is `name` (any letter case, trailing blanks); below.
bool fieldholdsname(const text_t& field, std::string_view name);

// --- pooled value buffers ------------------------------------------------------

namespace {

// Buffers handed back by realvalues_t wait here for the next request, as a
// stack of at most `spares`; a buffer returned to a full stack is freed. The
// record is a plain array, zero when the library is loaded and with nothing
// to destroy, so that values held in static storage elsewhere can still
// return their buffer while the process ends, and taking a buffer costs no
// check of whether the pool exists yet.
struct realpool_t {
    static constexpr int spares = 64;
    std::vector<double>* buffers[spares];
    int count;
};
realpool_t realpool = {};

std::vector<double>* takebuffer() {
    if (realpool.count == 0) return new std::vector<double>;
    return realpool.buffers[--realpool.count];
}

void givebackbuffer(std::vector<double>* buffer) {
    if (realpool.count == realpool_t::spares) {
        delete buffer;
        return;
    }
    realpool.buffers[realpool.count++] = buffer;
}

}  // namespace

realvalues_t::realvalues_t(int n, unfilled_t) : pool_(takebuffer()), n_(std::max(n, 0)) {
    if (pool_->size() < static_cast<std::size_t>(n_)) pool_->resize(static_cast<std::size_t>(n_));
    buf_ = pool_->data();
}

realvalues_t::realvalues_t(int n) : realvalues_t(n, unfilled_t{}) { std::fill(buf_, buf_ + n_, 0.0); }

realvalues_t::realvalues_t(realvalues_t&& other) noexcept : pool_(other.pool_), buf_(other.buf_), n_(other.n_) {
    other.pool_ = nullptr;
    other.buf_ = nullptr;
    other.n_ = 0;
}

realvalues_t& realvalues_t::operator=(realvalues_t&& other) noexcept {
    if (this != &other) {
        if (pool_) givebackbuffer(pool_);
        pool_ = other.pool_;
        buf_ = other.buf_;
        n_ = other.n_;
        other.pool_ = nullptr;
        other.buf_ = nullptr;
        other.n_ = 0;
    }
    return *this;
}

realvalues_t::~realvalues_t() {
    if (pool_) givebackbuffer(pool_);
}

// --- keyword state -----------------------------------------------------------

namespace {

// An arithmetic expression compiled once: muparser keeps its byte code and
// reads the variables from `slots`, which are filled node by node. Every name
// the expression uses becomes a slot when it is first read; the slot's field
// is what fieldvalueatnode resolves it as.
struct compiledexpression_t {
    mu::Parser parser;
    std::deque<double> slots;  // stable addresses for the parser
    struct use_t {
        double* slot = nullptr;
        std::string field;    // blanks in place of underscores
        std::string written;  // as written, for a field whose name has underscores
        // What the name reads, resolved on first use instead of at every
        // evaluation: a coordinate axis or the time (fixed by the name), or
        // the variable it was last found as, with its place in the variable
        // list and the name it was found by, checked before each use.
        bool classified = false;
        int axis = 0;
        bool time = false;
        const variablelist_t* list = nullptr;
        std::size_t index = 0;
        const variable_t* variable = nullptr;
        int component = 0;
        std::string foundas;
    };
    std::vector<use_t> uses;
};

// Host-private state of one keyword, kept in keyword_t::compiled: the compiled
// expression (expressions only) and the storage listgetrealarray hands out.
struct keywordstate_t {
    std::unique_ptr<compiledexpression_t> expression;
    std::vector<double> arraybuffer;
};

keywordstate_t& stateof(keyword_t& kw) {
    if (!kw.compiled) kw.compiled = std::make_shared<keywordstate_t>();
    return *static_cast<keywordstate_t*>(kw.compiled.get());
}

// Names in expressions: x, y, z the coordinates, t the simulated time,
// anything else a field with its blanks written as underscores.
double* newexpressionslot(const char* name, void* data) {
    auto* e = static_cast<compiledexpression_t*>(data);
    e->slots.push_back(0.0);
    const std::string written(name);
    std::string field(name);
    if (field == "x") {
        field = "Coordinate 1";
    } else if (field == "y") {
        field = "Coordinate 2";
    } else if (field == "z") {
        field = "Coordinate 3";
    } else if (field == "t") {
        field = "Time";
    } else {
        std::replace(field.begin(), field.end(), '_', ' ');
    }
    compiledexpression_t::use_t use;
    use.slot = &e->slots.back();
    use.field = std::move(field);
    use.written = written;
    e->uses.push_back(std::move(use));
    return &e->slots.back();
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

std::string quoted(std::string_view name) { return "\"" + std::string(trim(name)) + "\""; }

// "Keyword "Density"" with where it was written, for messages.
std::string describe(const keyword_t& kw) {
    std::string s = "Keyword " + quoted(kw.name);
    if (!kw.origin.empty()) s += " (" + kw.origin + ")";
    return s;
}

const char* kindname(keywordkind kind) {
    switch (kind) {
        case keywordkind::real: return "real";
        case keywordkind::realarray: return "real array";
        case keywordkind::table: return "table";
        case keywordkind::expression: return "expression";
        case keywordkind::procedure: return "procedure";
        case keywordkind::integer: return "integer";
        case keywordkind::logical: return "logical";
        case keywordkind::string: return "string";
        case keywordkind::gridded: return "gridded";
    }
    return "unknown";
}

[[noreturn]] void wrongkind(const char* caller, const keyword_t& kw, const char* wanted) {
    fatal(caller, describe(kw) + " is a " + kindname(kw.kind) + " keyword, not " + wanted);
}

// The first entry whose name matches (trimmed) name, compared letter by
// letter without regard to case.
keyword_t* scanfor(valuelist_t& list, std::string_view name) {
    for (keyword_t& kw : list.entries) {
        if (kw.key.empty() && !kw.name.empty()) {
            // An entry built by hand without its key.
            if (samename(kw.name, name)) return &kw;
            continue;
        }
        if (kw.key.size() != name.size()) continue;
        std::size_t i = 0;
        while (i < name.size() && lower(name[i]) == kw.key[i]) ++i;
        if (i == name.size()) return &kw;
    }
    return nullptr;
}

// The cache set of a name as spelt: its length and first, middle and last
// bytes, mixed by a multiplicative (Fibonacci) hash whose top bits pick one
// of the eight sets. Spellings that differ only in case land anywhere; each
// is remembered on its own.
std::size_t lookupset(std::string_view name) {
    static_assert(lookupcache_t::sets == 8, "the hash keeps three bits");
    const auto byte = [name](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(name[i]));
    };
    const std::uint32_t x = static_cast<std::uint32_t>(name.size()) | byte(0) << 8 | byte(name.size() / 2) << 16 |
                            byte(name.size() - 1) << 24;
    return static_cast<std::size_t>((x * 0x9E3779B1u) >> 29);
}

bool sameword(const char* a, const char* b) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return x == y;
}

// Whether the first name.size() bytes of stored are those of name, compared
// eight at a time, the last eight overlapping those before them: the names
// are short, and a library call would cost more than the comparison.
bool samebytes(const char* stored, std::string_view name) {
    const char* p = name.data();
    const std::size_t n = name.size();
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != stored[i]) return false;
        return true;
    }
    for (std::size_t i = 0; i + 8 < n; i += 8)
        if (!sameword(p + i, stored + i)) return false;
    return sameword(p + n - 8, stored + n - 8);
}

// The entry a slot of the list's memory remembers for name (trimmed, at most
// lookupcache_t::longest bytes), or null. A slot whose entry has changed is
// emptied.
inline keyword_t* remembered(valuelist_t& list, std::string_view name, std::size_t set) {
    lookupcache_t& cache = list.lookups;
    lookupcache_t::slot_t* slots = cache.slots[set];
    for (int way = 0; way < 2; ++way) {
        lookupcache_t::slot_t& slot = slots[way];
        if (slot.stamp == 0 || slot.length != name.size() || !samebytes(slot.bytes, name)) continue;
        if (slot.index < list.entries.size() && list.entries[slot.index].stamp == slot.stamp) {
            cache.older[set] = static_cast<std::uint8_t>(1 - way);
            return &list.entries[slot.index];
        }
        slot.stamp = 0;  // the entry was replaced, removed or moved
        return nullptr;
    }
    return nullptr;
}

// Looks name up entry by entry and remembers where it was found. Kept out of
// line, so that the remembered case stays small.
[[gnu::noinline]] keyword_t* scanandremember(valuelist_t& list, std::string_view name, std::size_t set) {
    keyword_t* kw = scanfor(list, name);
    // Entries made by hand carry no stamp and are looked for anew each time.
    if (!kw || kw->stamp == 0) return kw;
    lookupcache_t& cache = list.lookups;
    lookupcache_t::slot_t* slots = cache.slots[set];
    const int way = slots[0].stamp == 0 ? 0 : (slots[1].stamp == 0 ? 1 : cache.older[set]);
    lookupcache_t::slot_t& slot = slots[way];
    slot.stamp = kw->stamp;
    slot.index = static_cast<std::uint32_t>(kw - list.entries.data());
    slot.length = static_cast<std::uint16_t>(name.size());
    std::memcpy(slot.bytes, name.data(), name.size());
    cache.older[set] = static_cast<std::uint8_t>(1 - way);
    return kw;
}

inline keyword_t* locatekeyword(valuelist_t* list, std::string_view name) {
    if (!list) return nullptr;
    // Names written as literals seldom end in a blank: trimmed only when needed.
    if (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name = trim(name);
    if (name.empty() || name.size() > lookupcache_t::longest) return scanfor(*list, name);
    const std::size_t set = lookupset(name);
    if (keyword_t* kw = remembered(*list, name, set)) return kw;
    return scanandremember(*list, name, set);
}

// What listfind does, called directly by the getters: the entry, marked read.
inline keyword_t* findkeyword(valuelist_t* list, std::string_view name) {
    keyword_t* kw = locatekeyword(list, name);
    if (kw) kw->read = true;
    return kw;
}

// The keyword, or null after setting found false; without found an absent
// keyword ends the run.
[[noreturn, gnu::noinline]] void missingkeyword(const char* caller, std::string_view name) {
    fatal(caller, "Required keyword " + quoted(name) + " not found");
}

keyword_t* required(const char* caller, valuelist_t* list, std::string_view name, bool* found) {
    keyword_t* kw = findkeyword(list, name);
    if (found) *found = kw != nullptr;
    if (!kw && !found) missingkeyword(caller, name);
    return kw;
}

enum class fieldstatus { ok, nofield, noposition, components };

// Splits "Name c" into the name and component c; false when the name does
// not end in a blank and digits.
bool splitcomponent(std::string_view name, std::string_view& base, int& component) {
    std::size_t i = name.size();
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
    if (i == name.size() || i < 2 || name[i - 1] != ' ' || name.size() - i > 6) return false;
    component = 0;
    for (std::size_t j = i; j < name.size(); ++j) component = 10 * component + (name[j] - '0');
    base = trim(name.substr(0, i - 1));
    return !base.empty();
}

bool position(const variable_t& v, int k, int component, double& value) {
    int p = k;
    if (v.perm.allocated()) {
        if (k < 1 || k > v.perm.size()) return false;
        p = v.perm(k);
    }
    if (p < 1) return false;
    const long long index = static_cast<long long>(p - 1) * v.dofs + component;
    if (index > v.values.size()) return false;
    value = v.values(static_cast<int>(index));
    return true;
}

bool coordinateindex(std::string_view name, int& axis) {
    static constexpr std::string_view prefix = "coordinate ";
    if (name.size() != prefix.size() + 1) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(name[i]) != prefix[i]) return false;
    const char c = name.back();
    if (c < '1' || c > '3') return false;
    axis = c - '0';
    return true;
}

variablelist_t* fieldvariables(model_t& model) {
    if (model.variables) return model.variables;
    return model.mesh ? &model.mesh->variables : nullptr;
}

fieldstatus lookupfield(model_t& model, std::string_view name, int k, double& value) {
    value = 0.0;
    name = trim(name);
    int axis = 0;
    if (coordinateindex(name, axis)) {
        if (!model.mesh) return fieldstatus::nofield;
        const vec<double>& c = axis == 1 ? model.mesh->nodes.x : (axis == 2 ? model.mesh->nodes.y : model.mesh->nodes.z);
        if (k < 1 || k > c.size()) return fieldstatus::noposition;
        value = c(k);
        return fieldstatus::ok;
    }
    if (samename(name, "Time")) {
        value = model.time;
        return fieldstatus::ok;
    }
    variablelist_t* variables = fieldvariables(model);
    if (const variable_t* v = variableget(variables, name)) {
        if (v->dofs != 1) return fieldstatus::components;
        return position(*v, k, 1, value) ? fieldstatus::ok : fieldstatus::noposition;
    }
    std::string_view base;
    int component = 0;
    if (splitcomponent(name, base, component)) {
        if (const variable_t* v = variableget(variables, base)) {
            if (component < 1 || component > v->dofs) return fieldstatus::nofield;
            return position(*v, k, component, value) ? fieldstatus::ok : fieldstatus::noposition;
        }
    }
    return fieldstatus::nofield;
}

// Where a keyword is evaluated: at a node of the current model, or (for the
// one-value getters) at the origin at the current time.
struct place_t {
    model_t* model = nullptr;
    int node = 0;
    bool constant = false;
};

// The value of the field a table, expression or procedure reads. A node that
// has no value in the field (outside the domain of its solver) reads 0; a
// field that does not exist ends the run, since a silent 0 there would hide a
// misspelt name in the model description. Taken as a single value (the
// one-value getters) a keyword is evaluated at the origin at the current
// time; one that depends on any other field has no single value and ends the
// run rather than being read at an arbitrary node. `alternative` is a second name
// the field may go by (an expression's name as written, underscores kept).
double argumentvalue(const char* caller, const keyword_t& kw, std::string_view field, const place_t& at,
                     std::string_view alternative = {}) {
    field = trim(field);
    if (field.empty()) return 0.0;
    int axis = 0;
    if (at.constant) {
        if (coordinateindex(field, axis)) return 0.0;
        if (samename(field, "Time")) return at.model ? at.model->time : 0.0;
        fatal(caller, describe(kw) + " depends on the field " + quoted(field) + " and has no single value");
    }
    if (!at.model) fatal(caller, describe(kw) + " needs the field " + quoted(field) + ", but there is no current model");
    double value = 0.0;
    fieldstatus status = lookupfield(*at.model, field, at.node, value);
    if (status == fieldstatus::nofield && !alternative.empty() && alternative != field)
        status = lookupfield(*at.model, alternative, at.node, value);
    switch (status) {
        case fieldstatus::ok:
            return value;
        case fieldstatus::noposition:
            if (coordinateindex(field, axis))
                fatal(caller, describe(kw) + ": node " + std::to_string(at.node) + " is not a node of the mesh");
            return value;
        case fieldstatus::components:
            fatal(caller, describe(kw) + ": the field " + quoted(field) +
                              " has several components; name one, as in " + quoted(std::string(field) + " 1"));
        case fieldstatus::nofield:
            break;
    }
    fatal(caller, describe(kw) + ": no field " + quoted(field) + " to evaluate it with");
}

// Piecewise-linear interpolation, the end values held outside the table.
double interpolate(const std::vector<double>& x, const std::vector<double>& y, double t) {
    const std::size_t n = x.size();
    if (n == 0) return 0.0;
    if (std::isnan(t)) return t;
    if (t <= x.front()) return y.front();
    if (t >= x.back()) return y.back();
    const std::size_t j = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), t) - x.begin());
    const double w = (t - x[j - 1]) / (x[j] - x[j - 1]);
    return y[j - 1] + w * (y[j] - y[j - 1]);
}

std::unique_ptr<compiledexpression_t> compileexpression(std::string_view name, const std::string& text) {
    auto e = std::make_unique<compiledexpression_t>();
    try {
        e->parser.SetVarFactory(newexpressionslot, e.get());
        e->parser.SetExpr(text);
        // The first evaluation parses the text into byte code and creates the
        // slots of the names it reads; later evaluations only run the code.
        e->parser.Eval();
    } catch (mu::Parser::exception_type& error) {
        fatal("ListAddExpression",
              "Keyword " + quoted(name) + ": cannot read the expression " + quoted(text) + ": " + error.GetMsg());
    }
    return e;
}

// The variable and component a field name reads as lookupfield resolves it:
// the variable of that name when it has one component, else the component
// named by a trailing number. Null when lookupfield finds no such field or
// would refuse it (several components).
const variable_t* fieldvariable(variablelist_t* variables, std::string_view name, int& component,
                                std::string_view& foundas, bool& nofield) {
    name = trim(name);
    nofield = false;
    if (const variable_t* v = variableget(variables, name)) {
        component = 1;
        foundas = name;
        return v->dofs == 1 ? v : nullptr;
    }
    std::string_view base;
    int c = 0;
    if (splitcomponent(name, base, c)) {
        if (const variable_t* v = variableget(variables, base)) {
            if (c < 1 || c > v->dofs) return nullptr;
            component = c;
            foundas = base;
            return v;
        }
    }
    nofield = true;
    return nullptr;
}

// Finds again what a name of an expression reads; `use.variable` stays null
// when it is no plain variable or component (the general lookup then
// decides, with its messages).
void resolveuse(compiledexpression_t::use_t& use, variablelist_t* variables) {
    use.list = variables;
    use.variable = nullptr;
    int component = 0;
    std::string_view foundas;
    bool nofield = false;
    const variable_t* v = fieldvariable(variables, use.field, component, foundas, nofield);
    if (v == nullptr && nofield && !use.written.empty() && use.written != use.field)
        v = fieldvariable(variables, use.written, component, foundas, nofield);
    if (v == nullptr) return;
    for (std::size_t i = 0; i < variables->list.size(); ++i)
        if (variables->list[i].get() == v) {
            use.index = i;
            use.variable = v;
            use.component = component;
            use.foundas = std::string(foundas);
            return;
        }
}

// One name's value at a node: the same value argumentvalue gives, without
// looking the name up again while the variable list holds the variable
// found before at the same place under the same name.
double expressionargument(const char* caller, keyword_t& kw, compiledexpression_t::use_t& use, const place_t& at) {
    if (!use.classified) {
        use.classified = true;
        const std::string_view field = trim(use.field);
        use.axis = 0;
        coordinateindex(field, use.axis);
        use.time = use.axis == 0 && samename(field, "Time");
    }
    if (at.constant || at.model == nullptr) return argumentvalue(caller, kw, use.field, at, use.written);
    const model_t& model = *at.model;
    if (use.axis > 0) {
        if (model.mesh) {
            const vec<double>& c = use.axis == 1 ? model.mesh->nodes.x
                                                 : (use.axis == 2 ? model.mesh->nodes.y : model.mesh->nodes.z);
            if (at.node >= 1 && at.node <= c.size()) return c(at.node);
        }
        return argumentvalue(caller, kw, use.field, at, use.written);
    }
    if (use.time) return model.time;
    variablelist_t* variables = fieldvariables(*at.model);
    if (variables == nullptr) return argumentvalue(caller, kw, use.field, at, use.written);
    const bool same = use.variable != nullptr && use.list == variables && use.index < variables->list.size() &&
                      variables->list[use.index].get() == use.variable &&
                      fieldholdsname(use.variable->name, use.foundas);
    if (!same) resolveuse(use, variables);
    double value = 0.0;
    if (use.variable != nullptr && position(*use.variable, at.node, use.component, value)) return value;
    return argumentvalue(caller, kw, use.field, at, use.written);
}

double evaluateexpression(const char* caller, keyword_t& kw, const place_t& at) {
    keywordstate_t& state = stateof(kw);
    // An entry made without listaddexpression is compiled on its first use.
    if (!state.expression) state.expression = compileexpression(kw.name, kw.expression);
    compiledexpression_t* e = state.expression.get();
    for (auto& use : e->uses) *use.slot = expressionargument(caller, kw, use, at);
    try {
        return e->parser.Eval();
    } catch (mu::Parser::exception_type& error) {
        fatal(caller, describe(kw) + ": cannot evaluate " + quoted(kw.expression) + ": " + error.GetMsg());
    }
}

// A gridded keyword at a node: the field at the node's horizontal position
// (x, and y in a three-dimensional model; the vertical is the last
// coordinate) and the current time.
double evaluategridded(const char* caller, const keyword_t& kw, const place_t& at) {
    if (!kw.grid) fatal(caller, describe(kw) + " has no grid");
    const griddedfield_t& grid = *kw.grid;
    if (at.constant) fatal(caller, describe(kw) + " is a field on the grid of " + grid.source + " and has no single value");
    if (!at.model || !at.model->mesh) fatal(caller, describe(kw) + " is a gridded field, but there is no current mesh");
    const mesh_t& mesh = *at.model->mesh;
    const int k = at.node;
    if (k < 1 || k > mesh.nodes.x.size())
        fatal(caller, describe(kw) + ": node " + std::to_string(k) + " is not a node of the mesh");
    const bool planview = at.model->dimension >= 3;
    if (grid.y.count > 1 && !planview)
        fatal(caller, describe(kw) + ": " + grid.source +
                          " varies in x and y, but the model is two-dimensional (x horizontal, y vertical); give a "
                          "field along x only");
    const double x = mesh.nodes.x(k);
    const double y = planview && mesh.nodes.y.size() >= k ? mesh.nodes.y(k) : 0.0;
    double value = 0.0;
    const gridstatus status = griddedvalue(grid, x, y, at.model->time, value);
    if (status == gridstatus::ok) return value;
    const std::string place = "node " + std::to_string(k) + " at x = " + fmtg(x) + (planview ? ", y = " + fmtg(y) : "");
    if (status == gridstatus::outside)
        fatal(caller, describe(kw) + ": " + place + " lies outside the grid of " + grid.source + " (" +
                          gridextent(grid) + "); give `fill` for such nodes");
    fatal(caller, describe(kw) + ": " + place + " needs a missing value (_FillValue) of " + grid.source +
                      "; give `fill` for such nodes");
}

// A keyword whose real value is the same at every node, and that value.
bool constantreal(const keyword_t& kw, double& value) {
    switch (kw.kind) {
        case keywordkind::real:
            value = kw.real;
            return true;
        case keywordkind::integer:
            value = kw.integer;
            return true;
        case keywordkind::realarray:
            // An array asked for as one real gives its first entry.
            value = kw.array.empty() ? 0.0 : kw.array.front();
            return true;
        default:
            return false;
    }
}

// A real keyword's value at one place.
double evaluatereal(const char* caller, keyword_t& kw, const place_t& at) {
    switch (kw.kind) {
        case keywordkind::real:
            return kw.real;
        case keywordkind::integer:
            return kw.integer;
        case keywordkind::realarray:
            // An array asked for as one real gives its first entry.
            return kw.array.empty() ? 0.0 : kw.array.front();
        case keywordkind::table:
            return interpolate(kw.tablex, kw.tabley, argumentvalue(caller, kw, kw.argument, at));
        case keywordkind::expression:
            return evaluateexpression(caller, kw, at);
        case keywordkind::procedure: {
            if (at.constant) fatal(caller, describe(kw) + " is a procedure of the nodes and has no single value");
            if (!at.model) fatal(caller, describe(kw) + " is a procedure, but there is no current model");
            if (!kw.procedure) fatal(caller, describe(kw) + " has no bound procedure");
            double argument = argumentvalue(caller, kw, kw.argument, at);
            int node = at.node;
            return kw.procedure(*at.model, node, argument);
        }
        case keywordkind::gridded:
            return evaluategridded(caller, kw, at);
        case keywordkind::logical:
        case keywordkind::string:
            break;
    }
    wrongkind(caller, kw, "a real");
}

std::string boundstext(const std::string& lower, const std::string& upper) {
    if (!lower.empty() && !upper.empty()) return "outside the range [" + lower + ", " + upper + "]";
    if (!lower.empty()) return "below the lower bound " + lower;
    return "above the upper bound " + upper;
}

void checkrealbounds(const char* caller, const keyword_t& kw, double value, const double* lowerbound,
                     const double* upperbound) {
    const bool below = lowerbound && !(value >= *lowerbound);
    const bool above = upperbound && !(value <= *upperbound);
    if (!below && !above) return;
    fatal(caller, describe(kw) + ": value " + fmtg(value) + " is " +
                      boundstext(lowerbound ? fmtg(*lowerbound) : "", upperbound ? fmtg(*upperbound) : ""));
}

// The last stamp given to an entry; every entry a builder writes takes the next.
std::uint64_t laststamp = 0;

[[noreturn]] void toofewnodes(const char* caller, const keyword_t& kw, int n, const vec<int>& nodeindexes) {
    fatal(caller, describe(kw) + ": " + std::to_string(n) + " values asked for at " +
                      std::to_string(nodeindexes.size()) + " node indexes");
}

inline void checknodecount(const char* caller, const keyword_t& kw, int n, const vec<int>& nodeindexes) {
    if (n > nodeindexes.size()) toofewnodes(caller, kw, n, nodeindexes);
}

keyword_t& addkeyword(valuelist_t& list, std::string_view name, keywordkind kind) {
    keyword_t kw;
    kw.name = std::string(trim(name));
    kw.key = lowercase(kw.name);
    kw.kind = kind;
    kw.stamp = ++laststamp;
    if (keyword_t* existing = locatekeyword(&list, name)) {
        *existing = std::move(kw);
        return *existing;
    }
    list.entries.push_back(std::move(kw));
    return list.entries.back();
}

}  // namespace

// --- lookup --------------------------------------------------------------------

keyword_t* listfind(valuelist_t* list, std::string_view name) { return findkeyword(list, name); }

bool listcheckpresent(valuelist_t* list, std::string_view name) { return findkeyword(list, name) != nullptr; }

namespace {

// Whether the field a keyword reads is the variable or one of its components
// ("Flow Solution 2" of "Flow Solution").
bool fieldofvariable(std::string_view field, std::string_view variable) {
    field = trim(field);
    if (samename(field, variable)) return true;
    std::string_view base;
    int component = 0;
    return splitcomponent(field, base, component) && samename(base, variable);
}

}  // namespace

bool listdependson(valuelist_t* list, std::string_view name, std::string_view variable) {
    keyword_t* kw = findkeyword(list, name);
    if (!kw) return false;
    variable = trim(variable);
    switch (kw->kind) {
        case keywordkind::table:
        case keywordkind::procedure:
            return fieldofvariable(kw->argument, variable);
        case keywordkind::expression: {
            keywordstate_t& state = stateof(*kw);
            if (!state.expression) state.expression = compileexpression(kw->name, kw->expression);
            for (const auto& use : state.expression->uses)
                if (fieldofvariable(use.field, variable) || fieldofvariable(use.written, variable)) return true;
            return false;
        }
        default:
            return false;
    }
}

// True when the 128-character field holds `name` (already trimmed) followed by
// blanks only, letter case aside. The prefix is compared first, so that the
// padding of the other variables' names is never scanned.
bool fieldholdsname(const text_t& field, std::string_view name) {
    if (name.size() > static_cast<std::size_t>(textlength)) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lower(field.c[i]) != lower(name[i])) return false;
    return trim(std::string_view(field.c + name.size(), textlength - name.size())).empty();
}

variable_t* variableget(variablelist_t* list, std::string_view name, bool) {
    if (!list) return nullptr;
    name = trim(name);
    for (auto& v : list->list)
        if (v && fieldholdsname(v->name, name)) return v.get();
    return nullptr;
}

double fieldvalueatnode(model_t& model, std::string_view name, int k, bool* found) {
    double value = 0.0;
    const bool ok = lookupfield(model, name, k, value) == fieldstatus::ok;
    if (found) *found = ok;
    return ok ? value : 0.0;
}

// --- getters -------------------------------------------------------------------

int listgetinteger(valuelist_t* list, std::string_view name, bool* found, const int* lowerbound,
                   const int* upperbound) {
    static constexpr const char* caller = "ListGetInteger";
    keyword_t* kw = required(caller, list, name, found);
    if (!kw) return 0;
    int value = 0;
    switch (kw->kind) {
        case keywordkind::integer:
            value = kw->integer;
            break;
        case keywordkind::real:
        case keywordkind::realarray: {
            // A number written with a decimal point still serves as an
            // integer when it is one.
            const double r = kw->kind == keywordkind::real ? kw->real : (kw->array.empty() ? 0.0 : kw->array.front());
            if (!(std::floor(r) == r && std::fabs(r) < 2147483647.0))
                fatal(caller, describe(*kw) + ": value " + fmtg(r) + " is not an integer");
            value = static_cast<int>(r);
            break;
        }
        default:
            wrongkind(caller, *kw, "an integer");
    }
    const bool below = lowerbound && value < *lowerbound;
    const bool above = upperbound && value > *upperbound;
    if (below || above)
        fatal(caller, describe(*kw) + ": value " + std::to_string(value) + " is " +
                          boundstext(lowerbound ? std::to_string(*lowerbound) : "",
                                     upperbound ? std::to_string(*upperbound) : ""));
    return value;
}

realvalues_t listgetreal(valuelist_t* list, std::string_view name, int n, const vec<int>& nodeindexes, bool* found,
                         const double* lowerbound, const double* upperbound) {
    static constexpr const char* caller = "ListGetReal";
    realvalues_t values(n, realvalues_t::unfilled_t{});
    keyword_t* kw = required(caller, list, name, found);
    if (!kw) {
        std::fill(values.data(), values.data() + values.size(), 0.0);
        return values;
    }
    checknodecount(caller, *kw, n, nodeindexes);
    double constant = 0.0;
    if (constantreal(*kw, constant)) {
        std::fill(values.data(), values.data() + values.size(), constant);
    } else {
        place_t at;
        at.model = currentmodel();
        for (int i = 1; i <= n; ++i) {
            at.node = nodeindexes(i);
            values(i) = evaluatereal(caller, *kw, at);
        }
    }
    if (lowerbound || upperbound)
        for (int i = 1; i <= n; ++i) checkrealbounds(caller, *kw, values(i), lowerbound, upperbound);
    return values;
}

bool listconstantvalue(valuelist_t* list, std::string_view name, double& value) {
    value = 0.0;
    const keyword_t* kw = findkeyword(list, name);
    return kw != nullptr && constantreal(*kw, value);
}

double listgetconstreal(valuelist_t* list, std::string_view name, bool* found) {
    static constexpr const char* caller = "ListGetConstReal";
    keyword_t* kw = required(caller, list, name, found);
    if (!kw) return 0.0;
    place_t at;
    at.model = currentmodel();
    at.constant = true;
    return evaluatereal(caller, *kw, at);
}

void listgetrealarray(valuelist_t* list, std::string_view name, realarray_t& f, int n, const vec<int>& nodeindexes,
                      bool* found) {
    static constexpr const char* caller = "ListGetRealArray";
    f.clear();
    keyword_t* kw = required(caller, list, name, found);
    if (!kw) return;
    n = std::max(n, 0);
    int rows = 1, cols = 1;
    double constant = 0.0;
    if (kw->kind == keywordkind::realarray) {
        rows = kw->rows;
        cols = kw->cols;
        keywordstate_t& state = stateof(*kw);
        const std::size_t block = kw->array.size();
        state.arraybuffer.reserve(1);
        state.arraybuffer.resize(block * static_cast<std::size_t>(n));
        // The blocks are a few values long (one per regime, say), too short
        // to be worth a copy call per node.
        double* to = state.arraybuffer.data();
        const double* from = kw->array.data();
        if (block == 1) {
            std::fill(to, to + n, from[0]);
        } else if (block == 2) {
            for (int k = 0; k < n; ++k, to += 2) {
                to[0] = from[0];
                to[1] = from[1];
            }
        } else {
            for (std::size_t r = 0; r < block; ++r)
                for (int k = 0; k < n; ++k) to[r + block * static_cast<std::size_t>(k)] = from[r];
        }
        f.data = state.arraybuffer.data();
    } else if (constantreal(*kw, constant)) {
        // Reported as the scalar getter reports it for the other kinds.
        checknodecount("ListGetReal", *kw, n, nodeindexes);
        keywordstate_t& state = stateof(*kw);
        state.arraybuffer.reserve(1);
        state.arraybuffer.assign(static_cast<std::size_t>(n), constant);
        f.data = state.arraybuffer.data();
    } else {
        // A scalar keyword of any kind: its value at each node, 1 x 1 x n.
        // Evaluated apart first: a procedure may itself ask for this keyword.
        realvalues_t values = listgetreal(list, name, n, nodeindexes);
        kw = findkeyword(list, name);
        keywordstate_t& state = stateof(*kw);
        state.arraybuffer.reserve(1);
        state.arraybuffer.assign(values.data(), values.data() + n);
        f.data = state.arraybuffer.data();
    }
    f.n1 = rows;
    f.n2 = cols;
    f.n3 = n;
}

bool listgetlogical(valuelist_t* list, std::string_view name, bool* found) {
    static constexpr const char* caller = "ListGetLogical";
    keyword_t* kw = required(caller, list, name, found);
    if (!kw) return false;
    if (kw->kind != keywordkind::logical) wrongkind(caller, *kw, "a logical");
    return kw->logical;
}

text_t listgetstring(valuelist_t* list, std::string_view name, bool* found) {
    static constexpr const char* caller = "ListGetString";
    keyword_t* kw = required(caller, list, name, found);
    if (!kw) return text_t();
    if (kw->kind != keywordkind::string) wrongkind(caller, *kw, "a string");
    return kw->string;
}

// --- builders --------------------------------------------------------------------

keyword_t& listaddreal(valuelist_t& list, std::string_view name, double value) {
    keyword_t& kw = addkeyword(list, name, keywordkind::real);
    kw.real = value;
    return kw;
}

keyword_t& listaddinteger(valuelist_t& list, std::string_view name, int value) {
    keyword_t& kw = addkeyword(list, name, keywordkind::integer);
    kw.integer = value;
    return kw;
}

keyword_t& listaddlogical(valuelist_t& list, std::string_view name, bool value) {
    keyword_t& kw = addkeyword(list, name, keywordkind::logical);
    kw.logical = value;
    return kw;
}

keyword_t& listaddstring(valuelist_t& list, std::string_view name, std::string_view value) {
    keyword_t& kw = addkeyword(list, name, keywordkind::string);
    kw.string = value;
    return kw;
}

keyword_t& listaddrealarray(valuelist_t& list, std::string_view name, int rows, int cols,
                            const std::vector<double>& rowmajor) {
    if (rows < 1 || cols < 1 ||
        rowmajor.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))
        fatal("ListAddRealArray", "Keyword " + quoted(name) + ": " + std::to_string(rowmajor.size()) +
                                      " values do not fill a " + std::to_string(rows) + " x " + std::to_string(cols) +
                                      " array");
    keyword_t& kw = addkeyword(list, name, keywordkind::realarray);
    kw.rows = rows;
    kw.cols = cols;
    kw.array.resize(rowmajor.size());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            kw.array[static_cast<std::size_t>(i + rows * j)] = rowmajor[static_cast<std::size_t>(i * cols + j)];
    return kw;
}

keyword_t& listaddtable(valuelist_t& list, std::string_view name, std::string_view argument,
                        const std::vector<double>& x, const std::vector<double>& y) {
    static constexpr const char* caller = "ListAddTable";
    if (x.empty() || x.size() != y.size())
        fatal(caller, "Keyword " + quoted(name) + ": a table needs as many values as abscissae, and at least one (" +
                          std::to_string(x.size()) + " abscissae, " + std::to_string(y.size()) + " values)");
    // A NaN or infinite abscissa leaves no interval to interpolate in.
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!std::isfinite(x[i]))
            fatal(caller, "Keyword " + quoted(name) + ": table abscissae must be finite numbers (entry " +
                              std::to_string(i + 1) + ")");
    for (std::size_t i = 1; i < x.size(); ++i)
        if (!(x[i] > x[i - 1]))
            fatal(caller, "Keyword " + quoted(name) + ": table abscissae must increase strictly (entry " +
                              std::to_string(i + 1) + ")");
    keyword_t& kw = addkeyword(list, name, keywordkind::table);
    kw.argument = std::string(trim(argument));
    kw.tablex = x;
    kw.tabley = y;
    return kw;
}

keyword_t& listaddexpression(valuelist_t& list, std::string_view name, std::string_view expression) {
    const std::string text(trim(expression));
    auto state = std::make_shared<keywordstate_t>();
    state->expression = compileexpression(name, text);
    keyword_t& kw = addkeyword(list, name, keywordkind::expression);
    kw.expression = text;
    kw.compiled = std::move(state);
    return kw;
}

keyword_t& listaddprocedure(valuelist_t& list, std::string_view name, userfunction_t function,
                            std::string_view argument) {
    if (!function) fatal("ListAddProcedure", "Keyword " + quoted(name) + ": no user function given");
    keyword_t& kw = addkeyword(list, name, keywordkind::procedure);
    kw.procedure = function;
    kw.argument = std::string(trim(argument));
    return kw;
}

keyword_t& listaddgridded(valuelist_t& list, std::string_view name, std::shared_ptr<const griddedfield_t> grid) {
    if (!grid) fatal("ListAddGridded", "Keyword " + quoted(name) + ": no grid given");
    keyword_t& kw = addkeyword(list, name, keywordkind::gridded);
    kw.grid = std::move(grid);
    return kw;
}

void listremove(valuelist_t& list, std::string_view name) {
    if (keyword_t* kw = findkeyword(&list, name))
        list.entries.erase(list.entries.begin() + (kw - list.entries.data()));
}

void listforgetlookups(valuelist_t& list) { list.lookups = lookupcache_t{}; }

}  // namespace quarn
