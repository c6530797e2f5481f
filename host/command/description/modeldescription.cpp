/*
 * Reads a TOML model description into a run: the model with its keyword lists, the solver plans,
 * the time stepping and the output settings. readmodeldescription parses the file and hands it to
 * a reader whose build() fixes the order of the steps. Section names are collected first so that
 * keywords can refer to sections further down, the mesh comes before the model because it gives
 * the dimension, and names of fields are checked last, once the solvers have made their variables.
 * The steps share the run, the name tables and the mesh. Errors end the reading with the position
 * of the entry.
 */
#include "modeldescription.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include <toml++/toml.h>

#include "builtins.h"
#include "descriptionerror.h"
#include "expressionfields.h"
#include "fieldnames.h"
#include "keywordkinds.h"
#include "lists.h"
#include "loader.h"
#include "massbudget.h"
#include "memorylimit.h"
#include "meshdescription.h"
#include "partition.h"
#include "restart.h"
#include "spariterglobals.h"
#include "text.h"
#include "communication.h"
#include "messages.h"
#include "model.h"
#include "resultfiles.h"
#include "tomlkeyword.h"

namespace quarn::command {

using namespace quarn::solvers;

namespace {

// Ties the name written in the file to its section kind. The order is also the order in which
// names are collected and the plain sections are read, so it decides which of several errors shows
// first.
const std::vector<std::pair<std::string, sectionkind>> listsections = {
    {"body", sectionkind::body},
    {"material", sectionkind::material},
    {"equation", sectionkind::equation},
    {"body_force", sectionkind::bodyforce},
    {"initial_condition", sectionkind::initialcondition},
    {"boundary_condition", sectionkind::boundarycondition},
    {"solver", sectionkind::solver},
};

// Lives for one call of readmodeldescription and borrows the run, the path and the parsed
// document. `names` is filled by collectnames and `mesh` by build; the steps that use them must
// come later.
struct reader_t {
    run_t& run;
    const std::string& file;
    const toml::table& doc;
    sectionnames_t names;
    meshdescription_t mesh;

    // Valid only after readcoordinatesystem, which creates the model; before that the pointer is
    // null.
    model_t& model() { return *run.model; }

    [[noreturn]] void fail(const toml::node& node, const std::string& text) const {
        descriptionerror(where(file, node), text);
    }

    // The tables of an array section ([[material]] ...), empty when absent.
    std::vector<const toml::table*> tables(const std::string& section) const {
        // The pointers lead into the parsed document and hold as long as it does.
        std::vector<const toml::table*> out;
        const toml::node* node = doc.get(section);
        if (!node) return out;
        const toml::array* array = node->as_array();
        // A single [material] is refused, not taken as a list of one.
        if (!array)
            fail(*node, "[" + section + "] must be written [[" + section + "]], once for each " + section +
                            " section");
        for (const toml::node& el : *array) {
            if (!el.is_table()) fail(el, "each [[" + section + "]] must be a table");
            out.push_back(el.as_table());
        }
        return out;
    }

    // "[[material]] 2 \"ice\"", for messages.
    std::string label(const std::string& section, int number, const toml::table& table) const {
        // Numbers count from 1 in file order. A section without a name gets the number alone.
        std::string s = "[[" + section + "]] " + std::to_string(number);
        if (const toml::node* n = table.get("name"); n && n->is_string()) s += " \"" + n->as_string()->get() + "\"";
        return s;
    }

    keywordsite_t site(sectionkind kind, std::string section) const {
        keywordsite_t s;
        // The site carries pointers to this reader's members, so it must not be used once the
        // reader is gone.
        s.file = &file;
        s.section = std::move(section);
        s.kind = kind;
        s.names = &names;
        return s;
    }

    // Keywords of one section table into the list, less the structural entries.
    void keywords(valuelist_t& list, const toml::table& table, const keywordsite_t& where_,
                  const std::set<std::string>& structural) const {
        // The run remembers the address of the list together with its label, so the list must stay
        // where it is. This is done even for a table without keywords.
        run.sections.push_back({&list, where_.section, where_.kind});
        for (auto&& [key, node] : table) {
            const std::string k(key.str());
            // Structural entries such as `name` or `procedure` are read elsewhere and would
            // otherwise end up as keywords of the model.
            if (structural.count(k)) continue;
            // A key made only of small letters and underscores is taken for a mistyped entry:
            // "density" is refused, "Density" passes. A capital, a blank or a digit is enough to
            // pass, so "k 1" goes on to be a keyword.
            const bool plainword = !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
                                       return (c >= 'a' && c <= 'z') || c == '_';
                                   });
            if (plainword) {
                std::string known;
                for (const auto& s : structural) known += (known.empty() ? "" : ", ") + ("`" + s + "`");
                descriptionerror(where(file, key.source()),
                                 "unknown entry `" + k + "` in " + where_.section +
                                     (known.empty() ? std::string() : " (entries: " + known + ")") +
                                     "; keywords are the system's mixed-case phrases, e.g. \"Density\"");
            }
            addtomlkeyword(list, k, node, key.source(), where_);
        }
    }

