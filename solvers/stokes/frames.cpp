// Node-level set-up of the Stokes solver: periodic images of opposite
// boundaries, the normal-tangential frames on the host's averaged normals
// and the rotation of element systems into them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "defutils.h"
#include "lists.h"
#include "messages.h"
#include "solverutils.h"
#include "stokes.h"

namespace quarn::solvers::stokes {

namespace {

struct point_t {
    double x[3];
};

point_t coordinates(const mesh_t& mesh, int k) { return {{mesh.nodes.x(k), mesh.nodes.y(k), mesh.nodes.z(k)}}; }

// The flow positions of the nodes of the boundary elements of boundary b.
std::vector<int> boundarynodes(const mesh_t& mesh, const variable_t& flow, int boundary) {
    std::vector<char> seen(static_cast<std::size_t>(mesh.numberofnodes) + 1, 0);
    std::vector<int> nodes;
    for (int t = 1; t <= mesh.numberofboundaryelements; ++t) {
        const element_t& e = mesh.elements[static_cast<std::size_t>(mesh.numberofbulkelements + t - 1)];
        if (!e.boundaryinfo || e.boundaryinfo->constraint != boundary) continue;
        for (int i = 1; i <= e.nodeindexes.size(); ++i) {
            const int k = e.nodeindexes(i);
            if (seen[static_cast<std::size_t>(k)] || k > flow.perm.size() || flow.perm(k) < 1) continue;
            seen[static_cast<std::size_t>(k)] = 1;
            nodes.push_back(k);
        }
    }
    return nodes;
}

}  // namespace

std::vector<int> periodicimages(model_t& model, solver_t& solver, const variable_t& flow) {
    const mesh_t& mesh = *solver.mesh;
    const int positions = flow.values.size() / flow.dofs;
    std::vector<int> image(static_cast<std::size_t>(positions));
    for (int p = 1; p <= positions; ++p) image[static_cast<std::size_t>(p - 1)] = p;
    bool any = false;

    // Matching tolerance: a millionth of the mesh's extent.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        const point_t c = coordinates(mesh, k);
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], c.x[a]);
            hi[a] = std::max(hi[a], c.x[a]);
        }
    }
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) extent += (hi[a] - lo[a]) * (hi[a] - lo[a]);
    const double tolerance = 1e-6 * std::sqrt(extent);

    for (int b = 1; b <= model.numberofboundaryconditions; ++b) {
        const section_t& bc = model.boundaryconditions(b);
        if (!bc.values) continue;
        bool found = false;
        const int target = listgetinteger(bc.values, "Periodic BC", &found);
        if (!found) continue;
        for (int s = 1; s <= bc.targets.size(); ++s) {
            const int boundary = bc.targets(s);
            if (boundary == target) {
                writemessage({">Periodic BC< of boundary ", fmti(boundary, 6), " names the boundary itself"});
                fatal(caller, message);
            }
            const std::vector<int> slaves = boundarynodes(mesh, flow, boundary);
            const std::vector<int> masters = boundarynodes(mesh, flow, target);
            if (slaves.size() != masters.size() || slaves.empty()) {
                writemessage({">Periodic BC<: boundary ", fmti(boundary, 6), " has ", fmti(static_cast<long long>(slaves.size()), 10),
                              " nodes, boundary ", fmti(target, 6), " has ", fmti(static_cast<long long>(masters.size()), 10)});
                fatal(caller, message);
            }
            double shift[3] = {0.0, 0.0, 0.0};
            for (std::size_t i = 0; i < slaves.size(); ++i) {
                const point_t a = coordinates(mesh, slaves[i]), c = coordinates(mesh, masters[i]);
                for (int d = 0; d < 3; ++d) shift[d] += (c.x[d] - a.x[d]) / static_cast<double>(slaves.size());
            }
            for (int k : slaves) {
                const point_t a = coordinates(mesh, k);
                int best = 0;
                double bestdistance = std::numeric_limits<double>::max();
                for (int j : masters) {
                    const point_t c = coordinates(mesh, j);
                    double dist = 0.0;
                    for (int d = 0; d < 3; ++d) dist += (a.x[d] + shift[d] - c.x[d]) * (a.x[d] + shift[d] - c.x[d]);
                    if (dist < bestdistance) {
                        bestdistance = dist;
                        best = j;
                    }
                }
                if (std::sqrt(bestdistance) > tolerance) {
                    writemessage({">Periodic BC<: node ", fmti(k, 10), " of boundary ", fmti(boundary, 6),
                                  " has no image on boundary ", fmti(target, 6)});
                    fatal(caller, message);
                }
                image[static_cast<std::size_t>(flow.perm(k) - 1)] = flow.perm(best);
                any = true;
            }
        }
    }
    if (!any) return {};
    // Follow chains (a corner repeats an edge that repeats another corner).
    for (int p = 1; p <= positions; ++p) {
        int q = image[static_cast<std::size_t>(p - 1)];
        for (int step = 0; q != image[static_cast<std::size_t>(q - 1)]; ++step) {
            if (step > 8) {
                writemessage({">Periodic BC<: the images of node position ", fmti(p, 10), " form a loop"});
                fatal(caller, message);
            }
            q = image[static_cast<std::size_t>(q - 1)];
        }
        image[static_cast<std::size_t>(p - 1)] = q;
    }
    return image;
}

