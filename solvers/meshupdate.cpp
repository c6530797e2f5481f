// The mesh follows the ice: after the free surface has moved, the nodes of
// each vertical column of a structured bulk mesh (a generated section or box,
// or an extruded mesh) are moved vertically between the fixed bed and the new
// surface,
//
//   z_k = b + zeta_k * max(s - b, H_min),
//
// where b is the elevation of the column's bottom node (the bed: it never
// moves), s the surface variable at the column's top node, zeta_k the node's
// relative height in its column on the mesh as it was at the first call (so
// the layers keep their proportions: equal layers stay equal) and H_min the
// minimum thickness, which keeps every element of a column that the surface
// has brought down to the bed (an ice-free node held at "Min FreeSurf") from
// collapsing. The surface variable itself is left as its solver made it; to
// have it agree with the mesh top there, give its lower limit as the bed
// plus the minimum thickness.
//
// Only the vertical coordinate (y in 2D, z in 3D) changes: the topology, the
// horizontal positions, the columns and every variable's node positions
// stay, so the mesh is not marked changed (the plug-ins keep their saved
// state, active sets included). Everything computed from coordinates when
// it is used (element geometry, boundary normals, keyword expressions and
// tables in x, y, z, the surface slopes of Depth) sees the new positions;
// the mesh's coordinateversion counts the moves for whatever keeps values
// computed from the coordinates between calls.
//
// Keywords of the solver section:
//   "Surface Variable"   the surface elevation (default "FreeSurf"), read at
//                        the top node of each column; a column whose top
//                        node has no value in it stays where it is
//   "Minimum Thickness"  H_min, in the length unit of the mesh (default 1)
// The solver's variable, when it has one, receives the vertical displacement
// of each node in this call (divide by the step for the mesh velocity).
//
// In a partitioned run a column may cross partition boundaries: b and the
// column's height at the first call are those of the whole column (over
// every partition), and s comes from a partition that holds the column's
// top node; the counts in the message are of the whole mesh.
#include <algorithm>
#include <cmath>
#include <string>

#include "builtins.h"
#include "columns.h"
#include "communication.h"
#include "coordinatesystems.h"
#include "defutils.h"
#include "fieldnames.h"
#include "lists.h"
#include "messages.h"
#include "spariterglobals.h"

