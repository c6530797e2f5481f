// Plug-in loader: loads a plug-in library by name and binds its entry points
// by their lowercase name followed by one underscore.
#pragma once

#include <string>
#include <string_view>

#include "records.h"

namespace quarn {

// Searches the host's plug-in folder (lib/quarn/plugins beside the installed
// host library, plugins/ in a build tree), then the folders added here (the
// model description's folder), then the folders of the environment variable
// QUARN_PLUGIN_PATH (separated by colons), for NAME, libNAME.so or NAME.so. The library
// stays loaded for the life of the process. A missing library ends the run
// through fatal naming it and the folders searched.
void* loadlibrary(std::string_view library);
void addpluginpath(const std::string& folder);

// The entry point of `function` (any case; bound as lowercase + "_").
// A missing library or symbol ends the run through fatal naming both.
void* bindentrypoint(std::string_view library, std::string_view function);

// What an entry point of a library shipped with the host (loaded from the
// build's plug-in folder) is; `unknown` for every other library, whose
// symbols the host cannot tell apart: a description that names one is
// trusted to name it rightly.
enum class entrykind { unknown, solver, function };
entrykind shippedentrykind(std::string_view library, std::string_view function);

// Bind an entry point as a keyword function or as a solver. An entry point
// of a shipped plug-in of the other kind ends the run through fatal.
userfunction_t binduserfunction(std::string_view library, std::string_view function);
usersolver_t bindusersolver(std::string_view library, std::string_view function);

}  // namespace quarn