void normaltangentialframes(model_t& model, flowsetup_t& setup, const variable_t& flow) {
    const int dim = setup.dim;
    int bn = 0;
    vec<int> reorder;
    mat<double> normals, t1, t2;
    checknormaltangentialboundary(model, "Normal-Tangential Velocity", bn, reorder, normals, t1, t2, dim);
    averageboundarynormals(model, "Normal-Tangential Velocity", bn, reorder, normals, t1, t2, dim);
    setup.frame.assign(static_cast<std::size_t>(setup.positions) * dim * dim, 0.0);
    setup.hasframe.assign(static_cast<std::size_t>(setup.positions), 0);
    if (bn == 0) return;
    for (int k = 1; k <= reorder.size() && k <= flow.perm.size(); ++k) {
        const int j = reorder(k), p = flow.perm(k);
        if (j < 1 || p < 1) continue;
        double len = 0.0;
        for (int a = 1; a <= dim; ++a) len += normals(j, a) * normals(j, a);
        if (!(len > 0.5)) continue;  // opposite normals cancelled: no frame
        double* r = setup.frame.data() + static_cast<std::size_t>(p - 1) * dim * dim;
        for (int a = 0; a < dim; ++a) {
            r[a] = normals(j, a + 1);
            r[dim + a] = t1(j, a + 1);
            if (dim == 3) r[2 * dim + a] = t2(j, a + 1);
        }
        setup.hasframe[static_cast<std::size_t>(p - 1)] = 1;
    }
    // A periodic image shares its unknowns with the position it repeats, so
    // it takes that position's frame (the two averages may differ where the
    // boundary's slope differs at the two ends).
    for (int p = 1; p <= static_cast<int>(setup.image.size()); ++p) {
        const int q = setup.image[static_cast<std::size_t>(p - 1)];
        if (q == p || !setup.hasframe[static_cast<std::size_t>(q - 1)]) continue;
        std::copy(setup.frame.begin() + static_cast<std::ptrdiff_t>((q - 1) * dim * dim),
                  setup.frame.begin() + static_cast<std::ptrdiff_t>(q * dim * dim),
                  setup.frame.begin() + static_cast<std::ptrdiff_t>((p - 1) * dim * dim));
        setup.hasframe[static_cast<std::size_t>(p - 1)] = 1;
    }
}

void rotateelement(const flowsetup_t& setup, const element_t& element, const variable_t& flow, double* stiff,
                   double* force) {
    const int dim = setup.dim, bs = setup.bs;
    const int n = element.type->numberofnodes;
    const int m = n * bs;
    for (int i = 0; i < n; ++i) {
        const int k = element.nodeindexes(i + 1);
        const int p = k <= flow.perm.size() ? flow.perm(k) : 0;
        if (p < 1 || !setup.rotated[static_cast<std::size_t>(p - 1)]) continue;
        const double* r = setup.frame.data() + static_cast<std::size_t>(p - 1) * dim * dim;
        double v[3];
        // rows: R K
        for (int c = 0; c < m; ++c) {
            for (int b = 0; b < dim; ++b) v[b] = stiff[(i * bs + b) * m + c];
            for (int a = 0; a < dim; ++a) {
                double s = 0.0;
                for (int b = 0; b < dim; ++b) s += r[a * dim + b] * v[b];
                stiff[(i * bs + a) * m + c] = s;
            }
        }
        // columns: K R^T
        for (int row = 0; row < m; ++row) {
            for (int b = 0; b < dim; ++b) v[b] = stiff[row * m + i * bs + b];
            for (int a = 0; a < dim; ++a) {
                double s = 0.0;
                for (int b = 0; b < dim; ++b) s += r[a * dim + b] * v[b];
                stiff[row * m + i * bs + a] = s;
            }
        }
        for (int b = 0; b < dim; ++b) v[b] = force[i * bs + b];
        for (int a = 0; a < dim; ++a) {
            double s = 0.0;
            for (int b = 0; b < dim; ++b) s += r[a * dim + b] * v[b];
            force[i * bs + a] = s;
        }
    }
}

}  // namespace quarn::solvers::stokes