    void checktoplevel() const {
        // A sorted set, so the message lists the sections alphabetically.
        std::set<std::string> known = {"simulation", "constants", "mesh", "output"};
        for (const auto& [s, k] : listsections) known.insert(s);
        for (auto&& [key, node] : doc) {
            const std::string k(key.str());
            if (known.count(k)) continue;
            std::string list;
            for (const auto& s : known) list += (list.empty() ? "" : ", ") + s;
            descriptionerror(where(file, key.source()), "unknown section [" + k + "] (known sections: " + list + ")");
        }
        // With this settled, table() returning null for one of these names means that the section
        // is absent, not that it has the wrong form.
        for (const std::string s : {"simulation", "constants", "mesh", "output"}) {
            const toml::node* n = doc.get(s);
            if (n && !n->is_table()) fail(*n, "[" + s + "] must be a table");
        }
        // build() dereferences the mesh table without a test and depends on this check.
        if (!doc.get("mesh")) descriptionerror(file, "the model description has no [mesh] section");
    }

    // Must run before any keyword is read, because a body may refer to a material that stands
    // below it. The numbers given here count from 1 in file order, as they do in readsections and
    // readsolvers, so a name and a number lead to the same section.
    void collectnames() {
        for (const auto& [section, kind] : listsections) {
            auto list = tables(section);
            // Absent sections get a count of 0, so each kind in the list has an entry.
            names.counts[kind] = static_cast<int>(list.size());
            auto& byname = names.names[kind];
            int number = 0;
            for (const toml::table* t : list) {
                ++number;
                const toml::node* n = t->get("name");
                if (!n) continue;
                // readsolvers takes `name` as a string without testing it again, which rests on
                // this check.
                if (!n->is_string() || n->as_string()->get().empty())
                    fail(*n, "`name` of [[" + section + "]] " + std::to_string(number) + " must be a non-empty string");
                // Names are compared in lower case, so "Ice" and "ice" in two [[material]]
                // sections clash. The same name in sections of different kinds is allowed.
                const std::string key = lowercase(n->as_string()->get());
                if (byname.count(key))
                    fail(*n, "two [[" + section + "]] sections are named \"" + n->as_string()->get() + "\"");
                byname[key] = number;
            }
        }
    }

    const toml::table* table(const std::string& name) const {
        const toml::node* n = doc.get(name);
        return n ? n->as_table() : nullptr;
    }

    void readcoordinatesystem() {
        // Without the keyword the dimension implied by the mesh stands, with code 1.
        int dimension = mesh.dimension, code = 1;
        const toml::table* sim = table("simulation");
        // Read straight from the document, because the keyword lists belong to the model and the
        // model cannot be made before its dimension is known. readsimulation stores the keyword
        // later.
        const toml::node* cs = sim ? sim->get("Coordinate System") : nullptr;
        if (cs) {
            if (!cs->is_string()) fail(*cs, "keyword \"Coordinate System\" in [simulation]: expected a string");
            const std::string v = lowercase(cs->as_string()->get());
            if (v == "cartesian 2d") dimension = 2;
            else if (v == "cartesian 3d") dimension = 3;
            else if (v == "cylindric symmetric") dimension = 2, code = 3;
            else
                fail(*cs, "keyword \"Coordinate System\" in [simulation]: unknown system \"" +
                              cs->as_string()->get() +
                              "\" (known: \"Cartesian 2D\", \"Cartesian 3D\", \"Cylindric Symmetric\")");
            // The reverse is not refused: a mesh without solid elements may be set in two or in
            // three dimensions.
            if (mesh.mesh.maxelementnodes > 0) {
                // A bulk mesh of hexahedra or prisms lives in three dimensions only.
                for (element_t& e : mesh.mesh.elements)
                    if (e.type && e.type->dimension == 3 && dimension != 3)
                        fail(*cs, "a box mesh needs \"Coordinate System\" = \"Cartesian 3D\"");
            }
        }
        run.model = std::make_unique<model_t>();
        initmodel(model(), dimension, code);
    }

