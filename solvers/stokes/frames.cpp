// Node-level set-up of the Stokes solver: periodic images of opposite
// boundaries, the normal-tangential frames on the host's averaged normals
// and the rotation of element systems into them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "communication.h"
#include "defutils.h"
#include "lists.h"
#include "messages.h"
#include "solverutils.h"
#include "spariterglobals.h"
#include "stokes.h"

namespace quarn::solvers::stokes {

namespace {

// Holds three components whatever the dimension of the flow, so the matching code can loop to 3
// without asking whether the mesh is planar.
struct point_t {
    double x[3];
};

point_t coordinates(const mesh_t& mesh, int k) { return {{mesh.nodes.x(k), mesh.nodes.y(k), mesh.nodes.z(k)}}; }

// The flow positions of the nodes of the boundary elements of boundary b.
std::vector<int> boundarynodes(const mesh_t& mesh, const variable_t& flow, int boundary) {
    // Neighbouring boundary elements share nodes, so each node is marked once taken. Slot 0 stays
    // unused because node numbers start at 1.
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

// A node's number in the whole mesh (its own number on an unpartitioned
// mesh) and the whole mesh's node count.
int wholenode(const mesh_t& mesh, int k) { return mesh.partition.partitions > 1 ? mesh.partition.globalnode(k) : k; }
int wholenodes(const mesh_t& mesh) {
    return mesh.partition.partitions > 1 ? mesh.partition.globalnodes : mesh.numberofnodes;
}

// Local node of each node of the whole mesh (0: not held here).
std::vector<int> localnodes(const mesh_t& mesh) {
    // Sized by the whole mesh, not by this partition, because it is indexed with whole-mesh
    // numbers. On an unpartitioned mesh it is the identity.
    std::vector<int> localof(static_cast<std::size_t>(wholenodes(mesh)) + 1, 0);
    for (int k = 1; k <= mesh.numberofnodes; ++k) localof[static_cast<std::size_t>(wholenode(mesh, k))] = k;
    return localof;
}

// The flow positions of the nodes of the boundary elements of boundary b in
// every partition (only its own in a serial run): whole-mesh node numbers
// (ascending) and their coordinates.
struct gatheredboundary_t {
    std::vector<int> nodes;
    // Parallel to nodes: points[i] belongs to nodes[i], which is why points are filled only once
    // nodes is sorted and free of duplicates.
    std::vector<point_t> points;
};

// Collective: every partition has to call this for the same boundaries in the same order, even one
// that holds none of the nodes, since it exchanges lists and sums arrays. Each then gets the same
// result, so the matching in periodicimages agrees everywhere without further communication.
gatheredboundary_t gatherboundarynodes(const mesh_t& mesh, const variable_t& flow, int boundary) {
    std::vector<int> mine;
    for (int k : boundarynodes(mesh, flow, boundary)) mine.push_back(wholenode(mesh, k));
    std::sort(mine.begin(), mine.end());
    const std::vector<std::vector<int>> all = gatherfrompartitions(mine);
    gatheredboundary_t b;
    for (const std::vector<int>& theirs : all) b.nodes.insert(b.nodes.end(), theirs.begin(), theirs.end());
    std::sort(b.nodes.begin(), b.nodes.end());
    // A node on a partition interface is listed by more than one partition. Duplicates would spoil
    // both the node counts and the centroids compared later, and unique removes them only because
    // the list was sorted first.
    b.nodes.erase(std::unique(b.nodes.begin(), b.nodes.end()), b.nodes.end());
    // Coordinates from the lowest partition listing each node (the same
    // numbers in every partition: each builds the same whole mesh).
    std::vector<double> x(b.nodes.size() * 3, 0.0);
    std::vector<int> lowest(b.nodes.size(), parenv.pes);
    // Runs from the highest partition down, so the last write for a node comes from the lowest
    // partition listing it. If partitions 1 and 3 both list a node, 3 is written first and then
    // replaced by 1.
    for (int p = static_cast<int>(all.size()) - 1; p >= 0; --p)
        for (int g : all[static_cast<std::size_t>(p)])
            lowest[static_cast<std::size_t>(std::lower_bound(b.nodes.begin(), b.nodes.end(), g) - b.nodes.begin())] = p;
    const std::vector<int> localof = localnodes(mesh);
    for (std::size_t i = 0; i < b.nodes.size(); ++i) {
        // Exactly one partition fills in a node's coordinates and the others leave zeros, so the
        // sum below returns the coordinates themselves. If two partitions contributed, a node at x
        // = 5 would come out at x = 10.
        if (lowest[i] != parenv.mype) continue;
        const point_t c = coordinates(mesh, localof[static_cast<std::size_t>(b.nodes[i])]);
        for (int a = 0; a < 3; ++a) x[i * 3 + static_cast<std::size_t>(a)] = c.x[a];
    }
    sumoverpartitions(x);
    for (std::size_t i = 0; i < b.nodes.size(); ++i) b.points.push_back({{x[i * 3], x[i * 3 + 1], x[i * 3 + 2]}});
    return b;
}

}  // namespace

// The boundaries are matched over the whole mesh's nodes, gathered from
// every partition (a serial run gathers its own).
void periodicimages(model_t& model, solver_t& solver, const variable_t& flow, flowsetup_t& s) {
    // Without any periodic boundary these four stay empty, and normaltangentialframes relies on
    // that: its copying loops over image and masterof then do nothing.
    s.image.clear();
    s.imagenode.clear();
    s.masters.clear();
    s.masterof.clear();
    const mesh_t& mesh = *solver.mesh;
    const int positions = flow.values.size() / flow.dofs;
    const int nn = wholenodes(mesh);
    std::vector<int> imageof(static_cast<std::size_t>(nn) + 1, 0);
    // Each node starts as its own image, so "imageof[g] == g" means not periodic, and it is also
    // what ends a chain further down.
    for (int g = 0; g <= nn; ++g) imageof[static_cast<std::size_t>(g)] = g;
    bool any = false;

    // Matching tolerance: a millionth of the whole mesh's extent.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int k = 1; k <= mesh.numberofnodes; ++k) {
        const point_t c = coordinates(mesh, k);
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], c.x[a]);
            hi[a] = std::max(hi[a], c.x[a]);
        }
    }
    double extent = 0.0;
    for (int a = 0; a < 3; ++a) {
        // The limits are reduced over all partitions so that each applies the same tolerance. An
        // extent of 3000 by 4000 by 0 gives a diagonal of 5000 and a tolerance of 0.005.
        lo[a] = minoverpartitions(lo[a]);
        hi[a] = maxoverpartitions(hi[a]);
        extent += (hi[a] - lo[a]) * (hi[a] - lo[a]);
    }
    const double tolerance = 1e-6 * std::sqrt(extent);

    for (int b = 1; b <= model.numberofboundaryconditions; ++b) {
        const section_t& bc = model.boundaryconditions(b);
        if (!bc.values) continue;
        bool found = false;
        const int target = listgetinteger(bc.values, "Periodic BC", &found);
        if (!found) continue;
        // One condition may apply to several boundaries. Each is matched to the target separately,
        // with its own translation.
        for (int t = 1; t <= bc.targets.size(); ++t) {
            const int boundary = bc.targets(t);
            // Matched with itself, a boundary would get a zero shift and every node would find
            // itself, so the keyword would silently have no effect.
            if (boundary == target) {
                writemessage({">Periodic BC< of boundary ", fmti(boundary, 6), " names the boundary itself"});
                fatal(caller, message);
            }
            const gatheredboundary_t slaves = gatherboundarynodes(mesh, flow, boundary);
            const gatheredboundary_t masters = gatherboundarynodes(mesh, flow, target);
            // Equal counts are what make the centroid difference a meaningful translation, and a
            // non-empty list keeps the division by n below valid.
            if (slaves.nodes.size() != masters.nodes.size() || slaves.nodes.empty()) {
                writemessage({">Periodic BC<: boundary ", fmti(boundary, 6), " has ",
                              fmti(static_cast<long long>(slaves.nodes.size()), 10), " nodes, boundary ", fmti(target, 6),
                              " has ", fmti(static_cast<long long>(masters.nodes.size()), 10)});
                fatal(caller, message);
            }
            const std::size_t n = slaves.nodes.size();
            double shift[3] = {0.0, 0.0, 0.0};
            // The mean of the differences equals the difference of the centroids, so the two lists
            // need not be in corresponding order. Nodes at x = 0 and images at x = 10 give a shift
            // of 10 in x, however each list is numbered.
            for (std::size_t i = 0; i < n; ++i)
                for (int d = 0; d < 3; ++d)
                    shift[d] += (masters.points[i].x[d] - slaves.points[i].x[d]) / static_cast<double>(n);
            for (std::size_t i = 0; i < n; ++i) {
                const point_t& a = slaves.points[i];
                std::size_t best = 0;
                double bestdistance = std::numeric_limits<double>::max();
                // Compares against every node of the other boundary, so the work grows with the
                // square of the boundary's node count. Squared distances suffice for finding the
                // nearest; the root is taken only for the tolerance test.
                for (std::size_t j = 0; j < n; ++j) {
                    const point_t& c = masters.points[j];
                    double dist = 0.0;
                    for (int d = 0; d < 3; ++d) dist += (a.x[d] + shift[d] - c.x[d]) * (a.x[d] + shift[d] - c.x[d]);
                    if (dist < bestdistance) {
                        bestdistance = dist;
                        best = j;
                    }
                }
                if (std::sqrt(bestdistance) > tolerance) {
                    writemessage({">Periodic BC<: node ", fmti(slaves.nodes[i], 10), " of boundary ", fmti(boundary, 6),
                                  " has no image on boundary ", fmti(target, 6)});
                    fatal(caller, message);
                }
                // A node on two periodic boundaries keeps the match written last. Take a square
                // with left repeating right, then bottom repeating top: the lower left corner
                // first points to the lower right, then to the upper left. The upper left points
                // to the upper right, so the chain below still ends there.
                imageof[static_cast<std::size_t>(slaves.nodes[i])] = masters.nodes[best];
                any = true;
            }
        }
    }
    if (!any) return;
    // Follow chains (a corner repeats an edge that repeats another corner).
    for (int g = 1; g <= nn; ++g) {
        int q = imageof[static_cast<std::size_t>(g)];
        for (int step = 0; q != imageof[static_cast<std::size_t>(q)]; ++step) {
            // Allows nine moves along a chain before giving up. Two boundaries that name each
            // other make nodes 1 and 2 point at one another, so q never reaches a node that is its
            // own image.
            if (step > 8) {
                // A serial run names the node's flow position, as its
                // positions are the nodes' order.
                if (s.partitioned)
                    writemessage({">Periodic BC<: the images of node ", fmti(g, 10), " form a loop"});
                else
                    writemessage({">Periodic BC<: the images of node position ", fmti(flow.perm(g), 10), " form a loop"});
                fatal(caller, message);
            }
            q = imageof[static_cast<std::size_t>(q)];
        }
        // Stored in place, so later nodes whose chain passes through g reach the end in one move.
        imageof[static_cast<std::size_t>(g)] = q;
    }
    for (int g = 1; g <= nn; ++g)
        if (imageof[static_cast<std::size_t>(g)] != g) s.masters.push_back(imageof[static_cast<std::size_t>(g)]);
    // Sorted and unique so that lower_bound can turn a node number into an index. The list holds
    // whole-mesh numbers and is identical in every partition, which lets that index serve as a
    // common slot in summed arrays.
    std::sort(s.masters.begin(), s.masters.end());
    s.masters.erase(std::unique(s.masters.begin(), s.masters.end()), s.masters.end());

    const std::vector<int> localof = localnodes(mesh);
    // Three views of the same image, by flow position: imagenode has its whole-mesh number, image
    // its local flow position (0 if this partition lacks it), and masterof its index in masters
    // (-1 if the node repeats nothing). With masters {4, 9}, a node repeating 9 gets index 1.
    s.imagenode.assign(static_cast<std::size_t>(positions), 0);
    s.image.assign(static_cast<std::size_t>(positions), 0);
    s.masterof.assign(static_cast<std::size_t>(positions), -1);
    for (int k = 1; k <= flow.perm.size() && k <= mesh.numberofnodes; ++k) {
        const int p = flow.perm(k);
        if (p < 1) continue;
        const int g = wholenode(mesh, k), q = imageof[static_cast<std::size_t>(g)];
        s.imagenode[static_cast<std::size_t>(p - 1)] = q;
        const int j = localof[static_cast<std::size_t>(q)];
        s.image[static_cast<std::size_t>(p - 1)] = j >= 1 && j <= flow.perm.size() ? flow.perm(j) : 0;
        if (q != g)
            s.masterof[static_cast<std::size_t>(p - 1)] =
                static_cast<int>(std::lower_bound(s.masters.begin(), s.masters.end(), q) - s.masters.begin());
    }
}

