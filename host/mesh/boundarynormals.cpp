// Selection of the nodes of boundaries whose boundary condition sets a
// logical keyword, and the outward normals averaged at those nodes.
//
// Each selected boundary element contributes its unit normal, evaluated at
// each of its nodes (for a curved bilinear face the normal differs from node
// to node), to the sum at that node; the sum is then normalised. Where two
// selected boundaries meet at an edge or corner the node gets the normalised
// sum of their normals. A sum that cancels to zero (two selected faces with
// opposite normals at one node) is left as the zero vector, with zero
// tangents.
//
// In a partitioned run each partition adds the normals of the boundary
// elements it owns at the nodes its own elements hold, and the partitions
// sharing such a node sum their parts before the normalisation, so that all
// of them get the normal of the whole mesh. (Every boundary element at a node
// that own elements hold is in the partition, its own or the halo's, so the
// partitions sharing a node select it alike, and only those exchange sums: a
// partition without selected nodes need not call.) A node only halo elements
// hold gets the sum over the boundary elements the partition has there.
//
// Orientation: away from the centroid of the boundary element's parent bulk
// element (boundaryinfo left, or right when left is absent), i.e. outward of
// the body the parent belongs to. On an interface with both parents the
// normal thus points from left into right. A boundary element without any
// parent keeps the orientation of its node order: for a line with nodes 1, 2
// the tangent t = x2 - x1 turned clockwise, (t_y, -t_x), which is outward for
// a counter-clockwise traversed boundary; for a face dx/du x dx/dv, outward
// for nodes ordered counter-clockwise seen from outside.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "communication.h"
#include "defutils.h"
#include "elementdescription.h"
#include "lists.h"
#include "messages.h"
#include "model.h"
#include "solverutils.h"
#include "spariterglobals.h"

