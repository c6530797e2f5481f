// Fuzz target: reading a model description (TOML) into a model ready to run.
// A description the reader refuses ends in quarn::fatal_error, the normal
// outcome of a bad input; anything else (a sanitizer report, another
// exception, a hang) is a fault.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>

#include "fuzzscratch.h"
#include "messages.h"
#include "modeldescription.h"

// The meshes of the examples sit beside the description, so that a
// description of kind "gmsh" (seeded from the examples) finds its file.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quarn::setmessagestream(nullptr);
    // Sizes a description asks for are held to what an input of a few
    // kilobytes deserves; the fuzzer's own memory limit is far above it.
    ::setenv("QUARN_MEMORY_LIMIT", "64M", 1);
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QUARN_SOURCE_DIR "/examples", ec))
        if (entry.path().extension() == ".msh") quarnfuzz::copyintoscratch(entry.path().string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = quarnfuzz::writescratch("model.toml", data, size);
    try {
        auto run = quarn::command::readmodeldescription(path);
    } catch (const quarn::fatal_error&) {
    }
    return 0;
}
