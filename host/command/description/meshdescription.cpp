/*
 * Turns the [mesh] table of a model description into a mesh with its boundary names, boundary
 * count and coordinate dimension. readmesh picks a branch by `kind`; for a generated mesh it
 * checks the keys, takes ranges and divisions with their defaults, runs the generator and, for a
 * rectangle or box, fits the result between bed and surface. An extruded mesh calls readmesh again
 * for its plan table and builds on that result. Elevations travel as functions of (x, y), an empty
 * function standing for one not given. Bad input ends in a description error at the entry
 * concerned.
 */
#include "meshdescription.h"

#include <cmath>
#include <set>
#include <vector>

#include <muParser.h>

#include "descriptionerror.h"
#include "extrude.h"
#include "gmshmesh.h"
#include "meshgen.h"
#include "messages.h"
#include "netcdfgrid.h"

namespace quarn::command {

namespace {

// Holds references only, so the file name and the table must outlive the reader. A getter either
// returns a checked value or does not return; get and elevation alone report an absent key, as
// null.
struct meshreader_t {
    const std::string& file;
    const toml::table& table;

    // Callers rely on this not returning: they go on to dereference the very node they have just
    // tested.
    [[noreturn]] void fail(const toml::node& node, const std::string& text) const {
        descriptionerror(where(file, node), "[mesh]: " + text);
    }

    // Callers that dereference the result at once do so only where an earlier step has shown the
    // key to be there.
    const toml::node* get(std::string_view key) const { return table.get(key); }

    // The fallback serves an absent key only; a value of another type is refused, not replaced.
    std::string text(std::string_view key, const std::string& fallback) const {
        const toml::node* n = get(key);
        if (!n) return fallback;
        if (!n->is_string()) fail(*n, "`" + std::string(key) + "` must be a string, not " + describe(*n));
        return n->as_string()->get();
    }

    // An empty fallback marks the range as required. The result has exactly two entries, so
    // callers index [0] and [1] unchecked.
    std::vector<double> range(std::string_view key, std::vector<double> fallback) const {
        const toml::node* n = get(key);
        if (!n) {
            if (fallback.empty()) fail(table, "`" + std::string(key) + " = [start, end]` is needed");
            return fallback;
        }
        const toml::array* a = n->as_array();
        if (!a || a->size() != 2 || !(*a)[0].is_number() || !(*a)[1].is_number())
            fail(*n, "`" + std::string(key) + "` must be [start, end], two numbers");
        const double lo = (*a)[0].value<double>().value();
        const double hi = (*a)[1].value<double>().value();
        // Written as !(hi > lo) so that nan, which TOML allows, is refused as well as equal or
        // reversed ends: [5, 5] fails here.
        if (!(hi > lo)) fail(*n, "`" + std::string(key) + "`: the end must lie above the start");
        return {lo, hi};
    }

    // `count` is the number of directions of the mesh kind. A bare number counts as an array of
    // one, so a flowline takes both 120 and [120].
    std::vector<int> divisions(std::size_t count) const {
        const toml::node* n = get("divisions");
        if (!n) fail(table, "`divisions` (elements per direction) is needed");
        std::vector<int> out;
        // The bounds are tested on the 64-bit TOML integer before it is narrowed to int, so a huge
        // value cannot wrap round. The limit holds for one direction; a product that is too large
        // is left to the generator, whose refusal sized() reports.
        auto take = [&](const toml::node& v) {
            if (!v.is_integer() || v.as_integer()->get() < 1 || v.as_integer()->get() > 10000000)
                fail(v, "`divisions` must hold positive integers");
            out.push_back(static_cast<int>(v.as_integer()->get()));
        };
        if (const toml::array* a = n->as_array()) {
            for (const toml::node& v : *a) take(v);
        } else {
            take(*n);
        }
        if (out.size() != count)
            fail(*n, "`divisions` needs " + std::to_string(count) + (count == 1 ? " number" : " numbers") +
                         " for this kind of mesh");
        return out;
    }