// On a partitioned mesh this marks the nodes of the bulk elements assigned to this partition,
// leaving out nodes reached only through other partitions' elements. The result is indexed by
// local node number, with slot 0 unused.
std::vector<char> heldnodes(const mesh_t& mesh) {
    std::vector<char> held(static_cast<std::size_t>(mesh.numberofnodes) + 1, 0);
    const bool partitioned = mesh.partition.partitions > 1;
    for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
        const element_t& e = mesh.elements[static_cast<std::size_t>(t - 1)];
        if (partitioned && e.partindex != parenv.mype) continue;
        for (int i = 1; i <= e.nodeindexes.size(); ++i) held[static_cast<std::size_t>(e.nodeindexes(i))] = 1;
    }
    // An unpartitioned run marks all nodes, including those that belong to no bulk element.
    if (!partitioned) std::fill(held.begin() + 1, held.end(), 1);
    return held;
}

// Needs periodicimages to have run first, as it reads image, masters and masterof. Each position
// gets a row-major dim by dim matrix R whose rows are the normal and the tangents, so R times a
// Cartesian vector gives its normal and tangential components.
void normaltangentialframes(model_t& model, flowsetup_t& setup, const variable_t& flow) {
    const int dim = setup.dim;
    int bn = 0;
    vec<int> reorder;
    mat<double> normals, t1, t2;
    checknormaltangentialboundary(model, "Normal-Tangential Velocity", bn, reorder, normals, t1, t2, dim);
    averageboundarynormals(model, "Normal-Tangential Velocity", bn, reorder, normals, t1, t2, dim);
    setup.frame.assign(static_cast<std::size_t>(setup.positions) * dim * dim, 0.0);
    setup.hasframe.assign(static_cast<std::size_t>(setup.positions), 0);
    // A partition without such boundary nodes must still go on: it has to join the sum below, and
    // it may hold images of nodes whose frames are known elsewhere.
    if (bn == 0 && !setup.partitioned) return;
    for (int k = 1; k <= reorder.size() && k <= flow.perm.size(); ++k) {
        const int j = reorder(k), p = flow.perm(k);
        if (j < 1 || p < 1) continue;
        double len = 0.0;
        for (int a = 1; a <= dim; ++a) len += normals(j, a) * normals(j, a);
        // The test is on the squared length, about 1 for a unit normal and near 0 for a cancelled
        // one. Written as a negation, it also skips a NaN.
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
    if (setup.partitioned) {
        // The frames of the repeated nodes, from the partitions owning them,
        // for the images in every partition.
        const std::size_t width = static_cast<std::size_t>(dim * dim) + 1;
        // Each repeated node has a slot with a flag followed by its frame, 5 numbers in 2D and 10
        // in 3D. Only the owner fills the slot, so the sum leaves flag and frame unscaled.
        std::vector<double> shared(setup.masters.size() * width, 0.0);
        const mesh_t& mesh = *setup.mesh;
        for (int k = 1; k <= flow.perm.size() && k <= mesh.numberofnodes; ++k) {
            const int p = flow.perm(k);
            if (p < 1 || mesh.partition.owner(k) != parenv.mype || !setup.hasframe[static_cast<std::size_t>(p - 1)])
                continue;
            const int g = mesh.partition.globalnode(k);
            const auto at = std::lower_bound(setup.masters.begin(), setup.masters.end(), g);
            if (at == setup.masters.end() || *at != g) continue;
            double* out = shared.data() + static_cast<std::size_t>(at - setup.masters.begin()) * width;
            out[0] = 1.0;
            std::copy(setup.frame.begin() + static_cast<std::ptrdiff_t>((p - 1) * dim * dim),
                      setup.frame.begin() + static_cast<std::ptrdiff_t>(p * dim * dim), out + 1);
        }
        // The list of masters is the same in every partition, so all of them skip this collective
        // sum or none does.
        if (!setup.masters.empty()) sumoverpartitions(shared);
        for (int p = 1; p <= static_cast<int>(setup.masterof.size()); ++p) {
            const int m = setup.masterof[static_cast<std::size_t>(p - 1)];
            if (m < 0) continue;
            const double* in = shared.data() + static_cast<std::size_t>(m) * width;
            // The flag stays 0 when the repeated node has no frame, and the image then keeps
            // whatever its own boundary gave it.
            if (in[0] != 1.0) continue;
            std::copy(in + 1, in + width, setup.frame.begin() + static_cast<std::ptrdiff_t>((p - 1) * dim * dim));
            setup.hasframe[static_cast<std::size_t>(p - 1)] = 1;
        }
        return;
    }
    for (int p = 1; p <= static_cast<int>(setup.image.size()); ++p) {
        const int q = setup.image[static_cast<std::size_t>(p - 1)];
        // Chains were already followed to their end, so q is its own image and its frame is never
        // overwritten here. The order of the positions therefore does not matter.
        if (q == p || !setup.hasframe[static_cast<std::size_t>(q - 1)]) continue;
        std::copy(setup.frame.begin() + static_cast<std::ptrdiff_t>((q - 1) * dim * dim),
                  setup.frame.begin() + static_cast<std::ptrdiff_t>(q * dim * dim),
                  setup.frame.begin() + static_cast<std::ptrdiff_t>((p - 1) * dim * dim));
        setup.hasframe[static_cast<std::size_t>(p - 1)] = 1;
    }
}

// Turns a Cartesian element system, as bulkelement and boundaryelement build it, into R K R^T and
// R f, in place. It must be applied once per system, since a second call would rotate again. Only
// the first dim entries of a node's block change, so the pressure row and column keep their
// meaning.
void rotateelement(const flowsetup_t& setup, const element_t& element, const variable_t& flow, double* stiff,
                   double* force) {
    const int dim = setup.dim, bs = setup.bs;
    const int n = element.type->numberofnodes;
    const int m = n * bs;
    for (int i = 0; i < n; ++i) {
        const int k = element.nodeindexes(i + 1);
        const int p = k <= flow.perm.size() ? flow.perm(k) : 0;
        // Nodes not marked as rotated keep Cartesian components, so one element can mix both
        // kinds. Each node touches only its own rows and columns, so they can be handled one after
        // another.
        if (p < 1 || !setup.rotated[static_cast<std::size_t>(p - 1)]) continue;
        const double* r = setup.frame.data() + static_cast<std::size_t>(p - 1) * dim * dim;
        double v[3];
        // rows: R K
        for (int c = 0; c < m; ++c) {
            // The old entries are copied first because each new component needs all of them, and
            // the loop below overwrites them.
            for (int b = 0; b < dim; ++b) v[b] = stiff[(i * bs + b) * m + c];
            for (int a = 0; a < dim; ++a) {
                double s = 0.0;
                for (int b = 0; b < dim; ++b) s += r[a * dim + b] * v[b];
                stiff[(i * bs + a) * m + c] = s;
            }
        }
        // columns: K R^T
        for (int row = 0; row < m; ++row) {
            // Works on the matrix whose rows are already rotated, so the node's diagonal block
            // ends up multiplied from both sides and a symmetric matrix stays symmetric.
            for (int b = 0; b < dim; ++b) v[b] = stiff[row * m + i * bs + b];
            for (int a = 0; a < dim; ++a) {
                double s = 0.0;
                for (int b = 0; b < dim; ++b) s += r[a * dim + b] * v[b];
                stiff[row * m + i * bs + a] = s;
            }
        }
        // In 2D with normal (0, -1) and tangent (1, 0), a force (3, -5) becomes (5, 3): 5 along
        // the outward normal and 3 along the tangent.
        for (int b = 0; b < dim; ++b) v[b] = force[i * bs + b];
        for (int a = 0; a < dim; ++a) {
            double s = 0.0;
            for (int b = 0; b < dim; ++b) s += r[a * dim + b] * v[b];
            force[i * bs + a] = s;
        }
    }
}

}  // namespace quarn::solvers::stokes