namespace quarn::solvers {

namespace {

constexpr std::string_view caller = "quarn (MeshUpdate)";

// Saved between calls: the columns of the mesh and each node's relative
// height in its column, from the first call on this mesh.
struct meshupdatestate_t {
    const mesh_t* mesh = nullptr;
    int numberofnodes = 0;
    int dim = 0;
    meshcolumns_t columns;
    vec<double> zeta;
    // Partitioned run: the bed elevation of each column (its lowest node
    // on any partition) and whether this partition holds its top node.
    vec<double> bed;
    vec<char> holdstop;
};

meshupdatestate_t& state() {
    static meshupdatestate_t s;
    return s;
}

vec<double>& verticalof(mesh_t& mesh, int dim) { return dim == 3 ? mesh.nodes.z : mesh.nodes.y; }

// The columns whose top node this partition owns (each column counted by
// one partition).
int ownedtops(const meshupdatestate_t& s, const mesh_t& mesh) {
    int n = 0;
    for (int c = 1; c <= s.columns.numberofcolumns; ++c) {
        const int top = s.columns.nodes(s.columns.first(c + 1) - 1);
        n += s.holdstop(c) && mesh.partition.owner(top) == parenv.mype ? 1 : 0;
    }
    return n;
}

// The whole columns of a partitioned mesh: a partition may hold any part
// of a column, down to one node.
void setupwholecolumns(meshupdatestate_t& s, const vec<double>& z) {
    vec<double> top;
    wholecolumnends(s.columns, z, s.bed, top);
    s.holdstop.allocate(s.columns.numberofcolumns, 0);
    for (int c = 1; c <= s.columns.numberofcolumns; ++c) {
        const int first = s.columns.first(c), last = s.columns.first(c + 1) - 1;
        const double height = top(c) - s.bed(c);
        if (!(height > 0.0)) {
            writemessage({"Node ", fmti(s.columns.nodes(first), 10),
                          " stands alone in its vertical column or the column has no height: the mesh update "
                          "needs a mesh whose nodes stand in vertical columns (a generated section or box, or an "
                          "extruded mesh)"});
            fatal(caller, message);
        }
        for (int i = first; i <= last; ++i) {
            const int k = s.columns.nodes(i);
            s.zeta(k) = z(k) == top(c) ? 1.0 : (z(k) - s.bed(c)) / height;
        }
        s.holdstop(c) = z(s.columns.nodes(last)) == top(c) ? 1 : 0;
    }
}

void setup(meshupdatestate_t& s, mesh_t& mesh, int dim) {
    s.mesh = &mesh;
    s.numberofnodes = mesh.numberofnodes;
    s.dim = dim;
    s.columns = findmeshcolumns(mesh, dim);
    const vec<double>& z = verticalof(mesh, dim);
    if (mesh.partition.partitions > 1) {
        s.zeta.allocate(mesh.numberofnodes, 0.0);
        setupwholecolumns(s, z);
        writemessage({"Vertical columns of the mesh: ",
                      fmti(static_cast<int>(sumoverpartitions(static_cast<long long>(ownedtops(s, mesh)))), 10)});
        info(caller, message, 3);
        return;
    }
    s.zeta.allocate(mesh.numberofnodes, 0.0);
    for (int c = 1; c <= s.columns.numberofcolumns; ++c) {
        const int first = s.columns.first(c), last = s.columns.first(c + 1) - 1;
        const int bottom = s.columns.nodes(first), top = s.columns.nodes(last);
        if (last == first) {
            writemessage({"Node ", fmti(bottom, 10),
                          " stands alone in its vertical column: the mesh update needs a mesh whose nodes stand "
                          "in vertical columns (a generated section or box, or an extruded mesh)"});
            fatal(caller, message);
        }
        const double height = z(top) - z(bottom);
        if (!(height > 0.0)) {
            writemessage({"The column of bed node ", fmti(bottom, 10), " has no height"});
            fatal(caller, message);
        }
        for (int i = first; i <= last; ++i) {
            const int k = s.columns.nodes(i);
            s.zeta(k) = (z(k) - z(bottom)) / height;
        }
        s.zeta(top) = 1.0;
    }
    writemessage({"Vertical columns of the mesh: ", fmti(s.columns.numberofcolumns, 10)});
    info(caller, message, 3);
}

// Columns moved and held at the minimum thickness, and the largest
// displacement, of one update.
struct movecounts_t {
    long long moved = 0, thinned = 0;
    double largest = 0.0;
};

// The update of a whole mesh: each column from its own bottom and top node.
movecounts_t movecolumns(meshupdatestate_t& s, variable_t& surface, const std::string& name, double minimum,
                         variable_t* displacement, vec<double>& z) {
    movecounts_t n;
    for (int c = 1; c <= s.columns.numberofcolumns; ++c) {
        const int first = s.columns.first(c), last = s.columns.first(c + 1) - 1;
        const int bottom = s.columns.nodes(first), top = s.columns.nodes(last);
        const double* h = valueslot(surface, top, 1);
        if (h == nullptr) continue;
        if (!std::isfinite(*h)) {
            writemessage({"The surface >", name, "< is not a number at node ", fmti(top, 10)});
            fatal(caller, message);
        }
        const double b = z(bottom);
        double thickness = *h - b;
        if (thickness < minimum) {
            thickness = minimum;
            ++n.thinned;
        }
        for (int i = first + 1; i <= last; ++i) {
            const int k = s.columns.nodes(i);
            const double znew = b + s.zeta(k) * thickness;
            n.largest = std::max(n.largest, std::fabs(znew - z(k)));
            if (displacement)
                if (double* d = valueslot(*displacement, k, 1)) *d = znew - z(k);
            z(k) = znew;
        }
        if (displacement)
            if (double* d = valueslot(*displacement, bottom, 1)) *d = 0.0;
        ++n.moved;
    }
    return n;
}

// The update of a partitioned mesh: the surface at each column's top from
// a partition holding it (and a value there), the bed and the relative
// heights of the whole column. Returns the columns moved and held at the
// minimum thickness (each counted by the partition owning its top node)
// and the largest displacement, over every partition.
movecounts_t movewholecolumns(meshupdatestate_t& s, mesh_t& mesh, variable_t& surface, const std::string& name,
                              double minimum, variable_t* displacement, vec<double>& z) {
    const meshcolumns_t& columns = s.columns;
    vec<char> has(columns.numberofcolumns, 0);
    vec<double> h(columns.numberofcolumns, 0.0);
    for (int c = 1; c <= columns.numberofcolumns; ++c) {
        const int top = columns.nodes(columns.first(c + 1) - 1);
        const double* value = s.holdstop(c) ? valueslot(surface, top, 1) : nullptr;
        if (value == nullptr) continue;
        if (!std::isfinite(*value)) {
            writemessage({"The surface >", name, "< is not a number at node ", fmti(top, 10)});
            fatal(caller, message);
        }
        has(c) = 1;
        h(c) = *value;
    }
    vec<char> found;
    valuefromcolumnholder(columns, has, h, found);

    movecounts_t n;
    for (int c = 1; c <= columns.numberofcolumns; ++c) {
        if (!found(c)) continue;
        const int first = columns.first(c), last = columns.first(c + 1) - 1;
        const int top = columns.nodes(last);
        const bool counts = s.holdstop(c) && mesh.partition.owner(top) == parenv.mype;
        const double b = s.bed(c);
        double thickness = h(c) - b;
        if (thickness < minimum) {
            thickness = minimum;
            if (counts) ++n.thinned;
        }
        for (int i = first; i <= last; ++i) {
            const int k = columns.nodes(i);
            // The bed node (zeta 0) stays where it is.
            const double znew = s.zeta(k) == 0.0 ? z(k) : b + s.zeta(k) * thickness;
            n.largest = std::max(n.largest, std::fabs(znew - z(k)));
            if (displacement)
                if (double* d = valueslot(*displacement, k, 1)) *d = znew - z(k);
            z(k) = znew;
        }
        if (counts) ++n.moved;
    }
    n.moved = sumoverpartitions(n.moved);
    n.thinned = sumoverpartitions(n.thinned);
    n.largest = maxoverpartitions(n.largest);
    return n;
}

}  // namespace

void meshupdate(model_t&, solver_t& solver, double&, bool&) {
    if (solver.mesh == nullptr) fatal(caller, "The solver has no mesh");
    mesh_t& mesh = *solver.mesh;
    const int dim = coordinatesystemdimension();
    valuelist_t* params = getsolverparams(&solver);

    bool found = false;
    text_t surfacename = getstring(params, "Surface Variable", &found);
    const std::string name = found ? std::string(surfacename.trimmed()) : "FreeSurf";
    variable_t* surface = variableget(mesh.variables, name);
    if (surface == nullptr)
        fatal(caller, "No variable >" + name + "< for the surface (give \"Surface Variable\", default FreeSurf)");
    if (surface->dofs != 1)
        fatal(caller, "The surface variable >" + name + "< must have one component, not " +
                          std::to_string(surface->dofs));

    double minimum = getconstreal(params, "Minimum Thickness", &found);
    if (!found) {
        minimum = 1.0;
        info(caller, "No >Minimum Thickness< given: keeping every column at least 1 thick", 4);
    }
    if (!(minimum > 0.0) || !std::isfinite(minimum)) {
        writemessage({"\"Minimum Thickness\" must be positive, not ", fmte(minimum, 13, 6)});
        fatal(caller, message);
    }

    meshupdatestate_t& s = state();
    if (s.mesh != &mesh || s.numberofnodes != mesh.numberofnodes || s.dim != dim || mesh.changed)
        setup(s, mesh, dim);

    vec<double>& z = verticalof(mesh, dim);
    variable_t* displacement = solver.variable;
    const movecounts_t n = mesh.partition.partitions > 1
                               ? movewholecolumns(s, mesh, *surface, name, minimum, displacement, z)
                               : movecolumns(s, *surface, name, minimum, displacement, z);
    const int moved = static_cast<int>(n.moved), thinned = static_cast<int>(n.thinned);
    const double largest = n.largest;
    if (moved == 0)
        fatal(caller, "The surface variable >" + name + "< has no value at the top node of any column");
    ++mesh.coordinateversion;

    writemessage({"Columns moved: ", fmti(moved, 10), ", held at the minimum thickness: ", fmti(thinned, 10),
                  ", largest displacement: ", fmte(largest, 13, 6)});
    info(caller, message, 4);
}

}  // namespace quarn::solvers
