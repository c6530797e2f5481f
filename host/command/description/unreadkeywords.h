// Keywords of a model description that nothing reads: a misspelt name
// ("Nonlinear Sytem Max Iterations") is otherwise silently ignored and the
// solver runs with its default. The host marks every keyword a lookup finds
// (keyword_t::read), so at the end of a run the command knows exactly which
// keywords no one asked for. `quarn check` cannot run the solvers; it counts
// as read what the reader and the solvers' initialisation looked up, what a
// reader is known to take (the known keywords of each section), a keyword
// whose name starts with the name of a field of the mesh (the plug-ins and
// the command's solvers read "Temperature Upper Limit", "FreeSurfAccumulation",
// "Flow Solution 1" by the variable's name), and a keyword that another
// keyword names as its value ("Keyword" = "Min FreeSurf").
//
// Section references ("Material" = "ice" of a body) are checked against the
// sections when they are read and never reported. Each report is a warning
// (a keyword may matter only in some branches of a solver); `--strict` makes
// it an error.
#pragma once

#include <string>
#include <vector>

#include "run.h"

namespace quarn::command {

struct unreadkeyword_t {
    std::string origin;      // file:line
    std::string section;     // e.g. [[solver]] 4 "free surface"
    std::string name;        // as written
    std::string suggestion;  // the nearest known keyword, empty when none is near
};

// After a run: the description's keywords that nothing read.
std::vector<unreadkeyword_t> unreadkeywords(const run_t& run);

// In a partitioned run, marks as read in every partition each keyword of the
// description that some partition read: a partition whose own elements hold
// no element of a solver (a partition deep below the free surface) never
// reads that solver's material keywords (collective; nothing to do in one
// process).
void markreadonanypartition(run_t& run);

// At check time: the keywords nothing read so far and no reader is known to
// take.
std::vector<unreadkeyword_t> unknownkeywords(const run_t& run);

// "model.toml:42: [[solver]] 4 "free surface": keyword "..." is read by
// nothing (did you mean "..."?)".
std::string unreadtext(const unreadkeyword_t& k);

}  // namespace quarn::command