    // An elevation as an expression in x (and y), checked at once, or as a
    // NetCDF field on a grid (taken at time 0).
    std::function<double(double, double)> elevation(std::string_view key, bool threed) const {
        // `threed` matters only to a grid. An expression may name y in either case and sees
        // whatever y the caller passes.
        const toml::node* n = get(key);
        if (!n) return nullptr;
        if (const toml::table* t = n->as_table(); t && isnetcdftable(*t)) return gridelevation(key, *t, threed);
        std::string expr;
        // A number is written out as text so that it takes the same path as an expression: 1000
        // becomes "1000.000000".
        if (n->is_number()) expr = std::to_string(n->value<double>().value());
        else if (n->is_string()) expr = n->as_string()->get();
        else
            fail(*n, "`" + std::string(key) +
                         "` must be an expression in x and y (a string), a number or a NetCDF field "
                         "{ netcdf = \"file.nc\", variable = \"name\" }");
        // muParser keeps the addresses given to DefineVar, so x and y live on the heap, where they
        // stay put when the returned function is copied. All copies share this parser and this
        // array, so two evaluations must not overlap.
        auto parser = std::make_shared<mu::Parser>();
        auto xy = std::make_shared<std::array<double, 2>>();
        // muParser reports syntax errors and unknown names when it evaluates, so one trial run at
        // (0, 0) brings them out here, while the entry is still at hand for the message.
        try {
            parser->DefineVar("x", &(*xy)[0]);
            parser->DefineVar("y", &(*xy)[1]);
            parser->SetExpr(expr);
            parser->Eval();
        } catch (const mu::Parser::exception_type& e) {
            fail(*n, "`" + std::string(key) + "` = \"" + expr + "\": " + e.GetMsg());
        }
        return [parser, xy](double x, double y) {
            (*xy)[0] = x;
            (*xy)[1] = y;
            return parser->Eval();
        };
    }