namespace quarn {

namespace {

// Boundary conditions are looked up through the current model; the model
// passed in is made current while the selection runs.
struct currentmodelguard {
    model_t* saved;
    explicit currentmodelguard(model_t& model) : saved(currentmodel()) {
        if (saved != &model) setcurrentmodel(&model);
    }
    ~currentmodelguard() {
        if (currentmodel() != saved) setcurrentmodel(saved);
    }
    currentmodelguard(const currentmodelguard&) = delete;
    currentmodelguard& operator=(const currentmodelguard&) = delete;
};

bool selected(element_t& element, std::string_view keyword) {
    valuelist_t* bc = getbc(&element);
    if (bc == nullptr) return false;
    bool found = false;
    const bool value = listgetlogical(bc, keyword, &found);
    return found && value;
}

mesh_t& modelmesh(model_t& model, const char* caller, int dim) {
    if (model.mesh == nullptr) fatal(caller, "Model has no mesh");
    if (dim < 2 || dim > 3) fatal(caller, "Normals need a coordinate dimension of 2 or 3, not " + std::to_string(dim));
    return *model.mesh;
}

struct point3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

point3 nodecoordinates(const mesh_t& mesh, int node) {
    return {mesh.nodes.x(node), mesh.nodes.y(node), mesh.nodes.z.size() >= node ? mesh.nodes.z(node) : 0.0};
}

point3 centroid(const mesh_t& mesh, const element_t& element) {
    point3 c;
    const int n = element.nodeindexes.size();
    for (int i = 1; i <= n; ++i) {
        const point3 p = nodecoordinates(mesh, element.nodeindexes(i));
        c.x += p.x / n;
        c.y += p.y / n;
        c.z += p.z / n;
    }
    return c;
}

// Derivatives dN/du, dN/dv of the Lagrange basis of a boundary element
// (line, triangle, quadrilateral) at local point (u, v).
bool localderivatives(const elementtype_t& type, double u, double v, double du[4], double dv[4]) {
    switch (type.family) {
        case family_line:
            du[0] = -0.5;
            du[1] = 0.5;
            dv[0] = dv[1] = 0.0;
            return true;
        case family_triangle:
            du[0] = -1.0, du[1] = 1.0, du[2] = 0.0;
            dv[0] = -1.0, dv[1] = 0.0, dv[2] = 1.0;
            return true;
        case family_quadrilateral: {
            const double su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
            for (int i = 0; i < 4; ++i) {
                du[i] = 0.25 * su[i] * (1.0 + sv[i] * v);
                dv[i] = 0.25 * sv[i] * (1.0 + su[i] * u);
            }
            return true;
        }
        default: return false;
    }
}

// Unnormalised normal of a boundary line (turned tangent) or face (cross
// product of the local tangents) at local point (u, v).
point3 localnormal(const mesh_t& mesh, const element_t& element, double u, double v) {
    double du[4] = {0, 0, 0, 0}, dv[4] = {0, 0, 0, 0};
    if (!localderivatives(*element.type, u, v, du, dv))
        fatal("averageboundarynormals", "No normal for boundary elements of type " + element.type->name);
    point3 tu, tv;
    for (int i = 1; i <= element.type->numberofnodes; ++i) {
        const point3 p = nodecoordinates(mesh, element.nodeindexes(i));
        const double a = du[i - 1], b = dv[i - 1];
        tu = {tu.x + a * p.x, tu.y + a * p.y, tu.z + a * p.z};
        tv = {tv.x + b * p.x, tv.y + b * p.y, tv.z + b * p.z};
    }
    if (element.type->dimension == 1) return {tu.y, -tu.x, 0.0};
    return {tu.y * tv.z - tu.z * tv.y, tu.z * tv.x - tu.x * tv.z, tu.x * tv.y - tu.y * tv.x};
}

void tangents(int dim, const double* n, double* t1, double* t2) {
    if (dim == 2) {
        t1[0] = -n[1];
        t1[1] = n[0];
        return;
    }
    // t1: the coordinate axis least aligned with n, made orthogonal to it;
    // t2 = n x t1, so that (t1, t2, n) is right-handed.
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (std::fabs(n[k]) < std::fabs(n[axis])) axis = k;
    double e[3] = {0.0, 0.0, 0.0};
    e[axis] = 1.0;
    const double d = n[axis];
    double t[3] = {e[0] - d * n[0], e[1] - d * n[1], e[2] - d * n[2]};
    const double len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (int k = 0; k < 3; ++k) t1[k] = t[k] / len;
    t2[0] = n[1] * t1[2] - n[2] * t1[1];
    t2[1] = n[2] * t1[0] - n[0] * t1[2];
    t2[2] = n[0] * t1[1] - n[1] * t1[0];
}

// Nodes held by the partition's own bulk elements (1-based, entry 0 unused).
std::vector<char> ownelementnodes(const mesh_t& mesh) {
    std::vector<char> held(static_cast<std::size_t>(mesh.numberofnodes) + 1, 0);
    for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
        const element_t& e = mesh.elements[static_cast<std::size_t>(t - 1)];
        if (e.partindex != parenv.mype) continue;
        for (int i = 1; i <= e.nodeindexes.size(); ++i) held[static_cast<std::size_t>(e.nodeindexes(i))] = 1;
    }
    return held;
}

// Sums the normals at the selected nodes shared with neighbouring
// partitions (rows of `normals` by reorder), in partition order.
void sumsharedselected(const mesh_t& mesh, const vec<int>& reorder, int bn, mat<double>& normals, int dim) {
    const meshpartition_t& part = mesh.partition;
    std::vector<int> neighbours;
    std::vector<std::vector<int>> lists;
    for (std::size_t i = 0; i < part.sumneighbours.size(); ++i) {
        std::vector<int> rows;
        for (int k : part.sumnodes[i])
            if (reorder(k) > 0) rows.push_back(reorder(k));
        if (rows.empty()) continue;
        neighbours.push_back(part.sumneighbours[i]);
        lists.push_back(std::move(rows));
    }
    if (neighbours.empty()) return;
    std::vector<double> values(static_cast<std::size_t>(bn) * static_cast<std::size_t>(dim));
    for (int j = 1; j <= bn; ++j)
        for (int k = 1; k <= dim; ++k) values[static_cast<std::size_t>((j - 1) * dim + k - 1)] = normals(j, k);
    sumlisted(neighbours, lists, values.data(), static_cast<std::size_t>(bn), dim);
    for (int j = 1; j <= bn; ++j)
        for (int k = 1; k <= dim; ++k) normals(j, k) = values[static_cast<std::size_t>((j - 1) * dim + k - 1)];
}

}  // namespace