    void readsimulation() {
        const toml::table* sim = table("simulation");
        // Registered even when the file has no [simulation], so that the run's list of sections
        // includes it.
        run.sections.push_back({model().simulation, "[simulation]", sectionkind::simulation});
        if (sim) {
            for (auto&& [key, node] : *sim) {
                const std::string k(key.str());
                bool unknown = false;
                // Called for its `unknown` result alone; the kind is not used here.
                expectedkind(sectionkind::simulation, k, &unknown);
                if (unknown)
                    descriptionerror(where(file, key.source()),
                                     "unknown keyword \"" + k + "\" in [simulation] (known: \"Coordinate System\", "
                                     "\"Simulation Type\", \"Timestep Sizes\", \"Timestep Intervals\", \"Output "
                                     "Intervals\", \"Steady State Max Iterations\", \"Steady State Convergence "
                                     "Tolerance\", \"Max Output Level\", \"Time Unit\")");
                addtomlkeyword(*model().simulation, k, node, key.source(), site(sectionkind::simulation, "[simulation]"));
            }
        }
        valuelist_t* list = model().simulation;
        // Gives the place where a keyword was written or, if it was not, the file, so that
        // messages have a position in both cases.
        auto origin = [&](std::string_view name) {
            const keyword_t* k = listfind(list, name);
            return k ? k->origin : file;
        };
        bool found = false;
        const std::string type = lowercase(trim(listgetstring(list, "Simulation Type", &found)));
        // A missing keyword means a steady run.
        if (!found || type == "steady state" || type == "steady") {
            run.transient = false;
        } else if (type == "transient") {
            run.transient = true;
        } else {
            descriptionerror(origin("Simulation Type"),
                             "keyword \"Simulation Type\" in [simulation]: \"Steady State\" or \"Transient\", not \"" +
                                 type + "\"");
        }
        // The host reads the simulation type again in lower case.
        listaddstring(*list, "Simulation Type", run.transient ? "transient" : "steady state").origin =
            origin("Simulation Type");

        // Brings the ways of writing numbers to one form: 10 gives {10} and [10, 20] gives both.
        // An absent keyword or one of another kind, such as a table, gives an empty list, which
        // the caller treats as not given.
        auto numbers = [&](std::string_view name) {
            std::vector<double> out;
            const keyword_t* k = listfind(list, name);
            if (!k) return out;
            if (k->kind == keywordkind::realarray) out = k->array;
            else if (k->kind == keywordkind::real) out = {k->real};
            else if (k->kind == keywordkind::integer) out = {static_cast<double>(k->integer)};
            return out;
        };
        auto integers = [&](std::string_view name) {
            std::vector<int> out;
            for (double v : numbers(name)) {
                // The floor test refuses 2.5, and nan too, since nan differs from itself. The
                // limit of 1e9 keeps the cast within a 32-bit int. Zero is accepted.
                if (v < 0 || std::floor(v) != v || v > 1e9)
                    descriptionerror(origin(name), "keyword \"" + std::string(name) +
                                                       "\" in [simulation]: expected whole numbers, not negative");
                out.push_back(static_cast<int>(v));
            }
            return out;
        };
        // The time step keywords are interpreted only for a transient run; a steady run leaves
        // both lists alone.
        if (run.transient) {
            run.timestepsizes = numbers("Timestep Sizes");
            run.timestepintervals = integers("Timestep Intervals");
            // Steps are counted (and named in result files) in the host's index type.
            long long total = 0;
            // Summed in long long because entries that pass one by one may not fit together: three
            // intervals of 1000000000 steps make 3000000000, beyond a 32-bit int.
            for (int n : run.timestepintervals) total += n;
            if (total > maxindex)
                descriptionerror(origin("Timestep Intervals"),
                                 "keyword \"Timestep Intervals\" in [simulation]: " + std::to_string(total) +
                                     " time steps in all, more than the " + std::to_string(maxindex) +
                                     " a run can count");
            if (run.timestepsizes.empty())
                descriptionerror(file, "a transient run needs \"Timestep Sizes\" in [simulation]");
            if (run.timestepintervals.empty())
                descriptionerror(file, "a transient run needs \"Timestep Intervals\" in [simulation]");
            // The two lists go together entry by entry: sizes [0.5, 1.0] with intervals [10, 5]
            // mean 10 steps of 0.5 and then 5 of 1.0.
            if (run.timestepsizes.size() != run.timestepintervals.size())
                descriptionerror(origin("Timestep Intervals"),
                                 "\"Timestep Sizes\" and \"Timestep Intervals\" must have as many entries");
            // The comparison is negated so that nan is refused; infinity passes it and needs the
            // second test.
            for (double dt : run.timestepsizes)
                if (!(dt > 0.0) || !std::isfinite(dt))
                    descriptionerror(origin("Timestep Sizes"), "every time step size must be positive and finite");
        }
        run.outputintervals = integers("Output Intervals");
        // A steady run counts as one interval. After this block there is one output interval for
        // each time step interval: with three of them, a single 5 becomes {5, 5, 5} and a missing
        // keyword {1, 1, 1}.
        const std::size_t intervals = run.transient ? run.timestepintervals.size() : 1;
        if (run.outputintervals.empty()) run.outputintervals.assign(intervals, 1);
        else if (run.outputintervals.size() == 1) run.outputintervals.assign(intervals, run.outputintervals[0]);
        else if (run.outputintervals.size() != intervals)
            descriptionerror(origin("Output Intervals"),
                             "\"Output Intervals\" needs one entry, or one per time step interval");

        // From here on a keyword overrides a setting only when it is present; otherwise the value
        // the run was created with stays.
        if (listfind(list, "Steady State Max Iterations")) {
            run.steadymaxiterations = listgetinteger(list, "Steady State Max Iterations");
            if (run.steadymaxiterations < 1)
                descriptionerror(origin("Steady State Max Iterations"),
                                 "\"Steady State Max Iterations\" must be at least 1");
        }
        if (listfind(list, "Steady State Convergence Tolerance"))
            run.steadytolerance = listgetconstreal(list, "Steady State Convergence Tolerance");
        // Takes effect at once, so it already governs messages from the rest of the reading.
        if (listfind(list, "Max Output Level")) setmessagelevel(listgetinteger(list, "Max Output Level"));
        // The accepted spellings are reduced to "year" or "second", so later code has two values
        // to tell apart.
        if (listfind(list, "Time Unit")) {
            const std::string unit = lowercase(trim(listgetstring(list, "Time Unit")));
            if (unit == "year" || unit == "years" || unit == "a") run.timeunit = "year";
            else if (unit == "second" || unit == "seconds" || unit == "s") run.timeunit = "second";
            else
                descriptionerror(origin("Time Unit"), "keyword \"Time Unit\" in [simulation]: \"year\" or \"second\", not \"" +
                                                          unit + "\"");
        }
    }

