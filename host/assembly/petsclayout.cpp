// The PETSc layout of a variable's unknowns, with periodic images sharing
// the unknowns of the position they repeat.
#include <string>

#include "messages.h"
#include "petscsystem.h"

namespace quarn {

petsclayout_t petsc_variablelayout(const variable_t& variable, const std::vector<int>& image) {
    const int dofs = variable.dofs;
    const int positions = dofs > 0 ? variable.values.size() / dofs : 0;
    if (!image.empty() && static_cast<int>(image.size()) != positions)
        fatal("petsc_variablelayout", "The periodic images do not cover the variable's positions");
    auto imageof = [&](int p) { return image.empty() ? p : image[static_cast<std::size_t>(p - 1)]; };

    // Node numbers of the owned positions, in position order, from this
    // process's first owned block.
    std::vector<long> node(static_cast<std::size_t>(positions) + 1, -1);
    int owned = 0;
    for (int p = 1; p <= positions; ++p)
        if (imageof(p) == p) ++owned;
    long next = petscfirstowned(owned * dofs) / dofs;
    for (int p = 1; p <= positions; ++p)
        if (imageof(p) == p) node[static_cast<std::size_t>(p)] = next++;

    petsclayout_t layout;
    layout.blocksize = dofs;
    layout.localtoglobal.resize(static_cast<std::size_t>(positions) * static_cast<std::size_t>(dofs));
    layout.owned.resize(layout.localtoglobal.size());
    for (int p = 1; p <= positions; ++p) {
        const int q = imageof(p);
        if (q < 1 || q > positions || imageof(q) != q) {
            writemessage({"Position ", fmti(p, 10), " repeats position ", fmti(q, 10), " which is not its own image"});
            fatal("petsc_variablelayout", message);
        }
        for (int c = 0; c < dofs; ++c) {
            const std::size_t local = static_cast<std::size_t>(p - 1) * static_cast<std::size_t>(dofs) +
                                      static_cast<std::size_t>(c);
            layout.localtoglobal[local] = node[static_cast<std::size_t>(q)] * dofs + c;
            layout.owned[local] = q == p ? 1 : 0;
        }
    }
    return layout;
}

}  // namespace quarn
