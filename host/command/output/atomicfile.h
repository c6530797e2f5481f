// Result files appear whole or not at all: each is written under a
// temporary name in its own folder and renamed into place once complete, so
// a reader (ParaView, a plot) never sees a partial file and a run that stops
// between two output steps leaves every completed step intact.
#pragma once

#include <sstream>
#include <functional>
#include <string>
#include <string_view>

namespace quarn::command {

// Writes `contents` to `path` through "path.PID.partial" (checkedfile.h),
// renamed into place. A failure ends the run (quarn::fatal_error) naming
// the file and the reason, and removes the temporary.
void writefileatomically(const std::string& path, const std::string& contents);

// The same for contents made piece by piece: `produce` hands each piece to
// the sink it is given, and every piece is written as it comes, so a large
// result file is never held whole in memory.
void writefileatomically(const std::string& path,
                         const std::function<void(const std::function<void(std::string_view)>&)>& produce);

}  // namespace quarn::command