    void readconstants() {
        // No structural entries here, so a key that is a plain lower-case word is refused.
        if (const toml::table* c = table("constants"))
            keywords(*model().constants, *c, site(sectionkind::constants, "[constants]"), {});
    }

    // Returns the function to call and passes the two names back through the references, for the
    // solver's default name and its plan.
    usersolver_t bindsolver(const toml::table& t, const std::string& lab, std::string& procname,
                            std::string& proclibrary) {
        const toml::node* p = t.get("procedure");
        if (!p) fail(t, lab + ": `procedure = [\"Library\", \"function\"]` is needed");
        const toml::array* a = p->as_array();
        if (!a || a->size() != 2 || !(*a)[0].is_string() || !(*a)[1].is_string())
            fail(*p, lab + ": `procedure` must be [\"Library\", \"function\"]");
        const std::string library = (*a)[0].as_string()->get();
        const std::string function = (*a)[1].as_string()->get();
        procname = function;
        proclibrary = library;
        // The library name "quarn" stands for the solvers built into the command and is not looked
        // up as a plug-in, so a plug-in of that name cannot be reached.
        if (samename(library, "quarn")) {
            if (usersolver_t s = builtinsolver(function)) return s;
            std::string known;
            for (const auto& n : builtinsolvernames()) known += (known.empty() ? "" : ", ") + ("\"" + n + "\"");
            fail(*p, lab + ": the quarn command has no solver \"" + function + "\" (it has " + known + ")");
        }
        // The loader knows nothing of the description, so its error is given the section's label
        // and the position of `procedure`.
        try {
            return bindusersolver(library, function);
        } catch (const fatal_error& e) {
            fail(*p, lab + ": " + e.text);
        }
    }

