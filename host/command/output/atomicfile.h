// Result files appear whole or not at all: each is written under a
// temporary name in its own folder and renamed into place once complete, so
// a reader (ParaView, a plot) never sees a partial file and a run that stops
// between two output steps leaves every completed step intact.
#pragma once

#include <sstream>
#include <string>

namespace quarn::command {

// Writes `contents` to `path` through "path.partial", renamed into place.
// A failure ends the run (quarn::fatal_error) and removes the temporary.
void writefileatomically(const std::string& path, const std::string& contents);

}  // namespace quarn::command
