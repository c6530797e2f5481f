// Reading a Gmsh mesh through the Gmsh library itself, for the files the
// line reader of gmshreader.cpp does not take: binary .msh files and
// partitioned ones. The library runs in the helper program quarn-gmshread
// (beside the host library: BUILD/host in a build tree, LIBDIR/quarn when
// installed), so that its start-up cost is paid only for such files, its
// terminal output and its state never reach the run, and a damaged file that
// brings its reader down ends the run with a message instead of a crash.
#pragma once

#include <string>

#include "gmshcontent.h"

namespace quarn {

// Whether the helper is there (a build without the Gmsh library has none).
bool gmshlibraryavailable();

// The content of the file as the library reads it. A file it cannot read,
// a fault of its reader, or a missing helper ends the run through fatal
// ("readgmshmesh") with the file name and the reason.
gmshcontent_t readwithgmshlibrary(const std::string& path);

}  // namespace quarn