    void readsolvers() {
        int number = 0;
        for (const toml::table* t : tables("solver")) {
            ++number;
            const std::string lab = label("solver", number, *t);
            std::string procname, proclibrary;
            usersolver_t procedure = bindsolver(*t, lab, procname, proclibrary);
            // Without `name` the solver is called after its procedure, so two unnamed sections
            // with the same procedure share a name; collectnames compares written names only.
            std::string name = procname;
            if (const toml::node* n = t->get("name")) name = n->as_string()->get();
            solver_t& solver = addsolver(model(), name, procedure);
            // Comes before the lookup of "Exec Solver" below, which reads from this list.
            keywords(*solver.values, *t, site(sectionkind::solver, lab), {"name", "procedure"});

            solverplan_t plan;
            // The plan points into the model's solver store, so solvers added later must not move
            // the earlier ones. Plans stand in file order.
            plan.solver = &solver;
            plan.name = name;
            // bindsolver has returned, so `procedure` exists. Errors from setting up the solver
            // are reported at this place.
            plan.origin = where(file, *t->get("procedure"));
            plan.library = proclibrary;
            plan.procedure = procname;
            bool found = false;
            // Without the keyword the plan keeps its own default. Case and surrounding blanks do
            // not matter.
            const std::string exec = lowercase(trim(listgetstring(solver.values, "Exec Solver", &found)));
            if (found) {
                if (exec == "always") plan.when = execwhen::always;
                else if (exec == "before timestep") plan.when = execwhen::beforetimestep;
                else if (exec == "after timestep") plan.when = execwhen::aftertimestep;
                else if (exec == "before simulation") plan.when = execwhen::beforesimulation;
                else if (exec == "after simulation") plan.when = execwhen::aftersimulation;
                else if (exec == "never") plan.when = execwhen::never;
                else
                    descriptionerror(listfind(solver.values, "Exec Solver")->origin,
                                     "keyword \"Exec Solver\" in " + lab +
                                         ": \"Always\", \"Before Timestep\", \"After Timestep\", "
                                         "\"Before Simulation\", \"After Simulation\" or \"Never\", not \"" +
                                         exec + "\"");
            }
            run.solvers.push_back(plan);
        }
    }

    // Handles the kinds that need nothing beyond a keyword list. Solvers and boundary conditions
    // have entries of their own and go through separate methods; the default case leaves without
    // adding anything.
    void readsections(const std::string& section, sectionkind kind) {
        int number = 0;
        for (const toml::table* t : tables(section)) {
            ++number;
            valuelist_t* list = nullptr;
            switch (kind) {
                case sectionkind::body: list = addbody(model(), number); break;
                case sectionkind::material: list = addmaterial(model(), number); break;
                case sectionkind::equation: list = addequation(model(), number); break;
                case sectionkind::bodyforce: list = addbodyforce(model(), number); break;
                case sectionkind::initialcondition: list = addinitialcondition(model(), number); break;
                default: return;
            }
            keywords(*list, *t, site(kind, label(section, number, *t)), {"name"});
        }
    }

    // Needs the mesh to have been read, as names and numbers are checked against its boundaries.
    void readboundaryconditions() {
        int number = 0;
        for (const toml::table* t : tables("boundary_condition")) {
            ++number;
            const std::string lab = label("boundary_condition", number, *t);
            const toml::node* b = t->get("boundaries");
            if (!b) fail(*t, lab + ": `boundaries = [...]` (names or numbers of boundaries) is needed");
            std::vector<int> targets;
            auto take = [&](const toml::node& v) {
                if (v.is_integer()) {
                    // Compared as a 64-bit integer, so the cast below sees only values from 1 to
                    // the number of boundaries.
                    const auto i = v.as_integer()->get();
                    if (i < 1 || i > mesh.numberofboundaries)
                        fail(v, lab + ": the mesh has boundaries 1 to " + std::to_string(mesh.numberofboundaries) +
                                    ", not " + std::to_string(i));
                    targets.push_back(static_cast<int>(i));
                } else if (v.is_string()) {
                    // The names in the map are in lower case, so the written name is lowered for
                    // the search. On a box mesh ["Bed", 3] gives the targets 1 and 3. A boundary
                    // named twice is entered twice.
                    const auto it = mesh.boundarynames.find(lowercase(v.as_string()->get()));
                    if (it == mesh.boundarynames.end()) {
                        std::string known;
                        for (const auto& [n, i] : mesh.boundarynames)
                            known += (known.empty() ? "" : ", ") + ("\"" + n + "\" (" + std::to_string(i) + ")");
                        fail(v, lab + ": the mesh has no boundary \"" + v.as_string()->get() + "\" (it has " + known +
                                    ")");
                    }
                    targets.push_back(it->second);
                } else {
                    fail(v, lab + ": a boundary is named by its name or number, not by " + describe(v));
                }
            };
            if (const toml::array* a = b->as_array()) {
                for (const toml::node& v : *a) take(v);
            } else {
                take(*b);
            }
            // Catches `boundaries = []`, which passes the loop without an error.
            if (targets.empty()) fail(*b, lab + ": name at least one boundary");
            valuelist_t* list = addboundarycondition(model(), number, targets);
            keywords(*list, *t, site(sectionkind::boundarycondition, lab), {"name", "boundaries"});
        }
    }

