// Fuzz target: reading a restart file of either form (text or binary, told
// by its first line) and checking it against the model it continues
// (fuzz/restartmodel.toml). Each input is read twice: as it is (the checksum
// refuses nearly every change) and with its checksum made to match its
// content, so that the field checks behind it are reached too.
// A file the reader refuses ends in quarn::fatal_error, the normal outcome
// of a bad input; anything else (a sanitizer report, another exception, an
// allocation beyond the input's size, a hang) is a fault.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzzscratch.h"
#include "messages.h"
#include "modeldescription.h"
#include "restart.h"
#include "restartbinary.h"
#include "restartfile.h"

namespace {

std::unique_ptr<quarn::command::run_t> model;

void readagainstmodel(const std::string& text) {
    try {
        const quarn::command::restartrecord_t record = quarn::command::readrestartbytes(text, "restart.dat");
        quarn::command::checkrestartagainstrun(*model, record, "restart.dat");
        // Applied and undone: every input is checked against the model's start.
        const double time = model->model->time;
        const int step = model->model->timestep;
        quarn::command::applyrestart(*model, record, "restart.dat");
        model->model->time = time;
        model->model->timestep = step;
    } catch (const quarn::fatal_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quarn::setmessagestream(nullptr);
    // Sizes a description asks for are held to what an input of a few
    // kilobytes deserves; the fuzzer's own memory limit is far above it.
    ::setenv("QUARN_MEMORY_LIMIT", "64M", 1);
    quarnfuzz::copyintoscratch(QUARN_SOURCE_DIR "/fuzz/restartmodel.toml");
    const std::string path = quarnfuzz::writescratch("unused", nullptr, 0);
    model = quarn::command::readmodeldescription(path.substr(0, path.rfind('/')) + "/restartmodel.toml");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    readagainstmodel(text);
    readagainstmodel(quarn::command::withchecksum(text));
    return 0;
}
