// Fuzz target: reading a Gmsh .msh file (versions 2.2 and 4.1; an input
// that calls itself binary or partitioned goes to the Gmsh library's reader
// in its helper program, whose faults come back as fatal messages). A
// file the reader refuses ends in quarn::fatal_error; anything else is a
// fault. A mesh that is read must be consistent: every element's nodes are
// mesh nodes and every boundary element's parents are bulk elements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzzscratch.h"
#include "gmshreader.h"
#include "messages.h"

namespace {

void checkconsistent(quarn::mesh_t& mesh) {
    const int nelements = static_cast<int>(mesh.elements.size());
    if (nelements != mesh.numberofbulkelements + mesh.numberofboundaryelements) std::abort();
    for (quarn::element_t& e : mesh.elements) {
        if (!e.type) std::abort();
        for (int i = 1; i <= e.type->numberofnodes; ++i) {
            const int k = e.nodeindexes(i);
            if (k < 1 || k > mesh.numberofnodes) std::abort();
        }
        if (e.boundaryinfo) {
            for (const quarn::element_t* parent : {e.boundaryinfo->left, e.boundaryinfo->right}) {
                if (!parent) continue;
                const quarn::element_t* first = mesh.elements.data();
                if (parent < first || parent >= first + mesh.numberofbulkelements) std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quarn::setmessagestream(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quarnfuzz::writescratch("mesh.msh", data, size);
    try {
        quarn::gmshgroups_t groups;
        quarn::mesh_t mesh = quarn::readgmshmesh(path, &groups);
        checkconsistent(mesh);
    } catch (const quarn::fatal_error&) {
    }
    return 0;
}