    void readoutput() {
        // The default is set first, so a `name` in [output] replaces it and a file without
        // [output] still has one.
        run.output.vtuname = run.stem;
        const toml::table* out = table("output");
        if (!out) return;
        for (auto&& [key, node] : *out) {
            const std::string k(key.str());
            if (k == "vtu") {
                if (!node.is_boolean()) fail(node, "[output]: `vtu` must be true or false");
                run.output.vtu = node.as_boolean()->get();
            } else if (k == "name") {
                if (!node.is_string() || node.as_string()->get().empty())
                    fail(node, "[output]: `name` must be a non-empty string");
                run.output.vtuname = node.as_string()->get();
            } else if (k == "vtu_format") {
                const auto* text = node.as_string();
                if (!text || (text->get() != "ascii" && text->get() != "raw" && text->get() != "base64"))
                    fail(node, "[output]: `vtu_format` must be \"ascii\", \"raw\" or \"base64\"");
                run.output.vtuencoding = text->get();
            } else if (k == "vtu_compression") {
                const auto* text = node.as_string();
                if (!text || (text->get() != "none" && text->get() != "zlib"))
                    fail(node, "[output]: `vtu_compression` must be \"none\" or \"zlib\"");
                run.output.vtucompression = text->get();
            } else if (k == "restart_format") {
                const auto* text = node.as_string();
                if (!text || (text->get() != "binary" && text->get() != "text"))
                    fail(node, "[output]: `restart_format` must be \"binary\" or \"text\"");
                run.output.textrestart = text->get() == "text";
            } else if (k == "csv") {
                readcsv(node);
            } else {
                descriptionerror(where(file, key.source()), "[output]: unknown entry `" + k +
                                                                "` (entries: vtu, name, vtu_format, vtu_compression, "
                                                                "restart_format, csv)");
            }
        }
        // Done after the loop so that it covers the default as well: if [output] gives no name, a
        // description called ".ice.toml" has the stem ".ice" and is refused for its leading dot.
        // The error then points at the file.
        if (!plainfilename(run.output.vtuname))
            descriptionerror(out->get("name") ? where(file, *out->get("name")) : file,
                             "[output]: `name` must be a plain file name (no '/', '\\', control character or "
                             "leading '.')");
    }