    std::function<double(double, double)> gridelevation(std::string_view key, const toml::table& t, bool threed) const;
};

// The elevation at (x, y) from a grid; a position outside it or at missing
// values ends the run naming the position.
std::function<double(double, double)> meshreader_t::gridelevation(std::string_view key, const toml::table& t,
                                                                  bool threed) const {
    // The returned function outlives this call, so the message texts are built now and captured by
    // value, and the grid is held by shared pointer.
    const std::string context = "[mesh]: `" + std::string(key) + "`";
    std::shared_ptr<const griddedfield_t> grid = netcdfgridfromtoml(file, context, t);
    const std::string origin = where(file, t);
    // A grid with a single y value passes for a section as well as for a mesh in three dimensions.
    if (grid->y.count > 1 && !threed)
        descriptionerror(origin, context + ": " + grid->source +
                                     " varies in x and y, but this mesh is a vertical section along x; give a field "
                                     "along x only");
    // Coverage is tested only when a node asks for its elevation, so a grid that is too small is
    // not noticed while the table is read.
    return [grid, origin, context, threed](double x, double y) {
        double value = 0.0;
        const gridstatus status = griddedvalue(*grid, x, y, 0.0, value);
        if (status == gridstatus::ok) return value;
        const std::string place = "x = " + fmtg(x) + (threed ? ", y = " + fmtg(y) : std::string());
        if (status == gridstatus::outside)
            descriptionerror(origin, context + ": the mesh node at " + place + " lies outside the grid of " +
                                         grid->source + " (" + gridextent(*grid) + "); give `fill` for such nodes");
        descriptionerror(origin, context + ": the mesh node at " + place + " needs a missing value (_FillValue) of " +
                                     grid->source + "; give `fill` for such nodes");
    };
}

// Without this check a mistyped optional key such as "surfce" would be ignored and the default
// used in silence. The set is sorted, so the message lists the known keys alphabetically.
void checkkeys(const meshreader_t& r, const std::set<std::string>& allowed, const std::string& kind) {
    for (auto&& [key, node] : r.table) {
        const std::string k(key.str());
        if (!allowed.count(k)) {
            std::string list;
            for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
            r.fail(node, "unknown entry `" + k + "` for a mesh of kind \"" + kind + "\" (known: " + list + ")");
        }
    }
}

// A generated mesh between bed and surface: its vertical coordinate, made on
// [0, 1], is moved onto [bed, surface]; where either is missing the range
// given in the description stands.
void follow(const meshreader_t& r, mesh_t& mesh, const std::vector<double>& vrange, bool threed) {
    auto bed = r.elevation("bed", threed);
    auto surface = r.elevation("surface", threed);
    if (!bed && !surface) return;
    const double v0 = vrange[0], v1 = vrange[1];
    // A missing side becomes a constant. With the default range [0, 1] and only bed = "1000 -
    // 0.05*x" given, the surface stays at 1, and the check below refuses x = 0 because 1 > 1000 is
    // false.
    if (!bed) bed = [v0](double, double) { return v0; };
    if (!surface) surface = [v1](double, double) { return v1; };
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        // Nodes are numbered from 1. In a vertical section the node's y is its height, not a place
        // in plan view, so the elevations get y = 0 instead.
        const double x = mesh.nodes.x(k), y = threed ? mesh.nodes.y(k) : 0.0;
        // The negated comparison also catches nan from an expression. One of the two keys exists,
        // or the function would have returned above, so the dereference holds.
        if (!(surface(x, y) > bed(x, y)))
            r.fail(*r.get(r.get("surface") ? "surface" : "bed"),
                   "the surface must lie above the bed everywhere (not at x = " + std::to_string(x) +
                       (threed ? ", y = " + std::to_string(y) : std::string()) + ")");
    }
    // Comes after the check, and while the nodes still lie in [v0, v1], the range handed over as
    // their present extent.
    followbedandsurface(mesh, v0, v1, bed, surface);
}

// A plan-view mesh (generated, or a plane Gmsh mesh) extruded in `layers`
// layers between bed and surface (or over the range `z`). Boundaries: bed 1,
// surface 2, and the plan view's boundaries as vertical sides, numbered two
// higher under their plan-view names.
meshdescription_t readextruded(const meshreader_t& r) {
    checkkeys(r, {"kind", "plan", "layers", "z", "bed", "surface"}, "extruded");
    const toml::node* plannode = r.get("plan");
    // With no plan entry to point at, the message points at the [mesh] table itself.
    if (!plannode || !plannode->is_table())
        r.fail(plannode ? *plannode : static_cast<const toml::node&>(r.table),
               "`[mesh.plan]` (the plan-view mesh to extrude: kind \"plan view\" or \"gmsh\") is needed");
    const toml::table& plantable = *plannode->as_table();
    const toml::node* plankind = plantable.get("kind");
    const std::string pk = plankind && plankind->is_string() ? plankind->as_string()->get() : "";
    // A missing or non-string `kind` fails the same test as a wrong one.
    if (pk != "plan view" && pk != "gmsh")
        r.fail(plankind ? *plankind : *plannode, "[mesh.plan]: `kind` must be \"plan view\" or \"gmsh\"");
    // "extruded" has been ruled out above, so this recursion goes one level deep.
    meshdescription_t plan = readmesh(r.file, plantable);
    // A generated plan view is flat by construction; a Gmsh file may hold solids or raised nodes.
    // The z test is exact, with no tolerance for rounding.
    if (pk == "gmsh") {
        for (int t = 1; t <= plan.mesh.numberofbulkelements; ++t) {
            const element_t& e = plan.mesh.element(t);
            if (!e.type || e.type->dimension != 2)
                r.fail(*plannode, "[mesh.plan]: the Gmsh mesh must be a plane mesh of triangles and quadrilaterals");
        }
        for (int k = 1; k <= plan.mesh.numberofnodes; ++k)
            if (plan.mesh.nodes.z(k) != 0.0)
                r.fail(*plannode, "[mesh.plan]: the Gmsh mesh must lie in the x-y plane (z = 0), node " +
                                      std::to_string(k) + " does not");
    }

    const toml::node* layersnode = r.get("layers");
    if (!layersnode) r.fail(r.table, "`layers` (the number of element layers from bed to surface) is needed");
    // The upper bound also keeps the cast to int below within range.
    if (!layersnode->is_integer() || layersnode->as_integer()->get() < 1 ||
        layersnode->as_integer()->get() > 100000)
        r.fail(*layersnode, "`layers` must be a positive integer");
    const int layers = static_cast<int>(layersnode->as_integer()->get());

    const auto z = r.range("z", {0.0, 1.0});
    auto bed = r.elevation("bed", true);
    auto surface = r.elevation("surface", true);
    const double z0 = z[0], z1 = z[1];
    if (!bed) bed = [z0](double, double) { return z0; };
    if (!surface) surface = [z1](double, double) { return z1; };
    // If neither elevation is given, z1 > z0 is assured by range(), so a failure here means that
    // `bed` or `surface` is present to be named.
    for (int k = 1; k <= plan.mesh.numberofnodes; ++k) {
        const double x = plan.mesh.nodes.x(k), y = plan.mesh.nodes.y(k);
        if (!(surface(x, y) > bed(x, y)))
            r.fail(*r.get(r.get("surface") ? "surface" : (r.get("bed") ? "bed" : "z")),
                   "the surface must lie above the bed everywhere (not at x = " + std::to_string(x) +
                       ", y = " + std::to_string(y) + ")");
    }

    meshdescription_t out;
    out.mesh = extrudemesh(plan.mesh, layers, bed, surface);
    out.boundarynames = {{"bed", 1}, {"surface", 2}};
    // With a generated plan view, "south" 1 becomes 3 and "west" 4 becomes 6. A plan boundary
    // called "bed" is refused, as the map could hold only one of the two.
    for (const auto& [name, number] : plan.boundarynames) {
        if (out.boundarynames.count(name))
            r.fail(*plannode, "[mesh.plan]: the plan-view boundary \"" + name +
                                  "\" has the name of the extruded mesh's own boundary");
        out.boundarynames[name] = number + 2;
    }
    // Taken from the plan's count, not from the number of names, so boundaries without a name are
    // counted too.
    out.numberofboundaries = plan.numberofboundaries + 2;
    out.dimension = 3;
    return out;
}

// The generated mesh, or the generator's refusal of a size the host cannot
// index or the process cannot hold, at the `divisions` that asked for it.
template <class Make>
mesh_t sized(const meshreader_t& r, Make make) {
    // Only fatal_error is turned into a description error; other exceptions pass through. Call
    // this after r.divisions(), which has shown that `divisions` exists.
    try {
        return make();
    } catch (const fatal_error& e) {
        r.fail(*r.get("divisions"), "`divisions`: " + e.text);
    }
}

}  // namespace