void checknormaltangentialboundary(model_t& model, std::string_view keyword, int& bn, vec<int>& reorder,
                                   mat<double>& normals, mat<double>& tangent1, mat<double>& tangent2, int dim) {
    currentmodelguard guard(model);
    mesh_t& mesh = modelmesh(model, "checknormaltangentialboundary", dim);
    reorder.allocate(mesh.numberofnodes, 0);
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
        element_t& element = mesh.boundaryelement(t);
        if (!selected(element, keyword)) continue;
        for (int i = 1; i <= element.nodeindexes.size(); ++i) reorder(element.nodeindexes(i)) = 1;
    }
    bn = 0;
    for (int k = 1; k <= mesh.numberofnodes; ++k)
        if (reorder(k) != 0) reorder(k) = ++bn;
    normals.allocate(bn, dim, 0.0);
    tangent1.allocate(bn, dim, 0.0);
    tangent2.allocate(bn, dim, 0.0);
}

void averageboundarynormals(model_t& model, std::string_view keyword, int& bn, vec<int>& reorder,
                            mat<double>& normals, mat<double>& tangent1, mat<double>& tangent2, int dim) {
    currentmodelguard guard(model);
    mesh_t& mesh = modelmesh(model, "averageboundarynormals", dim);
    if (bn <= 0) return;
    if (reorder.size() < mesh.numberofnodes || normals.size(1) < bn || normals.size(2) < dim)
        fatal("averageboundarynormals", "Boundary node selection missing: call checknormaltangentialboundary first");
    if (tangent1.size(1) < bn || tangent1.size(2) < dim) tangent1.allocate(bn, dim, 0.0);
    if (tangent2.size(1) < bn || tangent2.size(2) < dim) tangent2.allocate(bn, dim, 0.0);
    normals.fill(0.0);
    tangent1.fill(0.0);
    tangent2.fill(0.0);

    const bool partitioned = mesh.partition.partitions > 1;
    std::vector<char> held;
    if (partitioned) held = ownelementnodes(mesh);
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
        element_t& element = mesh.boundaryelement(t);
        if (element.type == nullptr || !selected(element, keyword)) continue;
        const bool own = !partitioned || element.partindex == parenv.mype;
        const elementtype_t& type = *element.type;
        const element_t* parent = nullptr;
        if (element.boundaryinfo) parent = element.boundaryinfo->left ? element.boundaryinfo->left
                                                                       : element.boundaryinfo->right;
        const point3 c = centroid(mesh, element);
        point3 away;  // from the parent's centroid towards this element
        if (parent != nullptr) {
            const point3 pc = centroid(mesh, *parent);
            away = {c.x - pc.x, c.y - pc.y, c.z - pc.z};
        }
        for (int i = 1; i <= type.numberofnodes; ++i) {
            const int j = reorder(element.nodeindexes(i));
            if (j < 1) continue;
            // A halo element adds only at nodes the partition's own elements do not hold.
            if (!own && held[static_cast<std::size_t>(element.nodeindexes(i))]) continue;
            point3 nv;
            if (type.dimension == 0) {
                nv = parent != nullptr ? away : point3{1.0, 0.0, 0.0};
            } else {
                nv = localnormal(mesh, element, type.nodeu(i), type.nodev(i));
                if (parent != nullptr && nv.x * away.x + nv.y * away.y + nv.z * away.z < 0.0)
                    nv = {-nv.x, -nv.y, -nv.z};
            }
            const double comp[3] = {nv.x, nv.y, nv.z};
            double len = 0.0;
            for (int k = 0; k < dim; ++k) len += comp[k] * comp[k];
            len = std::sqrt(len);
            if (!(len > 0.0)) continue;
            for (int k = 1; k <= dim; ++k) normals(j, k) += comp[k - 1] / len;
        }
    }
    if (partitioned) sumsharedselected(mesh, reorder, bn, normals, dim);

    for (int j = 1; j <= bn; ++j) {
        double nrm[3] = {0.0, 0.0, 0.0};
        double len = 0.0;
        for (int k = 1; k <= dim; ++k) len += normals(j, k) * normals(j, k);
        len = std::sqrt(len);
        if (!(len > 0.0)) continue;
        for (int k = 1; k <= dim; ++k) {
            normals(j, k) /= len;
            nrm[k - 1] = normals(j, k);
        }
        double t1[3] = {0.0, 0.0, 0.0}, t2[3] = {0.0, 0.0, 0.0};
        tangents(dim, nrm, t1, t2);
        for (int k = 1; k <= dim; ++k) {
            tangent1(j, k) = t1[k - 1];
            if (dim == 3) tangent2(j, k) = t2[k - 1];
        }
    }
}

}  // namespace quarn