    // Appends one series for each table. Boundaries are resolved to numbers here, but variable
    // names are only stored: the variables do not exist yet, and checkfieldnames looks at them
    // later.
    void readcsv(const toml::node& node) {
        const toml::array* a = node.as_array();
        if (!a) fail(node, "[output]: write [[output.csv]], once for each CSV series");
        int number = 0;
        for (const toml::node& el : *a) {
            ++number;
            const toml::table* t = el.as_table();
            if (!t) fail(el, "[output]: each [[output.csv]] must be a table");
            csvoutput_t csv;
            // Kept with the series because the check of its variables comes when the table is no
            // longer at hand.
            csv.origin = where(file, el);
            const std::string lab = "[[output.csv]] " + std::to_string(number);
            for (auto&& [key, v] : *t) {
                const std::string k(key.str());
                if (k == "name") {
                    if (!v.is_string() || !plainfilename(v.as_string()->get()))
                        fail(v, lab + ": `name` must be a plain file name (no '/', '\\', control character or "
                                      "leading '.')");
                    csv.name = v.as_string()->get();
                } else if (k == "boundaries") {
                    auto take = [&](const toml::node& b) {
                        // A number out of range falls through to the same error as an unknown name
                        // or a value of another type.
                        if (b.is_integer() && b.as_integer()->get() >= 1 &&
                            b.as_integer()->get() <= mesh.numberofboundaries) {
                            csv.boundaries.push_back(static_cast<int>(b.as_integer()->get()));
                        } else if (b.is_string() && mesh.boundarynames.count(lowercase(b.as_string()->get()))) {
                            csv.boundaries.push_back(mesh.boundarynames.at(lowercase(b.as_string()->get())));
                        } else {
                            fail(b, lab + ": the mesh has no such boundary");
                        }
                    };
                    if (const toml::array* ba = v.as_array()) {
                        for (const toml::node& b : *ba) take(b);
                    } else {
                        take(v);
                    }
                } else if (k == "variables") {
                    const toml::array* va = v.as_array();
                    if (!va || va->empty()) fail(v, lab + ": `variables` must be an array of variable names");
                    for (const toml::node& s : *va) {
                        if (!s.is_string()) fail(s, lab + ": `variables` must be an array of variable names");
                        csv.variables.push_back(s.as_string()->get());
                    }
                } else {
                    descriptionerror(where(file, key.source()),
                                     lab + ": unknown entry `" + k + "` (entries: name, boundaries, variables)");
                }
            }
            // Checked after the loop since the entries may come in any order. `boundaries` may be
            // left out, which leaves its list empty.
            if (csv.name.empty()) fail(el, lab + ": `name` is needed");
            if (csv.variables.empty()) fail(el, lab + ": `variables` is needed");
            // Compared with the series before it, exactly as written, so "Flux" and "flux" count
            // as two names.
            for (const auto& other : run.output.csv)
                if (other.name == csv.name) fail(el, lab + ": two CSV series are named \"" + csv.name + "\"");
            run.output.csv.push_back(csv);
        }
    }

    // After the solvers have made their variables: every name a keyword or
    // an output refers to must be a field of the mesh.
    void checkfieldnames() {
        // Walks the model's whole list store, so lists of every section kind are covered by one
        // loop.
        for (valuelist_t& list : model().liststore) {
            for (const keyword_t& k : list.entries) {
                if ((k.kind == keywordkind::table || k.kind == keywordkind::procedure) && !isfieldname(model(), k.argument))
                    descriptionerror(k.origin, "keyword \"" + k.name + "\": its variable \"" + k.argument +
                                                   "\" is no field of the mesh (" + fieldnamelist(model()) + ")");
                if (k.kind != keywordkind::expression) continue;
                for (const std::string& written : expressionnames(k.expression)) {
                    // These four are the coordinates and the time, which are supplied without
                    // being fields.
                    if (written == "x" || written == "y" || written == "z" || written == "t") continue;
                    // Expressions cannot hold a blank inside a name, so surface_height is first
                    // looked up as "surface height". The name as written is tried too, for fields
                    // that do have an underscore.
                    std::string field = written;
                    std::replace(field.begin(), field.end(), '_', ' ');
                    if (!isfieldname(model(), field) && !isfieldname(model(), written))
                        descriptionerror(k.origin, "keyword \"" + k.name + "\": the expression reads \"" + written +
                                                       "\", which is no field of the mesh (x, y, z, t, or " +
                                                       fieldnamelist(model()) + "; blanks in names are written _)");
                }
            }
        }
        for (int i = 1; i <= model().numberofinitialconditions; ++i) {
            valuelist_t* list = model().initialconditions(i).values;
            // An initial condition without a list has nothing to check.
            if (!list) continue;
            for (const keyword_t& k : list->entries) {
                fieldref_t ref;
                if (!resolvefield(model(), k.name, ref))
                    descriptionerror(k.origin, "initial condition \"" + k.name + "\" names no variable (" +
                                                   fieldnamelist(model()) + ")");
                // The name fits a variable of several components without saying which one. For a
                // variable "velocity" with 2 components the description must give "velocity 1" and
                // "velocity 2".
                if (ref.component < 1)
                    descriptionerror(k.origin, "initial condition \"" + k.name + "\": the variable has " +
                                                   std::to_string(ref.variable->dofs) +
                                                   " components; give each as \"" + k.name + " 1\", ...");
            }
        }
        // Stricter than the test for keywords: a series needs the name of a variable, not just of
        // a field.
        for (const csvoutput_t& csv : run.output.csv)
            for (const std::string& v : csv.variables)
                if (!isvariablename(model(), v))
                    descriptionerror(csv.origin, "[[output.csv]] \"" + csv.name + "\": \"" + v +
                                                     "\" names no variable (" + fieldnamelist(model()) + ")");
    }