meshdescription_t readmesh(const std::string& file, const toml::table& table) {
    const meshreader_t r{file, table};
    meshdescription_t out;
    const toml::node* kindnode = table.get("kind");
    if (!kindnode) r.fail(table, "`kind` is needed: \"flowline\", \"plan view\", \"rectangle\" or \"box\"");
    // The key is known to exist, so this call serves to refuse a `kind` that is not a string.
    const std::string kind = r.text("kind", "");

    if (kind == "flowline") {
        checkkeys(r, {"kind", "x", "divisions"}, kind);
        const auto x = r.range("x", {});
        const auto n = r.divisions(1);
        out.mesh = sized(r, [&] { return makelinemesh(n[0], x[0], x[1]); });
        out.boundarynames = {{"left", 1}, {"right", 2}};
        out.numberofboundaries = 2;
        out.dimension = 2;
    } else if (kind == "plan view") {
        checkkeys(r, {"kind", "x", "y", "divisions", "element"}, kind);
        const auto x = r.range("x", {});
        const auto y = r.range("y", {});
        const auto n = r.divisions(2);
        const std::string element = r.text("element", "quadrilateral");
        if (element != "quadrilateral" && element != "triangle")
            r.fail(*r.get("element"), "`element` must be \"quadrilateral\" or \"triangle\"");
        out.mesh = sized(r, [&] { return makerectanglemesh(n[0], n[1], x[0], x[1], y[0], y[1], element == "triangle"); });
        out.boundarynames = {{"south", 1}, {"east", 2}, {"north", 3}, {"west", 4}};
        out.numberofboundaries = 4;
        // The same generator serves "rectangle", but here y is horizontal and the mesh is a
        // surface in space, hence dimension 3 and not 2.
        out.dimension = 3;
    } else if (kind == "rectangle") {
        checkkeys(r, {"kind", "x", "y", "divisions", "element", "bed", "surface"}, kind);
        const auto x = r.range("x", {});
        const auto y = r.range("y", {0.0, 1.0});
        const auto n = r.divisions(2);
        const std::string element = r.text("element", "quadrilateral");
        if (element != "quadrilateral" && element != "triangle")
            r.fail(*r.get("element"), "`element` must be \"quadrilateral\" or \"triangle\"");
        out.mesh = sized(r, [&] { return makerectanglemesh(n[0], n[1], x[0], x[1], y[0], y[1], element == "triangle"); });
        // The range y is the vertical one here, so it is the range that bed and surface replace.
        follow(r, out.mesh, y, false);
        // These are the numbers of the plan view's south, east, north and west, under names that
        // suit a vertical section.
        out.boundarynames = {{"bed", 1}, {"right", 2}, {"surface", 3}, {"left", 4}};
        out.numberofboundaries = 4;
        out.dimension = 2;
    } else if (kind == "box") {
        checkkeys(r, {"kind", "x", "y", "z", "divisions", "element", "bed", "surface"}, kind);
        const auto x = r.range("x", {});
        const auto y = r.range("y", {});
        const auto z = r.range("z", {0.0, 1.0});
        const auto n = r.divisions(3);
        const std::string element = r.text("element", "hexahedron");
        if (element != "hexahedron" && element != "prism")
            r.fail(*r.get("element"), "`element` must be \"hexahedron\" or \"prism\"");
        out.mesh = sized(r, [&] { return makeboxmesh(n[0], n[1], n[2], x[0], x[1], y[0], y[1], z[0], z[1], element == "prism"); });
        follow(r, out.mesh, z, true);
        // The surface is 2 in a box but 3 in a rectangle, so a boundary number cannot be carried
        // from one kind to the other.
        out.boundarynames = {{"bed", 1}, {"surface", 2}, {"left", 3}, {"right", 4}, {"front", 5}, {"back", 6}};
        out.numberofboundaries = 6;
        out.dimension = 3;
    } else if (kind == "gmsh") {
        // Replaces the whole result, names and dimension included; the keys of this kind are not
        // checked here.
        out = readgmshdescription(file, table);
    } else if (kind == "extruded") {
        out = readextruded(r);
    } else {
        r.fail(*kindnode, "unknown kind \"" + kind +
                              "\" (known: \"flowline\", \"plan view\", \"rectangle\", \"box\", \"gmsh\", \"extruded\")");
    }
    return out;
}

}  // namespace quarn::command
