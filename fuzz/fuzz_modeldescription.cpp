// Fuzz target: reading a model description (TOML) into a model ready to run.
// A description the reader refuses ends in quarn::fatal_error, the normal
// outcome of a bad input; anything else (a sanitizer report, another
// exception, a hang) is a fault.
#include <cstddef>
#include <cstdint>

#include "fuzzscratch.h"
#include "messages.h"
#include "modeldescription.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quarn::setmessagestream(nullptr);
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