    // Every body that elements of the mesh belong to needs its section.
    void checkbodies() {
        // Ids of 0 or below mark elements without a body and are left out. The set is sorted, so
        // the lowest body without a section is reported. In a partitioned run the mesh is this
        // process's piece, so only bodies found there are tested.
        std::set<int> used;
        for (const element_t& e : model().mesh->elements)
            if (e.bodyid > 0) used.insert(e.bodyid);
        // The range test comes first to keep the access to bodies(b) within bounds.
        for (int b : used)
            if (b > model().numberofbodies || !model().bodies(b).values)
                descriptionerror(file, "elements of the mesh belong to body " + std::to_string(b) +
                                           ", but there is no [[body]] number " + std::to_string(b));
    }

    // The order of these calls matters; each step uses what earlier ones have stored.
    void build() {
        checktoplevel();
        collectnames();
        mesh = readmesh(file, *table("mesh"));
        // Copied, since the reader and its mesh description do not outlive the reading.
        run.boundarynames = mesh.boundarynames;
        readcoordinatesystem();
        readsimulation();
        readconstants();
        readsolvers();
        for (const auto& [section, kind] : listsections)
            if (kind != sectionkind::solver && kind != sectionkind::boundarycondition) readsections(section, kind);
        readboundaryconditions();
        readoutput();
        // A partitioned run keeps this partition's piece of the mesh; the
        // restart files name the whole mesh.
        if (partitionedrun()) {
            // Taken before the next two steps, which replace the whole mesh by this process's
            // piece.
            run.meshprint = meshfingerprint(mesh.mesh);
            const std::vector<int> part = partitionbulkelements(mesh.mesh, parenv.pes);
            mesh.mesh = extractpartition(mesh.mesh, part, parenv.pes, parenv.mype);
        }
        // The mesh moves into the model, so mesh.mesh must not be read after this. Methods that
        // need the elements go through model().mesh from here on.
        setmesh(model(), std::move(mesh.mesh));
        checkbodies();
        // Has to follow setmesh, because the variables made here are laid out on the model's mesh.
        for (solverplan_t& plan : run.solvers) {
            try {
                initsolver(model(), *plan.solver);
                setupbuiltinsolver(model(), *plan.solver);
            } catch (const fatal_error& e) {
                // A size the host cannot index or hold comes from "Variable DOFs".
                const keyword_t* dofs = listfind(plan.solver->values, "Variable DOFs");
                // A failure in one of these two callers is laid to "Variable DOFs" if the section
                // gives it, so the message points at the number to change. Other failures point at
                // `procedure`.
                if (dofs && (e.caller == "addvariable" || e.caller == "crs_createpattern"))
                    descriptionerror(dofs->origin, "keyword \"Variable DOFs\" in solver \"" + plan.name + "\": " + e.text);
                descriptionerror(plan.origin, "solver \"" + plan.name + "\": " + e.text);
            }
        }
        checkfieldnames();
        // Budget names are checked last, when sections, variables and outputs are complete.
        checkbudgetnames(run);
    }
};

toml::table parsefile(const std::string& path) {
    std::error_code ec;
    // With the error code this gives false instead of throwing, so a missing path and a folder get
    // the same message.
    if (!std::filesystem::is_regular_file(path, ec)) descriptionerror(path, "no such model description file");
    // Opened only to tell a file that cannot be read from one that is malformed.
    std::ifstream probe(path);
    if (!probe) descriptionerror(path, "the model description cannot be read");
    try {
        return toml::parse_file(path);
    } catch (const toml::parse_error& e) {
        descriptionerror(where(path, e.source()), "malformed model description: " + std::string(e.description()));
    }
}

}  // namespace

std::unique_ptr<run_t> readmodeldescription(const std::string& path) {
    auto run = std::make_unique<run_t>();
    run->file = path;
    // For "models/ice.toml" the folder is "models" and the stem "ice"; a bare "ice.toml" has no
    // parent path and gets ".".
    const std::filesystem::path p(path);
    run->folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    run->stem = p.stem().string();
    const toml::table doc = parsefile(path);
    // Must come before build(), which binds the solvers to their libraries.
    addpluginpath(run->folder);
    // The document and the reader end with this function, so nothing kept in the run may point
    // into either. If build() throws, the run is freed with them.
    reader_t reader{*run, path, doc, {}, {}};
    reader.build();
    return run;
}

}  // namespace quarn::command
